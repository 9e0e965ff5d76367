/*
 * Builds a catalog snapshot in memory, without a server. Every name, type and kind is computed
 * from loop counters, so the same relation count gives the same snapshot. makeSnapshot fills the
 * relations, functions and types, taking its words from one shared list, and calls buildIndexes
 * last, once those lists are complete.
 */
#pragma once

#include "language/snapshot.h"

#include <QString>

#include <utility>

// The large catalog the completion and typing benchmarks run over.
namespace varnhold::bench {

inline const char *const words[]
    = { "customer", "order", "invoice", "payment", "product",  "stock",    "account", "user",
        "session",  "event", "audit",   "price",   "supplier", "shipment", "region",  "tax" };
inline constexpr int wordCount = int(sizeof(words) / sizeof(words[0]));

// The trailing index keeps names unique once the word pairs repeat: 35 gives words 3 and 2,
// "payment_invoice_35".
inline QString relationName(int i)
{
    return QStringLiteral("%1_%2_%3").arg(words[i % wordCount], words[(i / wordCount) % wordCount]).arg(i);
}

// Relations of 20 columns each in four schemas on the search path, with
// functions and types beside them, as a large production database has.
inline catalog::Snapshot makeSnapshot(int relationCount = 10'000)
{
    using catalog::Snapshot;
    Snapshot snapshot;
    snapshot.serverVersion = 180000;
    snapshot.searchPath = { "pg_catalog", "public", "app" };
    snapshot.schemas = { "app", "archive", "information_schema", "pg_catalog", "public" };
    const QString schemas[] = { "public", "app", "archive", "pg_catalog" };
    for (int i = 0; i < relationCount; ++i) {
        Snapshot::Relation relation;
        relation.oid = uint(100'000 + i);
        relation.schema = schemas[i % 4];
        relation.name = relationName(i);
        // Only relations in "app" (i % 4 == 1) vary in kind, cycling through r, v, m and f; i = 5
        // gives 'v'. The rest are 'r'.
        relation.relkind = "rvmf"[i % 4 == 1 ? (i / 4) % 4 : 0];
        for (int c = 0; c < 20; ++c)
            relation.columns.push_back({ QStringLiteral("%1_%2").arg(words[(i + c) % wordCount]).arg(c),
                                         c % 3 ? QStringLiteral("integer") : QStringLiteral("text") });
        snapshot.relations.push_back(std::move(relation));
    }
    // Three neighbours share a number but take different words, so no two functions have the same
    // name.
    for (int i = 0; i < 3'000; ++i)
        snapshot.functions.push_back({ schemas[i % 4], QStringLiteral("%1_fn%2").arg(words[i % wordCount]).arg(i / 3),
                                       QStringLiteral("a integer, b text"), QStringLiteral("integer"), 'f' });
    for (int i = 0; i < 500; ++i)
        snapshot.types.push_back({ schemas[i % 4], QStringLiteral("%1_type%2").arg(words[i % wordCount]).arg(i) });
    snapshot.buildIndexes();
    return snapshot;
}

} // namespace varnhold::bench
