/*
 * Checks ResultModel against answers of a live PostgreSQL server: what cells show, how rows are
 * sorted and how pending edits turn into a list of changes. One connection serves all the tests,
 * while init() and cleanup() give each test a new model watched by Qt's model tester. Most tests
 * load rows first, then set an edit target built from the loaded columns, and only then edit,
 * because the target needs the column names and count. Signal spies are created after the
 * preparation, so they count only what the step under test emits. The sort tests take their
 * expected order either from the server's own ORDER BY or from fixed lists.
 */
#include "pg/result.h"
#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <vector>

using varnhold::ResultModel;
using varnhold::catalog::EditTarget;
using varnhold::catalog::RowChange;
using varnhold::pg::Result;
using namespace varnhold::test;

using Value = std::optional<QByteArray>;

namespace {

// These repeat the model's own background colours, so a change of shade there has to be made here
// too.
const QColor deletedColor(255, 215, 215);
const QColor newRowColor(215, 245, 215);
const QColor editedColor(255, 243, 190);

// Reads the column from top to bottom as displayed, so the result reflects the current sort, and
// NULL cells come back as the text "NULL".
QStringList shownColumn(const ResultModel &model, int column)
{
    QStringList texts;
    for (int r = 0; r < model.rowCount(); ++r)
        texts << model.data(model.index(r, column)).toString();
    return texts;
}

// A target over every column of the result, keyed by the given columns.
EditTarget targetFor(const ResultModel &model, std::vector<int> keys)
{
    // The names come from the model's headers, so rows must be loaded before this is called.
    // columns and readOnly grow together, one entry per result column, and the keys are positions
    // in that same list.
    EditTarget target;
    target.schema = QStringLiteral("public");
    target.table = QStringLiteral("items");
    for (int c = 0; c < model.columnCount(); ++c) {
        target.columns.push_back(model.headerData(c, Qt::Horizontal).toString());
        target.readOnly.push_back(false);
    }
    target.keyColumns = std::move(keys);
    return target;
}

// A cell without a background gives an invalid colour, which equals none of the expected ones.
QColor background(const ResultModel &model, int row, int column)
{
    return model.data(model.index(row, column), Qt::BackgroundRole).value<QColor>();
}

} // namespace

// The result model over real answers of the test server: display rules, the
// client-side sort and the pending edits, each with Qt's model tester attached.
class tst_ResultModel : public QObject
{
    Q_OBJECT

private:
    // Opened once and shared by all tests, so a session setting made in one of them, such as
    // lc_monetary, stays in force for those that run later.
    PGconn *m_conn = nullptr;
    std::unique_ptr<ResultModel> m_model;
    // Holds on to the model without owning it, so it has to be destroyed first. cleanup() does so
    // explicitly, and declaring it after the model gives the same order when the object is
    // destroyed.
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // An error is only logged here; the caller decides by looking at isError() or at the values it
    // gets.
    Result query(const QByteArray &sql)
    {
        Result result(PQexec(m_conn, sql.constData()));
        if (result.isError())
            qWarning("%s", qPrintable(result.errorMessage()));
        return result;
    }

    // Feeds the model every result of one statement in chunked-rows mode, as
    // an editor page does.
    bool load(const QByteArray &sql, int chunkRows = 1000)
    {
        // Chunked mode can only be chosen after the query is sent and before its first result is
        // fetched, hence the order of the two calls.
        if (!PQsendQuery(m_conn, sql.constData()) || !PQsetChunkedRowsMode(m_conn, chunkRows))
            return false;
        bool ok = true;
        // The loop must run until PQgetResult() returns null, even after an error, because the
        // connection accepts no new command before that.
        while (PGresult *res = PQgetResult(m_conn)) {
            const Result result(res);
            if (result.isError()) {
                qWarning("%s", qPrintable(result.errorMessage()));
                ok = false;
            }
            m_model->appendResult(result);
        }
        return ok;
    }

    // NULL is spelled as the model displays it, which lets the list be compared directly with
    // shownColumn(). Only the first column is read.
    QStringList serverColumn(const QByteArray &sql)
    {
        const Result result = query(sql);
        QStringList texts;
        for (int r = 0; r < result.rows(); ++r)
            texts << (result.isNull(r, 0) ? QStringLiteral("NULL") : QString::fromUtf8(result.value(r, 0)));
        return texts;
    }

    ResultModel &model() { return *m_model; }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        m_conn = PQconnectdb(serverConninfo().constData());
        QCOMPARE(PQstatus(m_conn), CONNECTION_OK);
        // The expected texts are decoded as UTF-8, so the server has to send them in that encoding
        // whatever the client's default is.
        QVERIFY(!query("SET client_encoding = 'UTF8'").isError());
    }

    // If no connection was opened the pointer is still null, which PQfinish() accepts.
    void cleanupTestCase() { PQfinish(m_conn); }

    void init()
    {
        // QtTest calls this before every test function and every data row, so no sort request or
        // pending edit leaks into the next one.
        m_model = std::make_unique<ResultModel>();
        m_tester = std::make_unique<QAbstractItemModelTester>(m_model.get(),
                                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // The tester goes first because it still refers to the model.
        m_tester.reset();
        m_model.reset();
    }

    // The word "NULL" is display only: the edit text is empty and cellValue() has no value, so the
    // marker can never be mistaken for stored text. Italics and the palette's disabled colour set
    // it apart from a cell that really contains those four letters.
    void rowOfNullsShowsMarkers()
    {
        QVERIFY(load("SELECT NULL::int AS a, NULL::text AS b, NULL::bytea AS c"));
        QCOMPARE(model().rowCount(), 1);
        QCOMPARE(model().columnCount(), 3);
        const QColor disabled = QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        for (int c = 0; c < 3; ++c) {
            const QModelIndex at = model().index(0, c);
            QCOMPARE(model().data(at).toString(), QStringLiteral("NULL"));
            QCOMPARE(model().data(at, Qt::EditRole).toString(), QString());
            QVERIFY(!model().data(at, Qt::ToolTipRole).isValid());
            QVERIFY(model().data(at, Qt::FontRole).value<QFont>().italic());
            QCOMPARE(model().data(at, Qt::ForegroundRole).value<QColor>(), disabled);
            QVERIFY(!model().data(at, Qt::BackgroundRole).isValid());
            QCOMPARE(model().cellValue(0, c), Value());
        }
        QCOMPARE(model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("b"));
        // Row headers count from 1 although model rows count from 0.
        QCOMPARE(model().headerData(0, Qt::Vertical).toInt(), 1);
    }

    // The display is limited to 500 UTF-16 code units plus an ellipsis and shows line feeds as
    // arrows. The tool tip keeps real line feeds and has its own limit of 2000 bytes.
    void displayTexts_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("toolTip");
        const QString ellipsis(QChar(0x2026));
        const QString arrow(QChar(0x21B5));
        const QString x500(500, QLatin1Char('x'));
        QTest::newRow("600 characters cut to 500")
            << QByteArray("SELECT repeat('x', 600)") << x500 + ellipsis << QString(600, QLatin1Char('x'));
        // Exactly at the limit nothing is cut, so there must be no ellipsis.
        QTest::newRow("exactly 500 characters stay whole") << QByteArray("SELECT repeat('x', 500)") << x500 << x500;
        QTest::newRow("line feeds become arrows")
            << QByteArray("SELECT E'one\\ntwo\\n'") << QStringLiteral("one") + arrow + QStringLiteral("two") + arrow
            << QStringLiteral("one\ntwo\n");
        // 499 letters and the first line feed fill the 500 places. The second line feed is cut
        // away, so only one arrow appears before the ellipsis, while the tool tip keeps both.
        QTest::newRow("line feeds past the cut are gone with it")
            << QByteArray("SELECT repeat('x', 499) || E'\\n\\n' || repeat('y', 10)")
            << QString(499, QLatin1Char('x')) + arrow + ellipsis
            << QString(499, QLatin1Char('x')) + QStringLiteral("\n\n") + QString(10, QLatin1Char('y'));
        // U+1F600 takes two UTF-16 code units: cutting between them would
        // leave half a character.
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The pair would take places 500 and 501, so the cut moves back to 499 letters instead of
        // splitting it.
        QTest::newRow("cut before a surrogate pair")
            << QByteArray("SELECT repeat('x', 499) || repeat(U&'\\+01F600', 3)")
            << QString(499, QLatin1Char('x')) + ellipsis << QString(499, QLatin1Char('x')) + smile + smile + smile;
        QTest::newRow("multibyte text") << QByteArray("SELECT 'Grüße, 東京'") << QString::fromUtf8("Grüße, 東京")
                                        << QString::fromUtf8("Grüße, 東京");
        // 1000 euro signs are 3000 bytes; the tool tip stops at the last whole
        // character within 2000 bytes.
        const QString euros = QString(666, QChar(0x20AC));
        // 666 signs take 1998 bytes and one more would make 2001, so the tool tip ends at 666. The
        // display counts characters instead and keeps 500.
        QTest::newRow("tool tip cut on a character boundary")
            << QByteArray("SELECT repeat(U&'\\20AC', 1000)") << QString(500, QChar(0x20AC)) + ellipsis << euros;
        // An empty string shows nothing, but it must not get the italics or the grey colour of a
        // NULL, which displayTexts() checks for every row.
        QTest::newRow("empty text is a value") << QByteArray("SELECT ''::text") << QString() << QString();
        QTest::newRow("bytea") << QByteArray("SELECT '\\x01ff'::bytea") << QStringLiteral("\\x01ff")
                               << QStringLiteral("\\x01ff");
        QTest::newRow("array") << QByteArray("SELECT ARRAY['a b', NULL, 'c']") << QStringLiteral("{\"a b\",NULL,c}")
                               << QStringLiteral("{\"a b\",NULL,c}");
        QTest::newRow("json") << QByteArray("SELECT '{\"k\": [1, \"v\"]}'::json")
                              << QStringLiteral("{\"k\": [1, \"v\"]}") << QStringLiteral("{\"k\": [1, \"v\"]}");
    }

    void displayTexts()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QString, display);
        QFETCH(QString, toolTip);
        // The statement runs again at the end to fetch the raw value for comparison with the edit
        // text, so each one in the table has to give the same answer twice.
        QVERIFY(load(sql));
        const QModelIndex at = model().index(0, 0);
        QCOMPARE(model().data(at).toString(), display);
        QCOMPARE(model().data(at, Qt::ToolTipRole).toString(), toolTip);
        QVERIFY(!model().data(at, Qt::FontRole).value<QFont>().italic());
        QVERIFY(!model().data(at, Qt::ForegroundRole).isValid());
        // The edit text is always the whole value.
        QCOMPARE(model().data(at, Qt::EditRole).toString().toUtf8(), query(sql).value(0, 0));
    }

    // Alignment follows the column's type. An array of integers counts as text, and money is
    // aligned right even though sortByText() expects it to sort as text.
    void numericColumnsAlignRight_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("right");
        for (const char *type : { "int8", "int2", "int4", "oid", "float4", "float8", "money", "numeric" })
            QTest::newRow(type) << QByteArray(type) << true;
        for (const char *type : { "text", "bool", "date", "bytea", "int4[]", "jsonb" })
            QTest::newRow(type) << QByteArray(type) << false;
    }

    void numericColumnsAlignRight()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, right);
        // The value is NULL on purpose: with no digits to look at, only the type can decide the
        // alignment.
        QVERIFY(load("SELECT NULL::" + type));
        const int expected = right ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(model().data(model().index(0, 0), Qt::TextAlignmentRole).toInt(), expected);
    }

    // Rows sort as the server's ORDER BY … NULLS LAST orders the values they
    // show, both ways, also when the sort was asked for before the rows came
    // in chunks.
    void sortFollowsServerOrder_data()
    {
        // "shown" is what the model receives and "orderBy" what the server sorts by. They differ
        // where the displayed text has lost the plain number, as with sizes.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("orderBy");
        QTest::newRow("integers") << QByteArray("(VALUES (10), (9), (NULL::int), (100), (-3)) t(k)") << QByteArray("k")
                                  << QByteArray("k");
        // PostgreSQL puts NaN above Infinity, so ascending order ends with Infinity, NaN, NaN,
        // NULL. Descending starts with the two NaN values, but NULL still comes last.
        QTest::newRow("floats with NaN and infinities")
            << QByteArray("(VALUES ('NaN'::float8), ('Infinity'), (NULL), ('-Infinity'), (-0.5), (1e300), (3), "
                          "('NaN'), (2.5e-300)) t(k)")
            << QByteArray("k") << QByteArray("k");
        QTest::newRow("numeric with NaN and infinities")
            << QByteArray("(VALUES ('NaN'::numeric), (NULL), ('-Infinity'), (1.25), (-7), ('Infinity'), "
                          "(12345.678), (0)) t(k)")
            << QByteArray("k") << QByteArray("k");
        QTest::newRow("float4") << QByteArray("(VALUES (1.5::float4), (-2), (NULL), ('NaN'), (1e-3)) t(k)")
                                << QByteArray("k") << QByteArray("k");
        // The model sees only texts such as "8192 bytes" and "900 kB" (921600 bytes) and has to
        // weigh the unit: by the leading number alone, 900 would come before 8192.
        QTest::newRow("sizes from pg_size_pretty")
            << QByteArray("(VALUES (12::bigint), (8192), (921600), (1572864), (NULL), (5000000000000), "
                          "(20000000), (-40000), (3000000000000000000)) t(k)")
            << QByteArray("pg_size_pretty(k)") << QByteArray("k");
        // These are text columns, so the model has to recognise the numbers by itself. Ascending
        // they are -5, +2, 7.5, 12 and 1e3, surrounding spaces ignored.
        QTest::newRow("number texts with spaces and exponents")
            << QByteArray("(VALUES (' 12 '), ('1e3'), ('-5'), ('7.5'), (NULL), ('+2')) t(k)") << QByteArray("k")
            << QByteArray("k::float8");
    }

    void sortFollowsServerOrder()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, orderBy);
        const QByteArray select = "SELECT " + shown + " AS v FROM " + from;
        for (const Qt::SortOrder order : { Qt::AscendingOrder, Qt::DescendingOrder }) {
            const QByteArray direction = order == Qt::AscendingOrder ? " ASC" : " DESC";
            model().clear();
            // The sort is requested while the model has no columns yet, so it has to be remembered
            // and applied as rows arrive.
            model().sort(0, order);
            // With two rows per chunk the five integers come as 2, 2 and 1, so later chunks must
            // be sorted in among rows already shown.
            QVERIFY(load(select, 2));
            QCOMPARE(shownColumn(model(), 0),
                     serverColumn(select + " ORDER BY " + orderBy + direction + " NULLS LAST"));
        }
    }

    // Despite the name, the first rows sort by value: texts that all read as numbers or sizes are
    // compared as such. The rest fall back to natural text order, where runs of digits compare by
    // value. That is why "1.5" comes before "1.10" once "+-5" has made the column text: after the
    // point, 5 is less than 10.
    void sortByText_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        QTest::newRow("numbers") << QByteArray("VALUES ('10'), ('9'), (NULL), ('100')")
                                 << QStringList { "9", "10", "100", "NULL" }
                                 << QStringList { "100", "10", "9", "NULL" };
        // In bytes these are 12, 8192, 921600 and 1572864. Both spellings of the smallest unit,
        // "B" and "bytes", have to be understood.
        QTest::newRow("size texts") << QByteArray("VALUES ('1.5 MB'), ('900 kB'), ('12 B'), ('8192 bytes')")
                                    << QStringList { "12 B", "8192 bytes", "900 kB", "1.5 MB" }
                                    << QStringList { "1.5 MB", "900 kB", "8192 bytes", "12 B" };
        // Plain character order would put a10 before a9, and a case-sensitive one would put B1
        // first.
        QTest::newRow("natural order, any case")
            << QByteArray("VALUES ('a10'), ('B1'), ('a9')") << QStringList { "a9", "a10", "B1" }
            << QStringList { "B1", "a10", "a9" };
        QTest::newRow("one text makes the column text")
            << QByteArray("VALUES ('1'), ('x'), ('2')") << QStringList { "1", "2", "x" }
            << QStringList { "x", "2", "1" };
        // Read as a number, the first would be -5 and sort first either way.
        QTest::newRow("a doubled sign is no number")
            << QByteArray("VALUES ('1.5'), ('+-5'), ('1.10')") << QStringList { "+-5", "1.5", "1.10" }
            << QStringList { "1.10", "1.5", "+-5" };
        // An empty string is a value and sorts below every other text, whereas NULL stays at the
        // end in both directions.
        QTest::newRow("empty text comes first")
            << QByteArray("VALUES ('b'), (NULL), (''), ('a')") << QStringList { "", "a", "b", "NULL" }
            << QStringList { "b", "a", "", "NULL" };
        // Read as 1234, the first value would sort last. As text its leading digits count as 1,
        // which puts it before 5 and 100.
        QTest::newRow("group separators are no numbers")
            << QByteArray("VALUES ('1,234'), ('5'), ('100')") << QStringList { "1,234", "5", "100" }
            << QStringList { "100", "5", "1,234" };
        // The same effect as with plain group separators: $1,234.00 comes before $5.00 because
        // only the 1 before the comma is compared first.
        QTest::newRow("money sorts by text")
            << QByteArray("SELECT v::money FROM (VALUES (1234), (5), (100)) t(v)")
            << QStringList { "$1,234.00", "$5.00", "$100.00" } << QStringList { "$100.00", "$5.00", "$1,234.00" };
    }

    void sortByText()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        // The expected money texts use a dollar sign, a comma and a point, and that spelling
        // depends on this setting.
        QVERIFY(!query("SET lc_monetary = 'C'").isError());
        QVERIFY(load(sql));
        model().sort(0, Qt::AscendingOrder);
        QCOMPARE(shownColumn(model(), 0), ascending);
        model().sort(0, Qt::DescendingOrder);
        QCOMPARE(shownColumn(model(), 0), descending);
        // Column -1 takes the sort away. An empty permutation means display order and arrival
        // order are the same.
        model().sort(-1, Qt::AscendingOrder);
        QVERIFY(model().permutation().empty());
    }

    // The permutation holds, for each displayed row, the number of the stored row shown there.
    // Ties must keep arrival order, whatever was sorted before and in which direction.
    void everySortStartsFromArrivalOrder()
    {
        QVERIFY(load("VALUES (2, 'b'), (1, 'a'), (2, 'a'), (1, 'b'), (NULL, 'a')"));
        model().sort(0, Qt::AscendingOrder);
        QCOMPARE(model().permutation(), (std::vector<int> { 1, 3, 0, 2, 4 }));
        model().sort(1, Qt::AscendingOrder);
        // Starting from the previous order 1, 3, 0, 2, 4 would leave the two b rows as 3, 0.
        // Expecting 0, 3 shows that the sort begins again from arrival order.
        QCOMPARE(model().permutation(), (std::vector<int> { 1, 2, 4, 0, 3 }));
        model().sort(0, Qt::DescendingOrder);
        // Descending order reverses the values but not the ties: the rows with 2 stay as 0, 2 and
        // those with 1 as 1, 3.
        QCOMPARE(model().permutation(), (std::vector<int> { 0, 2, 1, 3, 4 }));
        // The vertical header counts display positions, whatever the order.
        for (int r = 0; r < model().rowCount(); ++r)
            QCOMPARE(model().headerData(r, Qt::Vertical).toInt(), r + 1);
        model().sort(-1, Qt::AscendingOrder);
        QVERIFY(model().permutation().empty());
        QCOMPARE(shownColumn(model(), 0), (QStringList { "2", "1", "2", "1", "NULL" }));
    }

    void chunksSortAmongEarlierRowsAndSelectionFollows()
    {
        model().sort(0, Qt::DescendingOrder);
        // A cursor declared without HOLD lives only inside a transaction.
        QVERIFY(!query("BEGIN").isError());
        // Ordering by the remainder makes the fetches return 3 6 9, then 1 4 7, then 2 5 8, so
        // later chunks have rows that belong between those already shown.
        QVERIFY(!query("DECLARE rows_cursor CURSOR FOR SELECT g, 'r' || g FROM generate_series(1, 9) g "
                       "ORDER BY g % 3, g")
                     .isError());
        model().appendResult(query("FETCH 3 FROM rows_cursor"));
        QCOMPARE(shownColumn(model(), 0), (QStringList { "9", "6", "3" }));
        // A persistent index stands for a user's selection: it has to stay with the row r6, not
        // with position 1.
        const QPersistentModelIndex selected(model().index(1, 1));
        QCOMPARE(selected.data().toString(), QStringLiteral("r6"));
        // Created after the first fetch, so the expected count of 2 covers the second and third.
        // Each chunk is announced as one insertion although its rows end up in several places, and
        // the empty fourth fetch announces none.
        QSignalSpy inserted(&model(), &ResultModel::rowsInserted);
        model().appendResult(query("FETCH 3 FROM rows_cursor"));
        model().appendResult(query("FETCH 3 FROM rows_cursor"));
        // A chunk without rows changes nothing.
        model().appendResult(query("FETCH 3 FROM rows_cursor"));
        QVERIFY(!query("COMMIT").isError());
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(shownColumn(model(), 0), (QStringList { "9", "8", "7", "6", "5", "4", "3", "2", "1" }));
        // With all nine rows in descending order, 9, 8 and 7 stand above 6, so the selected row
        // has moved from 1 to 3.
        QCOMPARE(selected.row(), 3);
        QCOMPARE(selected.data().toString(), QStringLiteral("r6"));
    }

    // The request is for column 1. A result with a single column cannot honour it and stays in
    // arrival order, but the request is kept and takes effect again once a result with a second
    // column arrives.
    void sortRequestOutlivesClear()
    {
        QVERIFY(load("VALUES (3, 'c'), (1, 'a'), (2, 'b')"));
        model().sort(1, Qt::AscendingOrder);
        QCOMPARE(shownColumn(model(), 0), (QStringList { "1", "2", "3" }));
        model().clear();
        QVERIFY(load("VALUES (30), (10), (20)"));
        QCOMPARE(shownColumn(model(), 0), (QStringList { "30", "10", "20" }));
        model().clear();
        QVERIFY(load("VALUES (0, 'z'), (0, 'x'), (0, 'y')"));
        QCOMPARE(shownColumn(model(), 1), (QStringList { "x", "y", "z" }));
    }

    void clearForgetsRowsTargetAndChanges()
    {
        QVERIFY(load("VALUES (1, 'a'), (2, 'b')"));
        model().setEditTarget(targetFor(model(), { 0 }));
        model().setCellValue(0, 1, QByteArray("z"));
        model().appendNewRow();
        // Both spies start after the edits, so the single signal from each comes from clear()
        // alone, even though it drops an edit and a new row together.
        QSignalSpy changes(&model(), &ResultModel::changesChanged);
        QSignalSpy target(&model(), &ResultModel::editTargetChanged);
        model().clear();
        QCOMPARE(model().rowCount(), 0);
        QCOMPARE(model().columnCount(), 0);
        QVERIFY(!model().hasChanges());
        QVERIFY(model().editTarget().keyColumns.empty());
        QVERIFY(!model().headerData(0, Qt::Horizontal).isValid());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(target.size(), 1);
    }

    // With nothing pending, a target with key columns makes the model give up its sort and refuse
    // new ones. changesMadeWhileSortedKeepTheirRows() covers the case where changes are already
    // there.
    void keyedTargetReturnsToArrivalOrder()
    {
        QVERIFY(load("VALUES (3, 'c'), (1, 'a'), (2, 'b')"));
        model().sort(0, Qt::AscendingOrder);
        QCOMPARE(shownColumn(model(), 0), (QStringList { "1", "2", "3" }));
        QSignalSpy target(&model(), &ResultModel::editTargetChanged);
        model().setEditTarget(targetFor(model(), { 0 }));
        QCOMPARE(target.size(), 1);
        QVERIFY(model().permutation().empty());
        // Were this sort accepted, the ids would read 3, 2, 1. They stay 3, 1, 2, the order of
        // arrival.
        model().sort(1, Qt::DescendingOrder);
        QCOMPARE(shownColumn(model(), 0), (QStringList { "3", "1", "2" }));
        // A target without key columns leaves the grid read-only and sortable.
        EditTarget readOnly = targetFor(model(), {});
        readOnly.error = QStringLiteral("public.items has no primary key.");
        model().setEditTarget(readOnly);
        QVERIFY(!(model().flags(model().index(0, 1)) & Qt::ItemIsEditable));
        // The same call works now, because a target without keys leaves nothing editable that a
        // sort could move.
        model().sort(1, Qt::DescendingOrder);
        QCOMPARE(shownColumn(model(), 0), (QStringList { "3", "2", "1" }));
        QCOMPARE(model().editTarget().error, readOnly.error);
    }

    // An edit exists only while it differs from the stored value. Typing the old text back removes
    // it, and the removal is signalled just like the edit.
    void typingStoredTextBackDropsEdit()
    {
        QVERIFY(load("VALUES (1, 'a'), (2, NULL)"));
        model().setEditTarget(targetFor(model(), { 0 }));
        QSignalSpy changes(&model(), &ResultModel::changesChanged);
        QSignalSpy data(&model(), &ResultModel::dataChanged);
        const QModelIndex cell = model().index(0, 1);
        QVERIFY(model().setData(cell, QStringLiteral("b")));
        QVERIFY(model().hasChanges());
        QVERIFY(model().isChanged(0, 1));
        QCOMPARE(background(model(), 0, 1), editedColor);
        QVERIFY(!model().data(model().index(0, 0), Qt::BackgroundRole).isValid());
        QCOMPARE(model().data(cell).toString(), QStringLiteral("b"));
        QVERIFY(model().setData(cell, QStringLiteral("a")));
        QVERIFY(!model().hasChanges());
        QVERIFY(!model().data(cell, Qt::BackgroundRole).isValid());
        // One signal for the edit and one for its withdrawal; dataChanged is needed both times so
        // that views repaint the background.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(data.size(), 2);
        // Only edits in the edit role are accepted; for another role the call must return false
        // and record nothing.
        QVERIFY(!model().setData(cell, QStringLiteral("x"), Qt::DisplayRole));
        QVERIFY(!model().hasChanges());
    }

    // NULL and the empty string have to stay apart on the whole way from the editor to the change
    // list. An invalid QVariant means NULL, whereas an empty QString means an empty text.
    void nullAndEmptyEdits()
    {
        QVERIFY(load("VALUES (1, 'a'), (2, NULL)"));
        model().setEditTarget(targetFor(model(), { 0 }));
        // NULL over NULL records nothing; over a value it shows as NULL on
        // the edited background.
        model().setNull({ model().index(1, 1) });
        QVERIFY(!model().hasChanges());
        model().setNull({ model().index(0, 1) });
        QCOMPARE(model().cellValue(0, 1), Value());
        QCOMPARE(model().data(model().index(0, 1)).toString(), QStringLiteral("NULL"));
        QVERIFY(model().data(model().index(0, 1), Qt::FontRole).value<QFont>().italic());
        QCOMPARE(background(model(), 0, 1), editedColor);
        // An editor that commits an empty text stores an empty string.
        QVERIFY(model().setData(model().index(1, 1), QString()));
        QCOMPARE(model().cellValue(1, 1), Value(QByteArray("")));
        // The cell already holds an edit to NULL, so this repeats it through setData(). The list
        // below still has one change for the row.
        QVERIFY(model().setData(model().index(0, 1), QVariant()));
        const std::vector<RowChange> list = model().changes();
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0].values[0].value, Value());
        QCOMPARE(list[1].values[0].value, Value(QByteArray("")));
    }

    // Each row after the first two breaks one condition for editing: the column comes from the
    // table, it is writable, the row is not marked deleted, and the target has a key.
    void editableCells_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("markDeleted");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("editable");
        QTest::newRow("table column") << 1 << false << true << true;
        QTest::newRow("key column") << 0 << false << true << true;
        QTest::newRow("computed column") << 2 << false << true << false;
        QTest::newRow("generated column") << 3 << false << true << false;
        QTest::newRow("row marked deleted") << 1 << true << true << false;
        QTest::newRow("target without key") << 1 << false << false << false;
    }

    void editableCells()
    {
        QFETCH(int, column);
        QFETCH(bool, markDeleted);
        QFETCH(bool, withKey);
        QFETCH(bool, editable);
        QVERIFY(load("SELECT 1 AS id, 'a' AS name, 'x' AS upper, 2 AS total"));
        EditTarget target = targetFor(model(), withKey ? std::vector<int> { 0 } : std::vector<int> {});
        // An empty name is how the target says that a result column belongs to no table column, as
        // with a computed expression.
        target.columns[2].clear();
        // This column does exist in the table but cannot be written, like a generated one.
        target.readOnly[3] = true;
        model().setEditTarget(target);
        const int newRow = model().appendNewRow();
        if (markDeleted)
            model().toggleDeleteRows({ 0 });
        QCOMPARE(bool(model().flags(model().index(0, column)) & Qt::ItemIsEditable), editable);
        // setData() must agree with the flags, since code can call it without asking for them
        // first.
        QCOMPARE(model().setData(model().index(0, column), QStringLiteral("9")), editable);
        // New rows follow the same columns; they are never marked deleted.
        QCOMPARE(bool(model().flags(model().index(newRow, column)) & Qt::ItemIsEditable), editable || markDeleted);
        // On a cell that cannot be edited setNull() has to do nothing, so the fetched value
        // remains. The cell is NULL afterwards exactly when it was editable.
        model().setNull({ model().index(0, column) });
        QCOMPARE(model().cellValue(0, column) == Value(), editable);
    }

    // A cell that was never set in a new row is neither NULL nor empty: it shows DEFAULT, does not
    // count as changed and is left out of the insert.
    void newRowsShowDefault()
    {
        QVERIFY(load("VALUES (1, 'a')"));
        model().setEditTarget(targetFor(model(), { 0 }));
        QSignalSpy changes(&model(), &ResultModel::changesChanged);
        const int row = model().appendNewRow();
        // New rows follow the fetched ones, so with one fetched row the first new one is row 1.
        QCOMPARE(row, 1);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(model().headerData(row, Qt::Vertical).toString(), QStringLiteral("*"));
        for (int c = 0; c < 2; ++c) {
            QCOMPARE(model().data(model().index(row, c)).toString(), QStringLiteral("DEFAULT"));
            QVERIFY(model().data(model().index(row, c), Qt::FontRole).value<QFont>().italic());
            QCOMPARE(background(model(), row, c), newRowColor);
            QVERIFY(!model().isChanged(row, c));
        }
        // Choosing NULL explicitly is a real value and must be sent, unlike the untouched cell in
        // column 0.
        model().setNull({ model().index(row, 1) });
        QCOMPARE(model().data(model().index(row, 1)).toString(), QStringLiteral("NULL"));
        QVERIFY(model().isChanged(row, 1));
        const std::vector<RowChange> list = model().changes();
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0].kind, RowChange::Insert);
        // An insert has no stored row to find, so its key stays empty.
        QVERIFY(list[0].key.empty());
        QCOMPARE(list[0].values.size(), std::size_t(1));
        QCOMPARE(list[0].values[0].column, 1);
        QCOMPARE(list[0].values[0].value, Value());
    }

    // A fetched row is only marked, because the database still has it, while a new row exists only
    // in the model and goes away at once.
    void deleteRowsMarksFetchedAndRemovesNew()
    {
        QVERIFY(load("VALUES (1, 'a'), (2, 'b')"));
        model().setEditTarget(targetFor(model(), { 0 }));
        model().setCellValue(1, 1, QByteArray("edited"));
        // The new rows become 2, 3 and 4 and hold "0", "1" and "2" in column 1, which tells them
        // apart after the removal.
        for (int i = 0; i < 3; ++i)
            model().setCellValue(model().appendNewRow(), 1, QByteArray::number(i));
        QSignalSpy changes(&model(), &ResultModel::changesChanged);
        QSignalSpy removed(&model(), &ResultModel::rowsRemoved);
        // New rows 2 and 4, and the fetched row 1.
        model().toggleDeleteRows({ 2, 1, 4 });
        QCOMPARE(changes.size(), 1);
        QCOMPARE(removed.size(), 2);
        // Argument 1 of rowsRemoved is the first removed row. Row 4 has to go before row 2, since
        // removing 2 first would move 4 up to 3.
        QCOMPARE(removed[0][1].toInt(), 4);
        QCOMPARE(removed[1][1].toInt(), 2);
        QCOMPARE(model().rowCount(), 3);
        // Of the new rows only the one holding "1" is left, and it has moved up from row 3 to row
        // 2.
        QCOMPARE(model().cellValue(2, 1), Value(QByteArray("1")));
        QVERIFY(model().data(model().index(1, 0), Qt::FontRole).value<QFont>().strikeOut());
        QCOMPARE(background(model(), 1, 0), deletedColor);
        // This cell is both edited and in a deleted row; the deleted colour wins, while the edited
        // text stays visible.
        QCOMPARE(background(model(), 1, 1), deletedColor);
        QCOMPARE(model().data(model().index(1, 1)).toString(), QStringLiteral("edited"));
        std::vector<RowChange> list = model().changes();
        // The marked row gives a Delete and no Update, although its edit is still stored
        // underneath.
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0].kind, RowChange::Delete);
        QCOMPARE(list[0].key, (std::vector<Value> { QByteArray("2") }));
        QCOMPARE(list[1].kind, RowChange::Insert);
        // Unmarked, the row's edit is back.
        model().toggleDeleteRows({ 1 });
        QVERIFY(!model().data(model().index(1, 0), Qt::FontRole).value<QFont>().strikeOut());
        list = model().changes();
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0].kind, RowChange::Update);
        QCOMPARE(list[0].values[0].value, Value(QByteArray("edited")));
        model().toggleDeleteRows({});
        // The count includes the call with an empty list, which emits the signal as well: one for
        // each of the three calls.
        QCOMPARE(changes.size(), 3);
    }

    // The changes must come out as deletes, updates and inserts, whatever order they were made in.
    // Deletes and updates go by row and the values inside a change by column. The ids start at 0,
    // so each key equals its row number.
    void changeListOrder()
    {
        QVERIFY(load("SELECT g AS id, 'a' || g AS a, 'b' || g AS b, 'c' || g AS c FROM generate_series(0, 8) g"));
        model().setEditTarget(targetFor(model(), { 0 }));
        model().toggleDeleteRows({ 7 });
        model().setCellValue(5, 3, QByteArray("five-c"));
        model().setCellValue(2, 2, QByteArray("two-b"));
        model().setCellValue(5, 1, QByteArray("five-a"));
        // Row 2 was edited before it is marked here. It must appear once, as a Delete without
        // values.
        model().toggleDeleteRows({ 2 });
        const int first = model().appendNewRow();
        // This row is never filled in, yet it still has to give an insert, one without any values.
        model().appendNewRow();
        model().setCellValue(first, 2, QByteArray("new"));
        model().setCellValue(first, 0, QByteArray("90"));
        const std::vector<RowChange> list = model().changes();
        QCOMPARE(list.size(), std::size_t(5));
        QCOMPARE(list[0].kind, RowChange::Delete);
        QCOMPARE(list[0].key, (std::vector<Value> { QByteArray("2") }));
        QVERIFY(list[0].values.empty());
        QCOMPARE(list[1].kind, RowChange::Delete);
        QCOMPARE(list[1].key, (std::vector<Value> { QByteArray("7") }));
        QCOMPARE(list[2].kind, RowChange::Update);
        QCOMPARE(list[2].key, (std::vector<Value> { QByteArray("5") }));
        QCOMPARE(list[2].values.size(), std::size_t(2));
        QCOMPARE(list[2].values[0].column, 1);
        QCOMPARE(list[2].values[0].value, Value(QByteArray("five-a")));
        QCOMPARE(list[2].values[1].column, 3);
        QCOMPARE(list[3].kind, RowChange::Insert);
        QCOMPARE(list[3].values.size(), std::size_t(2));
        QCOMPARE(list[3].values[0].column, 0);
        QCOMPARE(list[3].values[1].column, 2);
        QCOMPARE(list[4].kind, RowChange::Insert);
        QVERIFY(list[4].values.empty());
    }

    // The key has to find the row as it is stored in the database, so edits to key columns must
    // not show in it.
    void keyValuesAreTheFetchedOnes()
    {
        QVERIFY(load("VALUES ('x', 1, 'one'), (NULL, 2, 'two')"));
        // A key of two columns in the table's order, not the result's.
        model().setEditTarget(targetFor(model(), { 1, 0 }));
        model().setCellValue(0, 1, QByteArray("10"));
        model().setCellValue(0, 0, QByteArray("y"));
        // The cells now show 10 and y, but the key keeps the fetched 1 and x, listed in the
        // target's order: column 1 first, then column 0.
        QCOMPARE(model().keyValues(0), (std::vector<Value> { QByteArray("1"), QByteArray("x") }));
        // A NULL in a key column is passed on as a missing value, not as an empty text.
        QCOMPARE(model().keyValues(1), (std::vector<Value> { QByteArray("2"), Value() }));
        const std::vector<RowChange> list = model().changes();
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0].key, (std::vector<Value> { QByteArray("1"), QByteArray("x") }));
        // The edited key columns still count as ordinary new values of the update.
        QCOMPARE(list[0].values.size(), std::size_t(2));
    }

    // An edit, a deletion mark and a new row are dropped in one step with one signal, and the grid
    // stays editable afterwards.
    void discardKeepsTarget()
    {
        QVERIFY(load("VALUES (1, 'a'), (2, 'b')"));
        model().setEditTarget(targetFor(model(), { 0 }));
        model().setCellValue(0, 1, QByteArray("z"));
        model().toggleDeleteRows({ 1 });
        model().appendNewRow();
        QSignalSpy changes(&model(), &ResultModel::changesChanged);
        model().discardChanges();
        QCOMPARE(changes.size(), 1);
        QVERIFY(!model().hasChanges());
        QCOMPARE(model().rowCount(), 2);
        QCOMPARE(model().cellValue(0, 1), Value(QByteArray("a")));
        QVERIFY(model().flags(model().index(1, 1)) & Qt::ItemIsEditable);
        QVERIFY(model().changes().empty());
    }

    // Marks made on a sorted grid stay on their rows when a keyed target
    // comes later: the order is kept, and keys are read through it.
    void changesMadeWhileSortedKeepTheirRows()
    {
        // Sorted by id, the displayed rows 0, 1 and 2 are the stored rows 1, 2 and 0.
        QVERIFY(load("VALUES (3, 'c'), (1, 'a'), (2, 'b')"));
        model().sort(0, Qt::AscendingOrder);
        model().toggleDeleteRows({ 0 });
        // Unlike in keyedTargetReturnsToArrivalOrder(), a mark is already pending, so the order
        // must stay: going back to arrival order would show id 3 where id 1 was marked.
        model().setEditTarget(targetFor(model(), { 0 }));
        QCOMPARE(shownColumn(model(), 0), (QStringList { "1", "2", "3" }));
        // Displayed row 2 is stored row 0, which is why the update below is expected under key 3
        // and not 2.
        model().setCellValue(2, 1, QByteArray("C"));
        // Sorting is refused while anything is pending.
        model().sort(1, Qt::DescendingOrder);
        QCOMPARE(shownColumn(model(), 0), (QStringList { "1", "2", "3" }));
        const std::vector<RowChange> list = model().changes();
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0].kind, RowChange::Delete);
        QCOMPARE(list[0].key, (std::vector<Value> { QByteArray("1") }));
        QCOMPARE(list[1].key, (std::vector<Value> { QByteArray("3") }));
        // Setting the stored value back compares with the shown store row.
        model().setCellValue(2, 1, QByteArray("c"));
        // Only the deletion is left: the text put back equals the stored "c" of the row shown
        // there, so that edit is gone.
        QCOMPARE(model().changes().size(), std::size_t(1));
    }
};

// This also creates the application object, which must exist before rowOfNullsShowsMarkers() can
// read the palette.
QTEST_MAIN(tst_ResultModel)
#include "tst_resultmodel.moc"
