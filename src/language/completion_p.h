#pragma once

#include "language/completion.h"
#include "language/snapshot.h"

#include <QSet>
#include <QString>

#include <array>
#include <vector>

namespace varnhold::catalog {

struct MatchResult
{
    int score = 0; // 0: no match
    std::vector<qint64> positions; // matched indexes in the candidate, ascending
};

// The candidates of one request: scored against the typed word, first one of
// a kind and label wins. A catalog object's insert text and detail are made
// only for the items that are kept after ranking.
struct CandidateSet
{
    struct Candidate
    {
        CompletionItem item;
        const Snapshot::Relation *relation = nullptr; // its insert text and detail still to make
        const Snapshot::Function *function = nullptr; // likewise
    };

    QString word;
    QString lowerWord; // word.toLower(), made once
    std::array<QSet<QString>, 12> seen; // labels taken, by CompletionKind
    std::vector<Candidate> items;

    void setWord(const QString &typed);
    bool wasSeen(CompletionKind kind, const QString &text) const;
    void add(CompletionKind kind, const QString &text, const QString &insertText, const QString &detail, int bonus,
             int cursorOffset);
    void addRelation(CompletionKind kind, const Snapshot::Relation &relation, int bonus);
    void addFunction(const Snapshot::Function &function, int bonus);
    // matchScore(word, text).score, without building what it does not need
    // for the many candidates that cannot match.
    int scoreOf(const QString &text) const;
    // The final order, cut to 200 items after sorting.
    std::vector<CompletionItem> ranked() const;

private:
    Candidate *take(CompletionKind kind, const QString &text, int bonus, int cursorOffset);
};

MatchResult matchScore(const QString &word, const QString &candidate);
// A subsequence match scored 1 .. 100, or 0.
MatchResult fuzzyMatch(const QString &word, const QString &candidate);
bool isWordBoundary(const QString &text, qint64 index);
bool isSystemSchema(const QString &schema);
int keywordWeight(const QString &keyword);

} // namespace varnhold::catalog
