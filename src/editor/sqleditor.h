#pragma once

#include "connections/objectkind.h"
#include "language/completion.h"
#include "language/semanticanalysis.h"
#include "language/snapshot.h"
#include "results/qsci.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFocusEvent;
class QKeyEvent;
class QMouseEvent;

namespace varnhold {

class CompletionPopup;
class SqlLexer;

// The text editor of an editor page: one SQL script as UTF-8, coloured by the
// SQL lexer and by the catalog analysis, with the statement at the caret
// marked, server errors squiggled and completion while typing. Every position
// is a byte offset into the document, as Scintilla counts it.
class SqlEditor : public QsciScintilla
{
    Q_OBJECT

public:
    // One unit the page runs: a statement or a backslash command as the
    // script splitter delimits it (without its ';'), with the COPY data that
    // directly follows it.
    struct Statement
    {
        QByteArray sql;
        std::optional<QByteArray> copyData;
        qint64 offset = 0; // of `sql` in the document
        bool isMetaCommand = false;
    };

    struct ErrorMark
    {
        qint64 start = 0;
        qint64 end = 0; // one past the last marked byte, always > start
        QString message;
    };

    struct Range
    {
        qint64 start = 0;
        qint64 end = 0;
    };

    using SnapshotProvider = std::function<std::shared_ptr<const catalog::Snapshot>()>;

    explicit SqlEditor(QWidget *parent = nullptr);
    ~SqlEditor() override;

    // Installed by the owning page; called on the GUI thread whenever an
    // analysis or a completion starts. Empty, or answering null, means that
    // no catalog is known.
    SnapshotProvider snapshotProvider;

    // What Run and Explain run: the statements of the selection, else the
    // statement at the caret, else nothing.
    std::vector<Statement> statementsAtCaret() const;
    std::vector<Statement> statementsIn(qint64 from, qint64 to) const;
    std::optional<Range> statementRangeAtCaret() const;

    // A squiggle at the word that starts at the byte position; it lasts until
    // the next text change or clearErrors().
    void markError(qint64 position, const QString &message);
    void clearErrors();
    void goToPosition(qint64 position);
    QByteArray utf8Text() const;

    // Runs the analysis at the next turn of the event loop (after the page's
    // catalog snapshot changed).
    void reanalyzeNow();
    // Asks the completion engine for the caret; Ctrl+Space passes true.
    void complete(bool explicitRequest);

    // The bracket the editor highlights at the caret (just before it, else
    // just after it) and its partner; -1 where there is none.
    struct BracePair
    {
        qint64 brace = -1;
        qint64 partner = -1;
    };
    BracePair bracesAtCaret() const;

Q_SIGNALS:
    // A Ctrl+click on a name the analysis tied to a catalog object.
    void objectActivated(uint oid, varnhold::catalog::ObjectKind kind, QString name);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct CompletionRequest
    {
        qint64 generation = 0;
        qint64 caret = 0;
        qint64 regionStart = 0;
        bool explicitRequest = false;
    };

    qint64 documentLength() const;
    qint64 caretPosition() const;
    void updateMarginWidth();
    void applyTheme();
    void onTextChanged();
    void highlightCurrentStatement();
    void clearIndicator(int indicator);
    void showHoverTip(int position, int x, int y);
    const catalog::SemanticSpan *objectSpanAt(qint64 position) const;
    void updateLinkCursor(Qt::KeyboardModifiers modifiers, const QPoint &point);
    std::shared_ptr<const catalog::Snapshot> currentSnapshot() const;

    void analyzeVisible();
    void applySemanticSpans();
    void applySemanticStyles();
    void onUpdateUi(int updated);
    qint64 bracketAt(qint64 position) const;
    qint64 bracketPartner(qint64 brace) const;
    void highlightBraces();

    void onCompletionReady();
    void insertCompletion(const catalog::CompletionItem &item);

    SqlLexer *m_lexer = nullptr;
    QTimer m_highlightTimer;
    CompletionPopup *m_popup = nullptr;
    qint64 m_pressedPosition = -1;
    QPoint m_pressPoint;
    QTimer m_completionTimer;
    QFutureWatcher<catalog::Completion> m_completionWatcher;
    qint64 m_generation = 0;
    CompletionRequest m_completionRequest;
    catalog::Completion m_currentCompletion;
    QTimer m_analysisTimer;
    QFutureWatcher<std::vector<catalog::SemanticSpan>> m_analysisWatcher;
    qint64 m_analysisGeneration = 0;
    std::vector<catalog::SemanticSpan> m_spans;
    std::vector<ErrorMark> m_errorMarks;
};

} // namespace varnhold
