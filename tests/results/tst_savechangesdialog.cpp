/*
 * Builds the save confirmation dialog from a target name, a list of SQL statements and a
 * transaction flag, then checks what it displays and what it returns. The `_data` slots fill
 * tables of rows, and Qt Test runs the slot of the same base name once per row. Tests reach the
 * inner widgets by object name through `findChild`, so those names are part of what is checked.
 * Each run creates its own dialog on the stack, so no state passes between rows.
 */
#include "results/savechangesdialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

using varnhold::SaveChangesDialog;

// The confirmation dialog of a save, as a real widget on the offscreen
// platform.
class tst_SaveChangesDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Column names and types here must match the `QFETCH` calls in the test slot, since values are
    // looked up by name at run time.
    void showsSummaryAndStatements_data()
    {
        QTest::addColumn<QList<QByteArray>>("statements");
        QTest::addColumn<bool>("inTransaction");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("text");
        // The input has no semicolon and the expected text ends in one, so the dialog has to add
        // the terminator itself.
        QTest::newRow("one statement") << QList<QByteArray> { "DELETE FROM public.items WHERE id = '7'" } << false
                                       << "This statement will change public.items and commit."
                                       << "DELETE FROM public.items WHERE id = '7';";
        QTest::newRow("one statement in an open transaction")
            << QList<QByteArray> { "DELETE FROM public.items WHERE id = '7'" } << true
            << "This statement will change public.items in the open transaction; commit it to keep it."
            << "DELETE FROM public.items WHERE id = '7';";
        // Two statements switch the summary to a count and plural wording, "These 2 statements"
        // and "keep them", and a single newline joins them in the box.
        QTest::newRow("in an open transaction")
            << QList<QByteArray> { "DELETE FROM public.items WHERE id = '7'",
                                   "UPDATE public.items SET name = 'x' WHERE id = '8'" }
            << true << "These 2 statements will change public.items in the open transaction; commit it to keep them."
            << "DELETE FROM public.items WHERE id = '7';\nUPDATE public.items SET name = 'x' WHERE id = '8';";
        // The newline inside the quoted value must survive, so two statements fill three lines of
        // text. The umlaut and sharp s check that the bytes are decoded as UTF-8.
        QTest::newRow("value with a line break")
            << QList<QByteArray> { "INSERT INTO public.items (name) VALUES ('a\nb')",
                                   "INSERT INTO public.items (name) VALUES ('Grüße')" }
            << false << "These 2 statements will change public.items and commit."
            << QString::fromUtf8("INSERT INTO public.items (name) VALUES ('a\nb');\n"
                                 "INSERT INTO public.items (name) VALUES ('Grüße');");
    }

    void showsSummaryAndStatements()
    {
        QFETCH(QList<QByteArray>, statements);
        QFETCH(bool, inTransaction);
        QFETCH(QString, summary);
        QFETCH(QString, text);
        SaveChangesDialog dialog(QStringLiteral("public.items"), statements, inTransaction, nullptr);
        QCOMPARE(dialog.objectName(), QStringLiteral("SaveChangesDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Save Changes"));
        // The dialog has not been shown yet, so this size must already be set by the constructor.
        QCOMPARE(dialog.size(), QSize(640, 380));
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("summary"));
        // `QVERIFY` leaves the slot on failure, so a missing widget ends the row before the
        // pointer is used.
        QVERIFY(label);
        QCOMPARE(label->text(), summary);
        QVERIFY(label->wordWrap());
        auto *box = dialog.findChild<QPlainTextEdit *>(QStringLiteral("statements"));
        QVERIFY(box);
        QCOMPARE(box->toPlainText(), text);
        QVERIFY(box->isReadOnly());
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(box->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        auto *note = dialog.findChild<QLabel *>(QStringLiteral("note"));
        QVERIFY(note);
        QCOMPARE(note->text(), QStringLiteral("Each statement must change exactly one row, or none of them are kept."));
        QVERIFY(!note->isEnabled());
        QVERIFY(note->wordWrap());
        auto *layout = dialog.findChild<QVBoxLayout *>(QStringLiteral("dialogLayout"));
        QVERIFY(layout);
        // An exact count means that an added spacer or nested layout fails too, not just an added
        // widget.
        QCOMPARE(layout->count(), 4);
        QCOMPARE(layout->itemAt(0)->widget(), label);
        QCOMPARE(layout->itemAt(1)->widget(), box);
        QCOMPARE(layout->itemAt(2)->widget(), note);
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
        QVERIFY(buttons);
        QCOMPARE(layout->itemAt(3)->widget(), buttons);
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    }

    // A table name that looks like markup is shown as written.
    void summaryIsPlainText()
    {
        const QString target = QStringLiteral("public.<b>loud</b>");
        SaveChangesDialog dialog(target, { "DELETE FROM public.\"<b>loud</b>\" WHERE id = '1'" }, false, nullptr);
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("summary"));
        // `QLabel::text()` returns the raw string even when the label renders it as rich text, so
        // the format check is what proves the tags stay visible.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("This statement will change public.<b>loud</b> and commit."));
    }

    void longStatementScrollsSideways()
    {
        // The statement is 32 + 400 + 16 = 448 characters, too wide for the 640 pixel dialog.
        const QByteArray update = "UPDATE public.items SET name = '" + QByteArray(400, 'x') + "' WHERE id = '1'";
        SaveChangesDialog dialog(QStringLiteral("public.items"), { update }, false, nullptr);
        dialog.show();
        // The scroll bar range depends on the laid out viewport, so the window has to be exposed
        // before it is read.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *box = dialog.findChild<QPlainTextEdit *>(QStringLiteral("statements"));
        QCOMPARE(box->document()->blockCount(), 1);
        // One block means no newline was inserted; one layout line within it means the text was
        // not wrapped either.
        QCOMPARE(box->document()->firstBlock().layout()->lineCount(), 1);
        QVERIFY(box->horizontalScrollBar()->maximum() > 0);
    }

    void buttonsDecide_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("Save") << "save" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    }

    void buttonsDecide()
    {
        QFETCH(QString, action);
        QFETCH(int, result);
        SaveChangesDialog dialog(QStringLiteral("public.items"), { "DELETE FROM public.items WHERE id = '1'" }, false,
                                 nullptr);
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
        // `exec()` blocks, so the action is queued beforehand and fires once the dialog's event
        // loop runs. Capturing by reference works because the locals outlive that call.
        QTimer::singleShot(0, &dialog, [&] {
            if (action == QLatin1String("save"))
                buttons->button(QDialogButtonBox::Save)->click();
            else if (action == QLatin1String("cancel"))
                buttons->button(QDialogButtonBox::Cancel)->click();
            else
                QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        // If the action failed to close the dialog, `exec()` would not return and the test would
        // hang here instead of failing the comparison.
        QCOMPARE(dialog.exec(), result);
    }
};

QTEST_MAIN(tst_SaveChangesDialog)
#include "tst_savechangesdialog.moc"
