// parseTextArray two ways: any text never fails, and a list of elements
// written the way the server writes a text[] value reads back as that list.
#include "fuzzsupport.h"

#include "language/snapshot.h"

using varnhold::catalog::parseTextArray;

namespace {

// The server's array output: an element is quoted when it is empty, reads as
// NULL, or holds a brace, comma, quote, backslash or white space; inside
// quotes, quotes and backslashes get a backslash.
QString serverArrayText(const QStringList &elements)
{
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QString &e = elements[i];
        if (i > 0)
            out += QLatin1Char(',');
        bool quote = e.isEmpty() || e.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0;
        for (const QChar c : e) {
            if (QStringView(u"{},\"\\ \t\n\r\v\f").contains(c))
                quote = true;
        }
        if (!quote) {
            out += e;
            continue;
        }
        out += QLatin1Char('"');
        for (const QChar c : e) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += c;
        }
        out += QLatin1Char('"');
    }
    return out + QLatin1Char('}');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(input);
    const QStringList any = parseTextArray(text);
    if (!text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')) || text.size() < 2)
        FUZZ_CHECK(any.isEmpty(), text);

    // The same bytes as elements separated by 0x01.
    QStringList elements;
    if (!input.isEmpty()) {
        for (const QByteArray &e : input.split('\x01'))
            elements << QString::fromUtf8(e);
    }
    const QString written = serverArrayText(elements);
    const QStringList read = parseTextArray(written);
    FUZZ_CHECK(read == elements,
               QStringLiteral("%1 reads as %2 elements, not %3").arg(written).arg(read.size()).arg(elements.size()));
    return 0;
}
