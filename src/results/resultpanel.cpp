#include "results/resultpanel.h"

#include "results/planview.h"
#include "results/resultview.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTime>

namespace varnhold {

namespace {

constexpr int maximumLogBlocks = 5000;
constexpr int resultsTab = 0;
constexpr int planTab = 1;
constexpr int messagesTab = 2;

} // namespace

ResultPanel::ResultPanel(QWidget *parent)
    : QTabWidget(parent)
{
    m_resultView = new ResultView(this);
    m_planView = new PlanView(this);
    m_log = new QPlainTextEdit(this);
    setDocumentMode(true);
    setTabPosition(QTabWidget::South);
    m_log->setReadOnly(true);
    m_log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The oldest lines fall off the top; nothing else ever clears the log.
    m_log->document()->setMaximumBlockCount(maximumLogBlocks);
    addTab(m_resultView, tr("Results"));
    addTab(m_planView, tr("Plan"));
    addTab(m_log, tr("Messages"));
    setCurrentIndex(resultsTab);
}

void ResultPanel::appendMessage(const QString &text, bool error)
{
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1String("  ") + text;
    if (!error) {
        m_log->appendPlainText(line);
        return;
    }
    // Escaped whole, so server text with markup characters shows as written.
    QString html = line.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    m_log->appendHtml(QStringLiteral("<span style=\"color:#c62828; white-space:pre-wrap\">%1</span>").arg(html));
}

void ResultPanel::showResults()
{
    setCurrentIndex(resultsTab);
}

void ResultPanel::showPlan()
{
    setCurrentIndex(planTab);
}

void ResultPanel::showMessages()
{
    setCurrentIndex(messagesTab);
}

} // namespace varnhold
