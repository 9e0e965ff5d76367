#pragma once

#include "language/parsetree.h"
#include "language/scopeentry.h"
#include "language/scriptsplitter.h"
#include "language/semanticanalysis.h"
#include "language/snapshot.h"
#include "language/tokenlist.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace varnhold::catalog {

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
    std::vector<sql::Token> allTokens; // of the same scan, whitespace and comments included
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

} // namespace varnhold::catalog
