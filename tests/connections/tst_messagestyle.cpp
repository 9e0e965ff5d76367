/*
 * Checks a label that keeps its computed sizes against an ordinary QLabel with the same settings,
 * both children of one window. Each data row holds one change as a function. The test compares the
 * labels' size hints and heights, applies the change to both, compares again, then sets a second
 * text and compares once more.
 */
#include "connections/messagestyle.h"

#include <QFontDatabase>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// A wrapped label remembers its sizes; after every change its answers must
// still be those of a label that computes them each time.
class tst_MessageStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wrappedLabelAnswersAsAPlainOne_data();
    void wrappedLabelAnswersAsAPlainOne();
};

namespace {

using Change = std::function<void(QLabel *)>;

const QString longText = QStringLiteral("ERROR: relation \"orders\" does not exist at character 15, in a statement "
                                        "that goes on for a while so that it wraps at every width asked here");

} // namespace

// Each row alters something that a label's size may depend on. The lambdas are wrapped in Change
// because the streamed type has to be the column's own.
void tst_MessageStyle::wrappedLabelAnswersAsAPlainOne_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("text") << Change([](QLabel *l) { l->setText(longText); });
    QTest::newRow("lines") << Change([](QLabel *l) { l->setText(longText + QStringLiteral("\n\nsecond\nthird")); });
    QTest::newRow("empty") << Change([](QLabel *l) { l->clear(); });
    QTest::newRow("font") << Change([](QLabel *l) {
        QFont font = l->font();
        font.setPointSize(font.pointSize() * 2);
        l->setFont(font);
    });
    QTest::newRow("fixed font") << Change(
        [](QLabel *l) { l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)); });
    QTest::newRow("margin") << Change([](QLabel *l) { l->setMargin(17); });
    QTest::newRow("indent") << Change([](QLabel *l) { l->setIndent(30); });
    QTest::newRow("contents margins") << Change([](QLabel *l) { l->setContentsMargins(9, 3, 21, 5); });
    QTest::newRow("alignment") << Change([](QLabel *l) { l->setAlignment(Qt::AlignRight | Qt::AlignBottom); });
    QTest::newRow("selectable") << Change([](QLabel *l) { l->setTextInteractionFlags(Qt::TextSelectableByMouse); });
    QTest::newRow("no wrap") << Change([](QLabel *l) { l->setWordWrap(false); });
    QTest::newRow("frame") << Change([](QLabel *l) {
        l->setFrameStyle(QFrame::Box);
        l->setLineWidth(6);
    });
    QTest::newRow("style sheet") << Change([](QLabel *l) { l->setStyleSheet(QStringLiteral("padding: 12px;")); });
    // Reaches the labels through their parent, without a call to any setter of theirs.
    QTest::newRow("parent style sheet") << Change([](QLabel *l) {
        l->parentWidget()->setStyleSheet(QStringLiteral("QLabel { padding: 14px; font-size: 20px; }"));
    });
}

void tst_MessageStyle::wrappedLabelAnswersAsAPlainOne()
{
    QFETCH(Change, change);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QLabel *wrapped = varnhold::wrappedLabel(&window, "wrapped");
    // Set up by hand to match the properties checked on the wrapped label below; any other
    // difference would show as a false mismatch.
    auto *plain = new QLabel(&window);
    plain->setTextFormat(Qt::PlainText);
    plain->setWordWrap(true);
    layout->addWidget(wrapped);
    layout->addWidget(plain);
    QCOMPARE(wrapped->objectName(), QStringLiteral("wrapped"));
    QCOMPARE(wrapped->textFormat(), Qt::PlainText);
    QVERIFY(wrapped->wordWrap());

    const auto sameAnswers = [&] {
        // The second round asks the same questions again, when the answers may come from the
        // remembered sizes.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(wrapped->sizeHint(), plain->sizeHint());
            QCOMPARE(wrapped->minimumSizeHint(), plain->minimumSizeHint());
            for (const int width : { 30, 120, 333, 800 })
                QCOMPARE(wrapped->heightForWidth(width), plain->heightForWidth(width));
        }
    };
    for (QLabel *label : { wrapped, plain })
        label->setText(QStringLiteral("A short message."));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Gives the label sizes to remember before the change; without this there would be nothing
    // stale to detect.
    sameAnswers();
    for (QLabel *label : { wrapped, plain }) {
        if (label == plain && QTest::currentDataTag() == QLatin1String("parent style sheet"))
            continue; // one parent
        change(label);
    }
    // Delivers the events that the change posted before the sizes are compared.
    QCoreApplication::processEvents();
    sameAnswers();
    // And back after a second text.
    for (QLabel *label : { wrapped, plain })
        label->setText(longText.left(40));
    // The 40 characters end just after "exist", and the row's font, margins or style stay in
    // force, so the new text is measured under them.
    sameAnswers();
}

QTEST_MAIN(tst_MessageStyle)
#include "tst_messagestyle.moc"
