#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace varnhold::catalog {

// One relation-like name a statement makes visible: a table or view, a
// subquery, a function in FROM or a WITH query. Made from the parse tree and,
// for statements that do not parse, from their tokens.
struct ScopeEntry
{
    QString name; // the alias, else the relation name, else the WITH query's name
    QString schema; // written before the relation name; empty when none
    QString relation; // normalized; empty for subqueries, functions and WITH queries
    QStringList columns; // the columns known without the catalog
    bool derived = false; // never looked up in the catalog
    qint64 location = -1; // byte offset of the relation name in the statement
    qint64 length = 0; // byte length of the relation name; 0 from the parse tree

    friend bool operator==(const ScopeEntry &, const ScopeEntry &) = default;
};

} // namespace varnhold::catalog
