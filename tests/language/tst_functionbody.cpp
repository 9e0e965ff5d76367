/*
 * Runs tables of inputs through three functions: languageKind, which sorts a language name into a
 * LanguageKind, tokenizeFunctionBody, which cuts a function body into tokens for that kind, and
 * languageKeywords, which returns the kind's keyword set. Qt Test feeds the rows of each _data
 * method to the method of the same name without that suffix. Tokens are turned into lines by
 * describe before they are compared, so a failing row shows which piece of the body was taken for
 * what. Rows share no state.
 */
#include "language/functionbody.h"

#include <QTest>

using namespace varnhold::sql;

// Lets the enum be stored in a test table column and fetched again. The macro has to stand outside
// any namespace and name the type in full.
Q_DECLARE_METATYPE(varnhold::sql::LanguageKind)

namespace {

// Tokens written as kind letter and text: K keyword, S string, C comment, N number.
QStringList describe(const QByteArray &body, const std::vector<BodyToken> &tokens)
{
    // Offsets count bytes of the body, so the tokens must come from this same body. In "def f()" a
    // keyword at offset 0 with length 3 becomes "K def".
    QStringList out;
    for (const BodyToken &t : tokens) {
        // The kind's numeric value picks the letter, so the enumerators must keep the order
        // keyword, string, comment, number. A fifth kind would pick the terminating zero and needs
        // a letter of its own here.
        const char kind = "KSCN"[int(t.kind)];
        out << QString::fromUtf8(QByteArray(1, kind) + ' ' + body.mid(t.offset, t.length));
    }
    return out;
}

} // namespace

class tst_FunctionBody : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classifiesLanguages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<LanguageKind>("kind");
        QTest::newRow("PLpgSQL") << "PLpgSQL" << LanguageKind::Sql;
        QTest::newRow("SQL") << "SQL" << LanguageKind::Sql;
        QTest::newRow("plpython3u") << "plpython3u" << LanguageKind::Python;
        QTest::newRow("plperlu") << "plperlu" << LanguageKind::Perl;
        QTest::newRow("pltclu") << "pltclu" << LanguageKind::Tcl;
        QTest::newRow("plv8") << "plv8" << LanguageKind::JavaScript;
        // The name is matched without regard to case: PLJS gives the same kind as a name in lower
        // case would.
        QTest::newRow("pljs") << "PLJS" << LanguageKind::JavaScript;
        // A trailing u is no general suffix: plperlu and pltclu are known names, while plv8u falls
        // to Other.
        QTest::newRow("plv8u") << "plv8u" << LanguageKind::Other;
        QTest::newRow("javascript") << "javascript" << LanguageKind::Other;
        QTest::newRow("plluau") << "plluau" << LanguageKind::Lua;
        QTest::newRow("PLR") << "PLR" << LanguageKind::R;
        QTest::newRow("plsh") << "plsh" << LanguageKind::Shell;
        QTest::newRow("c") << "c" << LanguageKind::Other;
        QTest::newRow("internal") << "internal" << LanguageKind::Other;
        QTest::newRow("empty") << QString() << LanguageKind::Other;
    }

    void classifiesLanguages()
    {
        QFETCH(QString, name);
        QFETCH(LanguageKind, kind);
        QCOMPARE(languageKind(name), kind);
    }

    void tokenizesBodies_data()
    {
        QTest::addColumn<LanguageKind>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("tokens");
        // Names, operators and punctuation give no token, so f, the brackets and the colon are
        // missing from the expected list.
        QTest::newRow("python") << LanguageKind::Python << QByteArray("def f(): return 'x' # c")
                                << QStringList { "K def", "K return", "S 'x'", "C # c" };
        // The opening triple quote is taken as one delimiter; the line break and the quoted 'b'
        // are part of the string, which ends at the next triple quote.
        QTest::newRow("python triple quotes span lines")
            << LanguageKind::Python << QByteArray("x = \"\"\"a\n'b'\"\"\" if y")
            << QStringList { "S \"\"\"a\n'b'\"\"\"", "K if" };
        // An unfinished quote costs its own line and no more: the string stops before the line
        // break, and return is a keyword again.
        QTest::newRow("python unterminated string ends at the line break")
            << LanguageKind::Python << QByteArray("'abc\nreturn") << QStringList { "S 'abc", "K return" };
        QTest::newRow("python escapes in strings")
            << LanguageKind::Python << QByteArray("'a\\'b' or 1") << QStringList { "S 'a\\'b'", "K or", "N 1" };
        // A line comment runs up to the line feed, so the carriage return before it stays in the
        // token.
        QTest::newRow("perl strings span lines")
            << LanguageKind::Perl << QByteArray("my $s = \"a\nb\"; # done\r\nreturn")
            << QStringList { "K my", "S \"a\nb\"", "C # done\r", "K return" };
        QTest::newRow("tcl strings span lines") << LanguageKind::Tcl << QByteArray("set x \"a\nb\"\nputs $x")
                                                << QStringList { "K set", "S \"a\nb\"", "K puts" };
        QTest::newRow("javascript comments")
            << LanguageKind::JavaScript << QByteArray("/* a */ // b") << QStringList { "C /* a */", "C // b" };
        QTest::newRow("javascript template spans lines")
            << LanguageKind::JavaScript << QByteArray("let s = `a\nb`; return true")
            << QStringList { "K let", "S `a\nb`", "K return", "K true" };
        QTest::newRow("javascript unterminated block comment")
            << LanguageKind::JavaScript << QByteArray("var /* x") << QStringList { "K var", "C /* x" };
        QTest::newRow("r grave accent is no string")
            << LanguageKind::R << QByteArray("`a b` TRUE") << QStringList { "K TRUE" };
        // The bracketed comment has to be tried before the line comment. Otherwise the first two
        // dashes would swallow the whole text as one token.
        QTest::newRow("lua comments") << LanguageKind::Lua << QByteArray("--[[ x ]] -- y")
                                      << QStringList { "C --[[ x ]]", "C -- y" };
        QTest::newRow("lua long string") << LanguageKind::Lua << QByteArray("local s = [[text]]")
                                         << QStringList { "K local", "S [[text]]" };
        QTest::newRow("shell") << LanguageKind::Shell << QByteArray("if [ -n \"$1\" ]; then echo 'a'; fi # end")
                               << QStringList { "K if", "S \"$1\"", "K then", "K echo", "S 'a'", "K fi", "C # end" };
        // A digit inside a word does not start a number, so x1 gives no "N 1".
        QTest::newRow("word that is no keyword") << LanguageKind::Python << QByteArray("x1") << QStringList();
        QTest::newRow("number with exponent")
            << LanguageKind::Python << QByteArray("1.5e3") << QStringList { "N 1.5e3" };
        // Letters directly after a digit stay in the number token, so 2b is one token and b is not
        // looked at as a word.
        QTest::newRow("number after a blank") << LanguageKind::Python << QByteArray("a 2b") << QStringList { "N 2b" };
        QTest::newRow("keywords are case-sensitive: R")
            << LanguageKind::R << QByteArray("TRUE true") << QStringList { "K TRUE" };
        QTest::newRow("keywords are case-sensitive: JavaScript")
            << LanguageKind::JavaScript << QByteArray("TRUE true") << QStringList { "K true" };
        // The é takes two bytes in UTF-8, so the keyword starts at byte offset 8 although it is
        // the eighth character, at index 7.
        QTest::newRow("non-ASCII bytes are word bytes")
            << LanguageKind::Python << QByteArray("défini if") << QStringList { "K if" };
        QTest::newRow("empty") << LanguageKind::Lua << QByteArray() << QStringList();
        // SQL bodies give no tokens here, even with a string and a comment in them; the next row
        // holds the same for Other.
        QTest::newRow("sql gives nothing") << LanguageKind::Sql << QByteArray("select 'a' -- b") << QStringList();
        QTest::newRow("other gives nothing") << LanguageKind::Other << QByteArray("if 'a' # b") << QStringList();
    }

    void tokenizesBodies()
    {
        QFETCH(LanguageKind, kind);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, tokens);
        const std::vector<BodyToken> got = tokenizeFunctionBody(body, kind);
        QCOMPARE(describe(body, got), tokens);
        // describe cuts with mid, which clips at the end of the body without notice, so a length
        // that runs too far would not show in the lines. The bounds are therefore checked on their
        // own.
        for (const BodyToken &t : got)
            QVERIFY(t.length >= 1 && t.offset + t.length <= body.size());
    }

    void keywordSetsHoldTheirWords_data()
    {
        QTest::addColumn<LanguageKind>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("word");
        // The number fixes the exact size of the set, so adding or removing a keyword means
        // changing it here too; the sample word guards against a swapped set of equal size, as
        // Python and JavaScript both have 35.
        QTest::newRow("python") << LanguageKind::Python << 35 << QByteArray("nonlocal");
        QTest::newRow("perl") << LanguageKind::Perl << 33 << QByteArray("shift");
        QTest::newRow("tcl") << LanguageKind::Tcl << 20 << QByteArray("upvar");
        QTest::newRow("javascript") << LanguageKind::JavaScript << 35 << QByteArray("instanceof");
        QTest::newRow("lua") << LanguageKind::Lua << 22 << QByteArray("goto");
        QTest::newRow("r") << LanguageKind::R << 16 << QByteArray("NaN");
        QTest::newRow("shell") << LanguageKind::Shell << 18 << QByteArray("esac");
        QTest::newRow("sql") << LanguageKind::Sql << 0 << QByteArray();
        QTest::newRow("other") << LanguageKind::Other << 0 << QByteArray();
        // A value that names no enumerator must give an empty set as well, so callers may pass it.
        QTest::newRow("outside the enumeration") << LanguageKind(42) << 0 << QByteArray();
    }

    void keywordSetsHoldTheirWords()
    {
        QFETCH(LanguageKind, kind);
        QFETCH(int, size);
        QFETCH(QByteArray, word);
        const QSet<QByteArray> &set = languageKeywords(kind);
        QCOMPARE(set.size(), size);
        // An empty word marks the rows whose set is empty and has no sample to look for.
        if (!word.isEmpty())
            QVERIFY(set.contains(word));
        // The address is compared, not the content: a second call must hand out the same set, not
        // one built anew for each call.
        QCOMPARE(&languageKeywords(kind), &set);
    }
};

QTEST_GUILESS_MAIN(tst_FunctionBody)
#include "tst_functionbody.moc"
