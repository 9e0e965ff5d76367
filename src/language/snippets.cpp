/*
 * Holds the fixed SQL snippets as Latin-1 literals and turns them into QString records, passing
 * the descriptions through Qt's translation on the way. makeSnippets() builds a fresh table on
 * each call, while snippets() keeps its first one for the life of the process, so those
 * descriptions stay in the language installed at that first call.
 */
#include "language/snippets.h"

#include <QCoreApplication>

namespace varnhold::catalog {

std::vector<Snippet> makeSnippets()
{
    struct Entry
    {
        const char *trigger;
        const char *body;
        const char *description;
    };
    // QT_TRANSLATE_NOOP only marks a literal for extraction and leaves it as it is. Its context
    // must match the one given to translate() below, or the lookup falls back to the English text.
    static const Entry table[] = {
        { "sf", "SELECT * FROM $|", QT_TRANSLATE_NOOP("varnhold::catalog", "Select everything") },
        { "scf", "SELECT count(1) FROM $|", QT_TRANSLATE_NOOP("varnhold::catalog", "Count the rows") },
        { "sfw", "SELECT * FROM $| WHERE ", QT_TRANSLATE_NOOP("varnhold::catalog", "Select with a condition") },
        { "sfl", "SELECT * FROM $| LIMIT 100", QT_TRANSLATE_NOOP("varnhold::catalog", "Select the first rows") },
        { "ins", "INSERT INTO $| () VALUES ()", QT_TRANSLATE_NOOP("varnhold::catalog", "Insert a row") },
        { "upd", "UPDATE $| SET  WHERE ", QT_TRANSLATE_NOOP("varnhold::catalog", "Update rows") },
        { "del", "DELETE FROM $| WHERE ", QT_TRANSLATE_NOOP("varnhold::catalog", "Delete rows") },
        { "ct", "CREATE TABLE $| (\n)", QT_TRANSLATE_NOOP("varnhold::catalog", "Create a table") },
        { "ctas", "CREATE TABLE $| AS\nSELECT ",
          QT_TRANSLATE_NOOP("varnhold::catalog", "Create a table from a query") },
        { "cte", "WITH q AS (\n    $|\n)\nSELECT * FROM q",
          QT_TRANSLATE_NOOP("varnhold::catalog", "Query with a WITH clause") },
        { "ea", "EXPLAIN (ANALYZE, BUFFERS) $|", QT_TRANSLATE_NOOP("varnhold::catalog", "Explain and run") },
        { "tx", "BEGIN;\n$|\nCOMMIT;", QT_TRANSLATE_NOOP("varnhold::catalog", "Transaction") },
    };
    std::vector<Snippet> out;
    out.reserve(std::size(table));
    for (const Entry &e : table)
        out.push_back({ QString::fromLatin1(e.trigger), QString::fromLatin1(e.body),
                        QCoreApplication::translate("varnhold::catalog", e.description) });
    return out;
}

const std::vector<Snippet> &snippets()
{
    // C++ runs this initializer once even when several threads arrive together, so readers need no
    // lock.
    static const std::vector<Snippet> table = makeSnippets();
    return table;
}

} // namespace varnhold::catalog
