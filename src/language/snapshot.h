#pragma once

#include "pg/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace varnhold::catalog {

// The frozen picture of one database's catalog that completion and analysis
// read from pool threads while the user types. Built once, never changed; a
// default-constructed one stands for a catalog that is not loaded.
struct Snapshot
{
    struct Column
    {
        QString name;
        QString type; // as format_type writes it, with its modifier
    };

    struct Relation
    {
        uint oid = 0;
        QString schema;
        QString name;
        char relkind = 'r'; // r, p, v, m or f
        std::vector<Column> columns;

        // The first column with exactly this name, or null.
        const Column *findColumn(const QString &name) const;
    };

    struct Function
    {
        QString schema;
        QString name;
        QString arguments;
        QString result;
        char prokind = 'f'; // f, p, a or w
    };

    struct Type
    {
        QString schema;
        QString name;
    };

    // What completion reads of a relation's or function's name, made once:
    // the name in lower case when it is all ASCII (other names go the long
    // way), its schema as a number, and whether no other entry of its list
    // has the same name.
    struct NameKey
    {
        qsizetype foldedAt = 0; // into Indexes::foldedNames, when ascii
        int size = 0;
        int schema = 0; // into Indexes::schemaNames
        bool ascii = false;
        bool unique = false;
    };

    // Relations and functions by name, each list in catalog order, and their
    // name keys in list order. Built by buildIndexes() for the lists as they
    // are then; a look-up finds the lists changed since (or the index missing,
    // or copied with the lists) and searches them in full instead, with the
    // same answer.
    struct Indexes
    {
        QHash<QString, std::vector<int>> relationsByName;
        QHash<QString, std::vector<int>> functionsByName;
        std::vector<NameKey> relationKeys;
        std::vector<NameKey> functionKeys;
        // The folded names end to end: scanning them all stays in the cache.
        QByteArray foldedNames;
        QStringList schemaNames; // each schema of either list once
        const Relation *relationData = nullptr;
        size_t relationCount = 0;
        const Function *functionData = nullptr;
        size_t functionCount = 0;
    };

    int serverVersion = 0;
    QStringList searchPath;
    QStringList schemas;
    std::vector<Relation> relations;
    std::vector<Function> functions;
    std::vector<Type> types;
    // Shared by copies; never changed once built, so every thread may read it.
    std::shared_ptr<const Indexes> indexes;

    // Null unless the results are the six successful answers of catalogQuery().
    static std::shared_ptr<Snapshot> fromResults(const std::vector<pg::Result> &results, int serverVersion);

    // Builds the look-up indexes; fromResults() does. Call it again after
    // changing the relation or function lists.
    void buildIndexes();

    // The index when it was built for the lists as they are now, else null.
    const Indexes *currentIndexes() const;

    // With an empty schema, along the search path. Names compare as stored.
    const Relation *findRelation(const QString &schema, const QString &name) const;
    // With an empty schema, the first in catalog order whose schema is on the
    // search path; overloads are not told apart.
    const Function *findFunction(const QString &schema, const QString &name) const;
};

// The relation kind in words: "table", "view", "materialized view",
// "foreign table" or "partitioned table".
QString relationKindWord(char relkind);

QByteArray catalogQuery();

// The elements of a PostgreSQL array's text form, such as "{a,\"b c\"}".
QStringList parseTextArray(const QString &text);

} // namespace varnhold::catalog
