#include "objects/diagramtext.h"
#include "objects/svgpaintdevice.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace varnhold::erd {

using catalog::Diagram;

namespace {

const QRegularExpression &notIdentifierCharacter()
{
    static const QRegularExpression re(QStringLiteral("[^A-Za-z0-9_]"));
    return re;
}

const QRegularExpression &notWordCharacter()
{
    static const QRegularExpression re(QStringLiteral("[^A-Za-z0-9_\\-\\[\\]\\(\\)]"));
    return re;
}

// Mermaid reads these three words inside an entity as key markers wherever
// they stand alone, so a column or type spelled so would end the attribute.
const QRegularExpression &keyMarker()
{
    static const QRegularExpression re(QStringLiteral("^(?:PK|FK|UK)(?![A-Za-z0-9_])"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString qualified(const Diagram::Table &table)
{
    return catalog::qualifiedName(table);
}

// Graphviz reads HTML-like labels as XML, which cannot carry some characters
// at all (those become U+FFFD), and drops the tabs and line breaks of their
// text, refusing a text left empty; those three are shown by their control
// pictures. A text of "]" alone is refused as well, and a backslash would
// start one of dot's substitutions (\N, \G, \E, ...), so both are escaped.
QString htmlText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QChar(0x2400 + c.unicode());
    }
    QString escaped;
    for (const QChar c : xmlCharacters(shown).toHtmlEscaped()) {
        if (c == QLatin1Char(']'))
            escaped += QLatin1String("&#93;");
        else if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else
            escaped += c;
    }
    return escaped;
}

// A name for a DOT string that dot shows as text: dot decodes entities in it,
// so an ampersand is written as one, and what XML cannot carry becomes
// U+FFFD, as dot copies the text into XML. A tooltip goes through dot's
// backslash substitutions twice, so its backslashes are doubled once more
// than graphvizQuote does, and one of a bare line feed would be lost unless
// the line feed is an entity.
QString dotText(const QString &text, bool tooltip)
{
    QString shown = xmlCharacters(text);
    shown.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    if (tooltip) {
        shown.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        shown.replace(QLatin1Char('\n'), QLatin1String("&#10;"));
    }
    return graphvizQuote(shown);
}

} // namespace

QStringList diagramSchemas(const Diagram &diagram)
{
    QStringList schemas;
    for (const Diagram::Table &table : diagram.tables) {
        if (!schemas.contains(table.schema))
            schemas << table.schema;
    }
    return schemas;
}

QString graphvizNodeId(uint oid)
{
    return QStringLiteral("t%1").arg(oid);
}

QString graphvizQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString graphvizPort(const Diagram &diagram, uint oid, const QStringList &columns)
{
    const QString node = graphvizNodeId(oid);
    const Diagram::Table *table = diagram.findTable(oid);
    if (!table || columns.isEmpty())
        return node;
    for (std::size_t k = 0; k < table->columns.size(); ++k) {
        if (table->columns[k].name == columns.first())
            return node + QStringLiteral(":c%1").arg(k);
    }
    return node;
}

QString graphvizTableLabel(const Diagram::Table &table, bool focus, bool severalSchemas)
{
    const QString heading = htmlText(severalSchemas ? table.name : qualified(table));
    QString label = QStringLiteral("<<TABLE BORDER=\"%1\" CELLBORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"4\">\n")
                        .arg(focus ? 2 : 1);
    label += QStringLiteral("    <TR><TD COLSPAN=\"2\" BGCOLOR=\"%1\"><B>%2</B></TD></TR>\n")
                 .arg(focus ? QStringLiteral("#c6dbef") : QStringLiteral("#ececec"), heading);
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
        const Diagram::Column &column = table.columns[k];
        QString name = htmlText(column.name);
        if (column.foreignKey)
            name = QStringLiteral("<I>%1</I>").arg(name);
        if (column.primaryKey)
            name = QStringLiteral("<B>%1</B>").arg(name);
        label += QStringLiteral("    <TR><TD ALIGN=\"LEFT\" PORT=\"c%1\">%2</TD><TD ALIGN=\"RIGHT\"><FONT "
                                "COLOR=\"#666666\">%3</FONT></TD></TR>\n")
                     .arg(QString::number(k), name, htmlText(column.type));
    }
    if (table.otherColumns > 0) {
        label += QStringLiteral("    <TR><TD COLSPAN=\"2\" ALIGN=\"LEFT\"><FONT COLOR=\"#666666\"><I>+ %1 "
                                "%2</I></FONT></TD></TR>\n")
                     .arg(QString::number(table.otherColumns),
                          table.otherColumns == 1 ? QStringLiteral("column") : QStringLiteral("columns"));
    }
    return label + QStringLiteral("</TABLE>>");
}

void graphvizNode(QString *dot, const Diagram &diagram, const Diagram::Table &table, const QString &indent,
                  bool severalSchemas)
{
    *dot += indent + graphvizNodeId(table.oid) + QStringLiteral(" [tooltip=") + dotText(qualified(table), true)
        + QStringLiteral(", label=") + graphvizTableLabel(table, table.oid == diagram.focusOid, severalSchemas)
        + QStringLiteral("];\n");
}

QString toGraphviz(const Diagram &diagram)
{
    const QStringList schemas = diagramSchemas(diagram);
    const bool several = schemas.size() > 1;
    QString dot = QStringLiteral("digraph erd {\n"
                                 "    graph [rankdir=BT, nodesep=0.5, ranksep=0.8, fontname=\"Helvetica\", "
                                 "fontsize=11];\n"
                                 "    node [shape=plaintext, fontname=\"Helvetica\", fontsize=10];\n"
                                 "    edge [dir=both, color=\"#666666\", arrowsize=0.9];\n");
    if (several) {
        for (qsizetype k = 0; k < schemas.size(); ++k) {
            dot += QStringLiteral("\n    subgraph cluster_%1 {\n").arg(k);
            dot += QStringLiteral("        label=%1; style=dashed; color=\"#999999\";\n")
                       .arg(dotText(schemas[k], false));
            for (const Diagram::Table &table : diagram.tables) {
                if (table.schema == schemas[k])
                    graphvizNode(&dot, diagram, table, QStringLiteral("        "), true);
            }
            dot += QStringLiteral("    }\n");
        }
    } else {
        dot += QLatin1Char('\n');
        for (const Diagram::Table &table : diagram.tables)
            graphvizNode(&dot, diagram, table, QStringLiteral("    "), false);
    }
    dot += QLatin1Char('\n');
    for (const Diagram::Relation &relation : diagram.relations) {
        if (!diagram.findTable(relation.fromOid) || !diagram.findTable(relation.toOid))
            continue;
        dot += QStringLiteral("    %1 -> %2 [arrowtail=crowodot, arrowhead=%3, tooltip=%4];\n")
                   .arg(graphvizPort(diagram, relation.fromOid, relation.fromColumns),
                        graphvizPort(diagram, relation.toOid, relation.toColumns),
                        relation.mandatory ? QStringLiteral("teetee") : QStringLiteral("teeodot"),
                        dotText(relation.name, true));
    }
    return dot + QStringLiteral("}\n");
}

QString mermaidQuote(const QString &text)
{
    // Mermaid ends a quoted text at a quotation mark and refuses a quoted
    // entity name holding a percent sign, a backslash or a control character;
    // its entity codes carry all of them.
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted += QLatin1String("#quot;");
        else if (c == QLatin1Char('%') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            quoted += QStringLiteral("#%1;").arg(c.unicode());
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString mermaidType(const QString &text)
{
    QString word = text;
    word.replace(notWordCharacter(), QStringLiteral("_"));
    const bool startsWell = !word.isEmpty() && (word[0].isLetter() || word[0] == QLatin1Char('_'));
    if (!startsWell || keyMarker().match(word).hasMatch())
        word.prepend(QLatin1Char('_'));
    return word;
}

QString toMermaid(const Diagram &diagram)
{
    QHash<uint, QString> ids;
    QSet<QString> taken;
    for (const Diagram::Table &table : diagram.tables) {
        QString id = qualified(table);
        id.replace(notIdentifierCharacter(), QStringLiteral("_"));
        if (id.isEmpty() || id[0].isDigit())
            id.prepend(QLatin1Char('_'));
        if (taken.contains(id))
            id += QStringLiteral("_%1").arg(table.oid);
        taken.insert(id);
        ids.insert(table.oid, id);
    }

    QString text = QStringLiteral("erDiagram\n");
    for (const Diagram::Table &table : diagram.tables) {
        text += QStringLiteral("    %1[%2] {\n").arg(ids.value(table.oid), mermaidQuote(qualified(table)));
        for (const Diagram::Column &column : table.columns) {
            const QString type = mermaidType(column.type);
            const QString name = mermaidType(column.name);
            QString line = QStringLiteral("        %1 %2").arg(type, name);
            QStringList keys;
            if (column.primaryKey)
                keys << QStringLiteral("PK");
            if (column.foreignKey)
                keys << QStringLiteral("FK");
            if (!keys.isEmpty())
                line += QLatin1Char(' ') + keys.join(QStringLiteral(", "));
            if (type != column.type || name != column.name)
                line += QLatin1Char(' ') + mermaidQuote(column.name + QLatin1Char(' ') + column.type);
            text += line + QLatin1Char('\n');
        }
        text += QStringLiteral("    }\n");
    }
    for (const Diagram::Relation &relation : diagram.relations) {
        if (!ids.contains(relation.fromOid) || !ids.contains(relation.toOid))
            continue;
        text += QStringLiteral("    %1 %2--o{ %3 : %4\n")
                    .arg(ids.value(relation.toOid), relation.mandatory ? QStringLiteral("||") : QStringLiteral("|o"),
                         ids.value(relation.fromOid), mermaidQuote(relation.name));
    }
    return text;
}

} // namespace varnhold::erd
