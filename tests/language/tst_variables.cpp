/*
 * Exercises script variables from two sides: commands that change them, and SQL text in which
 * references to them are replaced by their values. The quoting and reference parsing behind the
 * :'name' and :"name" forms are also tested alone, so a failure there explains failures in the
 * larger slots. Interpolation records its replacements in source order, and mapPosition uses those
 * records to turn a byte position in the replaced text back into one in the original. Converting a
 * character count to bytes is a separate step, covered by the last slot.
 */
#include "language/variables.h"

#include <QTest>

using namespace varnhold::script;

// Makes the type known to Qt's meta-type system so that it can be a test data column. The macro
// specialises a Qt template, so it has to stand at global scope and spell out the full name.
Q_DECLARE_METATYPE(varnhold::script::Variables)

namespace {

// Lets a row state its variables inline. Narrow literals become QString by way of UTF-8, which the
// rows with ä and ö depend on.
Variables vars(std::initializer_list<std::pair<QString, QString>> list)
{
    Variables v;
    for (const auto &[name, value] : list)
        v.insert(name, value);
    return v;
}

} // namespace

// psql's \set, \unset and \echo against a page's variables, and :name
// interpolation in SQL with the positions mapped back.
class tst_Variables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void metaCommands_data()
    {
        QTest::addColumn<Variables>("before");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<Variables>("after");
        // The marker separates a command that leaves the output alone from one that writes an
        // empty string. QString() in a row means the output was written and is empty, as for \echo
        // without arguments.
        QTest::addColumn<QString>("output"); // "<untouched>" when not written

        const Variables none;
        const QString untouched = QStringLiteral("<untouched>");
        QTest::newRow("list of nothing") << none << QByteArray("\\set") << true << none << QString();
        // Values are listed in quoted form, one per line, with no line break after the last. The
        // value with a backslash uses the E'' form, without the leading blank that quoteLiteral
        // puts in front of it.
        QTest::newRow("list quotes values")
            << vars({ { "a", "1" }, { "b", "it's" }, { "c", "x\\y" } }) << QByteArray("\\set") << true
            << vars({ { "a", "1" }, { "b", "it's" }, { "c", "x\\y" } })
            << QStringLiteral("a = '1'\nb = 'it''s'\nc = E'x\\\\y'");
        QTest::newRow("set with quoted doubling")
            << none << QByteArray("\\set b 'it''s'") << true << vars({ { "b", "it's" } }) << untouched;
        QTest::newRow("set without value")
            << none << QByteArray("\\set name") << true << vars({ { "name", "" } }) << untouched;
        // Arguments are joined with nothing between them, so a, b and 'c d' give "abc d". The
        // blank that remains comes from inside the quotes.
        QTest::newRow("set concatenates")
            << none << QByteArray("\\set x a b 'c d'") << true << vars({ { "x", "abc d" } }) << untouched;
        QTest::newRow("set replaces") << vars({ { "x", "1" } }) << QByteArray("\\set x 2") << true
                                      << vars({ { "x", "2" } }) << untouched;
        QTest::newRow("set from a variable") << vars({ { "y", "5" } }) << QByteArray("\\set x :y") << true
                                             << vars({ { "x", "5" }, { "y", "5" } }) << untouched;
        // An unknown name is no error: the command still counts as handled and the reference is
        // stored as typed, colon included.
        QTest::newRow("set from an unknown variable")
            << none << QByteArray("\\set x :y") << true << vars({ { "x", ":y" } }) << untouched;
        // The stored value is the quoted literal itself, quotes and doubling included, not the
        // plain text of v.
        QTest::newRow("set from a literal reference") << vars({ { "v", "it's" } }) << QByteArray("\\set q :'v'") << true
                                                      << vars({ { "q", "'it''s'" }, { "v", "it's" } }) << untouched;
        // quoteLiteral returns this value with a blank before the E. \set has to drop it, or the
        // blank would become part of q.
        QTest::newRow("literal reference loses its blank")
            << vars({ { "v", "a\\b" } }) << QByteArray("\\set q :'v'") << true
            << vars({ { "q", "E'a\\\\b'" }, { "v", "a\\b" } }) << untouched;
        QTest::newRow("set from an identifier reference")
            << vars({ { "v", "say \"hi\"" } }) << QByteArray("\\set q :\"v\"") << true
            << vars({ { "q", "\"say \"\"hi\"\"\"" }, { "v", "say \"hi\"" } }) << untouched;
        QTest::newRow("escapes in single quotes") << none << QByteArray("\\set x 'a\\nb\\tc\\\\d\\'e'") << true
                                                  << vars({ { "x", "a\nb\tc\\d'e" } }) << untouched;
        // One command can name several variables. A name that is not set is passed over and the
        // command still succeeds.
        QTest::newRow("unset") << vars({ { "a", "1" }, { "b", "2" } }) << QByteArray("\\unset a nothere") << true
                               << vars({ { "b", "2" } }) << untouched;
        QTest::newRow("echo -n") << none << QByteArray("\\echo -n hello world") << true << none
                                 << QStringLiteral("hello world");
        // Quoting does not protect the option: '-n' is still taken as the flag and not printed.
        QTest::newRow("echo quoted -n is dropped") << none << QByteArray("\\echo '-n'") << true << none << QString();
        // Double quotes are printed as typed and keep the two blanks between the words, unlike
        // single quotes, which are removed.
        QTest::newRow("echo keeps double quotes")
            << none << QByteArray("\\echo \"two  words\" x") << true << none << QStringLiteral("\"two  words\" x");
        QTest::newRow("echo a variable") << vars({ { "a", "42" } }) << QByteArray("\\echo value :a") << true
                                         << vars({ { "a", "42" } }) << QStringLiteral("value 42");
        QTest::newRow("echo nothing") << none << QByteArray("\\echo") << true << none << QString();
        QTest::newRow("non-ASCII") << none << QByteArray("\\set ä 'ö'") << true << vars({ { "ä", "ö" } }) << untouched;
        // Command names are case-sensitive. An unhandled command must leave both the variables and
        // the output as they were.
        QTest::newRow("case matters") << none << QByteArray("\\Set a 1") << false << none << untouched;
        QTest::newRow("other command") << none << QByteArray("\\x") << false << none << untouched;
        QTest::newRow("not a meta-command") << none << QByteArray("select") << false << none << untouched;
        QTest::newRow("empty text") << none << QByteArray() << false << none << untouched;
    }

    void metaCommands()
    {
        QFETCH(Variables, before);
        QFETCH(QByteArray, command);
        QFETCH(bool, handled);
        QFETCH(Variables, after);
        QFETCH(QString, output);
        Variables v = before;
        QString out = QStringLiteral("<untouched>");
        QCOMPARE(runMetaCommand(v, command, &out), handled);
        QCOMPARE(v, after);
        QCOMPARE(out, output);
        // The command runs again without an output pointer and must report the same result. It
        // needs a fresh copy of before, since the first run may already have changed v.
        Variables again = before;
        QCOMPARE(runMetaCommand(again, command, nullptr), handled);
    }

    void quoting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("identifier");
        QTest::newRow("plain") << "abc"
                               << "'abc'"
                               << "\"abc\"";
        QTest::newRow("quotes") << "O'Brien \"x\""
                                << "'O''Brien \"x\"'"
                                << "\"O'Brien \"\"x\"\"\"";
        // A backslash switches the literal to the E'' form, with the backslash and the quote both
        // doubled. The blank in front keeps the E from merging with a word directly before it. The
        // identifier form leaves the backslash alone and doubles only double quotes.
        QTest::newRow("backslash") << "a\\b'"
                                   << " E'a\\\\b'''"
                                   << "\"a\\b'\"";
        QTest::newRow("empty") << ""
                               << "''"
                               << "\"\"";
    }

    void quoting()
    {
        QFETCH(QString, value);
        QFETCH(QString, literal);
        QFETCH(QString, identifier);
        QCOMPARE(quoteLiteral(value), literal);
        QCOMPARE(quoteIdentifier(value), identifier);
    }

    void references_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("quote");
        QTest::newRow("bare") << QByteArray(":abc") << "abc" << 0;
        QTest::newRow("literal") << QByteArray(":'a b'") << "a b" << int('\'');
        QTest::newRow("identifier") << QByteArray(":\"A\"") << "A" << int('"');
        QTest::newRow("empty quoted") << QByteArray(":''") << "" << int('\'');
        // Without a matching closing quote the token is read as a bare reference: the opening
        // quote stays in the name and the quote field is 0. The next row ends in the wrong kind of
        // quote and is treated the same way.
        QTest::newRow("unclosed") << QByteArray(":'ab") << "'ab" << 0;
        QTest::newRow("mixed quotes") << QByteArray(":'ab\"") << "'ab\"" << 0;
        QTest::newRow("UTF-8") << QByteArray(":näme") << "näme" << 0;
    }

    void references()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, name);
        QFETCH(int, quote);
        const VariableReference ref = parseVariableReference(token);
        QCOMPARE(ref.name, name);
        QCOMPARE(int(ref.quote), quote);
    }

    void interpolation_data()
    {
        QTest::addColumn<Variables>("variables");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<int>("substitutions");

        const Variables obrien = vars({ { "a", "O'Brien" } });
        // The bare form inserts the value raw, so its quote goes into the SQL unescaped. The other
        // two forms double the quote character that surrounds them.
        QTest::newRow("three forms") << obrien << QByteArray("select :a, :'a', :\"a\"")
                                     << QByteArray("select O'Brien, 'O''Brien', \"O'Brien\"") << QStringList() << 3;
        // A colon counts as a reference only where a token can start one. Strings, quoted
        // identifiers, dollar quotes, comments, the :: cast and := must come through byte for
        // byte.
        QTest::newRow("not inside literals, dollar quotes or casts")
            << obrien << QByteArray("select ':a', \":a\", $$:a$$, x::int, y := 1 -- :a\n/* :a */")
            << QByteArray("select ':a', \":a\", $$:a$$, x::int, y := 1 -- :a\n/* :a */") << QStringList() << 0;
        QTest::newRow("backslash value keeps its blank") << vars({ { "a", "a\\b" } }) << QByteArray("select :'a'")
                                                         << QByteArray("select  E'a\\\\b'") << QStringList() << 1;
        // Unknown references stay in the text and create no substitution record. Their names are
        // listed without colon or quotes, in order of first appearance.
        QTest::newRow("missing listed once")
            << Variables() << QByteArray("select :missing, :missing, :'other'")
            << QByteArray("select :missing, :missing, :'other'") << QStringList { "missing", "other" } << 0;
        // A reference in a function body is neither replaced nor reported as missing.
        QTest::newRow("body is left alone")
            << Variables() << QByteArray("create function f() returns int as $$ select :x $$ language sql")
            << QByteArray("create function f() returns int as $$ select :x $$ language sql") << QStringList() << 0;
        // A dollar sign may continue an identifier, so end$$ could be read as one word. The body
        // would then seem to go on and :x would stay unreplaced.
        QTest::newRow("after a body closed right after a word")
            << vars({ { "x", "1" } }) << QByteArray("do $$ begin null; end$$; select :x")
            << QByteArray("do $$ begin null; end$$; select 1") << QStringList() << 1;
        QTest::newRow("UTF-8 value") << vars({ { "t", "tä" } }) << QByteArray("select :t") << QByteArray("select tä")
                                     << QStringList() << 1;
    }

    void interpolation()
    {
        QFETCH(Variables, variables);
        QFETCH(QByteArray, sql);
        QFETCH(QByteArray, expected);
        QFETCH(QStringList, missing);
        QFETCH(int, substitutions);
        std::vector<Substitution> subs;
        QStringList gotMissing;
        QCOMPARE(interpolateVariables(variables, sql, &subs, &gotMissing), expected);
        QCOMPARE(gotMissing, missing);
        QCOMPARE(int(subs.size()), substitutions);
        QCOMPARE(interpolateVariables(variables, sql, nullptr, nullptr), expected);

        // Each record points at its reference before and its value after.
        qint64 shift = 0;
        // shift is how much the text has grown before the current record, so start + shift is
        // where its value begins in the result. In "three forms" the lengths go 2 to 7, 4 to 10
        // and 4 to 9, so shift ends at 16, which is 37 bytes minus 21. The check on the last byte
        // needs a non-empty value: with newLength 0 it would look at the byte before the
        // reference.
        for (const Substitution &s : subs) {
            QCOMPARE(sql.at(s.start), ':');
            QCOMPARE(mapPosition(s.start + shift, subs), s.start);
            QCOMPARE(mapPosition(s.start + shift + s.newLength - 1, subs), s.start);
            shift += s.newLength - s.oldLength;
        }
        // The end of the result must map to the end of the source, which also covers rows without
        // substitutions.
        QCOMPARE(mapPosition(expected.size(), subs), sql.size());
    }

    void listsAreAppendedTo()
    {
        // Both lists start with an entry, which the call must keep. The new record's start of 7 is
        // counted in the SQL passed in, regardless of the earlier record. The name x is already in
        // missing, so only y is added.
        std::vector<Substitution> subs { { 0, 1, 1 } };
        QStringList missing { "x" };
        interpolateVariables(vars({ { "a", "1" } }), "select :a, :x, :y", &subs, &missing);
        QCOMPARE(subs.size(), size_t(2));
        QCOMPARE(subs[1].start, 7);
        QCOMPARE(subs[1].oldLength, 2);
        QCOMPARE(subs[1].newLength, 1);
        QCOMPARE(missing, (QStringList { "x", "y" }));
    }

    void mapPositionBack_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("before") << qint64(0) << qint64(0);
        QTest::newRow("just before") << qint64(6) << qint64(6);
        QTest::newRow("replacement start") << qint64(7) << qint64(7);
        // The 10-byte value fills positions 7 to 16, and all of them map to the start of the
        // reference. Position 17 is the first after it and loses the 8 extra bytes, giving 9.
        QTest::newRow("replacement end") << qint64(16) << qint64(7);
        QTest::newRow("just after") << qint64(17) << qint64(9);
        QTest::newRow("later") << qint64(20) << qint64(12);
        QTest::newRow("inside the second") << qint64(30) << qint64(22);
        // The second value is the single byte at 30, since 22 moves up by 8. Position 31 then
        // takes off 8 and adds back the 2 bytes lost in the shorter value, giving 25.
        QTest::newRow("after the second") << qint64(31) << qint64(25);
    }

    void mapPositionBack()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, expected);
        // A 2-byte reference at 7 became 10 bytes; a 3-byte one at 22 became 1.
        const std::vector<Substitution> subs { { 7, 2, 10 }, { 22, 3, 1 } };
        QCOMPARE(mapPosition(position, subs), expected);
        // Records that lie behind a position must not affect it, so dropping the second one leaves
        // these results unchanged.
        if (position < 22)
            QCOMPARE(mapPosition(position, { { 7, 2, 10 } }), expected);
    }

    // The server counts an error position in characters; the editor marks bytes.
    void bytesOfCharacters_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("characters");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("ascii") << QByteArray("SELECT x") << qint64(3) << qint64(3);
        // A hex escape in C++ runs on for as long as hex digits follow. The text ends in x, which
        // is not one, where a letter from a to f would be swallowed by the escape.
        QTest::newRow("two-byte letters") << QByteArray("\xc3\xa4\xc3\xb6x") << qint64(2) << qint64(4);
        // Characters are code points, not UTF-16 units: the 4-byte one counts once, so two
        // characters take 3 + 4 = 7 bytes.
        QTest::newRow("three and four bytes") << QByteArray("\xe2\x82\xac\xf0\x9f\x98\x80x") << qint64(2) << qint64(7);
        QTest::newRow("none") << QByteArray("\xc3\xa4") << qint64(0) << qint64(0);
        // A count beyond the text stops at its end: 9 characters are asked for, and the result is
        // the 3 bytes there are.
        QTest::newRow("past the end") << QByteArray("a\xc3\xa4") << qint64(9) << qint64(3);
    }

    void bytesOfCharacters()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, characters);
        QFETCH(qint64, bytes);
        QCOMPARE(utf8BytesOfCharacters(text, characters), bytes);
    }
};

QTEST_GUILESS_MAIN(tst_Variables)
#include "tst_variables.moc"
