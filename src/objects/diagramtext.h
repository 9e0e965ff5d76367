#pragma once

#include "objects/diagram.h"

#include <QString>
#include <QStringList>

// A diagram as text for other diagram programs: Graphviz DOT and Mermaid.
// Nothing is laid out here; the reading program places the tables.
namespace varnhold::erd {

QString toGraphviz(const catalog::Diagram &diagram);
QString toMermaid(const catalog::Diagram &diagram);

// The schemas of the tables in order of first appearance.
QStringList diagramSchemas(const catalog::Diagram &diagram);

QString graphvizNodeId(uint oid);
QString graphvizQuote(const QString &text);
// The node, or the label row of the first listed column when the table shows it.
QString graphvizPort(const catalog::Diagram &diagram, uint oid, const QStringList &columns);
QString graphvizTableLabel(const catalog::Diagram::Table &table, bool focus, bool severalSchemas);
void graphvizNode(QString *dot, const catalog::Diagram &diagram, const catalog::Diagram::Table &table,
                  const QString &indent, bool severalSchemas);

QString mermaidQuote(const QString &text);
// A column type or name as one Mermaid attribute word.
QString mermaidType(const QString &text);

} // namespace varnhold::erd
