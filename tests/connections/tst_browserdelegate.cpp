/*
 * Renders single rows into images and reads the pixels back, so the delegate is judged by what it
 * draws and not by how. A row with a detail is split into stretches of ink: the first is the name,
 * the second the dimmed detail, and their colours and distance are compared with values worked out
 * from the palette and the font. A row without a detail must match Qt's standard delegate pixel
 * for pixel. The helpers rely on a shared setup that fixes font, palette and row height, and on
 * text colours that lie far apart.
 */
#include "connections/browserdelegate.h"
#include "connections/browsermodel.h"
#include "connections/icons.h"
#include "connections/session.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTest>
#include <QTreeView>

#include <climits>
#include <memory>

using varnhold::BrowserDelegate;
using varnhold::BrowserModel;
using varnhold::Session;
using varnhold::config::ConnectionProfile;

namespace {

// Also gives the height at which the background pixel is sampled, half way down the row.
constexpr int rowHeight = 24;

// One stretch of drawn columns in a painted row, and its pixel that stands
// out most from the background (a glyph's stem, fully covered).
struct Run
{
    // Both ends are inclusive: a run one column wide has left equal to right.
    int left = 0;
    int right = 0;
    QColor strongest;
};

// The sum of the differences per channel, from 0 to 765; blue against white gives 255 + 255 + 0 =
// 510. Alpha plays no part.
int distance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// Stretches of columns holding other than the background, split at gaps of
// more than four blank columns (wider than any gap inside a word).
// Only pixels that pass the filter count, when one is given.
QList<Run> runsOf(const QImage &image, const QColor &background, bool (*counts)(const QColor &) = nullptr)
{
    // With ink in columns 10 to 12 and again at 17, the four blanks between keep one run from 10
    // to 17. Were the ink to resume at 18, the fifth blank would start a second run.
    QList<Run> runs;
    int blank = 5; // the row starts as after a gap
    for (int x = 0; x < image.width(); ++x) {
        // Stays equal to the background when no pixel of the column counts, which is how a blank
        // column is recognised below.
        QColor strongest = background;
        for (int y = 0; y < image.height(); ++y) {
            const QColor pixel = QColor(image.pixel(x, y));
            if (counts && !counts(pixel))
                continue;
            if (distance(pixel, background) > distance(strongest, background))
                strongest = pixel;
        }
        if (strongest == background) {
            // Counting stops at 5, as more blanks make no difference to the split.
            blank = qMin(blank + 1, 5);
            continue;
        }
        if (blank > 4)
            runs.append(Run { x, x, strongest });
        // The list cannot be empty here: the blank count starts at 5, so the first inked column
        // has just appended a run.
        Run &run = runs.last();
        run.right = x;
        if (distance(strongest, background) > distance(run.strongest, background))
            run.strongest = strongest;
        blank = 0;
    }
    return runs;
}

// The tolerance of 12 is for the three channels together. It absorbs rounding in the blending, yet
// is far smaller than the distance between the colours that the tests tell apart.
bool near(const QColor &a, const QColor &b)
{
    return distance(a, b) <= 12;
}

// The colour that a pen at 55 % alpha leaves on a background.
QColor dimmed(const QColor &pen, const QColor &background)
{
    // The alpha is 140 of 255, about 0.549. Blue on white becomes (115, 115, 255): red and green
    // keep 115 of the white's 255, and blue is 255 in both.
    const qreal a = 140 / 255.0;
    return QColor(qRound(a * pen.red() + (1 - a) * background.red()),
                  qRound(a * pen.green() + (1 - a) * background.green()),
                  qRound(a * pen.blue() + (1 - a) * background.blue()));
}

} // namespace

// The delegate painted into images and read back column by column.
class tst_BrowserDelegate : public QObject
{
    Q_OBJECT

private:
    // Lends its style and widget to the options; the rows are painted into images, not into this
    // view.
    std::unique_ptr<QTreeView> m_view;
    QFont m_font;
    QPalette m_palette;

    // Builds the option that a view would hand to its delegate. The values taken from the widget
    // come first, since they would otherwise overwrite the rectangle, font metrics, palette and
    // state set after them.
    QStyleOptionViewItem option(int width, bool selected = false, bool enabled = true) const
    {
        QStyleOptionViewItem opt;
        opt.initFrom(m_view.get());
        opt.widget = m_view.get();
        opt.rect = QRect(0, 0, width, rowHeight);
        opt.font = m_font;
        opt.fontMetrics = QFontMetrics(m_font);
        opt.palette = m_palette;
        // As a tree view that selects whole rows sets them.
        opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        opt.showDecorationSelected = true;
        // Cleared so that focus, hover or activity of the widget cannot alter the picture; only
        // the two flags below are added.
        opt.state = QStyle::State_None;
        if (enabled)
            opt.state |= QStyle::State_Enabled;
        if (selected)
            opt.state |= QStyle::State_Selected;
        return opt;
    }

    // Takes the base delegate type, so the same code renders both the delegate under test and the
    // standard one it is compared with.
    static QImage paint(const QAbstractItemDelegate &delegate, const QStyleOptionViewItem &opt,
                        const QModelIndex &index)
    {
        QImage image(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
        // White matches the palette's base colour, so an unselected row has one plain background
        // to measure against.
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, opt, index);
        // The painter must finish before the image is handed out.
        painter.end();
        return image;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_view = std::make_unique<QTreeView>();
        m_font = QFont(QStringLiteral("DejaVu Sans"));
        // A size in pixels, not points, keeps the text independent of the screen's resolution and
        // lets it fit the 24 pixel row.
        m_font.setPixelSize(15);
        // The active and inactive groups get the same colours, because the options carry no active
        // flag and the result should not depend on which of the two is used. The disabled group
        // differs, so a delegate that ignores the enabled flag is noticed.
        for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            const bool disabled = group == QPalette::Disabled;
            m_palette.setColor(group, QPalette::Text, disabled ? QColor(128, 0, 128) : QColor(0, 0, 255));
            m_palette.setColor(group, QPalette::HighlightedText, disabled ? QColor(0, 128, 128) : QColor(0, 160, 0));
            m_palette.setColor(group, QPalette::Highlight, QColor(255, 255, 0));
            m_palette.setColor(group, QPalette::Base, Qt::white);
            m_palette.setColor(group, QPalette::Window, Qt::white);
        }
    }

    void cleanupTestCase() { m_view.reset(); }

    // Name and detail start with the same letter, so their ink starts at the
    // same offset into the name's and the detail's place.
    void detailFollowsTheNameDimmed_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("namePen");
        QTest::addColumn<QColor>("detailPen");
        const QColor text(0, 0, 255);
        const QColor highlighted(0, 160, 0);
        const QColor disabled(128, 0, 128);
        QTest::newRow("plain") << false << true << QColor() << text << text;
        // The model's foreground applies to the name alone: the detail is still dimmed from the
        // palette's text colour.
        QTest::newRow("red foreground only on the name") << false << true << QColor(Qt::red) << QColor(Qt::red) << text;
        QTest::newRow("selected ignores the foreground")
            << true << true << QColor(Qt::red) << highlighted << highlighted;
        QTest::newRow("disabled view") << false << false << QColor() << disabled << disabled;
    }

    void detailFollowsTheNameDimmed()
    {
        QFETCH(bool, selected);
        QFETCH(bool, enabled);
        QFETCH(QColor, foreground);
        QFETCH(QColor, namePen);
        QFETCH(QColor, detailPen);
        QStandardItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *item = new QStandardItem(QStringLiteral("Harbour"));
        item->setData(QStringLiteral("Hidden"), BrowserModel::DetailRole);
        if (foreground.isValid())
            item->setData(foreground, Qt::ForegroundRole);
        model.appendRow(item);
        const QModelIndex index = model.index(0, 0);

        BrowserDelegate delegate;
        const QStyleOptionViewItem opt = option(400, selected, enabled);
        const QImage image = paint(delegate, opt, index);
        // The right edge lies beyond both texts in a row 400 pixels wide. For a selected row it
        // also shows that the highlight reaches that far.
        const QColor background = QColor(image.pixel(opt.rect.width() - 1, rowHeight / 2));
        QCOMPARE(background, selected ? QColor(255, 255, 0) : QColor(Qt::white));

        const QList<Run> runs = runsOf(image, background);
        // The gap before the detail is wide enough to split the ink there, while the gaps between
        // letters are too narrow, so two texts give exactly two runs.
        QCOMPARE(runs.size(), 2);
        const Run &name = runs.at(0);
        const Run &detail = runs.at(1);
        QVERIFY2(near(name.strongest, namePen), qPrintable(name.strongest.name()));
        // Compared with the pen already blended into this row's background: on yellow, the
        // highlighted green (0, 160, 0) comes out as (115, 203, 0).
        QVERIFY2(near(detail.strongest, dimmed(detailPen, background)), qPrintable(detail.strongest.name()));
        const int nameWidth = QFontMetrics(m_font).horizontalAdvance(QStringLiteral("Harbour"));
        // The equal first letters cancel out their side bearings, so the distance between the runs
        // is the name's full advance plus the 8 pixel gap.
        QCOMPARE(detail.left - name.left, nameWidth + 8);
    }

    void narrowColumnDrawsOnlyTheName()
    {
        QStandardItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *item = new QStandardItem(QStringLiteral("Averyveryverylongconnectionname"));
        item->setData(QStringLiteral("Hidden"), BrowserModel::DetailRole);
        model.appendRow(item);
        BrowserDelegate delegate;
        // At both widths the long name leaves no place for the detail. A detail drawn after all
        // would show up as a second run.
        for (const int width : { 60, 120 }) {
            const QImage image = paint(delegate, option(width), model.index(0, 0));
            const QList<Run> runs = runsOf(image, Qt::white);
            QCOMPARE(runs.size(), 1);
            QVERIFY(near(runs.at(0).strongest, QColor(0, 0, 255)));
        }
    }

    // A connecting profile's row, from the real model and session.
    void connectingRowShowsItsState()
    {
        QTcpServer silent; // accepts and never answers: the connect stays Connecting
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("cellar");
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = silent.serverPort();
        // Pure green has no blue in it, so the filter below drops the colour dot and leaves the
        // texts.
        profile.color = QStringLiteral("#00ff00");
        profile.sslMode = QStringLiteral("disable");
        BrowserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setProfiles({ profile });
        Session session(profile, {}, nullptr);
        model.setSession(profile.id, &session);
        session.open();
        // Checked straight after opening, without running the event loop, so the state cannot have
        // moved on.
        QCOMPARE(session.state(), Session::Connecting);
        const QModelIndex row = model.indexForConnection(profile.id);

        BrowserDelegate delegate;
        const QStyleOptionViewItem opt = option(400);
        const QImage image = paint(delegate, opt, row);
        // The texts in blue, not the green colour dot.
        const QList<Run> runs = runsOf(
            image, Qt::white, [](const QColor &c) { return c.blue() > c.red() + 40 && c.blue() > c.green() + 40; });
        // The dimmed detail passes the filter as well: it is about (115, 115, 255), and 255 is
        // more than 115 + 40. White fails, since 255 is not more than 295.
        QCOMPARE(runs.size(), 2);
        const Run &name = runs.at(0);
        const Run &detail = runs.at(1);
        QVERIFY(near(name.strongest, QColor(0, 0, 255)));
        QVERIFY2(near(detail.strongest, dimmed(QColor(0, 0, 255), Qt::white)), qPrintable(detail.strongest.name()));
        // "cellar" and "connecting…" both start with a "c".
        QCOMPARE(detail.left - name.left, QFontMetrics(m_font).horizontalAdvance(QStringLiteral("cellar")) + 8);

        const QSize hint = delegate.sizeHint(opt, row);
        const QSize base = QStyledItemDelegate().sizeHint(opt, row);
        // The detail only widens the row; a changed height would make rows jump as a connection
        // starts and ends.
        QCOMPARE(hint.height(), base.height());
        QCOMPARE(hint.width(),
                 base.width() + QFontMetrics(m_font).horizontalAdvance(QStringLiteral("connecting…")) + 8);

        // Disconnected: no detail, the standard look.
        session.disconnectFromServer();
        // Compares whole images, so a leftover detail, a shifted text or another colour would each
        // fail it.
        QCOMPARE(paint(delegate, opt, row), paint(QStyledItemDelegate(), opt, row));
        QCOMPARE(delegate.sizeHint(opt, row), QStyledItemDelegate().sizeHint(opt, row));
    }

    // The view's font measures the detail, even on a bold row.
    void sizeHintGrowsByTheDetail()
    {
        QStandardItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *item = new QStandardItem(QStringLiteral("bold name"));
        // Bold on the item only; the option keeps the regular font, so measuring the detail with
        // the item's font would give another width.
        QFont bold;
        bold.setWeight(QFont::Bold);
        item->setData(bold, Qt::FontRole);
        item->setData(QStringLiteral("some detail"), BrowserModel::DetailRole);
        model.appendRow(item);
        BrowserDelegate delegate;
        const QStyleOptionViewItem opt = option(400);
        const QModelIndex index = model.index(0, 0);
        // The standard hint already covers the bold name. What the delegate adds on top is the
        // detail's width in the regular font and the 8 pixel gap.
        QCOMPARE(delegate.sizeHint(opt, index).width(),
                 QStyledItemDelegate().sizeHint(opt, index).width()
                     + QFontMetrics(m_font).horizontalAdvance(QStringLiteral("some detail")) + 8);
    }

    void rowsWithoutDetailLookStandard_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("icon");
        QTest::addColumn<bool>("selected");
        // The cases vary what a row can bring along, an icon, a foreground, an italic font or a
        // selection, as drawing a row by hand could lose any of them.
        QTest::newRow("folder") << "Tables" << QColor() << false << true << false;
        QTest::newRow("loading message") << "Loading…" << QColor(128, 128, 128) << true << false << false;
        QTest::newRow("error message") << "permission denied" << QColor(Qt::red) << false << true << false;
        QTest::newRow("selected") << "System Info" << QColor() << false << false << true;
    }

    void rowsWithoutDetailLookStandard()
    {
        QFETCH(QString, text);
        QFETCH(QColor, foreground);
        QFETCH(bool, italic);
        QFETCH(bool, icon);
        QFETCH(bool, selected);
        QStandardItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *item = new QStandardItem(text);
        if (foreground.isValid())
            item->setData(foreground, Qt::ForegroundRole);
        if (italic) {
            QFont font;
            font.setItalic(true);
            item->setData(font, Qt::FontRole);
        }
        if (icon)
            item->setIcon(varnhold::folderIcon());
        // The role is set to an empty string and not left out, so an empty detail must count as
        // none, without even the gap being added.
        item->setData(QString(), BrowserModel::DetailRole);
        model.appendRow(item);
        const QStyleOptionViewItem opt = option(300, selected);
        const QModelIndex index = model.index(0, 0);
        BrowserDelegate delegate;
        // Both delegates get the same option and index, so any difference in the pixels comes from
        // the delegate itself.
        QCOMPARE(paint(delegate, opt, index), paint(QStyledItemDelegate(), opt, index));
        QCOMPARE(delegate.sizeHint(opt, index), QStyledItemDelegate().sizeHint(opt, index));
    }
};

// Needs the full application object, as the tests create a widget and use fonts and icons.
QTEST_MAIN(tst_BrowserDelegate)
#include "tst_browserdelegate.moc"
