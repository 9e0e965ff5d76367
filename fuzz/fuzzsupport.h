#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Shared by the fuzz targets: a broken invariant is reported and aborts, so
// that libFuzzer keeps the input that broke it.
namespace varnhold::fuzz {

[[noreturn]] inline void fail(const char *file, int line, const char *condition, const QString &detail)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

// Reads an input as a few choices followed by free bytes: each call takes the
// next byte (0 when the input is used up), the rest stays as the text.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(reinterpret_cast<const char *>(data))
        , m_size(qsizetype(size))
    { }

    quint8 byte() { return m_pos < m_size ? quint8(m_data[m_pos++]) : 0; }
    bool flag() { return byte() & 1; }
    // Bytes up to the next `separator` (dropped) or to the end.
    QByteArray field(char separator)
    {
        qsizetype end = m_pos;
        while (end < m_size && m_data[end] != separator)
            ++end;
        QByteArray out(m_data + m_pos, end - m_pos);
        m_pos = end < m_size ? end + 1 : end;
        return out;
    }
    QByteArray rest()
    {
        QByteArray out(m_data + m_pos, m_size - m_pos);
        m_pos = m_size;
        return out;
    }
    bool atEnd() const { return m_pos >= m_size; }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

} // namespace varnhold::fuzz

#define FUZZ_CHECK(condition, detail)                                       \
    do {                                                                    \
        if (!(condition))                                                   \
            varnhold::fuzz::fail(__FILE__, __LINE__, #condition, (detail)); \
    } while (false)
