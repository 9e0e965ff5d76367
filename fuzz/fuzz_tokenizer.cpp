// The tokenizer over any bytes: every byte in exactly one token, in order, and
// the same reading whether the text is scanned whole or line by line with the
// state carried over, as the editor's lexer does. The second half of the input
// is also scanned after a state left open by the first half.
#include "fuzzsupport.h"

#include "language/tokenizer.h"

#include <vector>

using namespace varnhold::sql;

namespace {

QString where(qint64 at, const char *what)
{
    return QStringLiteral("at byte %1: %2").arg(at).arg(QLatin1String(what));
}

void checkCovers(qint64 size, const std::vector<Token> &tokens)
{
    qint64 next = 0;
    for (const Token &t : tokens) {
        FUZZ_CHECK(t.offset == next && t.length >= 1, where(next, "token does not start where the last ended"));
        FUZZ_CHECK(int(t.kind) <= int(TokenKind::Unknown), where(next, "token kind out of range"));
        FUZZ_CHECK(!(t.inBody && t.kind == TokenKind::DollarQuoteDelimiter), where(next, "delimiter in a body"));
        next += t.length;
    }
    FUZZ_CHECK(next == size, where(next, "tokens end before or after the text"));
}

void checkState(const ScanState &s)
{
    FUZZ_CHECK(s.openConstruct <= ScanState::DollarQuoted, QString());
    FUZZ_CHECK(s.pending <= ScanState::LanguageSeen, QString());
    FUZZ_CHECK(s.commentDepth >= 0, QString());
    FUZZ_CHECK((s.openConstruct == ScanState::BlockComment) == (s.commentDepth > 0), QString());
    FUZZ_CHECK((s.openConstruct == ScanState::DollarQuoted) == !s.dollarTag.isEmpty(), QString());
}

quint8 byteKind(const Token &t)
{
    return quint8(int(t.kind) | (t.inBody ? 0x80 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    ScanState whole;
    const std::vector<Token> tokens = tokenize(text, &whole);
    checkCovers(text.size(), tokens);
    checkState(whole);
    std::vector<quint8> kinds(size_t(text.size()));
    for (const Token &t : tokens)
        std::fill_n(kinds.begin() + t.offset, t.length, byteKind(t));

    ScanState carried;
    qint64 base = 0;
    while (base < text.size()) {
        qsizetype end = text.indexOf('\n', base);
        end = end < 0 ? text.size() : end + 1;
        const QByteArrayView line = QByteArrayView(text).sliced(base, end - base);
        const std::vector<Token> lineTokens = tokenize(line, &carried);
        checkCovers(line.size(), lineTokens);
        checkState(carried);
        for (const Token &t : lineTokens) {
            for (qint64 i = 0; i < t.length; ++i)
                FUZZ_CHECK(kinds[size_t(base + t.offset + i)] == byteKind(t),
                           where(base + t.offset + i, "read otherwise line by line than whole"));
        }
        base = end;
    }
    FUZZ_CHECK(carried == whole, QStringLiteral("line by line ends in another state than whole"));

    // Any state a text can leave behind is a valid start for any other text.
    const qsizetype half = text.size() / 2;
    ScanState open;
    tokenize(QByteArrayView(text).first(half), &open);
    const QByteArrayView second = QByteArrayView(text).sliced(half);
    checkCovers(second.size(), tokenize(second, &open));
    checkState(open);

    // Nothing is left to finish in an empty text.
    ScanState before = whole;
    FUZZ_CHECK(tokenize(QByteArrayView(), &before).empty() && before == whole, QString());
    return 0;
}
