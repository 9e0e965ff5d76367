/*
 * Shows a CompletionPopup with made-up items and checks its height, position, key handling,
 * accepted signal and painted pixels, with no editor or catalog involved. Each test builds its own
 * popup on a local owner widget, calls showItems, then sends keys or a click, or renders the list,
 * and reads back the result. Row heights, row rectangles and the current row exist only once items
 * are shown, so they are read after that call. A slot ending in _data supplies the rows for the
 * slot of the same name, which runs once for each row.
 */
#include "editor/completionpopup.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using varnhold::CompletionPopup;
using varnhold::catalog::CompletionItem;
using varnhold::catalog::CompletionKind;

using Keys = QList<int>;

namespace {

// The number in the text equals the row, so a test can tell from an accepted item which row it
// came from: "table_2" is the third row.
std::vector<CompletionItem> itemsNamed(int count)
{
    std::vector<CompletionItem> items;
    for (int i = 0; i < count; ++i) {
        CompletionItem item;
        item.kind = CompletionKind::Table;
        item.text = QStringLiteral("table_%1").arg(i);
        item.insertText = item.text;
        items.push_back(item);
    }
    return items;
}

// Starts 300 px left of the centre and 200 px above it, so a list 420 px wide ends 120 px right of
// the centre and is not pushed aside by the screen edge.
QPoint screenMiddle()
{
    return QGuiApplication::primaryScreen()->availableGeometry().center() - QPoint(300, 200);
}

// Calls handleKey directly instead of posting the event, so the answer is the popup's own
// decision: true when it used the key, false when the key is left to the editor.
bool keyUsed(CompletionPopup &popup, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return popup.handleKey(&event);
}

int currentRow(const CompletionPopup &popup)
{
    return popup.listView()->currentIndex().row();
}

} // namespace

// The completion list on its own: size, placement, keys, and what its rows
// paint.
class tst_CompletionPopup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void heightFollowsRows_data();
    void heightFollowsRows();
    void navigationKeys_data();
    void navigationKeys();
    void acceptingKeys_data();
    void acceptingKeys();
    void escapeHidesWithoutAccepting();
    void clickAcceptsTheClickedRow();
    void opensAboveTheWordNearTheScreenBottom();
    void matchedCharactersPaintInLinkColour_data();
    void matchedCharactersPaintInLinkColour();
    void keywordsHaveNoIcon();
};

void tst_CompletionPopup::heightFollowsRows_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("visibleRows");
    QTest::newRow("three") << 3 << 3;
    QTest::newRow("twelve") << 12 << 12;
    // Above twelve rows the height stops growing and the remaining rows are reached by scrolling.
    QTest::newRow("forty scroll") << 40 << 12;
}

void tst_CompletionPopup::heightFollowsRows()
{
    QFETCH(int, items);
    QFETCH(int, visibleRows);
    QWidget owner;
    CompletionPopup popup(&owner);
    popup.showItems(itemsNamed(items), QStringLiteral("ta"), screenMiddle());
    QVERIFY(popup.isVisible());
    // The hint for row 0 is -1 while the model is empty, so this has to follow showItems. The font
    // height plus 4 is the lower limit for a row.
    const int rowHeight = std::max(popup.listView()->sizeHintForRow(0), popup.fontMetrics().height() + 4);
    // With rows of 20 px, three items give 64 px, while twelve and forty both give 244 px.
    QCOMPARE(popup.height(), rowHeight * visibleRows + 4);
    QCOMPARE(popup.width(), 420);
    QCOMPARE(currentRow(popup), 0);
}

void tst_CompletionPopup::navigationKeys_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("row");

    QTest::newRow("down") << 5 << 0 << Keys { Qt::Key_Down, Qt::Key_Down } << 2;
    QTest::newRow("down on the last row wraps") << 5 << 4 << Keys { Qt::Key_Down } << 0;
    QTest::newRow("up on the first row wraps") << 5 << 0 << Keys { Qt::Key_Up } << 4;
    // A page is ten rows. From row 8 that would be row 18, past the last of fifteen, so the
    // selection stops at 14 instead of wrapping as Down does.
    QTest::newRow("page down near the end stops") << 15 << 8 << Keys { Qt::Key_PageDown } << 14;
    QTest::newRow("page down") << 30 << 3 << Keys { Qt::Key_PageDown } << 13;
    // Ten rows up from row 4 would be -6, so the selection stops at 0.
    QTest::newRow("page up near the top stops") << 15 << 4 << Keys { Qt::Key_PageUp } << 0;
    // Down wraps from row 0 to itself and Page Up has nowhere to go, yet both keys must still
    // count as used.
    QTest::newRow("single row") << 1 << 0 << Keys { Qt::Key_Down, Qt::Key_PageUp } << 0;
}

void tst_CompletionPopup::navigationKeys()
{
    QFETCH(int, items);
    QFETCH(int, startRow);
    QFETCH(Keys, keys);
    QFETCH(int, row);
    QWidget owner;
    CompletionPopup popup(&owner);
    popup.showItems(itemsNamed(items), QString(), screenMiddle());
    // showItems selects row 0, so startRow single steps reach the start row without wrapping.
    for (int i = 0; i < startRow; ++i)
        popup.moveSelection(1);
    QCOMPARE(currentRow(popup), startRow);
    for (int key : keys)
        QVERIFY(keyUsed(popup, key));
    QCOMPARE(currentRow(popup), row);
    QVERIFY(popup.isVisible());
}

void tst_CompletionPopup::acceptingKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("accepts");

    QTest::newRow("tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers() << true;
    QTest::newRow("return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
    // The keypad's Enter arrives with KeypadModifier set, which must not be taken for a modifier
    // that sends the key to the editor.
    QTest::newRow("enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("shift and return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    QTest::newRow("ctrl and return goes to the editor")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("alt and down goes to the editor")
        << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::AltModifier) << false;
    QTest::newRow("letter goes to the editor") << int(Qt::Key_A) << Qt::KeyboardModifiers() << false;
}

void tst_CompletionPopup::acceptingKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, accepts);
    QWidget owner;
    CompletionPopup popup(&owner);
    QSignalSpy spy(&popup, &CompletionPopup::accepted);
    popup.showItems(itemsNamed(4), QString(), screenMiddle());
    popup.moveSelection(1);
    // The three checks belong together: a used key emits one signal and closes the list, and a key
    // left to the editor emits nothing and leaves the list open.
    QCOMPARE(keyUsed(popup, key, modifiers), accepts);
    QCOMPARE(spy.size(), accepts ? 1 : 0);
    QCOMPARE(popup.isVisible(), !accepts);
    // The selection was moved one step from row 0, so "table_1" shows that the current row was
    // accepted and not simply the first.
    if (accepts)
        QCOMPARE(spy.at(0).at(0).value<CompletionItem>().text, QStringLiteral("table_1"));
}

void tst_CompletionPopup::escapeHidesWithoutAccepting()
{
    QWidget owner;
    CompletionPopup popup(&owner);
    QSignalSpy spy(&popup, &CompletionPopup::accepted);
    popup.showItems(itemsNamed(4), QString(), screenMiddle());
    QVERIFY(keyUsed(popup, Qt::Key_Escape));
    QVERIFY(!popup.isVisible());
    // The next Escape is the editor's.
    QVERIFY(!keyUsed(popup, Qt::Key_Escape));
    // A hidden popup gives up its navigation keys as well, otherwise the caret could not move
    // after Escape.
    QVERIFY(!keyUsed(popup, Qt::Key_Down));
    QCOMPARE(spy.size(), 0);
}

void tst_CompletionPopup::clickAcceptsTheClickedRow()
{
    QWidget owner;
    CompletionPopup popup(&owner);
    QSignalSpy spy(&popup, &CompletionPopup::accepted);
    popup.showItems(itemsNamed(6), QString(), screenMiddle());
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QListView *view = popup.listView();
    // Row 0 is still the current one, so getting "table_2" proves that the click decides. The
    // rectangle is in viewport coordinates, which is why the click goes to the viewport and not to
    // the view.
    const QRect third = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<CompletionItem>().text, QStringLiteral("table_2"));
    QVERIFY(!popup.isVisible());
}

void tst_CompletionPopup::opensAboveTheWordNearTheScreenBottom()
{
    QWidget owner;
    CompletionPopup popup(&owner);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int fontHeight = popup.fontMetrics().height();

    // Only 20 px remain below this point, too little for five rows, so the list has to open
    // upwards.
    const QPoint low(available.left() + 100, available.bottom() - 20);
    popup.showItems(itemsNamed(5), QString(), low);
    // The gap of a font height plus 4 keeps the word's line uncovered. With a 16 px font and a 104
    // px list at y 1000, the top is at 876 and the list ends at 980.
    QCOMPARE(popup.pos(), QPoint(low.x(), low.y() - (popup.height() + fontHeight + 4)));

    // There is room below here, so the top left corner is the given point itself. The same popup
    // is reused while visible, which also checks that a second showItems moves it.
    const QPoint high(available.left() + 100, available.top() + 50);
    popup.showItems(itemsNamed(5), QString(), high);
    QCOMPARE(popup.pos(), high);

    // Never past the right edge.
    const QPoint right(available.right() - 10, available.top() + 50);
    popup.showItems(itemsNamed(5), QString(), right);
    // Only x is shifted. With a right edge of 1919 the list starts at 1499, because it is 420 px
    // wide.
    QCOMPARE(popup.pos(), QPoint(available.right() - 420, right.y()));
}

void tst_CompletionPopup::matchedCharactersPaintInLinkColour_data()
{
    QTest::addColumn<bool>("selected");
    QTest::newRow("plain row") << false;
    QTest::newRow("selected row") << true;
}

void tst_CompletionPopup::matchedCharactersPaintInLinkColour()
{
    QFETCH(bool, selected);
    QWidget owner;
    CompletionPopup popup(&owner);
    QPalette palette = popup.palette();
    // Link, highlighted text, highlight, text and base get clearly different colours, so a pixel's
    // colour alone tells which role painted it.
    const QColor link(255, 0, 0);
    const QColor highlighted(0, 200, 0);
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::HighlightedText, highlighted);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    palette.setColor(QPalette::Text, QColor(0, 0, 0));
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    popup.listView()->setPalette(palette);

    std::vector<CompletionItem> items = itemsNamed(2);
    // Both rows carry the same text, so row 0 can be examined while the selection is on it or on
    // row 1.
    items[0].text = items[1].text = QStringLiteral("orders_archive");
    popup.showItems(items, QStringLiteral("ord"), screenMiddle());
    popup.listView()->setCurrentIndex(popup.listView()->model()->index(selected ? 0 : 1, 0));

    QListView *view = popup.listView();
    const QRect row = view->visualRect(view->model()->index(0, 0));
    // The image has the viewport's size, so the row rectangle can be used on it without
    // conversion.
    QImage image(view->viewport()->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    view->viewport()->render(&image);

    // Columns holding link-coloured and highlighted-text pixels in the row.
    int firstLink = -1;
    int lastLink = -1;
    bool anyHighlighted = false;
    for (int x = row.left(); x <= row.right(); ++x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // The limits accept nearly solid pixels only. A half covered edge of red on white is
            // about (255, 128, 128) and is not counted.
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                firstLink = firstLink < 0 ? x : firstLink;
                lastLink = x;
            }
            if (c.green() > 150 && c.red() < 60 && c.blue() < 60)
                anyHighlighted = true;
        }
    }
    // On the selected row the matched characters take the highlighted text colour, so no
    // link-coloured column may be found.
    if (selected) {
        QCOMPARE(firstLink, -1);
        QVERIFY(anyHighlighted);
        return;
    }
    QVERIFY(firstLink >= 0);
    // The three matched characters, bold, and nothing of "ers_archive".
    QFont bold = view->font();
    bold.setWeight(QFont::Bold);
    const int matchedWidth = QFontMetrics(bold).horizontalAdvance(QStringLiteral("ord"));
    // Two pixels are allowed for rounding: with a matched width of 24 px a span of 25 passes and
    // 26 fails, far less than one more painted character would add.
    QVERIFY2(lastLink - firstLink < matchedWidth + 2,
             qPrintable(QStringLiteral("link colour over %1 px, matched text is %2 px")
                            .arg(lastLink - firstLink)
                            .arg(matchedWidth)));
}

void tst_CompletionPopup::keywordsHaveNoIcon()
{
    QWidget owner;
    CompletionPopup popup(&owner);
    std::vector<CompletionItem> items = itemsNamed(2);
    // The two items differ in kind besides their numbered names, so the kind decides whether there
    // is an icon.
    items[0].kind = CompletionKind::Keyword;
    items[1].kind = CompletionKind::Table;
    popup.showItems(items, QString(), screenMiddle());
    const QAbstractItemModel *model = popup.listView()->model();
    QVERIFY(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    QVERIFY(!model->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
}

QTEST_MAIN(tst_CompletionPopup)
#include "tst_completionpopup.moc"
