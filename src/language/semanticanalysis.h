#pragma once

#include "language/parsetree.h"
#include "language/scopeentry.h"
#include "language/scriptsplitter.h"
#include "language/snapshot.h"
#include "language/tokenlist.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace varnhold::catalog {

// One marked byte range of an editor's text: what it names in the catalog and
// the plain text shown when the mouse rests on it. Never rich text: names come
// from the server and are passed through unchanged, so a widget that shows
// them must do so as plain text.
struct SemanticSpan
{
    // The editor draws kind k with its indicator 10 + k, so the values are fixed.
    enum Kind : quint8 {
        Relation = 0,
        Cte = 1,
        Column = 2,
        Function = 3,
        UnknownObject = 4,
        MissingColumn = 5,
        ForeignBody = 6,
        BodyKeyword = 7,
        BodyString = 8,
        BodyComment = 9,
        BodyNumber = 10,
    };

    quint8 kind = Relation;
    qint64 start = 0; // in the whole text given to analyze()
    qint64 length = 0; // always > 0
    QString text;
    uint oid = 0; // Relation spans only
    char relkind = 0; // Relation spans only
};

// "table public.orders, 2 columns" and the like.
QString relationHoverText(const Snapshot::Relation &relation);

// The spans of every statement of `text` that overlaps the byte range
// [from, to] (a negative `to` is the end), sorted by start. Reads only its
// arguments; the snapshot may be null. Safe on any thread.
std::vector<SemanticSpan> analyze(const QByteArray &text, const Snapshot *snapshot, qint64 from, qint64 to);

} // namespace varnhold::catalog
