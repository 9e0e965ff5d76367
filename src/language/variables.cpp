/*
 * Carries out psql-style meta-commands on a page's variables and puts their values into SQL text.
 * runMetaCommand changes the map and interpolateVariables reads it; both resolve references
 * through parseVariableReference and the quoting functions, so a quote form means the same in
 * either place. The interpolation records what it replaced, and mapPosition uses those records to
 * carry a position in the new text back to the written one. It works in bytes, so a position
 * counted in characters has to go through utf8BytesOfCharacters first.
 */
#include "language/variables.h"
#include "language/byteclasses_p.h"
#include "language/tokenizer.h"

namespace varnhold::script {

namespace {

// The command name and its arguments are split by this same test, so both agree on where a word
// ends.
bool isBlank(char c)
{
    return sql::isByteOf(c, sql::Blank);
}

// psql's rule for variable names: no '$'. The tokenizer's :name token reads
// word bytes, '$' included, so ":a$b" is one token there but the reference
// ":a" followed by "$b" in meta-command arguments, as psql reads each.
bool isNameByte(char c)
{
    return sql::isByteOf(c, sql::TagByte);
}

QString quoted(const QString &value, char quote)
{
    switch (quote) {
    case '\'':
        return quoteLiteral(value);
    case '"':
        return quoteIdentifier(value);
    default:
        return value;
    }
}

} // namespace

QString quoteIdentifier(const QString &value)
{
    QString text = value;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString quoteLiteral(const QString &value)
{
    QString text = value;
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    // Quotes are already doubled here, and that form still stands for one quote inside E'...'. The
    // value a\b becomes E'a\\b' after a blank, which keeps the E from joining a word written right
    // before the reference.
    if (text.contains(QLatin1Char('\\'))) {
        text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        return QLatin1String(" E'") + text + QLatin1Char('\'');
    }
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

VariableReference parseVariableReference(QByteArrayView token)
{
    VariableReference ref;
    if (token.isEmpty())
        return ref;
    const QByteArrayView rest = token.sliced(1);
    const char first = rest.isEmpty() ? 0 : rest.front();
    // The size check keeps a lone quote from counting as both the opening and the closing one. An
    // unclosed :'a takes the else branch, where the quote stays part of the name.
    if (rest.size() >= 2 && (first == '\'' || first == '"') && rest.back() == first) {
        ref.name = QString::fromUtf8(rest.sliced(1, rest.size() - 2));
        ref.quote = first;
    } else {
        ref.name = QString::fromUtf8(rest);
    }
    return ref;
}

QStringList splitMetaArguments(const Variables &variables, QByteArrayView arguments)
{
    const char *d = arguments.data();
    const qsizetype n = arguments.size();
    QStringList result;
    QByteArray current;
    // Tells whether an argument is open, which the length of current cannot: '' has to yield an
    // empty argument.
    bool inArgument = false;
    qsizetype i = 0;
    while (i < n) {
        const char c = d[i];
        if (isBlank(c)) {
            if (inArgument) {
                result.append(QString::fromUtf8(current));
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        // Double quotes group text but stay in the argument, while single quotes are removed. An
        // unclosed quote of either sort runs to the end of the input.
        if (c == '"') {
            qsizetype j = i + 1;
            while (j < n && d[j] != '"')
                ++j;
            const qsizetype end = j < n ? j + 1 : n;
            current.append(d + i, end - i);
            i = end;
        } else if (c == '\'') {
            ++i;
            while (i < n) {
                const char q = d[i];
                if (q == '\'') {
                    if (i + 1 < n && d[i + 1] == '\'') {
                        current.append('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (q == '\\' && i + 1 < n) {
                    const char e = d[i + 1];
                    current.append(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
                    i += 2;
                    continue;
                }
                current.append(q);
                ++i;
            }
        } else if (c == ':' && i + 1 < n && (isNameByte(d[i + 1]) || d[i + 1] == '\'' || d[i + 1] == '"')) {
            const char quote = (d[i + 1] == '\'' || d[i + 1] == '"') ? d[i + 1] : 0;
            qsizetype end = i + 1;
            if (quote) {
                end = i + 2;
                while (end < n && d[end] != quote)
                    ++end;
                end = end < n ? end + 1 : n;
            } else {
                while (end < n && isNameByte(d[end]))
                    ++end;
            }
            const QByteArrayView written(d + i, end - i);
            const VariableReference ref = parseVariableReference(written);
            const auto it = variables.constFind(ref.name);
            if (it == variables.constEnd()) {
                // An unknown reference stays as written, colon and quotes included.
                current.append(written);
            } else {
                // In arguments the literal form loses the blank before E'...'.
                const QString value = ref.quote == '\'' ? quoteLiteral(*it).trimmed() : quoted(*it, ref.quote);
                // The value joins the open argument whole: blanks in it do not split it, and a
                // :name inside it is not looked up.
                current.append(value.toUtf8());
            }
            i = end;
        } else {
            current.append(c);
            ++i;
        }
    }
    if (inArgument)
        result.append(QString::fromUtf8(current));
    return result;
}

bool runMetaCommand(Variables &variables, const QByteArray &text, QString *output)
{
    if (text.isEmpty() || text.front() != '\\')
        return false;
    qsizetype nameEnd = 1;
    while (nameEnd < text.size() && !isBlank(text[nameEnd]))
        ++nameEnd;
    const QByteArrayView name = QByteArrayView(text).sliced(1, nameEnd - 1);
    QStringList arguments = splitMetaArguments(variables, QByteArrayView(text).sliced(nameEnd));

    if (name == "set") {
        if (arguments.isEmpty()) {
            QStringList lines;
            for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
                lines.append(it.key() + QLatin1String(" = ") + quoteLiteral(it.value()).trimmed());
            if (output)
                *output = lines.join(QLatin1Char('\n'));
        } else {
            const QString key = arguments.takeFirst();
            // The values join without a separator: \set a 'x y' z stores "x yz", and a key alone
            // stores an empty value.
            variables.insert(key, arguments.join(QString()));
        }
        return true;
    }
    if (name == "unset") {
        for (const QString &key : std::as_const(arguments))
            variables.remove(key);
        return true;
    }
    if (name == "echo") {
        if (!arguments.isEmpty() && arguments.front() == QLatin1String("-n"))
            arguments.removeFirst();
        if (output)
            *output = arguments.join(QLatin1Char(' '));
        return true;
    }
    return false;
}

QByteArray interpolateVariables(const Variables &variables, const QByteArray &sql,
                                std::vector<Substitution> *substitutions, QStringList *missing)
{
    sql::ScanState state;
    const std::vector<sql::Token> tokens = sql::tokenize(sql, &state);
    QByteArray result;
    qint64 copied = 0;
    for (const sql::Token &token : tokens) {
        if (token.kind != sql::TokenKind::PsqlVariable || token.inBody)
            continue;
        const VariableReference ref = parseVariableReference(QByteArrayView(sql).sliced(token.offset, token.length));
        const auto it = variables.constFind(ref.name);
        if (it == variables.constEnd()) {
            if (missing && !missing->contains(ref.name))
                missing->append(ref.name);
            // copied stays where it was, so the unknown reference goes out unchanged with the next
            // stretch of text.
            continue;
        }
        const QByteArray replacement = quoted(*it, ref.quote).toUtf8();
        result.append(sql.constData() + copied, token.offset - copied);
        result.append(replacement);
        copied = token.offset + token.length;
        // Records follow token order, which mapPosition relies on. The vector is not cleared
        // first, so pass an empty one for each text.
        if (substitutions)
            substitutions->push_back(Substitution { token.offset, token.length, replacement.size() });
    }
    if (copied == 0)
        return sql;
    result.append(sql.constData() + copied, sql.size() - copied);
    return result;
}

qint64 mapPosition(qint64 position, const std::vector<Substitution> &substitutions)
{
    // How many bytes the text has grown before the current record. With :a at 7 replaced by 100
    // the record is 7, 2, 3: position 9 lies inside and gives 7, while 10 is past it and gives 9.
    qint64 shift = 0;
    for (const Substitution &s : substitutions) {
        const qint64 start = s.start + shift;
        if (position < start)
            break;
        if (position < start + s.newLength)
            return s.start;
        shift += s.newLength - s.oldLength;
    }
    return position - shift;
}

qint64 utf8BytesOfCharacters(const QByteArray &text, qint64 characters)
{
    qint64 bytes = 0;
    for (qint64 seen = 0; seen < characters && bytes < text.size(); ++seen) {
        // Bytes of the form 10xxxxxx continue a code point, so they are taken along with its first
        // byte: in "é1" one character is 2 bytes and two are 3. A count past the end gives the
        // size of the text.
        ++bytes;
        while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    return bytes;
}

} // namespace varnhold::script
