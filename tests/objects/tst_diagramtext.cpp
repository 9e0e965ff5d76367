/*
 * Checks the two text writers for diagrams, toGraphviz and toMermaid, along with the quoting, word
 * and port helpers beneath them. Two hand-built diagrams feed most tests: shopDiagram is plain
 * enough to compare whole texts, and trickyDiagram puts awkward names into every role. Graphviz
 * text is also piped through the dot program and its SVG is parsed and counted. Mermaid text goes
 * line by line through mermaidGrammarError, a small checker written here, which has a test of its
 * own with broken input. Each test builds its diagram afresh, so the tests share no state and can
 * run in any order.
 */
#include "objects/diagramtext.h"
#include "support/testsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

using varnhold::catalog::Diagram;
namespace erd = varnhold::erd;

// Lets a Diagram serve as a column of test data, for addColumn and QFETCH below. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Diagram)

namespace {

// The flags follow the order of Diagram::Column. Columns are not null unless a row says otherwise,
// as the time stamp in trickyDiagram does.
Diagram::Column column(const QString &name, const QString &type, bool primaryKey, bool foreignKey, bool notNull = true)
{
    return { name, type, primaryKey, foreignKey, notNull };
}

// otherColumns counts the columns that are not listed in columns. The Graphviz text shows it as a
// last row such as "+ 2 columns"; the Mermaid text leaves it out.
Diagram::Table table(uint oid, const QString &schema, const QString &name, std::vector<Diagram::Column> columns = {},
                     int otherColumns = 0)
{
    return { oid, schema, name, std::move(columns), otherColumns };
}

// The from side is the referencing table and holds the foreign key, the to side is the referenced
// one. With mandatory set, the referenced end reads as exactly one, otherwise as zero or one.
Diagram::Relation relation(const QString &name, uint from, uint to, const QStringList &fromColumns,
                           const QStringList &toColumns, bool mandatory)
{
    return { name, from, to, fromColumns, toColumns, mandatory };
}

// Orders referencing customers in one schema, orders in focus.
Diagram shopDiagram()
{
    Diagram d;
    // The focus shows in the Graphviz text as a thicker border and another heading colour, so the
    // expected texts below depend on it.
    d.focusOid = 10;
    d.tables = { table(10, "public", "orders",
                       { column("id", "integer", true, false), column("customer_id", "integer", false, true) }, 1),
                 table(11, "public", "customers", { column("id", "integer", true, false) }, 3) };
    d.relations = { relation("orders_customer_id_fkey", 10, 11, { "customer_id" }, { "id" }, true) };
    return d;
}

// Names that mean something in DOT, HTML, Mermaid or to the shell, in two
// schemas, with a self reference, a composite key and an optional relation.
Diagram trickyDiagram()
{
    Diagram d;
    d.focusOid = 1;
    // Tables 1 and 2 share a schema, as do 3 and 4, which makes three schemas for five tables. The
    // column names include words that Mermaid reads as key markers, in lower and upper case, and
    // one name is a single blank.
    d.tables = {
        table(1, "we \"quote\"", "{braces} <angle> & amp",
              { column("pk", "integer", true, true), column("a,b", "character varying(20)", true, false),
                column("1st", "timestamp with time zone", false, true, false),
                column("say \"hi\"", "\"MyType\"", false, true), column("FK", "integer[]", false, true) },
              2),
        table(2, "we \"quote\"", "back\\slash per%cent", { column("id", "numeric(10,2)", true, false) }, 1),
        table(3, "other\nschema", "two\nlines\ttab", { column("id", "bigint", true, false) }),
        table(4, "other\nschema", " ", { column("bell\a", "integer", true, false) }),
        table(5, "9lives", "%%{init}%% -> x; }", { column("uk", "text", false, true) }),
    };
    // Each relation is a case of its own: an optional one, a self reference, a referencing column
    // that is not listed, an empty column list, and a target, 99, that is no table of the diagram.
    // The last must vanish from both texts.
    d.relations = {
        relation("back\\ref \"q\" %1", 1, 2, { "FK" }, { "id" }, false),
        relation("self <loop> & {x}", 1, 1, { "pk" }, { "pk" }, true),
        relation("not a key column", 2, 3, { "nowhere" }, { "id" }, true),
        relation("to empty name", 5, 4, { "uk" }, {}, false),
        relation("missing table", 5, 99, { "uk" }, { "id" }, false),
    };
    return d;
}

struct Run
{
    // Keeps -1 when dot did not start or crashed, so a comparison with 0 fails in both cases.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runDot(const QStringList &arguments, const QByteArray &input)
{
    QProcess dot;
    dot.start(QStringLiteral("dot"), arguments);
    Run run;
    if (!dot.waitForStarted(varnhold::test::timeout(10000)))
        return run;
    dot.write(input);
    // dot reads its input up to the end of file. With the channel left open it would go on waiting
    // for more, and the wait below would run into its limit.
    dot.closeWriteChannel();
    dot.waitForFinished(varnhold::test::timeout(30000));
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into
    // -1.
    run.exitCode = dot.exitStatus() == QProcess::NormalExit ? dot.exitCode() : -1;
    run.out = dot.readAllStandardOutput();
    run.err = dot.readAllStandardError();
    return run;
}

// The rules of Mermaid's entity-relationship grammar that our text relies on,
// line by line: the header, entity blocks with an identifier and a quoted
// alias, attribute lines of a type word, a name word, optional key markers and
// an optional quoted comment, and relationship lines with cardinality tokens
// between two declared identifiers and a quoted label. Empty when it reads.
QString mermaidGrammarError(const QString &text)
{
    // Identifiers stand unquoted. A dot is not allowed, so schema.table has to be rewritten before
    // it can serve as one.
    static const QString id = QStringLiteral("[A-Za-z_][A-Za-z0-9_\\-]*");
    // A quoted entity name: no quotation mark, percent sign, backslash,
    // carriage return, line feed, vertical tab or backspace inside.
    static const QString alias = QStringLiteral("\"[^\"%\\r\\n\\v\\x08\\\\]+\"");
    // A type or name may hold brackets and parentheses after its first character, but no comma or
    // blank: numeric(10_2) reads as a word, numeric(10,2) does not.
    static const QString word = QStringLiteral("[*A-Za-z_][A-Za-z0-9_\\-\\[\\]\\(\\)]*");
    // Several markers are parted by a comma and one blank, as in "PK, FK".
    static const QString keys = QStringLiteral("(?:PK|FK|UK)(?:, (?:PK|FK|UK))*");
    static const QString quoted = QStringLiteral("\"[^\"]*\"");
    // The indentation is part of the pattern, four blanks here and eight for attributes. Group 1
    // is the identifier, which the loop below records.
    static const QRegularExpression entity(QStringLiteral("^    (%1)\\[(%2)\\] \\{$").arg(id, alias));
    // The pattern uses %1 twice, so type and name obey the same rule and arrive as groups 1 and 2.
    static const QRegularExpression attribute(
        QStringLiteral("^        (%1) (%1)(?: %2)?(?: %3)?$").arg(word, keys, quoted));
    // The word boundary decides: "pk" and "UK(1)" are refused, while "pkey" and "pk_id" pass,
    // since a letter or an underscore continues the word.
    static const QRegularExpression keyWord(QStringLiteral("^(?:PK|FK|UK)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The tokens mirror each other: the many end opens outward, as }o on the left and o{ on the
    // right. That is why "||--o}" does not match.
    static const QRegularExpression relationship(
        QStringLiteral(
            "^    (%1) (?:\\|o|\\|\\||\\}o|\\}\\|)(?:--|\\.\\.)(?:o\\||\\|\\||o\\{|\\|\\{) (%1) : (?:%2|%1)$")
            .arg(id, quoted));

    if (!text.endsWith(QLatin1Char('\n')))
        return QStringLiteral("the text does not end with a line feed");
    // The closing line feed is cut off first. Otherwise the split would yield an empty last line,
    // which is neither an entity nor a relationship.
    const QStringList lines = text.chopped(1).split(QLatin1Char('\n'));
    if (lines.first() != QLatin1String("erDiagram"))
        return QStringLiteral("no erDiagram header");
    // Filled while reading, so a relationship has to come after the blocks of both its entities.
    QStringList declared;
    bool inBlock = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        // The line itself goes in last, so a "%1" within it is not taken for a place marker. The
        // number counts from 1.
        const QString where = QStringLiteral("line %1: %2").arg(i + 1).arg(line);
        if (inBlock) {
            if (line == QLatin1String("    }")) {
                inBlock = false;
                continue;
            }
            const QRegularExpressionMatch m = attribute.match(line);
            if (!m.hasMatch())
                return QStringLiteral("not an attribute, ") + where;
            // Type and name are both checked, since a bare key word in either place would be read
            // as a marker.
            if (keyWord.match(m.captured(1)).hasMatch() || keyWord.match(m.captured(2)).hasMatch())
                return QStringLiteral("a key marker as type or name, ") + where;
            continue;
        }
        if (const QRegularExpressionMatch m = entity.match(line); m.hasMatch()) {
            // An identifier may open just one block, so two tables whose names reduce to the same
            // word must have been told apart by the writer.
            if (declared.contains(m.captured(1)))
                return QStringLiteral("entity declared twice, ") + where;
            declared << m.captured(1);
            inBlock = true;
            continue;
        }
        if (const QRegularExpressionMatch m = relationship.match(line); m.hasMatch()) {
            if (!declared.contains(m.captured(1)) || !declared.contains(m.captured(2)))
                return QStringLiteral("relationship of an undeclared entity, ") + where;
            continue;
        }
        return QStringLiteral("not an entity or relationship, ") + where;
    }
    // Reaching the end inside a block is an error too. An empty string means that every line was
    // read.
    return inBlock ? QStringLiteral("unclosed entity block") : QString();
}

} // namespace

// The Graphviz and Mermaid writers, read back by Graphviz itself and checked
// against Mermaid's grammar.
class tst_DiagramText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected values are easier to read without the C++ escapes: a quotation mark gains a
    // backslash, a backslash is doubled, and the whole stands in quotation marks even when empty.
    void graphvizQuoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "public.orders"
                               << "\"public.orders\"";
        QTest::newRow("empty") << ""
                               << "\"\"";
        QTest::newRow("quotes") << "say \"hi\""
                                << "\"say \\\"hi\\\"\"";
        // The text a\"b has to become "a\\\"b". If just the quotation mark were escaped, the two
        // backslashes would pair up and the mark would end the string early.
        QTest::newRow("backslash before quote") << "a\\\"b"
                                                << "\"a\\\\\\\"b\"";
        // A single backslash at the end would escape the closing quotation mark, and the string
        // would run on into the text after it.
        QTest::newRow("trailing backslash") << "end\\"
                                            << "\"end\\\\\"";
    }

    void graphvizQuoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(erd::graphvizQuote(text), quoted);
    }

    // Characters that a Mermaid word cannot hold each become one underscore. An underscore goes in
    // front when the first character is allowed but not as a start, or when the whole would read
    // as a key marker.
    void mermaidWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");
        QTest::newRow("plain") << "integer"
                               << "integer";
        QTest::newRow("blanks") << "character varying(20)"
                                << "character_varying(20)";
        QTest::newRow("array") << "integer[]"
                               << "integer[]";
        QTest::newRow("comma") << "numeric(10,2)"
                               << "numeric(10_2)";
        // The leading quotation mark is replaced by an underscore, which is already a valid start,
        // so no second one is added.
        QTest::newRow("quoted type") << "\"MyType\""
                                     << "_MyType_";
        QTest::newRow("hyphen") << "a-b"
                                << "a-b";
        // Here the digit stays and an underscore is put before it, because digits are allowed from
        // the second character on.
        QTest::newRow("leading digit") << "1st"
                                       << "_1st";
        QTest::newRow("leading bracket") << "(x)"
                                         << "_(x)";
        // An empty word would leave a gap in the attribute line and shift the words after it, so
        // something has to stand there.
        QTest::newRow("empty") << ""
                               << "_";
        // Counts letters, not UTF-8 bytes: two letters outside ASCII give two underscores, not
        // four.
        QTest::newRow("non-ASCII letter") << "größe"
                                          << "gr__e";
        QTest::newRow("leading non-ASCII") << "école"
                                           << "_cole";
        // Mermaid takes these words for key markers, whatever their case.
        QTest::newRow("pk") << "pk"
                            << "_pk";
        QTest::newRow("Fk") << "Fk"
                            << "_Fk";
        QTest::newRow("UK with parenthesis") << "UK(1)"
                                             << "_UK(1)";
        // These two rows guard against matching by prefix: a name that merely begins with a key
        // word stays as it is.
        QTest::newRow("pk inside a word") << "pkey"
                                          << "pkey";
        QTest::newRow("pk_id") << "pk_id"
                               << "pk_id";
    }

    void mermaidWords()
    {
        QFETCH(QString, text);
        QFETCH(QString, word);
        QCOMPARE(erd::mermaidType(text), word);
    }

    // Mermaid has no backslash escapes in quoted text. Special characters are written as #, the
    // decimal code and a semicolon, so a line feed becomes #10; and the quotation mark has the
    // name #quot;.
    void mermaidQuoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "public.orders"
                               << "\"public.orders\"";
        QTest::newRow("quotes") << "say \"hi\""
                                << "\"say #quot;hi#quot;\"";
        // Two percent signs start a comment or a directive in Mermaid, so left alone this name
        // could change how the diagram is read.
        QTest::newRow("percent") << "%%{init}%%"
                                 << "\"#37;#37;{init}#37;#37;\"";
        QTest::newRow("backslash") << "a\\b"
                                   << "\"a#92;b\"";
        QTest::newRow("line break and tab") << "a\nb\tc"
                                            << "\"a#10;b#9;c\"";
        // Quoted text keeps letters outside ASCII, unlike the words tested above.
        QTest::newRow("non-ASCII") << "größe"
                                   << "\"größe\"";
    }

    void mermaidQuoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(erd::mermaidQuote(text), quoted);
    }

    void oneSchemaGraphvizText()
    {
        // With one schema there are no clusters, and headings carry the schema name. Primary keys
        // are bold, foreign keys italic. The edge leaves from c1 because customer_id is row 1 of
        // orders, counted from 0. The count row says "column" for 1 and "columns" for 3.
        QCOMPARE(erd::toGraphviz(shopDiagram()), QString::fromUtf8(R"(digraph erd {
    graph [rankdir=BT, nodesep=0.5, ranksep=0.8, fontname="Helvetica", fontsize=11];
    node [shape=plaintext, fontname="Helvetica", fontsize=10];
    edge [dir=both, color="#666666", arrowsize=0.9];

    t10 [tooltip="public.orders", label=<<TABLE BORDER="2" CELLBORDER="0" CELLSPACING="0" CELLPADDING="4">
    <TR><TD COLSPAN="2" BGCOLOR="#c6dbef"><B>public.orders</B></TD></TR>
    <TR><TD ALIGN="LEFT" PORT="c0"><B>id</B></TD><TD ALIGN="RIGHT"><FONT COLOR="#666666">integer</FONT></TD></TR>
    <TR><TD ALIGN="LEFT" PORT="c1"><I>customer_id</I></TD><TD ALIGN="RIGHT"><FONT COLOR="#666666">integer</FONT></TD></TR>
    <TR><TD COLSPAN="2" ALIGN="LEFT"><FONT COLOR="#666666"><I>+ 1 column</I></FONT></TD></TR>
</TABLE>>];
    t11 [tooltip="public.customers", label=<<TABLE BORDER="1" CELLBORDER="0" CELLSPACING="0" CELLPADDING="4">
    <TR><TD COLSPAN="2" BGCOLOR="#ececec"><B>public.customers</B></TD></TR>
    <TR><TD ALIGN="LEFT" PORT="c0"><B>id</B></TD><TD ALIGN="RIGHT"><FONT COLOR="#666666">integer</FONT></TD></TR>
    <TR><TD COLSPAN="2" ALIGN="LEFT"><FONT COLOR="#666666"><I>+ 3 columns</I></FONT></TD></TR>
</TABLE>>];

    t10:c1 -> t11:c0 [arrowtail=crowodot, arrowhead=teetee, tooltip="orders_customer_id_fkey"];
}
)"));
    }

    void oneSchemaMermaidText()
    {
        // The referenced table stands on the left, so the line reads from customers to orders
        // although the foreign key belongs to orders. Neither the focus nor the hidden columns
        // leave a trace.
        QCOMPARE(erd::toMermaid(shopDiagram()), QString::fromUtf8(R"(erDiagram
    public_orders["public.orders"] {
        integer id PK
        integer customer_id FK
    }
    public_customers["public.customers"] {
        integer id PK
    }
    public_customers ||--o{ public_orders : "orders_customer_id_fkey"
)"));
    }

    void emptyDiagramTexts()
    {
        QCOMPARE(erd::toMermaid(Diagram()), QStringLiteral("erDiagram\n"));
        const QString dot = erd::toGraphviz(Diagram());
        // The blank lines that set off the nodes and the edges remain although both parts are
        // empty.
        QVERIFY(dot.endsWith(QStringLiteral("arrowsize=0.9];\n\n\n}\n")));
    }

    // With more than one schema each gets a cluster, numbered by its first table. In the edge's
    // tool tip the name's one backslash becomes four: it is doubled once because Graphviz
    // interprets escapes in tool tips, and once more by the quoting.
    void severalSchemasGoIntoClustersInOrderOfAppearance()
    {
        const Diagram d = trickyDiagram();
        // Tables 1 and 2 share a schema, which is listed once, at the place of its first table.
        QCOMPARE(erd::diagramSchemas(d), (QStringList { "we \"quote\"", "other\nschema", "9lives" }));
        const QString dot = erd::toGraphviz(d);
        // Labels are searched with their indentation and the line feed before them, so the text
        // cannot match inside another name.
        const qsizetype first
            = dot.indexOf(QStringLiteral("\n    subgraph cluster_0 {\n        label=\"we \\\"quote\\\"\";"));
        const qsizetype second
            = dot.indexOf(QStringLiteral("\n    subgraph cluster_1 {\n        label=\"other\nschema\";"));
        const qsizetype third = dot.indexOf(QStringLiteral("\n    subgraph cluster_2 {\n        label=\"9lives\";"));
        QVERIFY(first > 0 && second > first && third > second);
        // Table 2 has to stand between the starts of clusters 0 and 1, which means inside the
        // first.
        QVERIFY(dot.indexOf(QStringLiteral("\n        t2 [tooltip=")) > first);
        QVERIFY(dot.indexOf(QStringLiteral("\n        t2 [tooltip=")) < second);
        // Headings are the bare names, escaped for HTML.
        QVERIFY(dot.contains(QStringLiteral("<B>{braces} &lt;angle&gt; &amp; amp</B>")));
        QVERIFY(dot.contains(QStringLiteral("BGCOLOR=\"#c6dbef\"><B>{braces}")));
        // A column that is both primary and foreign key gets both styles, bold outside and italic
        // inside.
        QVERIFY(dot.contains(QStringLiteral("PORT=\"c0\"><B><I>pk</I></B></TD>")));
        QVERIFY(dot.contains(QStringLiteral("<I>say &quot;hi&quot;</I></TD><TD ALIGN=\"RIGHT\"><FONT "
                                            "COLOR=\"#666666\">&quot;MyType&quot;</FONT>")));
        QVERIFY(dot.contains(QStringLiteral("<I>+ 2 columns</I>")));
        QVERIFY(dot.contains(QStringLiteral("<I>+ 1 column</I>")));
        // Edges follow the clusters; a column outside the keys ends at the node.
        QVERIFY(dot.indexOf(QStringLiteral("    t1:c4 -> t2:c0 [arrowtail=crowodot, arrowhead=teeodot, "
                                           "tooltip=\"back\\\\\\\\ref \\\"q\\\" %1\"];"))
                > third);
        QVERIFY(dot.contains(QStringLiteral("    t1:c0 -> t1:c0 [arrowtail=crowodot, arrowhead=teetee, ")));
        // Table 2 lists no column "nowhere", so this end has no row to point at and names the
        // whole node.
        QVERIFY(dot.contains(QStringLiteral("    t2 -> t3:c0 [")));
        // An empty list of referenced columns has the same effect at the other end.
        QVERIFY(dot.contains(QStringLiteral("    t5:c0 -> t4 [")));
        // The relation to table 99 is left out altogether. An edge naming t99 would make dot
        // create a node for it.
        QVERIFY(!dot.contains(QStringLiteral("t99")));
    }

    // A port is the node name plus the row of the first column in the list: customer_id is the
    // second row of orders, hence t10:c1.
    void graphvizPortNamesTheFirstColumnRow_data()
    {
        QTest::addColumn<uint>("oid");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("port");
        QTest::newRow("first column") << 10u << QStringList { "id" } << "t10:c0";
        QTest::newRow("second column") << 10u << QStringList { "customer_id", "id" } << "t10:c1";
        // "total" is not a listed column, and the search does not go on to "id", which would have
        // given c0.
        QTest::newRow("only the first name counts") << 10u << QStringList { "total", "id" } << "t10";
        QTest::newRow("empty list") << 10u << QStringList() << "t10";
        QTest::newRow("exact case") << 10u << QStringList { "ID" } << "t10";
        // An unknown table still yields a node name, so leaving out relations to missing tables is
        // not done here.
        QTest::newRow("no such table") << 12u << QStringList { "id" } << "t12";
    }

    void graphvizPortNamesTheFirstColumnRow()
    {
        QFETCH(uint, oid);
        QFETCH(QStringList, columns);
        QFETCH(QString, port);
        QCOMPARE(erd::graphvizPort(shopDiagram(), oid, columns), port);
    }

    void graphvizReadsOurText_data()
    {
        QTest::addColumn<Diagram>("diagram");
        // The expected strings are already escaped for XML, and dot writes a hyphen as &#45;.
        QTest::addColumn<QStringList>("shownTexts"); // as the SVG writes them
        QTest::newRow("one schema") << shopDiagram() << QStringList { "public.orders", "+ 3 columns" };
        QTest::newRow("tricky names in three schemas")
            << trickyDiagram() << QStringList { "{braces} &lt;angle&gt; &amp; amp",
                                                "back\\slash per%cent",
                                                "say &quot;hi&quot;",
                                                "&quot;MyType&quot;",
                                                "%%{init}%% &#45;&gt; x; }",
                                                "we &quot;quote&quot;",
                                                QStringLiteral("bell\uFFFD") };
        // Cluster labels are plain strings in which dot resolves entities and backslash sequences.
        // The schema named a&amp;b must show those very characters, so its ampersand appears
        // escaped once more in the SVG. Characters that XML forbids, the bell and U+FFFE, come out
        // as U+FFFD.
        Diagram clusters;
        clusters.tables
            = { table(1, "a&amp;b", "t"), table(2, QStringLiteral("bell\a\uFFFE"), "t"), table(3, "strict\\E", "t") };
        QTest::newRow("schema names dot would change")
            << clusters << QStringList { "a&amp;amp;b", QStringLiteral("bell\uFFFD\uFFFD"), "strict\\E" };
        QTest::newRow("empty") << Diagram() << QStringList();
    }

    void graphvizReadsOurText()
    {
        QFETCH(Diagram, diagram);
        QFETCH(QStringList, shownTexts);
        VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("dot")).isEmpty(), "Graphviz dot");
        const Run run = runDot({ QStringLiteral("-Tsvg") }, erd::toGraphviz(diagram).toUtf8());
        // dot may print warnings and still exit with 0, so its error output has to be empty as
        // well. Checked first, it also shows the message when dot fails.
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QCOMPARE(run.exitCode, 0);
        QXmlStreamReader xml(run.out);
        // atEnd also turns true at the first error, so the loop ends on broken XML and the check
        // below reports it.
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        const QString svg = QString::fromUtf8(run.out);
        // The angle brackets around the text require it to fill an element, so a name that was cut
        // or extended is not accepted.
        for (const QString &text : shownTexts)
            QVERIFY2(svg.contains(QLatin1Char('>') + text + QLatin1Char('<')), qPrintable(text));
        // Every table a node, every relation with both tables an edge.
        QCOMPARE(svg.count(QStringLiteral("class=\"node\"")), qsizetype(diagram.tables.size()));
        // Each relation adds 1 if both its tables exist, otherwise 0. trickyDiagram has five
        // relations, one of them to table 99, which leaves four edges.
        qsizetype edges = 0;
        for (const Diagram::Relation &r : diagram.relations)
            edges += diagram.findTable(r.fromOid) && diagram.findTable(r.toOid);
        QCOMPARE(svg.count(QStringLiteral("class=\"edge\"")), edges);
    }

    void mermaidTextFollowsTheGrammar_data()
    {
        QTest::addColumn<Diagram>("diagram");
        QTest::newRow("one schema") << shopDiagram();
        QTest::newRow("tricky names") << trickyDiagram();
        QTest::newRow("empty") << Diagram();
    }

    void mermaidTextFollowsTheGrammar()
    {
        QFETCH(Diagram, diagram);
        const QString text = erd::toMermaid(diagram);
        const QString error = mermaidGrammarError(text);
        // The whole text is printed with the error, since the message itself quotes just one line.
        QVERIFY2(error.isEmpty(), qPrintable(error + QStringLiteral("\n") + text));
    }

    // The grammar check above turns down what Mermaid turns down.
    void grammarCheckRefusesBrokenLines_data()
    {
        // Each row is correct except in one place. The test asks only whether there is an error,
        // not which, so a second mistake in a row would hide a check that no longer works.
        QTest::addColumn<QString>("text");
        QTest::newRow("percent in an alias") << "erDiagram\n    a[\"50%\"] {\n    }\n";
        QTest::newRow("backslash in an alias") << "erDiagram\n    a[\"a\\b\"] {\n    }\n";
        QTest::newRow("quote in a label") << "erDiagram\n    a[\"a\"] {\n    }\n    a ||--o{ a : \"x\"y\"\n";
        QTest::newRow("key marker as name") << "erDiagram\n    a[\"a\"] {\n        integer pk PK\n    }\n";
        // "timestamp" is read as the type and "with" as the name. The rest, "time zone", is
        // neither a key marker nor a quoted comment.
        QTest::newRow("blank in a type") << "erDiagram\n    a[\"a\"] {\n        timestamp with time zone\n    }\n";
        QTest::newRow("identifier with a dot") << "erDiagram\n    a.b[\"a\"] {\n    }\n";
        QTest::newRow("unknown cardinality") << "erDiagram\n    a[\"a\"] {\n    }\n    a ||--o} a : \"x\"\n";
        QTest::newRow("undeclared entity") << "erDiagram\n    a[\"a\"] {\n    }\n    a ||--o{ b : \"x\"\n";
    }

    void grammarCheckRefusesBrokenLines()
    {
        QFETCH(QString, text);
        QVERIFY(!mermaidGrammarError(text).isEmpty());
    }

    void mermaidTrickyDiagram()
    {
        const QString text = erd::toMermaid(trickyDiagram());
        // Index 0 is the header, so the first table starts at 1 and its five columns follow at 2
        // to 6.
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(
            lines[1],
            QStringLiteral("    we__quote___braces___angle____amp[\"we #quot;quote#quot;.{braces} <angle> & amp\"] {"));
        // When type or name had to be changed, the original spelling of both follows as a quoted
        // comment. Here "pk" alone was altered, yet the comment gives name and type.
        QCOMPARE(lines[2], QStringLiteral("        integer _pk PK, FK \"pk integer\""));
        QCOMPARE(lines[3], QStringLiteral("        character_varying(20) a_b PK \"a,b character varying(20)\""));
        QCOMPARE(lines[4], QStringLiteral("        timestamp_with_time_zone _1st FK \"1st timestamp with time zone\""));
        QCOMPARE(lines[5], QStringLiteral("        _MyType_ say__hi_ FK \"say #quot;hi#quot; #quot;MyType#quot;\""));
        QCOMPARE(lines[6], QStringLiteral("        integer[] _FK FK \"FK integer[]\""));
        // The dot between schema and table and the blank that is the table's name each become an
        // underscore, hence two at the end of the identifier.
        QVERIFY(text.contains(QStringLiteral(
            "    other_schema__[\"other#10;schema. \"] {\n        integer bell_ PK \"bell#7; integer\"\n    }\n")));
        QVERIFY(text.contains(
            QStringLiteral("    _9lives____init_______x___[\"9lives.#37;#37;{init}#37;#37; -> x; }\"] {")));
        QVERIFY(text.contains(
            QStringLiteral("    we__quote___braces___angle____amp ||--o{ we__quote___braces___angle____amp : "
                           "\"self <loop> & {x}\"\n")));
        // The relation is optional, so the referenced side on the left has |o instead of ||.
        QVERIFY(text.contains(
            QStringLiteral(" |o--o{ we__quote___braces___angle____amp : \"back#92;ref #quot;q#quot; #37;1\"\n")));
        QVERIFY(!text.contains(QStringLiteral("missing table")));
    }

    void mermaidIdentifiersStayApart()
    {
        Diagram d;
        // All three names reduce to public_a_b, as the dot and the hyphen both turn into
        // underscores. The first table keeps the word, and later ones get their oid appended, as
        // in public_a_b_8.
        d.tables = { table(7, "public", "a_b"), table(8, "public_a", "b"), table(9, "public", "a-b") };
        d.relations = { relation("r", 8, 7, {}, {}, true) };
        const QString text = erd::toMermaid(d);
        QVERIFY(text.contains(QStringLiteral("    public_a_b[\"public.a_b\"] {")));
        QVERIFY(text.contains(QStringLiteral("    public_a_b_8[\"public_a.b\"] {")));
        QVERIFY(text.contains(QStringLiteral("    public_a_b_9[\"public.a-b\"] {")));
        // Relations have to use the extended identifier as well, or this one would join table 7 to
        // itself.
        QVERIFY(text.contains(QStringLiteral("    public_a_b ||--o{ public_a_b_8 : \"r\"")));
    }
};

// Text alone needs no GUI application object. The moc output is included below because the class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_DiagramText)
#include "tst_diagramtext.moc"
