/*
 * Drives a ResultPanel through its public calls and reads the outcome back from its tabs, mainly
 * from the message log on the third one. The slots check the tab layout, the text and colour of
 * appended messages, the limit on the log's length, and when the log scrolls along with new lines.
 * Each slot that needs a panel builds its own, so no log lines carry over. The helpers reach the
 * log through logOf, which picks it by tab index, so the log checks depend on the tab order too.
 */
#include "results/planview.h"
#include "results/resultpanel.h"
#include "results/resultview.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTime>
#include <QWheelEvent>

using varnhold::PlanView;
using varnhold::ResultPanel;
using varnhold::ResultView;

namespace {

// Gives null when the third page is not a QPlainTextEdit, which tabs() checks for. The other
// helpers use the pointer directly, so a moved Messages tab needs a new index here.
QPlainTextEdit *logOf(ResultPanel &panel)
{
    return qobject_cast<QPlainTextEdit *>(panel.widget(2));
}

QTextBlock lastBlock(ResultPanel &panel)
{
    return logOf(panel)->document()->lastBlock();
}

// The colour of the text in a block, or an invalid colour when it has the
// default one.
QColor colourOf(const QTextBlock &block)
{
    // The first fragment that sets a foreground decides. A block without text has no fragments and
    // so counts as uncoloured.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.hasProperty(QTextFormat::ForegroundBrush))
            return format.foreground().color();
    }
    return {};
}

// The log shows a line break inside a block as a line separator.
QString shownText(const QTextBlock &block)
{
    QString text = block.text();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// Whether the log shows its last line.
bool newestInSight(ResultPanel &panel)
{
    QPlainTextEdit *log = logOf(panel);
    // cursorRect() is in viewport coordinates, for a cursor at the start of the last block. The
    // whole rectangle must lie inside, so a last line cut off at the lower edge counts as out of
    // sight.
    return log->viewport()->rect().contains(log->cursorRect(QTextCursor(lastBlock(panel))));
}

void appendLines(ResultPanel &panel, int count)
{
    // Every third line is an error, beginning with the first: of 5 lines, numbers 0 and 3. Both
    // kinds of message thus take part in the scrolling checks.
    for (int i = 0; i < count; ++i)
        panel.appendMessage(QStringLiteral("line %1").arg(i), i % 3 == 0);
}

} // namespace

class tst_ResultPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tabs()
    {
        ResultPanel panel;
        QCOMPARE(panel.count(), 3);
        QCOMPARE(panel.tabText(0), QStringLiteral("Results"));
        QCOMPARE(panel.tabText(1), QStringLiteral("Plan"));
        QCOMPARE(panel.tabText(2), QStringLiteral("Messages"));
        QCOMPARE(panel.tabPosition(), QTabWidget::South);
        QVERIFY(panel.documentMode());
        QCOMPARE(panel.currentIndex(), 0);
        QCOMPARE(panel.widget(1), panel.planView());
        QVERIFY(qobject_cast<PlanView *>(panel.widget(1)));
        QVERIFY(panel.resultView());
        QCOMPARE(panel.widget(0), panel.resultView());
        panel.showPlan();
        QCOMPARE(panel.currentIndex(), 1);
        panel.showMessages();
        QCOMPARE(panel.currentIndex(), 2);
        // Writing to the log does not bring it forward.
        panel.showResults();
        panel.appendMessage(QStringLiteral("x"), true);
        QCOMPARE(panel.currentIndex(), 0);

        QPlainTextEdit *log = logOf(panel);
        QVERIFY(log);
        QVERIFY(log->isReadOnly());
        QCOMPARE(log->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // oldestLinesFallOff() counts on this limit and has to change with it.
        QCOMPARE(log->document()->maximumBlockCount(), 5000);
    }

    // QtTest runs lines() once for each row here. The blocks column is how many text blocks the
    // message adds: an error stays in one block whatever its line breaks, while a plain message
    // takes one block per line, so two breaks give 3.
    void lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("blocks");
        QTest::newRow("plain") << "3 rows, 12 ms" << false << 1;
        QTest::newRow("markup characters as an error") << "operator does not exist: <a> & \"b\" <br>" << true << 1;
        QTest::newRow("markup characters as a message") << "operator does not exist: <a> & \"b\" <br>" << false << 1;
        QTest::newRow("two line breaks as an error") << "ERROR: x\nLINE 1: SELECT x\n               ^" << true << 1;
        QTest::newRow("two line breaks as a message") << "NOTICE: a\nb\n  c" << false << 3;
        QTest::newRow("empty") << "" << false << 1;
        QTest::newRow("empty error") << "" << true << 1;
        // Text that looks like QString::arg() placeholders must come through unchanged.
        QTest::newRow("percent signs in an error") << "%1 %2 %%" << true << 1;
    }

    void lines()
    {
        QFETCH(QString, text);
        QFETCH(bool, error);
        QFETCH(int, blocks);
        ResultPanel panel;
        QTextDocument *document = logOf(panel)->document();
        // An empty document already has one block, so the count is taken only once a first message
        // is in.
        panel.appendMessage(QStringLiteral("first"), false);
        const int before = document->blockCount();
        const QTime from = QTime::currentTime();
        panel.appendMessage(text, error);
        const QTime to = QTime::currentTime();
        QCOMPARE(document->blockCount(), before + blocks);

        QStringList shown;
        // Block numbers start at 0, so the old count is the number of the first new block.
        for (QTextBlock block = document->findBlockByNumber(before); block.isValid(); block = block.next()) {
            shown << shownText(block);
            QCOMPARE(colourOf(block), error ? QColor(QStringLiteral("#c62828")) : QColor());
        }
        // Joining the blocks makes both layouts comparable: one block with separators and three
        // separate blocks give the same string.
        const QString line = shown.join(QLatin1Char('\n'));
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        // The stamp is 8 characters of time and two spaces, hence left(8) here and mid(10) for the
        // text below.
        const QTime at = QTime::fromString(line.left(8), QStringLiteral("HH:mm:ss"));
        // The stamp holds whole seconds, so the lower bound drops its milliseconds. A message
        // written at 10:15:30.700 is stamped 10:15:30, which would otherwise lie before the start
        // time.
        QVERIFY(at >= QTime(from.hour(), from.minute(), from.second()) && at <= to);
        // Every character as written, spaces included.
        QCOMPARE(line.mid(10), text);
    }

    void oldestLinesFallOff()
    {
        ResultPanel panel;
        QTextDocument *document = logOf(panel)->document();
        for (int i = 0; i < 5003; ++i)
            panel.appendMessage(QStringLiteral("line %1").arg(i), i % 2 == 0);
        QCOMPARE(document->blockCount(), 5000);
        QVERIFY(document->firstBlock().text().endsWith(QStringLiteral("  line 3")));
        QVERIFY(lastBlock(panel).text().endsWith(QStringLiteral("  line 5002")));
        // This adds two blocks and pushes out two old ones. Only the first carries the stamp, so
        // the last block is compared whole.
        panel.appendMessage(QStringLiteral("newest\nof all"), false);
        QCOMPARE(document->blockCount(), 5000);
        QVERIFY(lastBlock(panel).text() == QStringLiteral("of all"));
    }

    void theLogFollowsItsNewestLine()
    {
        ResultPanel panel;
        panel.resize(600, 300);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QPlainTextEdit *log = logOf(panel);
        QScrollBar *bar = log->verticalScrollBar();
        panel.showMessages();
        appendLines(panel, 200);
        // Without a scroll range every line would be in sight and the following checks would prove
        // nothing.
        QVERIFY(bar->maximum() > 0);
        QVERIFY(newestInSight(panel));

        // A click into an old line puts the text cursor there; back at the
        // bottom, lines written while another tab is in front are in sight
        // when the Messages tab comes up again.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        panel.showResults();
        appendLines(panel, 20);
        panel.showMessages();
        QVERIFY(newestInSight(panel));
        appendLines(panel, 5);
        QVERIFY(newestInSight(panel));

        // Scrolled up by the user, the log stays where it is read, also when
        // lines come while it is hidden.
        QWheelEvent up(QPointF(20, 20), log->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 360),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // An angle delta of 360 is three wheel notches of 120, positive for up. sendEvent()
        // returns after the event is handled, so the value read next is the scrolled one.
        QApplication::sendEvent(log->viewport(), &up);
        const int readAt = bar->value();
        QVERIFY(readAt < bar->maximum());
        appendLines(panel, 5);
        // New lines may raise the maximum but not the value. The slot writes 240 lines in all, far
        // below the limit of 5000, so no removal at the top shifts the text either.
        QCOMPARE(bar->value(), readAt);
        QVERIFY(!newestInSight(panel));
        panel.showResults();
        appendLines(panel, 5);
        panel.showMessages();
        QCOMPARE(bar->value(), readAt);

        // Back at the bottom, it follows again.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        appendLines(panel, 5);
        QVERIFY(newestInSight(panel));
    }
};

QTEST_MAIN(tst_ResultPanel)
#include "tst_resultpanel.moc"
