#pragma once

#include "pg/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <limits>
#include <vector>

namespace varnhold::pg {

// The rows of one or more results of the same query, packed per chunk so that
// a large answer does not keep every PGresult alive.
class RowStore
{
public:
    struct Column
    {
        QString name;
        Oid type = 0;
        int typeModifier = 0;
        Oid table = 0;
        int tableColumn = 0;
    };

    struct Chunk
    {
        QByteArray data;
        std::vector<int> offsets;
        std::vector<bool> nulls;
        int rows = 0;
    };

    struct Location
    {
        const Chunk *chunk = nullptr;
        std::int64_t cell = 0;
    };

    std::vector<Column> columns;
    std::vector<Chunk> chunks;
    std::vector<int> chunkStart;
    int rowCount = 0;

    // Offsets are 32-bit, so one chunk's data must stay below this many bytes;
    // a result with more is split over several chunks. Tests lower it.
    std::int64_t chunkByteLimit = std::numeric_limits<int>::max();

    void append(const Result &result);
    void clear();

    Location locate(int row, int column) const;
    bool isNull(int row, int column) const;
    QByteArrayView value(int row, int column) const;

private:
    void appendChunk(PGresult *result, int firstRow, int rowEnd, std::int64_t bytes);
};

} // namespace varnhold::pg
