#include "results/resultpanel.h"

#include "connections/messagestyle.h"
#include "results/planview.h"
#include "results/resultview.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTime>

namespace varnhold {

namespace {

constexpr int maximumLogBlocks = 5000;
constexpr int resultsTab = 0;
constexpr int planTab = 1;
constexpr int messagesTab = 2;

} // namespace

// The log keeps its newest line in sight unless the user scrolled up to read
// older ones. Lines often come while the tab is hidden; the text edit then
// scrolls to its text cursor when shown, which is wherever the user last
// clicked, so the log puts the view back where it belongs after the show.
class MessageLog : public QPlainTextEdit
{
public:
    explicit MessageLog(QWidget *parent)
        : QPlainTextEdit(parent)
    {
        // Only the user's own moves of the scroll bar decide; the slider
        // stands where the move takes it when this is called.
        connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
            const QScrollBar *bar = verticalScrollBar();
            m_follow = bar->sliderPosition() >= bar->maximum();
        });
    }

    void append(const QString &line, bool html)
    {
        if (html)
            appendHtml(line);
        else
            appendPlainText(line);
        followNewest();
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        const int readAt = verticalScrollBar()->value();
        QPlainTextEdit::showEvent(event);
        if (m_follow)
            followNewest();
        else
            verticalScrollBar()->setValue(readAt);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        followNewest();
    }

private:
    void followNewest()
    {
        if (m_follow)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }

    bool m_follow = true;
};

ResultPanel::ResultPanel(QWidget *parent)
    : QTabWidget(parent)
{
    m_resultView = new ResultView(this);
    m_planView = new PlanView(this);
    m_log = new MessageLog(this);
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
        m_log->append(line, false);
        return;
    }
    // Escaped whole, so server text with markup characters shows as written.
    QString html = line.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    m_log->append(QStringLiteral("<span style=\"color:%1; white-space:pre-wrap\">%2</span>").arg(errorColor, html),
                  true);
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
