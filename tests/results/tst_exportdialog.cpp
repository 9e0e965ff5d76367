/*
 * Drives ExportDialog through its child widgets, found by object name, and checks the note, the OK
 * button, the enabled fields and the options it returns. Each dialog is built from the fetched
 * count, the selected count, whether the result is incomplete, and a default table name. A file
 * dialog opened by a click blocks that click, so its answer is armed on a timer beforehand. The
 * last accepted format outlives its dialog, so the tests share that state: the first one needs a
 * fresh process, and the ones that depend on a format choose it themselves.
 */
#include "results/exportdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using varnhold::ExportDialog;
namespace catalog = varnhold::catalog;

namespace {

// Searches the whole child tree, so the layout may change but the object names may not. A missing
// widget aborts the run through qFatal, which spares the callers a null check.
template<typename T> T *part(QDialog &dialog, const char *name)
{
    T *widget = dialog.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s in the export dialog", name);
    return widget;
}

QPushButton *okButton(QDialog &dialog)
{
    return part<QDialogButtonBox>(dialog, "buttons")->button(QDialogButtonBox::Ok);
}

// Picks the entry by its item data, not by position or text. Data that no entry carries makes
// findData return -1, which leaves the box with nothing selected.
void choose(QDialog &dialog, const char *combo, int data)
{
    QComboBox *box = part<QComboBox>(dialog, combo);
    box->setCurrentIndex(box->findData(data));
}

// Answers the next modal file dialog once it is up; what it proposed is kept.
struct FileDialogAnswer
{
    QString proposedFile;
    QStringList filters;
    QString caption;
    // Stays false when polling gives up, so a test can tell a cancelled file dialog from one that
    // never opened.
    bool seen = false;

    // Has to be called before the click that opens the file dialog, since that click returns only
    // after the dialog has closed. An empty file name means cancel. The timers keep a pointer to
    // this object, so it must outlive the polling.
    void answerWith(const QString &file)
    {
        QTimer::singleShot(0, [this, file] { poll(file, 200); });
    }

    // Looks again every 10 ms while tries are left: 200 tries give the dialog about two seconds to
    // come up. After that it stops quietly and leaves seen false.
    void poll(const QString &file, int triesLeft)
    {
        // Another kind of modal widget, or none, casts to null and counts as not up yet.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (triesLeft > 0)
                QTimer::singleShot(10, [this, file, triesLeft] { poll(file, triesLeft - 1); });
            return;
        }
        seen = true;
        // The proposal is read before answering, because selectFile() below replaces the
        // selection. With nothing selected, value(0) gives an empty string.
        proposedFile = dialog->selectedFiles().value(0);
        filters = dialog->nameFilters();
        caption = dialog->windowTitle();
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(file);
            // QFileDialog makes accept() protected; called through the public virtual of QDialog,
            // its override still runs.
            static_cast<QDialog *>(dialog)->accept();
        }
    }
};

} // namespace

// Qt Test runs these slots in the order they are declared, which the first one depends on. A slot
// ending in _data supplies the rows for the slot of the same name without the suffix.
class tst_ExportDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First, while no dialog of this process was accepted yet.
    void remembersTheLastFormat()
    {
        {
            ExportDialog dialog({ 10, 0, false }, {});
            QCOMPARE(part<QComboBox>(dialog, "format")->currentData().toInt(), int(catalog::Csv));
            choose(dialog, "format", catalog::TabSeparated);
            // With the clipboard as target OK needs no path, so the click accepts at once and no
            // file dialog opens.
            part<QRadioButton>(dialog, "toClipboard")->setChecked(true);
            okButton(dialog)->click();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        {
            // A new dialog starts with the format accepted before. The SQL choice made here is
            // then rejected and must not replace it, which the third dialog shows.
            ExportDialog dialog({ 10, 0, false }, {});
            QCOMPARE(part<QComboBox>(dialog, "format")->currentText(), QStringLiteral("Tab-separated"));
            choose(dialog, "format", catalog::SqlInsert);
            dialog.reject();
        }
        ExportDialog dialog({ 10, 0, false }, {});
        QCOMPARE(part<QComboBox>(dialog, "format")->currentData().toInt(), int(catalog::TabSeparated));
        QStringList names;
        for (int i = 0; i < part<QComboBox>(dialog, "format")->count(); ++i)
            names << part<QComboBox>(dialog, "format")->itemText(i);
        QCOMPARE(names, (QStringList { "CSV", "Tab-separated", "Text table", "SQL INSERT", "SQL bulk INSERT" }));
    }

    void rowChoices_data()
    {
        QTest::addColumn<int>("fetched");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("incomplete");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("items");
        // Selected is preselected as soon as there are selected rows, otherwise Fetched. The count
        // behind "All rows" appears only for a complete result; after a stop at 1000 the total is
        // unknown.
        QTest::newRow("three selected") << 25 << 3 << false << int(ExportDialog::Selected)
                                        << QStringList { "Fetched rows (25)", "Selected rows (3)", "All rows (25)" };
        QTest::newRow("none selected") << 25 << 0 << false << int(ExportDialog::Fetched)
                                       << QStringList { "Fetched rows (25)", "Selected rows (0)", "All rows (25)" };
        QTest::newRow("stopped") << 1000 << 0 << true << int(ExportDialog::Fetched)
                                 << QStringList { "Fetched rows (1000)", "Selected rows (0)",
                                                  "All rows (runs the query again)" };
    }

    void rowChoices()
    {
        QFETCH(int, fetched);
        QFETCH(int, selected);
        QFETCH(bool, incomplete);
        QFETCH(int, choice);
        QFETCH(QStringList, items);
        ExportDialog dialog({ fetched, selected, incomplete }, {});
        QComboBox *rows = part<QComboBox>(dialog, "rows");
        QStringList texts;
        for (int i = 0; i < rows->count(); ++i) {
            texts << rows->itemText(i);
            // The data of an entry equals its position, so 0, 1 and 2 have to agree with the
            // enumerators that rowChoice() is compared with.
            QCOMPARE(rows->itemData(i).toInt(), i);
        }
        QCOMPARE(texts, items);
        QCOMPARE(dialog.rowChoice(), choice);
        QCOMPARE(part<QLabel>(dialog, "note")->text(), QString());
        QVERIFY(okButton(dialog)->isEnabled());
    }

    void hints()
    {
        ExportDialog dialog({ 1000, 0, true }, {});
        QLabel *note = part<QLabel>(dialog, "note");
        // Nothing is selected in this result, so this choice leaves nothing to write and OK is
        // disabled.
        choose(dialog, "rows", ExportDialog::Selected);
        QCOMPARE(note->text(), QStringLiteral("No rows are selected."));
        QVERIFY(!okButton(dialog)->isEnabled());
        choose(dialog, "rows", ExportDialog::All);
        QCOMPARE(note->text(),
                 QStringLiteral("The query was stopped at 1000 rows; all of them means running it "
                                "again and writing the rows as they arrive."));
        QVERIFY(okButton(dialog)->isEnabled());
        // "All rows" is still chosen here: the clipboard changes the note but leaves OK enabled,
        // while the path and its button are switched off.
        part<QRadioButton>(dialog, "toClipboard")->setChecked(true);
        QCOMPARE(note->text(), QStringLiteral("Only fetched rows can be copied to the clipboard."));
        QVERIFY(okButton(dialog)->isEnabled());
        QVERIFY(!part<QLineEdit>(dialog, "path")->isEnabled());
        QVERIFY(!part<QPushButton>(dialog, "browse")->isEnabled());
        part<QRadioButton>(dialog, "toFile")->setChecked(true);
        QVERIFY(!dialog.toClipboard());
        QVERIFY(part<QLineEdit>(dialog, "path")->isEnabled());
        choose(dialog, "rows", ExportDialog::Fetched);
        QCOMPARE(note->text(), QString());
    }

    // The writers refuse such a delimiter; the dialog says why and offers no OK.
    void unreadableDelimiterRefused()
    {
        ExportDialog dialog({ 5, 0, false }, {});
        choose(dialog, "format", catalog::Csv);
        part<QRadioButton>(dialog, "toClipboard")->setChecked(true);
        QLineEdit *delimiter = part<QLineEdit>(dialog, "delimiter");
        delimiter->setText(QStringLiteral("\""));
        // Comparing with exportOptionsError() ties the dialog to the check the writers use. The
        // next line rules out that both texts are merely empty.
        QCOMPARE(part<QLabel>(dialog, "note")->text(), catalog::exportOptionsError(dialog.options()));
        QVERIFY(!part<QLabel>(dialog, "note")->text().isEmpty());
        QVERIFY(!okButton(dialog)->isEnabled());
        // Calling accept() directly goes past the disabled button, so the dialog has to check the
        // options there as well.
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Tab-separated never uses the delimiter.
        choose(dialog, "format", catalog::TabSeparated);
        QVERIFY(okButton(dialog)->isEnabled());
        choose(dialog, "format", catalog::Csv);
        delimiter->setText(QStringLiteral(";"));
        QVERIFY(okButton(dialog)->isEnabled());
        QCOMPARE(part<QLabel>(dialog, "note")->text(), QString());
        // So is a NULL text holding the delimiter, as it is typed.
        QLineEdit *nullText = part<QLineEdit>(dialog, "nullText");
        // The delimiter is now a semicolon, so "n;a" is refused while "n,a" below passes.
        nullText->setText(QStringLiteral("n;a"));
        QCOMPARE(part<QLabel>(dialog, "note")->text(), catalog::exportOptionsError(dialog.options()));
        QVERIFY(!part<QLabel>(dialog, "note")->text().isEmpty());
        QVERIFY(!okButton(dialog)->isEnabled());
        nullText->setText(QStringLiteral("n,a"));
        QVERIFY(okButton(dialog)->isEnabled());
    }

    void fieldsFollowTheFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<bool>>("enabled"); // header, delimiter, null text, table, rows per statement
        QTest::newRow("csv") << int(catalog::Csv) << QList<bool> { true, true, true, false, false };
        QTest::newRow("tab-separated") << int(catalog::TabSeparated) << QList<bool> { true, false, true, false, false };
        QTest::newRow("text table") << int(catalog::TextTable) << QList<bool> { true, false, true, false, false };
        QTest::newRow("insert") << int(catalog::SqlInsert) << QList<bool> { false, false, false, true, false };
        QTest::newRow("bulk insert") << int(catalog::SqlBulkInsert) << QList<bool> { false, false, false, true, true };
    }

    void fieldsFollowTheFormat()
    {
        QFETCH(int, format);
        QFETCH(QList<bool>, enabled);
        ExportDialog dialog({ 5, 0, false }, {});
        // Goes through a different format first, so that choosing the tested one is a real change
        // even if the dialog already started with it. Csv is reached from SqlBulkInsert, the
        // others from Csv.
        choose(dialog, "format", format == catalog::Csv ? catalog::SqlBulkInsert : catalog::Csv);
        choose(dialog, "format", format);
        // Same order as the data column: enabled[1] to enabled[4] also hold for the labels checked
        // below.
        const QList<bool> got { part<QCheckBox>(dialog, "header")->isEnabled(),
                                part<QLineEdit>(dialog, "delimiter")->isEnabled(),
                                part<QLineEdit>(dialog, "nullText")->isEnabled(),
                                part<QLineEdit>(dialog, "table")->isEnabled(),
                                part<QSpinBox>(dialog, "bulkRows")->isEnabled() };
        QCOMPARE(got, enabled);
        QCOMPARE(part<QLabel>(dialog, "delimiterLabel")->isEnabled(), enabled[1]);
        QCOMPARE(part<QLabel>(dialog, "nullLabel")->isEnabled(), enabled[2]);
        QCOMPARE(part<QLabel>(dialog, "tableLabel")->isEnabled(), enabled[3]);
        QCOMPARE(part<QLabel>(dialog, "bulkLabel")->isEnabled(), enabled[4]);
    }

    void optionsAsEntered()
    {
        ExportDialog dialog({ 5, 0, false }, QStringLiteral("public.\"People\""));
        catalog::ExportOptions o = dialog.options();
        QCOMPARE(o.tableName, QStringLiteral("public.\"People\""));
        QCOMPARE(o.delimiter, QLatin1Char(','));
        QCOMPARE(o.nullText, QString());
        QVERIFY(o.header);
        QCOMPARE(o.rowsPerStatement, 100);
        QCOMPARE(part<QLineEdit>(dialog, "nullText")->placeholderText(), QStringLiteral("nothing"));

        // An emptied delimiter comes back as a comma and an emptied table name as table_name,
        // while an empty NULL text is a valid value of its own.
        part<QLineEdit>(dialog, "delimiter")->clear();
        part<QLineEdit>(dialog, "table")->clear();
        part<QLineEdit>(dialog, "nullText")->setText(QStringLiteral("\\N"));
        part<QCheckBox>(dialog, "header")->setChecked(false);
        choose(dialog, "format", catalog::SqlBulkInsert);
        QSpinBox *bulk = part<QSpinBox>(dialog, "bulkRows");
        // The spin box clamps to its range of 1 to 10000, so 0 becomes 1 and 20000 becomes 10000.
        bulk->setValue(0);
        QCOMPARE(bulk->value(), 1);
        bulk->setValue(20000);
        QCOMPARE(bulk->value(), 10000);
        o = dialog.options();
        QCOMPARE(o.format, int(catalog::SqlBulkInsert));
        QCOMPARE(o.delimiter, QLatin1Char(','));
        QCOMPARE(o.tableName, QStringLiteral("table_name"));
        QCOMPARE(o.nullText, QStringLiteral("\\N"));
        QVERIFY(!o.header);
        QCOMPARE(o.rowsPerStatement, 10000);
        QCOMPARE(o.maxColumnWidth, 0);
        QCOMPARE(o.rowLimit, 0);
        // The choice of rows is not part of the options: it is read from rowChoice(), and both
        // lists stay empty.
        QVERIFY(o.rows.empty() && o.columns.empty());
        QCOMPARE(part<QLineEdit>(dialog, "delimiter")->maxLength(), 1);

        // An empty default keeps the field empty.
        ExportDialog plain({ 5, 0, false }, {});
        QCOMPARE(part<QLineEdit>(plain, "table")->text(), QString());
    }

    void okWithoutAPathAsksForOne()
    {
        ExportDialog dialog({ 5, 0, false }, {});
        choose(dialog, "format", catalog::SqlBulkInsert);
        FileDialogAnswer cancel;
        cancel.answerWith({});
        // Returns once the armed answer has rejected the file dialog. The proposed name is
        // "result" with the extension of the chosen format.
        okButton(dialog)->click();
        QVERIFY(cancel.seen);
        QCOMPARE(QFileInfo(cancel.proposedFile).fileName(), QStringLiteral("result.sql"));
        QCOMPARE(cancel.filters, QStringList { QStringLiteral("SQL bulk INSERT (*.sql)") });
        QCOMPARE(cancel.caption, QStringLiteral("Export Rows"));
        // Still open, still without a path.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.path(), QString());

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("rows.sql"));
        // A second answer object is needed, since seen is already true in the first.
        FileDialogAnswer pick;
        pick.answerWith(file);
        // One click does both: it takes the picked file as the path and then accepts the dialog.
        okButton(dialog)->click();
        QVERIFY(pick.seen);
        QCOMPARE(dialog.path(), file);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.toClipboard());
    }

    void browseProposesThePath()
    {
        ExportDialog dialog({ 5, 0, false }, {});
        part<QLineEdit>(dialog, "path")->setText(QStringLiteral("/tmp/earlier.csv"));
        FileDialogAnswer cancel;
        cancel.answerWith({});
        part<QPushButton>(dialog, "browse")->click();
        QVERIFY(cancel.seen);
        QCOMPARE(cancel.proposedFile, QStringLiteral("/tmp/earlier.csv"));
        // Cancelling keeps the path that was typed.
        QCOMPARE(dialog.path(), QStringLiteral("/tmp/earlier.csv"));
    }
};

// Creates the QApplication that widgets need.
QTEST_MAIN(tst_ExportDialog)
#include "tst_exportdialog.moc"
