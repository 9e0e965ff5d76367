#pragma once

#include <QTabWidget>

namespace varnhold {

class MessageLog;
class PlanView;
class ResultView;

// The lower half of an editor page: its result view, its plan view and the
// timestamped log of its runs, as tabs. It never picks a tab by itself.
class ResultPanel : public QTabWidget
{
    Q_OBJECT

public:
    explicit ResultPanel(QWidget *parent = nullptr);

    ResultView *resultView() const { return m_resultView; }
    PlanView *planView() const { return m_planView; }

    // One line of the log, "HH:mm:ss", two spaces and the text; an error is
    // one red block however many lines it holds.
    void appendMessage(const QString &text, bool error);

    void showResults();
    void showPlan();
    void showMessages();

private:
    ResultView *m_resultView = nullptr;
    PlanView *m_planView = nullptr;
    MessageLog *m_log = nullptr;
};

} // namespace varnhold
