/*
 * Wraps a text box as a work page whose tab colour follows the bound session; binding, or the
 * session's deletion, emits titleChanged so that the tab can be re-read.
 */
#include "shell/placeholderpage.h"

#include "connections/session.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace varnhold {

PlaceholderPage::PlaceholderPage(const QString &name, QWidget *parent)
    : WorkspacePage(parent)
    , m_name(name)
    , m_editor(new QPlainTextEdit(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_editor);
    setFocusProxy(m_editor);
}

QColor PlaceholderPage::tabColor() const
{
    return m_session ? QColor::fromString(m_session->profile().color) : QColor();
}

void PlaceholderPage::bindSession(Session *session, const QString &database)
{
    // Without this, deleting the former session would still signal this page, and binding the same
    // session twice would signal twice.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    m_database = database;
    // A deleted session takes the tab's dot with it.
    if (session)
        connect(session, &QObject::destroyed, this, &WorkspacePage::titleChanged, Qt::QueuedConnection);
    Q_EMIT titleChanged();
}

} // namespace varnhold
