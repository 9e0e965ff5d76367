#pragma once

#include "connections/session.h"
#include "shell/workspacepage.h"

#include <QPointer>
#include <QString>

class QPlainTextEdit;

namespace varnhold {

// Stands in for the SQL editor page until that exists: a named page with a
// plain text box, bound to a session only for its tab colour.
class PlaceholderPage : public WorkspacePage
{
    Q_OBJECT

public:
    explicit PlaceholderPage(const QString &name, QWidget *parent = nullptr);

    QString title() const override { return m_name; }
    QColor tabColor() const override;

    void bindSession(Session *session, const QString &database);
    Session *session() const { return m_session; }
    QString database() const { return m_database; }
    QPlainTextEdit *editor() const { return m_editor; }

private:
    QString m_name;
    QString m_database;
    QPointer<Session> m_session;
    QPlainTextEdit *m_editor = nullptr;
};

} // namespace varnhold
