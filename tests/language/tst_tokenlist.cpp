/*
 * Checks that splitting SQL text gives a token list free of blanks and comments, and that the
 * list's index-based queries give a defined answer for positions outside it. Qt Test calls a
 * slot's _data partner first and then runs the slot once per row, so a new case is usually one
 * more row. The row-driven slots build a list from the row's text and query it by token index, not
 * by byte offset. The last slot covers ownership instead: tokens are offsets into a text view, and
 * that view has to outlive the caller's buffer.
 */
#include "language/tokenlist.h"

#include <QTest>

using varnhold::catalog::significantTokens;
using varnhold::catalog::TokenList;
using varnhold::sql::TokenKind;

// The significant token list and the word, punctuation and parenthesis tests
// the token-level rules are written with.
class tst_TokenList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyListAnswersFalse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blanks and comments") << QByteArray("  -- a\n/* b /* c */ */\t\n");
    }

    void emptyListAnswersFalse()
    {
        QFETCH(QByteArray, text);
        const TokenList list = significantTokens(text);
        QVERIFY(list.tokens.empty());
        QVERIFY(!list.isWord(0, "from"));
        QVERIFY(!list.isPunct(0, '('));
        QCOMPARE(list.skipParenthesized(0), 0);
    }

    void keepsTokensUnchangedWithoutWhitespaceAndComments()
    {
        const QByteArray text("select /* c */ a -- x\n from t");
        const TokenList list = significantTokens(text);
        QCOMPARE(list.tokens.size(), size_t(4));
        // The text is kept whole, comments included, because offsets refer to the source. The
        // identifier a starts at 15: seven bytes of "select ", seven of comment and one blank.
        QCOMPARE(list.text, QByteArrayView(text));
        QCOMPARE(list.tokens[1].kind, TokenKind::Identifier);
        QCOMPARE(list.tokens[1].offset, 15);
        QCOMPARE(list.tokens[1].length, 1);
        QCOMPARE(list.tokens[2].offset, 23);
    }

    void isWord_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("matches");
        QTest::newRow("upper case") << QByteArray("FROM") << 0 << true;
        QTest::newRow("mixed case") << QByteArray("From") << 0 << true;
        QTest::newRow("lower case") << QByteArray("from") << 0 << true;
        QTest::newRow("identifier") << QByteArray("x FROM") << 1 << true;
        // The token kind decides as well as the spelling, so a quoted identifier or a string that
        // contains the word does not match.
        QTest::newRow("quoted identifier") << QByteArray("\"from\"") << 0 << false;
        QTest::newRow("string") << QByteArray("'from'") << 0 << false;
        QTest::newRow("operator") << QByteArray("x <> from") << 1 << false;
        QTest::newRow("longer word") << QByteArray("fromage") << 0 << false;
        QTest::newRow("negative index") << QByteArray("from") << -1 << false;
        QTest::newRow("index past the end") << QByteArray("from") << 1 << false;
    }

    void isWord()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, index);
        QFETCH(bool, matches);
        QCOMPARE(significantTokens(text).isWord(index, "from"), matches);
    }

    void isPunct_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<char>("c");
        QTest::addColumn<bool>("matches");
        QTest::newRow("comma") << QByteArray("a, b") << 1 << ',' << true;
        QTest::newRow("other punctuation") << QByteArray("a, b") << 1 << ';' << false;
        // The byte matches but the token is an operator, so the answer is false. A colon standing
        // alone, in the next row, does count as punctuation.
        QTest::newRow("one-byte operator") << QByteArray("a * b") << 1 << '*' << false;
        QTest::newRow("lone colon") << QByteArray("a :") << 1 << ':' << true;
        QTest::newRow("negative index") << QByteArray("(") << -1 << '(' << false;
        QTest::newRow("index at the count") << QByteArray("(") << 1 << '(' << false;
    }

    void isPunct()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, index);
        QFETCH(char, c);
        QFETCH(bool, matches);
        QCOMPARE(significantTokens(text).isPunct(index, c), matches);
    }

    void skipParenthesized_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("expected");
        // Tokens: f ( a , ( b ) ) x
        QTest::newRow("nested") << QByteArray("f(a, (b)) x") << 0 << 8;
        // The result is the index just past the matching close. Starting at the comma, token 3,
        // the next open is token 4 and its close is token 6, which gives 7.
        QTest::newRow("inner pair") << QByteArray("f(a, (b)) x") << 3 << 7;
        QTest::newRow("from the parenthesis") << QByteArray("f(a, (b)) x") << 1 << 8;
        // Without a matching close the result is the token count: 8 here, and 2 in the next row.
        QTest::newRow("unclosed") << QByteArray("f(a, (b) x") << 0 << 8;
        QTest::newRow("no parenthesis") << QByteArray("a b") << 0 << 2;
        // The tokens are ) ( a ) b. Stopping after the later pair would give 4, but the stray
        // close in front prevents that match and the count 5 comes back.
        QTest::newRow("close before any open") << QByteArray(") (a) b") << 0 << 5;
        // A start below zero acts like 0: the close is token 2, so the result is 3.
        QTest::newRow("negative start") << QByteArray("(a) b") << -3 << 3;
        QTest::newRow("parenthesis in a string") << QByteArray("(')') b") << 0 << 3;
    }

    void skipParenthesized()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, from);
        QFETCH(int, expected);
        QCOMPARE(significantTokens(text).skipParenthesized(from), expected);
    }

    void bodyTokensKeepTheirFlag()
    {
        const TokenList list = significantTokens("create function f() returns int as $$ select 1 $$ language sql");
        int inBody = 0;
        for (const auto &token : list.tokens)
            inBody += token.inBody ? 1 : 0;
        // The two are tokens 9 and 10, select and 1. The opening $$ is token 8 and does not carry
        // the flag itself.
        QCOMPARE(inBody, 2);
        QVERIFY(list.isWord(9, "select"));
        QVERIFY(list.tokens[9].inBody);
        QVERIFY(!list.tokens[8].inBody);
    }

    // Lists are often built from a slice of a script or a converted QString;
    // the list must stay readable after the temporary is gone.
    void listOverATemporaryTextStaysValid()
    {
        // The array returned by toUtf8 is destroyed at the end of this statement, so a list that
        // merely viewed it would dangle from the next line on.
        TokenList list = significantTokens(QString::fromUtf8("select a from t").toUtf8());
        // Overwrite the freed heap with other text of the same size.
        std::vector<QByteArray> noise;
        for (int i = 0; i < 64; ++i)
            noise.emplace_back("xxxxxxxxxxxxxxx");
        QVERIFY(list.isWord(0, "select"));
        QVERIFY(list.isWord(2, "from"));
        QCOMPARE(list.text, QByteArrayView("select a from t"));

        const TokenList copy = list;
        list = TokenList();
        QVERIFY(copy.isWord(3, "t"));
        // The copy's view must point into the copy's own storage. QByteArray copies share one
        // buffer, so the bytes stay alive after the first list has been replaced.
        QCOMPARE(copy.text.data(), copy.storage.constData());
    }
};

QTEST_GUILESS_MAIN(tst_TokenList)
#include "tst_tokenlist.moc"
