#pragma once

#include "language/completion.h"

#include <QSet>
#include <QString>

#include <vector>

namespace varnhold::catalog {

struct MatchResult
{
    int score = 0; // 0: no match
    std::vector<qint64> positions; // matched indexes in the candidate, ascending
};

// The candidates of one request: scored against the typed word, first one of
// a kind and label wins.
struct CandidateSet
{
    QString word;
    QSet<QString> seen;
    std::vector<CompletionItem> items;

    void add(CompletionKind kind, const QString &text, const QString &insertText, const QString &detail, int bonus,
             int cursorOffset);
    // The final order, cut to 200 items after sorting.
    std::vector<CompletionItem> ranked() const;
};

MatchResult matchScore(const QString &word, const QString &candidate);
// A subsequence match scored 1 .. 100, or 0.
MatchResult fuzzyMatch(const QString &word, const QString &candidate);
bool isWordBoundary(const QString &text, qint64 index);
bool isSystemSchema(const QString &schema);
int keywordWeight(const QString &keyword);

} // namespace varnhold::catalog
