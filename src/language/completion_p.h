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

// What the snapshot's index knows of a catalog name; empty without an index.
struct IndexedName
{
    const char *folded = nullptr; // the name in lower case when it is all ASCII
    int size = 0;
    bool unique = false; // no other entry of its list has this name
};

// The candidates of one request: scored against the typed word, first one of
// a kind and label wins, and only the best 200 are kept while adding (the
// order: score, then label ignoring case, then the order of adding). A
// catalog object's insert text and detail are made only for the items that
// are kept in the end.
struct CandidateSet
{
    struct Candidate
    {
        CompletionItem item;
        const char *folded = nullptr; // from IndexedName: the quick compare
        int foldedSize = 0;
        size_t order = 0; // the order of adding, the last tie-break
        const Snapshot::Relation *relation = nullptr; // its insert text and detail still to make
        const Snapshot::Function *function = nullptr; // likewise
    };

    QString word;
    QString lowerWord; // word.toLower(), made once
    QByteArray latinWord; // the same in bytes, read when it is ASCII
    std::array<QSet<QString>, 12> seen; // labels taken, by CompletionKind
    std::vector<Candidate> kept; // a heap with the last of the kept on top
    size_t added = 0;

    void setWord(const QString &typed);
    void add(CompletionKind kind, const QString &text, const QString &insertText, const QString &detail, int bonus,
             int cursorOffset);
    // With the name quoted where it needs it as the insert text.
    void addQuoted(CompletionKind kind, const QString &name, const QString &detail, int bonus);
    // A unique name needs no seen-set: relations and functions are each added
    // once per request, so no other candidate of their kinds can share it.
    void addRelation(CompletionKind kind, const Snapshot::Relation &relation, const IndexedName &name, int bonus);
    void addFunction(const Snapshot::Function &function, const IndexedName &name, int bonus);
    // Offers a candidate; fill(candidate) completes it only when it enters the kept.
    template<typename Fill>
    void offer(CompletionKind kind, const QString &text, const IndexedName &name, int bonus, int cursorOffset,
               Fill &&fill);
    // matchScore(word, text).score, without building what it does not need
    // for the many candidates that cannot match; `folded` is the text in
    // lower case when it is known to be all ASCII.
    int scoreOf(const QString &text, const char *folded = nullptr) const;
    // The rest of matchScore(word, text).score for a folded ASCII text that
    // holds the word as a subsequence but does not start with it.
    int foldedScore(const QString &text, const char *folded) const;
    // The kept items, best first.
    std::vector<CompletionItem> ranked() const;
};

MatchResult matchScore(const QString &word, const QString &candidate);
// A subsequence match scored 1 .. 100, or 0.
MatchResult fuzzyMatch(const QString &word, const QString &candidate);
bool isWordBoundary(const QString &text, qint64 index);
bool isSystemSchema(const QString &schema);
int keywordWeight(const QString &keyword);

} // namespace varnhold::catalog
