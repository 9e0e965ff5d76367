#include "editor/editorpage.h"

#include <QTest>

// The one-line statement text of the log and the result title: white space
// simplified, cut after 60 characters with "…", never inside a character.
class tst_StatementText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cutsWholeCharacters_data()
    {
        // U+1F418, two UTF-16 units, four UTF-8 bytes.
        const QByteArray elephant("\xf0\x9f\x90\x98");
        const QString ellipsis(QChar(0x2026));
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << QByteArray("SELECT  1\n\tFROM t") << QStringLiteral("SELECT 1 FROM t");
        QTest::newRow("exactly 60") << QByteArray(60, 'x') << QString(60, QLatin1Char('x'));
        QTest::newRow("61") << QByteArray(61, 'x') << QString(60, QLatin1Char('x')) + ellipsis;
        QTest::newRow("pair across the cut")
            << QByteArray(59, 'x') + elephant + "yz" << QString(59, QLatin1Char('x')) + ellipsis;
        QTest::newRow("pair before the cut") << QByteArray(58, 'x') + elephant + "yz"
                                             << QString(58, QLatin1Char('x')) + QString::fromUtf8(elephant) + ellipsis;
        QTest::newRow("pair after the cut")
            << QByteArray(60, 'x') + elephant << QString(60, QLatin1Char('x')) + ellipsis;
    }

    void cutsWholeCharacters()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QString, shown);
        QCOMPARE(varnhold::shortStatementText(sql), shown);
    }
};

QTEST_APPLESS_MAIN(tst_StatementText)

#include "tst_statementtext.moc"
