/*
 * Copies the cells of query results into packed chunks and reads them back by row and column. The
 * first result with columns fixes the layout, and append then adds one or more chunks for each
 * matching result that has rows. Reads go through locate, which finds the chunk by its first row
 * number and then the cell inside it. The chunks, chunkStart and rowCount must therefore change
 * together.
 */
#include "pg/rowstore.h"

#include <algorithm>
#include <cstring>

namespace varnhold::pg {

void RowStore::append(const Result &result)
{
    PGresult *res = result.handle.get();
    if (!res)
        return;
    const int columnCount = PQnfields(res);
    // A command that returns no row set has no columns and must not fix the layout.
    if (columnCount == 0)
        return;
    if (columns.empty()) {
        columns.reserve(columnCount);
        for (int c = 0; c < columnCount; ++c) {
            columns.push_back({ QString::fromUtf8(PQfname(res, c)), PQftype(res, c), PQfmod(res, c), PQftable(res, c),
                                PQftablecol(res, c) });
        }
    }
    const int rows = PQntuples(res);
    // A result without rows still sets the columns above. One with a different column count is
    // left out, since cell positions are computed from a single width.
    if (rows == 0 || columnCount != int(columns.size()))
        return;

    // Sized in 64 bits: 1000 rows of large values can pass what a chunk's
    // 32-bit offsets address, and such a result is split at row boundaries.
    std::int64_t total = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columnCount; ++c)
            total += PQgetlength(res, r, c);
    if (total < chunkByteLimit) {
        appendChunk(res, 0, rows, total);
        return;
    }

    // Rows are gathered until the next one would reach the limit. With a limit of 10 and three
    // rows of 4 bytes, the third would make 12, so rows 0 and 1 form a chunk of 8 bytes and row 2
    // one of 4.
    int first = 0;
    std::int64_t bytes = 0;
    for (int r = 0; r < rows; ++r) {
        std::int64_t rowBytes = 0;
        for (int c = 0; c < columnCount; ++c)
            rowBytes += PQgetlength(res, r, c);
        // The test r > first prevents an empty chunk: a row that reaches the limit alone gets a
        // chunk to itself.
        if (r > first && bytes + rowBytes >= chunkByteLimit) {
            appendChunk(res, first, r, bytes);
            first = r;
            bytes = 0;
        }
        bytes += rowBytes;
    }
    appendChunk(res, first, rows, bytes);
}

// The bytes argument must equal the summed cell lengths of the rows from firstRow up to, not
// including, rowEnd, because the copy below does not check the space left.
void RowStore::appendChunk(PGresult *res, int firstRow, int rowEnd, std::int64_t bytes)
{
    const int columnCount = int(columns.size());
    const std::size_t cells = std::size_t(rowEnd - firstRow) * columnCount;
    // Sized once and written in place: this loop touches every cell of a
    // large answer.
    // QByteArray::resize alone may grow the capacity beyond the size.
    Chunk chunk;
    chunk.data.reserve(qsizetype(bytes));
    chunk.data.resize(qsizetype(bytes));
    // One offset more than there are cells, so that the end of the last cell is found like that of
    // the others.
    chunk.offsets.resize(cells + 1);
    chunk.nulls.resize(cells);
    char *out = chunk.data.data();
    int offset = 0;
    std::size_t cell = 0;
    for (int r = firstRow; r < rowEnd; ++r) {
        for (int c = 0; c < columnCount; ++c, ++cell) {
            chunk.offsets[cell] = offset;
            if (PQgetisnull(res, r, c)) {
                // A NULL adds no bytes, so its offset equals the next one and only this flag
                // separates it from an empty value.
                chunk.nulls[cell] = true;
                continue;
            }
            const int length = PQgetlength(res, r, c);
            std::memcpy(out + offset, PQgetvalue(res, r, c), std::size_t(length));
            offset += length;
        }
    }
    chunk.offsets[cells] = offset;
    chunk.rows = rowEnd - firstRow;
    // Stored before rowCount grows, since it is the number of this chunk's first row.
    chunkStart.push_back(rowCount);
    rowCount += chunk.rows;
    chunks.push_back(std::move(chunk));
}

void RowStore::clear()
{
    columns.clear();
    chunks.clear();
    chunkStart.clear();
    rowCount = 0;
}

RowStore::Location RowStore::locate(int row, int column) const
{
    // Finds the last chunk that starts at or before the row. With chunkStart {0, 2} and three
    // columns, row 2 column 1 gives chunk 1, cell 1, and row 1 column 1 gives chunk 0, cell 4. The
    // row must lie in 0 to rowCount - 1, as nothing is checked here.
    const auto after = std::upper_bound(chunkStart.begin(), chunkStart.end(), row);
    const std::size_t k = std::size_t(after - chunkStart.begin()) - 1;
    // The pointer goes into the chunks vector, so a Location must not be kept across append or
    // clear.
    return { &chunks[k], std::int64_t(columns.size()) * (row - chunkStart[k]) + column };
}

bool RowStore::isNull(int row, int column) const
{
    const Location at = locate(row, column);
    return at.chunk->nulls[at.cell];
}

QByteArrayView RowStore::value(int row, int column) const
{
    const Location at = locate(row, column);
    const int begin = at.chunk->offsets[at.cell];
    const int end = at.chunk->offsets[at.cell + 1];
    // The view borrows the chunk's bytes without copying them and ends with them, for example at
    // clear.
    return QByteArrayView(at.chunk->data.constData() + begin, end - begin);
}

} // namespace varnhold::pg
