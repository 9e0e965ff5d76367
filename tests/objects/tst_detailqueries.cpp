#include "objects/detailqueries.h"

#include <QTest>

using varnhold::catalog::ObjectKind;

// Which kinds an object page has details for, as the connection browser asks.
class tst_DetailQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyKindButColumnHasDetails()
    {
        for (int value = int(ObjectKind::Database); value <= int(ObjectKind::Tablespace); ++value) {
            const auto kind = ObjectKind(value);
            QCOMPARE(varnhold::catalog::hasDetails(kind), kind != ObjectKind::Column);
        }
    }

    void valuesOutsideTheEnumerationHaveNone()
    {
        for (const int value : { -1, 23, 24, 1000 })
            QVERIFY(!varnhold::catalog::hasDetails(ObjectKind(value)));
    }
};

QTEST_GUILESS_MAIN(tst_DetailQueries)
#include "tst_detailqueries.moc"
