// psql variables over any bytes: the input's leading lines that begin with a
// backslash run as meta-commands (\set, \unset, \echo and others), the rest is
// SQL to interpolate. The interpolated text is the SQL with exactly the
// recorded replacements, each the value of the variable its reference names,
// and mapPosition takes every byte outside a replacement back to the same
// byte of the SQL, every byte inside one to the reference's start.
#include "fuzzsupport.h"

#include "language/variables.h"

#include <vector>

using namespace varnhold::script;

namespace {

QByteArray expectedReplacement(const Variables &variables, const VariableReference &ref)
{
    const QString value = variables.value(ref.name);
    switch (ref.quote) {
    case '\'':
        return quoteLiteral(value).toUtf8();
    case '"':
        return quoteIdentifier(value).toUtf8();
    default:
        return value.toUtf8();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    Variables variables;
    qsizetype p = 0;
    while (p < input.size() && input[p] == '\\') {
        qsizetype end = input.indexOf('\n', p);
        end = end < 0 ? input.size() : end;
        QString output = QStringLiteral("unchanged");
        const QByteArray line = input.mid(p, end - p);
        const bool handled = runMetaCommand(variables, line, &output);
        runMetaCommand(variables, line, nullptr);
        if (!handled)
            FUZZ_CHECK(output == QStringLiteral("unchanged"), QStringLiteral("an unknown command wrote output"));
        p = end + 1;
    }
    const QByteArray sql = input.mid(p);

    std::vector<Substitution> subs;
    QStringList missing;
    const QByteArray out = interpolateVariables(variables, sql, &subs, &missing);
    FUZZ_CHECK(interpolateVariables(variables, sql, nullptr, nullptr) == out, QString());
    for (const QString &name : missing)
        FUZZ_CHECK(!variables.contains(name) && missing.count(name) == 1, name);

    // Rebuild the output from the SQL and the records.
    qint64 copied = 0;
    qint64 shift = 0;
    for (const Substitution &s : subs) {
        FUZZ_CHECK(s.start >= copied && s.oldLength >= 2 && s.start + s.oldLength <= sql.size() && s.newLength >= 0,
                   QStringLiteral("substitution at %1").arg(s.start));
        FUZZ_CHECK(out.mid(copied + shift, s.start - copied) == sql.mid(copied, s.start - copied),
                   QStringLiteral("text before the substitution at %1 changed").arg(s.start));
        const QByteArray reference = sql.mid(s.start, s.oldLength);
        FUZZ_CHECK(reference.startsWith(':'), QString::fromUtf8(reference));
        const VariableReference ref = parseVariableReference(reference);
        FUZZ_CHECK(variables.contains(ref.name), ref.name);
        const QByteArray replacement = expectedReplacement(variables, ref);
        FUZZ_CHECK(replacement.size() == s.newLength && out.mid(s.start + shift, s.newLength) == replacement,
                   QStringLiteral("replacement at %1 is not the value").arg(s.start));
        for (qint64 i = 0; i < s.newLength; ++i)
            FUZZ_CHECK(mapPosition(s.start + shift + i, subs) == s.start,
                       QStringLiteral("position %1 inside a replacement").arg(s.start + shift + i));
        copied = s.start + s.oldLength;
        shift += s.newLength - s.oldLength;
    }
    FUZZ_CHECK(out.size() == sql.size() + shift && out.mid(copied + shift) == sql.mid(copied),
               QStringLiteral("text after the last substitution changed"));

    // Outside replacements every position maps to the same byte; positions
    // only grow, and the end maps to the end.
    qint64 previous = 0;
    for (qint64 pos = 0; pos <= out.size(); ++pos) {
        const qint64 back = mapPosition(pos, subs);
        FUZZ_CHECK(back >= previous && back <= sql.size(), QStringLiteral("position %1 maps to %2").arg(pos).arg(back));
        previous = back;
        bool inside = false;
        qint64 sh = 0;
        for (const Substitution &s : subs) {
            if (pos >= s.start + sh && pos < s.start + sh + s.newLength)
                inside = true;
            sh += s.newLength - s.oldLength;
        }
        if (!inside && pos < out.size())
            FUZZ_CHECK(out[pos] == sql[back],
                       QStringLiteral("position %1 maps to %2, another byte").arg(pos).arg(back));
    }
    FUZZ_CHECK(mapPosition(out.size(), subs) == sql.size(), QString());
    return 0;
}
