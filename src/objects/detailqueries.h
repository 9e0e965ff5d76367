#pragma once

#include "connections/objectkind.h"
#include "pg/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The catalog side of the object page: the statements that describe one
// object of a kind, and the reading of their answers into named sections.
// Only object identifiers, as decimal numbers, are spliced into the SQL.
namespace varnhold::catalog {

// One statement of an object's description.
struct DetailQuery
{
    // Untranslated section title; null for the overview and a definition.
    const char *title = nullptr;
    QByteArray sql;
    // The answer's first cell is the object's definition, not a section.
    bool isDefinition = false;
    bool hideWhenEmpty = false;
};

// One table of the object page.
struct DetailSection
{
    QString title;
    QStringList headers;
    // A row may be shorter than the headers.
    std::vector<QStringList> rows;
};

// What the page shows of one object; an empty title means it is gone.
struct ObjectDetails
{
    QString title;
    QString kindName;
    DetailSection overview;
    std::vector<DetailSection> sections;
    QString definition;
};

// The overview statement first, then sections or a definition in page order;
// empty for a kind without a page of its own.
std::vector<DetailQuery> detailQueries(ObjectKind kind, uint oid);
std::vector<DetailQuery> relationDetailQueries(ObjectKind kind, uint oid);
std::vector<QByteArray> detailQueryTexts(ObjectKind kind, uint oid);
// Whether an object page has something to show for this kind of object.
bool hasDetails(ObjectKind kind);

// The answers, one per statement of detailQueries and in its order.
ObjectDetails objectDetails(ObjectKind kind, const std::vector<pg::Result> &answers);
DetailSection overviewSection(const pg::Result &result, QString *name, QString *schema);
DetailSection sectionFromResult(const QString &title, const pg::Result &result);
// The cell as UTF-8 text; empty for NULL.
QString cellText(const pg::Result &result, int row, int column);

} // namespace varnhold::catalog
