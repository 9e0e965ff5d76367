/*
 * Runs the SQL text widget on top of Scintilla: statement box, error squiggles, hover tips,
 * bracket pairs, clickable names and completion. Key presses, edits and scrolling start short
 * timers; when one fires, a copy of the text and a catalog snapshot go to a pool thread, and a
 * future watcher brings the answer back. m_generation grows with each text change, so that an
 * answer made for older text is recognised and dropped. The spans of the last accepted analysis
 * stay in m_spans, where colouring, tips and Ctrl+click all read them.
 */
#include "editor/sqleditor.h"

#include "editor/completionpopup.h"
#include "editor/sqllexer.h"
#include "language/scriptsplitter.h"

#include <QCursor>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace varnhold {

namespace {

using Sci = QsciScintillaBase;

// Scintilla leaves indicators 0 to 7 to lexers, so the editor's own numbers start at 8. They must
// stay distinct, since clearing one number wipes that indicator from the whole document.
constexpr int StatementIndicator = 8;
constexpr int ErrorIndicator = 9;
// Span indicators are computed as this number plus the span's kind, which gives eleven slots, 10
// to 20. A new kind needs a higher LastSpanIndicator and one more row in applySemanticStyles.
constexpr int FirstSpanIndicator = 10;
constexpr int LastSpanIndicator = 20;
constexpr int ClickSlop = 4; // pixels, Manhattan distance between press and release

bool isDarkPalette(const QPalette &palette)
{
    // Lightness runs from 0 to 255, so the text background counts as dark in the lower half of the
    // range.
    return palette.color(QPalette::Base).lightness() < 128;
}

// Blends each channel linearly: a share of 0.65 takes 65% of `a` and 35% of `b`. Alpha is not
// carried over, so the result is opaque.
QColor mix(const QColor &a, double share, const QColor &b)
{
    return QColor::fromRgbF(float(a.redF() * share + b.redF() * (1 - share)),
                            float(a.greenF() * share + b.greenF() * (1 - share)),
                            float(a.blueF() * share + b.blueF() * (1 - share)));
}

// Whether one of the eight bytes at `bytes` is `a` or `b`.
bool blockHas(const char *bytes, char a, char b)
{
    constexpr quint64 ones = 0x0101010101010101ull;
    constexpr quint64 highs = 0x8080808080808080ull;
    // Subtracting 1 from a zero byte borrows and sets its high bit, while `~v` rules out bytes
    // that had the high bit set already. The result is therefore nonzero exactly when some byte of
    // `v` is zero.
    const auto hasZeroByte = [](quint64 v) {
        return ((v - ones) & ~v & highs) != 0;
    };
    quint64 word = 0;
    // Copied rather than read through a cast pointer, because `bytes` may have any alignment. Byte
    // order does not matter, since the question is only whether a match exists, not where.
    std::memcpy(&word, bytes, sizeof word);
    // Multiplying by `ones` repeats the character in all eight bytes, and XOR turns a matching
    // byte into zero: '(' is 0x28, and 0x28 ^ 0x28 is 0.
    return hasZeroByte(word ^ (ones * quint8(a))) || hasZeroByte(word ^ (ones * quint8(b)));
}

// The first index from `i` on, moving by `step` (1 or -1) within [0, n),
// whose byte is `a` or `b`; -1 when there is none.
qsizetype nextOf(const char *bytes, qsizetype n, qsizetype i, int step, char a, char b)
{
    while (i >= 0 && i < n) {
        // Eight bytes at a time while none of them is wanted.
        if (step > 0 && i + 8 <= n && !blockHas(bytes + i, a, b)) {
            i += 8;
            continue;
        }
        // Going backwards, the block is the eight bytes that end at `i`, so `i` must be at least
        // 7. At exactly 7 the block is bytes 0 to 7, and the step of 8 leaves -1, which ends the
        // loop.
        if (step < 0 && i >= 7 && !blockHas(bytes + i - 7, a, b)) {
            i -= 8;
            continue;
        }
        if (bytes[i] == a || bytes[i] == b)
            return i;
        // Reached in a block that holds a match, or near the edge where no full block fits; single
        // steps then find the exact byte.
        i += step;
    }
    return -1;
}

// The catalog a completion reads when the page has none.
const catalog::Snapshot &emptySnapshot()
{
    // Static, so that the reference handed to a pool thread stays valid after the call; C++
    // guarantees that its first construction is thread-safe.
    static const catalog::Snapshot empty;
    return empty;
}

// Hover texts carry names from the server and the user's script: they are
// shown exactly as written, never read as markup.
QString plainTip(const QString &text)
{
    // QToolTip guesses from the text whether it is markup. Escaping it first turns a name such as
    // <b> into visible characters, and normal white space lets long messages wrap.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace

// Sets up the widget first and the signals after it. The timers are single-shot and restarted by
// each new event, so a burst of typing leads to one run after the pause rather than one per key.
SqlEditor::SqlEditor(QWidget *parent)
    : QsciScintilla(parent)
    , m_lexer(new SqlLexer(this))
    , m_popup(new CompletionPopup(this))
{
    // Makes Scintilla store UTF-8, on which the byte offsets exchanged with the splitter and the
    // analysis depend.
    setUtf8(true);
    setLexer(m_lexer);

    SendScintilla(Sci::SCI_SETMARGINTYPEN, 0ul, long(Sci::SC_MARGIN_NUMBER));
    setMarginLineNumbers(0, true);
    setMarginsFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Margin 0 shows line numbers and margin 2 the fold boxes; margin 1, between them, is closed.
    setMarginWidth(1, 0);
    connect(this, &QsciScintilla::linesChanged, this, &SqlEditor::updateMarginWidth);
    updateMarginWidth();

    setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
    SendScintilla(Sci::SCI_SETMARGINLEFT, 0ul, 9l);

    setIndentationsUseTabs(false);
    setTabWidth(4);
    setAutoIndent(true);
    // Brackets are paired by highlightBraces, not by QScintilla's sloppy
    // matching: its search for a partner reads the script a character at a
    // time, to the end when the bracket is unmatched, at every key.
    setCaretLineVisible(true);

    applyTheme();

    SendScintilla(Sci::SCI_SETMULTIPLESELECTION, 1ul);
    SendScintilla(Sci::SCI_SETADDITIONALSELECTIONTYPING, 1ul);

    SendScintilla(Sci::SCI_INDICSETSTYLE, StatementIndicator, long(Sci::INDIC_FULLBOX));
    // Drawn beneath the text, so that the box tints the statement without covering its letters.
    SendScintilla(Sci::SCI_INDICSETUNDER, StatementIndicator, 1l);
    SendScintilla(Sci::SCI_INDICSETSTYLE, ErrorIndicator, long(Sci::INDIC_SQUIGGLEPIXMAP));
    SendScintilla(Sci::SCI_INDICSETFORE, ErrorIndicator, QColor(220, 40, 40));

    // Without tracking, Qt sends move events only while a button is held, and the link cursor
    // could not follow a plain Ctrl+hover.
    viewport()->setAttribute(Qt::WA_MouseTracking);

    m_highlightTimer.setSingleShot(true);
    m_highlightTimer.setInterval(100);
    connect(&m_highlightTimer, &QTimer::timeout, this, &SqlEditor::highlightCurrentStatement);
    connect(this, &QsciScintilla::cursorPositionChanged, this, [this] { m_highlightTimer.start(); });
    // A selection can also end without the caret moving.
    connect(this, &QsciScintilla::selectionChanged, this, [this] { m_highlightTimer.start(); });
    // Connected before the analysis timer's own textChanged handler, so the generation has already
    // moved on when that timer restarts.
    connect(this, &QsciScintilla::textChanged, this, &SqlEditor::onTextChanged);

    applySemanticStyles();

    m_analysisTimer.setSingleShot(true);
    m_analysisTimer.setInterval(200);
    connect(&m_analysisTimer, &QTimer::timeout, this, &SqlEditor::analyzeVisible);
    connect(this, &QsciScintilla::textChanged, this, [this] { m_analysisTimer.start(200); });
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, &SqlEditor::onUpdateUi);
    connect(&m_analysisWatcher, &QFutureWatcherBase::finished, this, &SqlEditor::applySemanticSpans);

    SendScintilla(Sci::SCI_SETMOUSEDWELLTIME, 500ul);
    connect(this, &QsciScintillaBase::SCN_DWELLSTART, this, &SqlEditor::showHoverTip);
    connect(this, &QsciScintillaBase::SCN_DWELLEND, this, [] { QToolTip::hideText(); });

    // No interval is set here: keyPressEvent passes the delay with each start.
    m_completionTimer.setSingleShot(true);
    connect(&m_completionTimer, &QTimer::timeout, this, [this] { complete(false); });
    connect(&m_completionWatcher, &QFutureWatcherBase::finished, this, &SqlEditor::onCompletionReady);
    connect(m_popup, &CompletionPopup::accepted, this, &SqlEditor::insertCompletion);
}

SqlEditor::~SqlEditor() = default;

qint64 SqlEditor::documentLength() const
{
    return SendScintilla(Sci::SCI_GETLENGTH);
}

qint64 SqlEditor::caretPosition() const
{
    return SendScintilla(Sci::SCI_GETCURRENTPOS);
}

// Returns a deep copy. Scintilla's pointer is valid only until the document is next changed,
// whereas the copy can travel to a pool thread. An empty document gives an empty array.
QByteArray SqlEditor::utf8Text() const
{
    const qint64 length = documentLength();
    const char *text = static_cast<const char *>(SendScintillaPtrResult(Sci::SCI_GETCHARACTERPOINTER));
    return length > 0 && text ? QByteArray(text, length) : QByteArray();
}

// A position outside the document goes to its nearest end. The move drops the selection and
// scrolls the caret into view.
void SqlEditor::goToPosition(qint64 position)
{
    SendScintilla(Sci::SCI_GOTOPOS, static_cast<unsigned long>(std::clamp<qint64>(position, 0, documentLength())));
}

void SqlEditor::updateMarginWidth()
{
    // 100 lines already get the width of four digits.
    setMarginWidth(0, QString::number(std::max(lines(), 100)) + QLatin1Char('0'));
}

// Reapplies whatever depends on the palette, from the constructor and again on each palette
// change. The order matters: the lexer comes first because it resets styles set earlier, and the
// margin width last because it is measured in the margin font.
void SqlEditor::applyTheme()
{
    m_lexer->updateDarkFlag();
    setLexer(m_lexer);
    // Setting the lexer resets every style, the margin's among them.
    setMarginsFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    applySemanticStyles();

    const QPalette pal = palette();
    const bool light = !isDarkPalette(pal);
    SendScintilla(Sci::SCI_INDICSETFORE, StatementIndicator, light ? QColor(60, 110, 220) : QColor(120, 160, 255));
    // Alpha counts to 255, so 14 or 22 is a faint tint that keeps the text readable.
    SendScintilla(Sci::SCI_INDICSETALPHA, StatementIndicator, light ? 14l : 22l);
    setCaretLineBackgroundColor(light ? QColor(0, 0, 0, 10) : QColor(255, 255, 255, 18));
    setCaretForegroundColor(pal.color(QPalette::Text));
    setMatchedBraceBackgroundColor(light ? QColor(255, 240, 160) : QColor(80, 80, 40));

    const QColor base = pal.color(QPalette::Base);
    const QColor background = mix(pal.color(QPalette::Window), 0.65, base);
    const QColor foreground = mix(pal.color(QPalette::Text), 0.55, base);
    setMarginsBackgroundColor(background);
    setMarginsForegroundColor(foreground);
    setFoldMarginColors(background, background);
    // These are Scintilla's seven fold markers. Their back colour draws the lines of the box and
    // their fore colour fills it, hence the swapped look of the two calls.
    for (int marker = 25; marker <= 31; ++marker) {
        SendScintilla(Sci::SCI_MARKERSETBACK, marker, foreground);
        SendScintilla(Sci::SCI_MARKERSETFORE, marker, background);
    }
    updateMarginWidth();
}

// Scintilla has a single current indicator, and this call leaves it changed. Code that fills a
// range afterwards selects its own indicator first.
void SqlEditor::clearIndicator(int indicator)
{
    SendScintilla(Sci::SCI_SETINDICATORCURRENT, indicator);
    SendScintilla(Sci::SCI_INDICATORCLEARRANGE, 0ul, long(documentLength()));
}

void SqlEditor::onTextChanged()
{
    // Outdates any analysis or completion still running: both compare the generation they started
    // with against this one before they use an answer.
    ++m_generation;
    // Marks hold fixed byte offsets that an edit would shift, so they go together with their
    // squiggles.
    m_errorMarks.clear();
    clearIndicator(ErrorIndicator);
    m_highlightTimer.start();
    // The list belongs to the text it was made for: a key typed before the
    // next answer must not let Tab replace the old word range.
    m_popup->hide();
}

// Splits the whole script anew on each call and returns the segment at the caret as a half-open
// byte range, or nothing when the splitter reports no segment there.
std::optional<SqlEditor::Range> SqlEditor::statementRangeAtCaret() const
{
    const QByteArray text = utf8Text();
    const std::vector<script::Segment> segments = script::splitScript(text);
    const int index = script::statementAt(text, segments, caretPosition());
    if (index < 0)
        return std::nullopt;
    const script::Segment &segment = segments[size_t(index)];
    return Range { segment.offset, segment.offset + segment.length };
}

void SqlEditor::highlightCurrentStatement()
{
    // Cleared before any early exit, so that the old box also vanishes when there is a selection
    // or no statement. With a selection, statementsAtCaret takes the selected text, and a box
    // around the caret's statement would point at the wrong thing.
    clearIndicator(StatementIndicator);
    if (SendScintilla(Sci::SCI_GETSELECTIONSTART) < SendScintilla(Sci::SCI_GETSELECTIONEND))
        return;
    if (const std::optional<Range> range = statementRangeAtCaret()) {
        SendScintilla(Sci::SCI_SETINDICATORCURRENT, StatementIndicator);
        SendScintilla(Sci::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(range->start),
                      long(range->end - range->start));
    }
}

namespace {

// The statements of `text`, whose first byte is at `base` in the document.
std::vector<SqlEditor::Statement> statementsOf(const QByteArray &text, qint64 base,
                                               const std::vector<script::Segment> &segments, size_t first, size_t last)
{
    std::vector<SqlEditor::Statement> statements;
    for (size_t i = first; i < last && i < segments.size(); ++i) {
        const script::Segment &segment = segments[i];
        // COPY data is no statement of its own; it has been attached to the segment before it.
        if (segment.kind == script::CopyData)
            continue;
        SqlEditor::Statement statement;
        statement.sql = text.mid(segment.offset, segment.length);
        // Turns an offset within `text` into one within the document: a part that starts at byte
        // 120 with a statement at 5 gives 125.
        statement.offset = base + segment.offset;
        statement.isMetaCommand = segment.kind == script::MetaCommand;
        // The look-ahead is bounded by all the segments and not by `last`, so a single statement
        // picked at the caret still gets the data that follows it.
        if (i + 1 < segments.size() && segments[i + 1].kind == script::CopyData)
            statement.copyData = text.mid(segments[i + 1].offset, segments[i + 1].length);
        statements.push_back(std::move(statement));
    }
    return statements;
}

} // namespace

std::vector<SqlEditor::Statement> SqlEditor::statementsIn(qint64 from, qint64 to) const
{
    const QByteArray text = utf8Text();
    // `from` is clamped first and then serves as the lower bound for `to`, so a reversed range
    // becomes empty instead of giving a negative length.
    from = std::clamp<qint64>(from, 0, text.size());
    to = std::clamp<qint64>(to, from, text.size());
    const QByteArray part = text.mid(from, to - from);
    // The part is split on its own, without the text around it: a selection that begins inside a
    // statement is read as if a script began there.
    const std::vector<script::Segment> segments = script::splitScript(part);
    return statementsOf(part, from, segments, 0, segments.size());
}

std::vector<SqlEditor::Statement> SqlEditor::statementsAtCaret() const
{
    const qint64 start = SendScintilla(Sci::SCI_GETSELECTIONSTART);
    const qint64 end = SendScintilla(Sci::SCI_GETSELECTIONEND);
    if (start < end)
        return statementsIn(start, end);
    const QByteArray text = utf8Text();
    const std::vector<script::Segment> segments = script::splitScript(text);
    const int index = script::statementAt(text, segments, caretPosition());
    if (index < 0)
        return {};
    // Passes the whole text and all segments with a window of one, so the offsets are already
    // those of the document.
    return statementsOf(text, 0, segments, size_t(index), size_t(index) + 1);
}

void SqlEditor::markError(qint64 position, const QString &message)
{
    const qint64 length = documentLength();
    position = std::clamp<qint64>(position, 0, length);
    // Gives the end of the word at the position, or the position itself when no word character
    // stands there. In "select foo" position 7 gives 10, so bytes 7 to 9 are marked.
    qint64 end = SendScintilla(Sci::SCI_WORDENDPOSITION, static_cast<unsigned long>(position), 1l);
    if (end <= position) {
        // Not on a word: one whole character, the last one at the end.
        if (position >= length && position > 0)
            position = SendScintilla(Sci::SCI_POSITIONBEFORE, static_cast<unsigned long>(position));
        // Stepping by Scintilla's positions keeps a multi-byte character whole. With 10 bytes of
        // ASCII text and an error at 10, the start moves back to 9 and the end is 10.
        end = std::min<qint64>(length, SendScintilla(Sci::SCI_POSITIONAFTER, static_cast<unsigned long>(position)));
    }
    SendScintilla(Sci::SCI_SETINDICATORCURRENT, ErrorIndicator);
    SendScintilla(Sci::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(position),
                  long(std::max<qint64>(end - position, 1)));
    // The end is kept at least one past the start even in an empty document. Marks add up until
    // the next edit or clearErrors, and showHoverTip reads their messages from here.
    m_errorMarks.push_back(ErrorMark { position, std::max(end, position + 1), message });
}

void SqlEditor::clearErrors()
{
    m_errorMarks.clear();
    clearIndicator(ErrorIndicator);
}

void SqlEditor::showHoverTip(int position, int x, int y)
{
    // Scintilla reports a negative position when the mouse rests away from any text.
    if (position < 0)
        return;
    QString text;
    // Errors are looked up before the analysis spans, so a server message wins where both cover
    // the position. The first mark with a message is taken.
    for (const ErrorMark &mark : m_errorMarks) {
        if (mark.start <= position && position < mark.end && !mark.message.isEmpty()) {
            text = mark.message;
            break;
        }
    }
    if (text.isEmpty()) {
        // ForeignBody spans are passed over, so a different span covering the same position can
        // still supply the tip.
        for (const catalog::SemanticSpan &span : m_spans) {
            if (span.start <= position && position < span.start + span.length && !span.text.isEmpty()
                && span.kind != catalog::SemanticSpan::ForeignBody) {
                text = span.text;
                break;
            }
        }
    }
    if (!text.isEmpty())
        QToolTip::showText(viewport()->mapToGlobal(QPoint(x, y)), plainTip(text), viewport());
}

// Finds the first span with a nonzero oid that covers the position. The pointer leads into m_spans
// and lasts only until applySemanticSpans replaces the list, so callers use it at once and do not
// store it.
const catalog::SemanticSpan *SqlEditor::objectSpanAt(qint64 position) const
{
    if (position < 0)
        return nullptr;
    for (const catalog::SemanticSpan &span : m_spans) {
        if (span.oid != 0 && span.start <= position && position < span.start + span.length)
            return &span;
    }
    return nullptr;
}

void SqlEditor::mousePressEvent(QMouseEvent *event)
{
    m_pressedPosition = -1;
    // Compared for equality, so Ctrl together with Shift or Alt still reaches Scintilla's own
    // selection handling.
    if (event->modifiers() == Qt::ControlModifier && event->button() == Qt::LeftButton) {
        const QPoint point = event->position().toPoint();
        const qint64 position
            = SendScintilla(Sci::SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(point.x()), long(point.y()));
        if (objectSpanAt(position)) {
            // The caret stays where it is: the click opens the object.
            m_pressedPosition = position;
            // Position and point are remembered for the release, which decides whether this was a
            // click or a drag.
            m_pressPoint = point;
            event->accept();
            return;
        }
    }
    QsciScintilla::mousePressEvent(event);
}

void SqlEditor::mouseReleaseEvent(QMouseEvent *event)
{
    const qint64 pressed = m_pressedPosition;
    m_pressedPosition = -1;
    // Scintilla gets the release when it also got the press. A press taken for a link keeps its
    // left-button release too, even if the mouse has moved too far to count as a click.
    if (pressed < 0 || event->button() != Qt::LeftButton) {
        QsciScintilla::mouseReleaseEvent(event);
        return;
    }
    const QPoint delta = event->position().toPoint() - m_pressPoint;
    // A move of 3 by 1 pixels sums to 4 and still clicks; 3 by 2 sums to 5 and does not.
    if (std::abs(delta.x()) + std::abs(delta.y()) <= ClickSlop) {
        // Looked up again from the stored position, because an analysis finishing between press
        // and release may have replaced the spans.
        if (const catalog::SemanticSpan *span = objectSpanAt(pressed)) {
            const QByteArray text = utf8Text();
            const QString name = QString::fromUtf8(text.mid(span->start, span->length));
            Q_EMIT objectActivated(span->oid, catalog::kindFromRelkind(span->relkind), name);
        }
    }
    event->accept();
}

// Shows the hand only for exactly Ctrl over a name that a click would open, using the same lookup
// as mousePressEvent. Away from text the lookup position is negative and the I-beam stays.
void SqlEditor::updateLinkCursor(Qt::KeyboardModifiers modifiers, const QPoint &point)
{
    Qt::CursorShape wanted = Qt::IBeamCursor;
    if (modifiers == Qt::ControlModifier) {
        const qint64 position
            = SendScintilla(Sci::SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(point.x()), long(point.y()));
        if (objectSpanAt(position))
            wanted = Qt::PointingHandCursor;
    }
    if (viewport()->cursor().shape() != wanted)
        viewport()->setCursor(wanted);
}

void SqlEditor::mouseMoveEvent(QMouseEvent *event)
{
    // Scintilla's handler may set a cursor of its own, so the link cursor is chosen after it.
    QsciScintilla::mouseMoveEvent(event);
    updateLinkCursor(event->modifiers(), event->position().toPoint());
}

void SqlEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Control)
        updateLinkCursor(Qt::ControlModifier, viewport()->mapFromGlobal(QCursor::pos()));
    // An open list sees the key first; a key it takes changes neither the text nor the completion
    // timer.
    if (m_popup->handleKey(event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier)) {
        complete(true);
        event->accept();
        return;
    }
    // The text change of this key hides the popup; the delay follows whether
    // the list was open when the key came.
    const bool popupWasVisible = m_popup->isVisible();
    QsciScintilla::keyPressEvent(event);

    const QString text = event->text();
    const int key = event->key();
    // A dot and a double quote count as well, since both occur inside qualified or quoted names.
    const bool wordCharacter = text.size() == 1
        && (text.at(0).isLetterOrNumber() || text.at(0) == QLatin1Char('_') || text.at(0) == QLatin1Char('.')
            || text.at(0) == QLatin1Char('"'));
    if (wordCharacter || (key == Qt::Key_Backspace && popupWasVisible)) {
        // An open list is refreshed after 30 ms, so that it seems to follow the typing; opening a
        // new one waits for a pause of 150 ms.
        m_completionTimer.start(popupWasVisible ? 30 : 150);
    } else if (!text.isEmpty() || key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_Left
               || key == Qt::Key_Right) {
        // Any other key with text, such as a space, or a sideways caret key ends completion. A key
        // without text, such as Shift, gets here neither way and leaves a pending request alone.
        m_completionTimer.stop();
        m_popup->hide();
    }
}

void SqlEditor::keyReleaseEvent(QKeyEvent *event)
{
    QsciScintilla::keyReleaseEvent(event);
    if (event->key() == Qt::Key_Control)
        updateLinkCursor(Qt::NoModifier, viewport()->mapFromGlobal(QCursor::pos()));
}

void SqlEditor::focusOutEvent(QFocusEvent *event)
{
    // A click into the list must not close it before it is taken.
    if (!(m_popup->isVisible() && m_popup->frameGeometry().contains(QCursor::pos())))
        m_popup->hide();
    QsciScintilla::focusOutEvent(event);
}

void SqlEditor::leaveEvent(QEvent *event)
{
    QsciScintilla::leaveEvent(event);
    // Ctrl may be released while the mouse is elsewhere, so the hand is taken back as it leaves.
    if (viewport()->cursor().shape() == Qt::PointingHandCursor)
        viewport()->setCursor(Qt::IBeamCursor);
}

void SqlEditor::changeEvent(QEvent *event)
{
    QsciScintilla::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyTheme();
}

// Returns null when no provider is set or it has no catalog. The shared pointer, captured by the
// background tasks, keeps the snapshot alive until they end even if the page has moved on to a
// newer one.
std::shared_ptr<const catalog::Snapshot> SqlEditor::currentSnapshot() const
{
    return snapshotProvider ? snapshotProvider() : nullptr;
}

void SqlEditor::reanalyzeNow()
{
    // The zero delay lets the caller finish first, and naming `this` as context cancels the call
    // if the editor is destroyed. m_generation stays as it is, since the text has not changed.
    QTimer::singleShot(0, this, &SqlEditor::analyzeVisible);
}

void SqlEditor::onUpdateUi(int updated)
{
    // The analysis covers only lines near the view, so scrolling needs a new one; restarting the
    // timer waits until the scrolling pauses.
    if (updated & Sci::SC_UPDATE_V_SCROLL)
        m_analysisTimer.start(200);
    if (updated & (Sci::SC_UPDATE_CONTENT | Sci::SC_UPDATE_SELECTION))
        highlightBraces();
}

// A code bracket: one of Scintilla's brace characters in the lexer's brace
// style, so that brackets in strings and comments and comparison operators
// never pair.
qint64 SqlEditor::bracketAt(qint64 position) const
{
    if (position < 0 || position >= documentLength())
        return -1;
    const char c = char(SendScintilla(Sci::SCI_GETCHARAT, static_cast<unsigned long>(position)));
    // The test for 0 is needed because strchr also finds the terminating zero of the list, and a
    // zero byte would pass as a bracket.
    if (c == 0 || !std::strchr("()[]{}<>", c))
        return -1;
    return SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(position)) == m_lexer->braceStyle() ? position
                                                                                                             : -1;
}

// Scintilla's own rule for a brace's partner, read from the buffer in large
// pieces: the same kind of bracket nests, and a bracket counts only in the
// brace's style, except past the styled end, where every one counts.
qint64 SqlEditor::bracketPartner(qint64 brace) const
{
    const char open = char(SendScintilla(Sci::SCI_GETCHARAT, static_cast<unsigned long>(brace)));
    static constexpr char pairs[] = "()[]{}<>";
    const char *at = open ? std::strchr(pairs, open) : nullptr;
    if (!at)
        return -1;
    // Openers stand at even places in `pairs`, each followed by its closer. '[' is at 2, so ']' is
    // sought forwards; ')' is at 1, so '(' at 0 is sought backwards.
    const bool opening = (at - pairs) % 2 == 0;
    const char seek = opening ? at[1] : at[-1];
    const int step = opening ? 1 : -1;
    const long style = SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(brace));
    const qint64 length = documentLength();
    const qint64 styledEnd = SendScintilla(Sci::SCI_GETENDSTYLED);
    const qint64 gap = SendScintilla(Sci::SCI_GETGAPPOSITION);
    int depth = 1;
    qint64 position = brace + step;
    while (position >= 0 && position < length) {
        // Each piece lies on one side of the buffer's gap, so reading it
        // never moves the gap.
        const qint64 from = step > 0 ? position : (position >= gap ? gap : 0);
        // `to` is exclusive. With the gap at 100 in 300 bytes, a search forwards from 51 reads 51
        // to 99 and then 100 to 299; one backwards from 149 reads 149 to 100 and then 99 to 0.
        const qint64 to = step > 0 ? (position < gap ? gap : length) : position + 1;
        const char *bytes = reinterpret_cast<const char *>(
            SendScintilla(Sci::SCI_GETRANGEPOINTER, static_cast<unsigned long>(from), long(to - from)));
        if (!bytes)
            return -1;
        for (qsizetype i = position - from; (i = nextOf(bytes, to - from, i, step, open, seek)) >= 0; i += step) {
            const qint64 found = from + i;
            if (found > styledEnd || SendScintilla(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(found)) == style) {
                // `open` is the bracket the search began at, in either direction, so meeting it
                // again nests deeper. In "(a(b)c)" from 0, the depth goes to 2 at byte 2, to 1 at
                // 4 and to 0 at 6, which is the partner.
                depth += bytes[i] == open ? 1 : -1;
                if (depth == 0)
                    return found;
            }
        }
        // Continues on the other side of the gap, or steps outside the document, which ends the
        // loop.
        position = step > 0 ? to : from - 1;
    }
    return -1;
}

SqlEditor::BracePair SqlEditor::bracesAtCaret() const
{
    const qint64 caret = caretPosition();
    // The bracket before the caret wins: in "()" with the caret between the two, the opening one
    // is chosen and its partner is at 1.
    qint64 brace = bracketAt(caret - 1);
    if (brace < 0)
        brace = bracketAt(caret);
    return { brace, brace < 0 ? -1 : bracketPartner(brace) };
}

void SqlEditor::highlightBraces()
{
    const BracePair pair = bracesAtCaret();
    // A bracket without a partner gets the bad-brace style. When there is no bracket at all, both
    // values are -1, and the other call then removes the earlier highlight.
    if (pair.brace >= 0 && pair.partner < 0)
        SendScintilla(Sci::SCI_BRACEBADLIGHT, static_cast<unsigned long>(pair.brace));
    else
        SendScintilla(Sci::SCI_BRACEHIGHLIGHT, static_cast<unsigned long>(pair.brace), long(pair.partner));
}

void SqlEditor::analyzeVisible()
{
    // Scintilla counts the first visible line in display lines, which differ from document lines
    // when code is folded, so it is converted first.
    const long first = SendScintilla(Sci::SCI_DOCLINEFROMVISIBLE, SendScintilla(Sci::SCI_GETFIRSTVISIBLELINE));
    const long visible = SendScintilla(Sci::SCI_LINESONSCREEN);
    const long lineCount = SendScintilla(Sci::SCI_GETLINECOUNT);
    const qint64 from = SendScintilla(Sci::SCI_POSITIONFROMLINE, std::max(first - 50, 0l));
    const qint64 to
        = SendScintilla(Sci::SCI_GETLINEENDPOSITION, std::min(std::max(lineCount - 1, 0l), first + visible + 50));

    // Noted before the task starts, so that applySemanticSpans can tell whether the text is still
    // the one analysed.
    m_analysisGeneration = m_generation;
    const std::shared_ptr<const catalog::Snapshot> snapshot = currentSnapshot();
    const QByteArray text = utf8Text();
    // Values only: the task never touches the editor, which may be gone when
    // it ends; the watcher then drops its answer.
    m_analysisWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [text, snapshot, from, to] {
        return catalog::analyze(text, snapshot.get(), from, to);
    }));
}

void SqlEditor::applySemanticSpans()
{
    if (m_generation != m_analysisGeneration)
        return; // the text changed meanwhile; the restarted timer asks again
    const QFuture<std::vector<catalog::SemanticSpan>> future = m_analysisWatcher.future();
    // A task that ended without a value has no result to read; the previous spans and colours then
    // stay.
    if (future.resultCount() == 0)
        return;
    m_spans = future.result();
    // All span indicators are cleared before any is filled, since the new spans may lie elsewhere
    // or be of other kinds.
    for (int indicator = FirstSpanIndicator; indicator <= LastSpanIndicator; ++indicator)
        clearIndicator(indicator);
    for (const catalog::SemanticSpan &span : m_spans) {
        // The kind's numeric value picks the slot: kind 0 uses indicator 10 and kind 4 uses 14.
        // The values must therefore stay within 0 to 10.
        SendScintilla(Sci::SCI_SETINDICATORCURRENT, FirstSpanIndicator + int(span.kind));
        SendScintilla(Sci::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(span.start), long(span.length));
    }
}

void SqlEditor::applySemanticStyles()
{
    const bool dark = isDarkPalette(QGuiApplication::palette());
    const QColor text = QGuiApplication::palette().color(QPalette::Text);
    struct Look
    {
        int style;
        QColor color;
    };
    const QColor relation = QColor::fromString(dark ? "#4fd1c5" : "#00796b");
    const QColor amber = QColor::fromString(dark ? "#f2b84b" : "#d98c00");
    // Indexed by span kind, so the rows must keep the order of the kinds, one for each indicator
    // from 10 to 20. INDIC_TEXTFORE replaces the lexer's text colour; ForeignBody uses this to
    // return to plain text, while the Body rows borrow the lexer's own colours.
    const Look looks[] = {
        { Sci::INDIC_TEXTFORE, relation }, // Relation
        { Sci::INDIC_TEXTFORE, relation }, // Cte
        { Sci::INDIC_TEXTFORE, QColor::fromString(dark ? "#e3a86c" : "#8a4b08") }, // Column
        { Sci::INDIC_TEXTFORE, QColor::fromString(dark ? "#b392f0" : "#6f42c1") }, // Function
        { Sci::INDIC_SQUIGGLEPIXMAP, amber }, // UnknownObject
        { Sci::INDIC_SQUIGGLEPIXMAP, amber }, // MissingColumn
        { Sci::INDIC_TEXTFORE, text }, // ForeignBody
        { Sci::INDIC_TEXTFORE, SqlLexer::styleColor(SqlLexer::Keyword, dark) }, // BodyKeyword
        { Sci::INDIC_TEXTFORE, SqlLexer::styleColor(SqlLexer::String, dark) }, // BodyString
        { Sci::INDIC_TEXTFORE, SqlLexer::styleColor(SqlLexer::Comment, dark) }, // BodyComment
        { Sci::INDIC_TEXTFORE, SqlLexer::styleColor(SqlLexer::Number, dark) }, // BodyNumber
    };
    for (int i = 0; i <= LastSpanIndicator - FirstSpanIndicator; ++i) {
        SendScintilla(Sci::SCI_INDICSETSTYLE, FirstSpanIndicator + i, long(looks[i].style));
        SendScintilla(Sci::SCI_INDICSETFORE, FirstSpanIndicator + i, looks[i].color);
    }
}

void SqlEditor::complete(bool explicitRequest)
{
    const QByteArray text = utf8Text();
    const qint64 caret = caretPosition();

    // The region: from the end of the last finished segment before the caret
    // to the start of the first segment after it.
    qint64 regionStart = 0;
    // Stays at the end of the text unless a segment begins after the caret.
    qint64 regionEnd = text.size();
    for (const script::Segment &segment : script::splitScript(text)) {
        qint64 end = segment.offset + segment.length;
        // A statement's segment ends before its ';', so the region has to start behind that. In
        // "select 1 ; sel", a segment ending at 8 is extended over the blank and the ';' to 10.
        if (segment.kind == script::Statement && segment.terminated) {
            qint64 p = end;
            while (p < text.size()
                   && (text.at(p) == ' ' || text.at(p) == '\t' || text.at(p) == '\n' || text.at(p) == '\r'))
                ++p;
            if (p < text.size() && text.at(p) == ';')
                end = p + 1;
        }
        // Compared with the extended end: with the caret between the statement and its ';', the
        // statement is not yet behind the caret and remains part of the region.
        if (segment.terminated && end <= caret) {
            regionStart = end;
        } else if (segment.offset > caret) {
            regionEnd = segment.offset;
            break;
        }
    }

    // Kept to judge the answer when it arrives and to turn its region offsets back into document
    // offsets.
    m_completionRequest = CompletionRequest { m_generation, caret, regionStart, explicitRequest };
    const std::shared_ptr<const catalog::Snapshot> snapshot = currentSnapshot();
    const QByteArray region = text.mid(regionStart, regionEnd - regionStart);
    // The engine sees only the region, so the caret is given relative to it: caret 14 in a region
    // from 10 is offset 4.
    const qint64 offset = caret - regionStart;
    m_completionWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [region, offset, snapshot] {
        return catalog::complete(region, offset, snapshot ? *snapshot : emptySnapshot());
    }));
}

void SqlEditor::onCompletionReady()
{
    const QFuture<catalog::Completion> future = m_completionWatcher.future();
    if (future.resultCount() == 0)
        return;
    catalog::Completion result = future.result();
    const CompletionRequest &request = m_completionRequest;
    // The caret is checked as well as the generation, because moving it changes what should be
    // offered without changing the text.
    if (m_generation != request.generation || caretPosition() != request.caret)
        return; // typed or moved since: the keys have already rescheduled
    if (result.items.empty() || result.context == catalog::CompletionContext::None) {
        m_popup->hide();
        return;
    }
    // These limits hold only for lists that open by themselves; Ctrl+Space shows whatever was
    // found.
    if (!request.explicitRequest) {
        // A single item equal to the typed word, apart from case, would add nothing. A snippet is
        // exempt, as its inserted text can differ from its name.
        const bool onlyTheTypedWord = result.items.size() == 1
            && result.items.front().text.compare(result.prefix, Qt::CaseInsensitive) == 0
            && result.items.front().kind != catalog::CompletionKind::Snippet;
        const bool afterDot = request.caret > 0 && SendScintilla(Sci::SCI_GETCHARAT, long(request.caret - 1)) == '.';
        // A prefix of two letters such as "se" is too short and "sel" is enough; directly after a
        // dot any length will do.
        if (onlyTheTypedWord || (result.prefix.size() < 3 && !afterDot)) {
            m_popup->hide();
            return;
        }
    }

    // Kept in document offsets, so that the range stays the one shown even
    // when a later request for another region is dropped.
    result.replaceStart += request.regionStart;
    // With the region at 120, a replacement of 5 to 8 becomes 125 to 128 in the document.
    result.replaceEnd += request.regionStart;
    const long position = long(result.replaceStart);
    const long line = SendScintilla(Sci::SCI_LINEFROMPOSITION, position);
    // Places the list one line height below the start of the word to be replaced, not below the
    // caret, so it keeps its place while the word grows.
    const QPoint point(
        int(SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0ul, position)),
        int(SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0ul, position) + SendScintilla(Sci::SCI_TEXTHEIGHT, line)));
    // Stored before the list is shown, because insertCompletion takes its range from here when an
    // item is accepted.
    m_currentCompletion = std::move(result);
    m_popup->showItems(m_currentCompletion.items, m_currentCompletion.prefix, viewport()->mapToGlobal(point));
}

void SqlEditor::insertCompletion(const catalog::CompletionItem &item)
{
    // Converted first, since Scintilla takes the length of the replacement in bytes.
    const QByteArray bytes = item.insertText.toUtf8();
    const qint64 length = documentLength();
    const qint64 start = std::clamp<qint64>(m_currentCompletion.replaceStart, 0, length);
    const qint64 end = std::clamp<qint64>(m_currentCompletion.replaceEnd, start, length);
    // Groups the replacement into one step, so a single undo brings back the typed word.
    SendScintilla(Sci::SCI_BEGINUNDOACTION);
    SendScintilla(Sci::SCI_SETTARGETSTART, static_cast<unsigned long>(start));
    SendScintilla(Sci::SCI_SETTARGETEND, static_cast<unsigned long>(end));
    SendScintilla(Sci::SCI_REPLACETARGET, uintptr_t(bytes.size()), bytes.constData());
    SendScintilla(Sci::SCI_ENDUNDOACTION);
    // cursorOffset counts UTF-16 units of the inserted text, so the part before it is converted to
    // get bytes. For "größe()" and an offset of 6 the caret lands 8 bytes after the start, as ö
    // and ß take two each. A negative offset puts it after the whole text.
    const qint64 caret = item.cursorOffset >= 0 ? start + item.insertText.left(item.cursorOffset).toUtf8().size()
                                                : start + bytes.size();
    SendScintilla(Sci::SCI_GOTOPOS, static_cast<unsigned long>(caret));
}

} // namespace varnhold
