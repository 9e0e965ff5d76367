#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <libpq-fe.h>

#include <memory>

namespace varnhold::pg {

// A shared, immutable handle of one libpq result. A null handle reads as an
// empty failed result, so readers never test it before asking for counts,
// status or error texts.
class Result
{
public:
    Result() = default;
    // Takes ownership of a result libpq gave; freed with the last copy.
    explicit Result(PGresult *result);

    std::shared_ptr<PGresult> handle;

    int columns() const;
    int rows() const;
    int status() const;
    bool isError() const;
    QByteArray commandStatus() const;
    QString errorMessage() const;
    int errorPosition() const;
    QByteArray sqlState() const;

    // These hand the handle and the index to libpq, whose own checks answer
    // a null result or an index out of range.
    QString columnName(int column) const;
    Oid columnType(int column) const;
    int columnModifier(int column) const;
    Oid columnTable(int column) const;
    int columnTableColumn(int column) const;
    bool isNull(int row, int column) const;
    QByteArray value(int row, int column) const;
};

} // namespace varnhold::pg

Q_DECLARE_METATYPE(varnhold::pg::Result)
