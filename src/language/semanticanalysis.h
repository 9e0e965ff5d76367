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

// The state of one statement's analysis. Every offset inside is relative to
// the statement; addSpan() moves it into the whole text.
struct Analyzer
{
    QByteArrayView text;
    qint64 base = 0;
    const Snapshot *snapshot = nullptr;
    const QSet<QString> *createdNames = nullptr;
    std::vector<SemanticSpan> *spans = nullptr;
    TokenList tokens;
    std::vector<ScopeEntry> scope;
    std::vector<ScopeEntry> ctes;

    void run();
    void addSpan(SemanticSpan::Kind kind, qint64 offset, qint64 length, const QString &text,
                 const Snapshot::Relation *relation = nullptr);
    void analyzeFunctionBody(const QString &language);
    void analyzeStatement(const TreeFacts &facts);
    void analyzeTokens();
    void resolveColumn(const QStringList &parts, const std::vector<int> &positions);
    std::vector<int> dottedNameAt(int position) const;
    std::vector<const ScopeEntry *> scopeEntriesNamed(const QString &name) const;
    const Snapshot::Relation *catalogRelation(const ScopeEntry &entry) const;
    const ScopeEntry *findCte(const QString &name) const;
    bool isCteName(const QString &name) const;
    int tokenIndexAt(qint64 offset) const;

private:
    void addColumnSpan(int position, const Snapshot::Relation &relation, const QString &column);
};

// Names (without schema) of the tables, views and sequences the script
// itself creates, wherever in the script.
QSet<QString> collectScriptObjects(const QByteArray &text, const std::vector<script::Segment> &segments);

// The spans of every statement of `text` that overlaps the byte range
// [from, to] (a negative `to` is the end), sorted by start. Reads only its
// arguments; the snapshot may be null. Safe on any thread.
std::vector<SemanticSpan> analyze(const QByteArray &text, const Snapshot *snapshot, qint64 from, qint64 to);

} // namespace varnhold::catalog
