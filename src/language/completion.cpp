/*
 * Builds the ranked completion list for a cursor position from a catalog snapshot. complete() sets
 * up a Completer, whose run() first lets analyse() answer outright; otherwise it picks the kinds
 * of candidates by context and the add methods offer them to a CandidateSet. The set scores each
 * label against the typed word and keeps the best in a bounded heap; ranked() sorts those and
 * writes out the texts that were put off until then. Kept candidates point into the snapshot and
 * its index, so both must stay alive and unchanged until ranked() returns. Scoring exists twice,
 * in matchScore with positions and in scoreOf without, and the two must agree.
 */
#include "language/completion.h"
#include "language/completion_p.h"
#include "language/completioncontext_p.h"
#include "language/identifiers.h"
#include "language/keywords.h"
#include "language/snippets.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <utility>

namespace varnhold::catalog {

namespace {

// The most candidates a CandidateSet keeps, and so the longest list an answer can have.
constexpr int maxItems = 200;
// Marks a cell without a match. Real scores may drop below zero, so 0 can't serve; this value is
// far below them and still far from the end of int.
constexpr int negative = -1073741824;

// An empty schema stands for an unqualified name, which is looked up along the search path.
bool inSchema(const Snapshot &snapshot, const QString &objectSchema, const QString &schema)
{
    return schema.isEmpty() ? snapshot.searchPath.contains(objectSchema) : objectSchema == schema;
}

// Per schema number of the index: whether its objects are offered.
std::vector<char> wantedSchemas(const Snapshot &snapshot, const Snapshot::Indexes *indexes, const QString &schema)
{
    // The schema test is made once per schema here, and each object then needs only a look-up by
    // number. Without an index the result is empty and must not be indexed; callers test their key
    // first.
    std::vector<char> wanted;
    if (indexes) {
        wanted.reserve(size_t(indexes->schemaNames.size()));
        for (const QString &name : indexes->schemaNames)
            wanted.push_back(inSchema(snapshot, name, schema) ? 1 : 0);
    }
    return wanted;
}

// The folded bytes are borrowed from the index and set for ASCII names only. A null key, as there
// is without an index, leaves the defaults.
IndexedName indexedName(const Snapshot::Indexes *indexes, const Snapshot::NameKey *key)
{
    IndexedName name;
    if (!key)
        return name;
    if (key->ascii) {
        name.folded = indexes->foldedNames.constData() + key->foldedAt;
        name.size = key->size;
    }
    name.unique = key->unique;
    return name;
}

// Both spellings are kept ready, so that a request picks one without converting each keyword
// again.
struct KeywordLabel
{
    QString lower;
    QString upper;
    int weight = 0;
};

// The keywords of the parser in both cases, with their weights, made once per
// process.
const std::vector<KeywordLabel> &keywordList()
{
    static const std::vector<KeywordLabel> words = [] {
        std::vector<KeywordLabel> out;
        for (const QByteArray &word : sql::allKeywords()) {
            const QString lower = QString::fromLatin1(word);
            out.push_back({ lower, lower.toUpper(), keywordWeight(lower) });
        }
        return out;
    }();
    return words;
}

// What one candidate is ranked by, read without copying its strings.
struct Rank
{
    int score = 0;
    const QString *text = nullptr;
    const char *folded = nullptr; // null: compare the text ignoring case the long way
    int foldedSize = 0;
    size_t order = 0;
};

Rank rankOf(const CandidateSet::Candidate &candidate)
{
    return { candidate.item.score, &candidate.item.text, candidate.folded, candidate.foldedSize, candidate.order };
}

int compareBytes(const char *a, int aSize, const char *b, int bSize)
{
    // When the shared part is equal the shorter one comes first: "id" against "idx" gives 2 - 3 =
    // -1.
    const int common = std::memcmp(a, b, size_t(std::min(aSize, bSize)));
    return common != 0 ? common : aSize - bSize;
}

// The final order: higher score, then the label ignoring case, then the
// order of adding. ASCII labels folded once compare as plain code units,
// which is what ignoring case comes to for them.
bool ranksBefore(const Rank &a, const Rank &b)
{
    // The order of adding differs for any two candidates of a set, so no two tie and the result
    // doesn't depend on how the sort treats equals.
    if (a.score != b.score)
        return a.score > b.score;
    const int byText = a.folded && b.folded ? compareBytes(a.folded, a.foldedSize, b.folded, b.foldedSize)
                                            : QString::compare(*a.text, *b.text, Qt::CaseInsensitive);
    return byText != 0 ? byText < 0 : a.order < b.order;
}

// Used as the "less than" of the standard heap functions, it puts the candidate that ranks last at
// the front, which is the one to give up.
bool candidateBefore(const CandidateSet::Candidate &a, const CandidateSet::Candidate &b)
{
    return ranksBefore(rankOf(a), rankOf(b));
}

} // namespace

// True where a part of a name begins: the start, after '_', blank or dot, or at a capital
// following a small letter. Index 6 of "order_id" and index 4 of "userName" are boundaries. Needs
// the text in its original case, as a lowered one has no capitals left.
bool isWordBoundary(const QString &text, qint64 index)
{
    if (index <= 0)
        return index == 0;
    if (index >= text.size())
        return false;
    const QChar before = text.at(index - 1);
    if (before == QLatin1Char('_') || before == QLatin1Char(' ') || before == QLatin1Char('.'))
        return true;
    return text.at(index).isUpper() && before.isLower();
}

bool isSystemSchema(const QString &schema)
{
    return schema == QLatin1String("pg_catalog") || schema == QLatin1String("information_schema");
}

// Expects the keyword in lower case; a word not in the table weighs 0. The weight goes into the
// bonus, so it decides between keywords that match about equally well.
int keywordWeight(const QString &keyword)
{
    static const QHash<QString, int> weights = [] {
        QHash<QString, int> table;
        // The number of words in the rows below. It only saves rehashing, so the rows may grow
        // without it.
        table.reserve(54);
        const struct
        {
            int weight;
            std::initializer_list<const char *> words;
        } rows[] = {
            { 40, { "select", "from", "where" } },
            { 38, { "join", "and" } },
            { 36, { "or", "order", "group", "by" } },
            { 34, { "limit", "on", "as" } },
            { 32, { "left" } },
            { 30,
              { "inner", "having", "insert", "into", "values", "update", "set", "delete", "not", "null", "is", "in" } },
            { 28, { "like", "distinct" } },
            { 26, { "ilike", "union", "offset", "returning", "with", "create" } },
            { 24, { "alter", "drop", "table" } },
            { 22, { "view", "index", "between", "exists", "asc", "desc" } },
            { 20, { "cross", "full", "right", "outer", "using", "true", "false", "case" } },
            { 18, { "when", "then", "else", "end" } },
        };
        for (const auto &row : rows)
            for (const char *word : row.words)
                table.insert(QString::fromLatin1(word), row.weight);
        return table;
    }();
    return weights.value(keyword, 0);
}

// Finds the best way to pick the word's letters, in order, out of the candidate. Cell (a, j) holds
// the best score with letter a placed at j: 34 for a boundary or 16 elsewhere, 12 more if the
// letter before sits right next to it, less 2 for each character skipped. For "oi" in "order_id",
// o gives 34, five skipped characters cost 10 and i adds 34, which makes 58. An empty word, or one
// longer than the candidate, scores 0.
MatchResult fuzzyMatch(const QString &word, const QString &candidate)
{
    MatchResult result;
    const qsizetype n = word.size();
    const qsizetype m = candidate.size();
    if (n == 0 || m < n)
        return result;
    const auto cell = [m](qsizetype a, qsizetype j) {
        return size_t(a * m + j);
    };
    std::vector<int> score(size_t(n * m), negative);
    std::vector<qint64> from(size_t(n * m), -1);
    std::vector<bool> boundary(static_cast<size_t>(m));
    std::vector<QChar> lower(static_cast<size_t>(m));
    for (qsizetype j = 0; j < m; ++j) {
        boundary[size_t(j)] = isWordBoundary(candidate, j);
        // Lowered one character at a time, which keeps the length, so that j remains an index into
        // the candidate itself.
        lower[size_t(j)] = candidate.at(j).toLower();
    }
    const auto gain = [&](qsizetype j) {
        return boundary[size_t(j)] ? 34 : 16;
    };

    const QChar first = word.at(0).toLower();
    for (qsizetype j = 0; j < m; ++j)
        if (lower[size_t(j)] == first)
            score[cell(0, j)] = gain(j);
    for (qsizetype a = 1; a < n; ++a) {
        const QChar c = word.at(a).toLower();
        int run = negative;
        qint64 runFrom = -1;
        for (qsizetype j = 0; j < m; ++j) {
            if (j > 0) {
                // run is the best score of the previous row to the left of j, less the cost of the
                // gap so far; runFrom remembers where that letter was placed.
                if (run != negative)
                    run -= 2;
                if (score[cell(a - 1, j - 1)] > run) {
                    run = score[cell(a - 1, j - 1)];
                    runFrom = j - 1;
                }
            }
            if (run == negative)
                continue;
            if (lower[size_t(j)] == c) {
                score[cell(a, j)] = run + gain(j) + (runFrom == j - 1 ? 12 : 0);
                from[cell(a, j)] = runFrom;
            }
        }
    }
    qsizetype best = -1;
    // On equal scores the leftmost end is kept.
    for (qsizetype j = 0; j < m; ++j)
        if (score[cell(n - 1, j)] != negative && (best < 0 || score[cell(n - 1, j)] > score[cell(n - 1, best)]))
            best = j;
    if (best < 0)
        return result;
    // 46 is 34 + 12, the most a letter can earn, so the score becomes a percentage: 58 * 100 / 92
    // is 63 for "oi" in "order_id". The lower bound of 1 matters because wide gaps can push a real
    // match below zero, and 0 means no match.
    result.score = std::clamp(int(qint64(score[cell(n - 1, best)]) * 100 / (n * 46)), 1, 100);
    result.positions.resize(size_t(n));
    // Follows the stored origins back from the last letter. The first row's origin is -1, which is
    // read only after the last position has been written.
    qint64 j = best;
    for (qsizetype a = n - 1; a >= 0; --a) {
        result.positions[size_t(a)] = j;
        j = from[cell(a, j)];
    }
    return result;
}

// Tries the kinds of match from best to worst. A prefix gives 800 to 1000, letters that all sit on
// boundaries 601 to 700, a substring 500 less its position, and scattered letters 301 to 400. An
// empty word matches anything with 1, and 0 means no match. scoreOf and foldedScore repeat these
// steps, so change all three together.
MatchResult matchScore(const QString &word, const QString &candidate)
{
    MatchResult result;
    if (word.isEmpty()) {
        result.score = 1;
        return result;
    }
    const QString w = word.toLower();
    const QString c = candidate.toLower();
    if (c.startsWith(w)) {
        // Each character beyond the word costs one point: "ord" for "orders" gives 997. The floor
        // keeps very long names above the other kinds of match.
        result.score = std::max<int>(800, 1000 - int(c.size() - w.size()));
        for (qsizetype k = 0; k < w.size(); ++k)
            result.positions.push_back(k);
        return result;
    }
    // Every kind of match below needs the letters in order, so a fuzzy score of 0 settles the
    // matter. It takes the candidate in its own case, because boundaries depend on capitals.
    MatchResult fuzzy = fuzzyMatch(w, candidate);
    if (fuzzy.score == 0)
        return result;

    std::vector<qint64> starts;
    qsizetype from = 0;
    for (const QChar ch : w) {
        // Each letter takes the first boundary after the one before it. "oi" finds 0 and 6 in
        // "order_id" and scores 63 + 600 = 663; a letter without such a place ends the attempt.
        qsizetype found = -1;
        for (qsizetype k = from; k < c.size(); ++k) {
            if (c.at(k) == ch && isWordBoundary(candidate, k)) {
                found = k;
                break;
            }
        }
        if (found < 0)
            break;
        starts.push_back(found);
        from = found + 1;
    }
    if (starts.size() == size_t(w.size())) {
        result.score = fuzzy.score + 600;
        result.positions = std::move(starts);
        return result;
    }
    const qsizetype at = c.indexOf(w);
    if (at >= 0) {
        // "name" in "username" starts at 4 and scores 496.
        result.score = 500 - int(at);
        for (qsizetype k = 0; k < w.size(); ++k)
            result.positions.push_back(at + k);
        return result;
    }
    result.score = fuzzy.score + 300;
    result.positions = std::move(fuzzy.positions);
    return result;
}

// Runs the same steps as the scoring, so the positions belong to the kind of match that won. The
// result is empty for an empty prefix as well as for no match.
std::vector<qint64> matchPositions(const QString &prefix, const QString &text)
{
    return matchScore(prefix, text).positions;
}

// Call it before the first offer: scores are worked out as candidates arrive and kept as they are.
void CandidateSet::setWord(const QString &typed)
{
    word = typed;
    lowerWord = typed.toLower();
    latinWord = lowerWord.toLatin1();
}

// Gives matchScore's number without building positions. Most of the saving comes from the early
// exits: a prefix is scored on the spot, and a label lacking the letters in order is turned down
// after one pass. folded, if not null, must hold one byte for each character of text.
int CandidateSet::scoreOf(const QString &text, const char *folded) const
{
    if (word.isEmpty())
        return 1;
    const qsizetype n = lowerWord.size();
    const qsizetype m = text.size();
    const auto lowered = [&](qsizetype j) {
        // The cast through uchar keeps a byte from being sign-extended where char is signed.
        if (folded)
            return char16_t(uchar(folded[j]));
        const char16_t u = text.at(j).unicode();
        return u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u;
    };
    // Case conversion of other letters can change a text's length: those go
    // the full way.
    for (qsizetype j = 0; j < m && !folded; ++j) {
        if (text.at(j).unicode() >= 0x80)
            return matchScore(word, text).score;
    }
    if (m >= n) {
        qsizetype k = 0;
        while (k < n && lowered(k) == lowerWord.at(k).unicode())
            ++k;
        // The same formula as matchScore's prefix step.
        if (k == n)
            return std::max<int>(800, 1000 - int(m - n));
    }
    // Every other match needs the word as a subsequence of the text.
    qsizetype k = 0;
    // Taking each letter at its first chance is enough to decide whether the word is a
    // subsequence, though not to score it.
    for (qsizetype j = 0; j < m && k < n; ++j) {
        if (lowered(j) == lowerWord.at(k).unicode())
            ++k;
    }
    if (k < n)
        return 0;
    return folded ? foldedScore(text, folded) : matchScore(word, text).score;
}

// Relies on scoreOf's checks: the word isn't empty, isn't a prefix, and its letters occur in
// order, so the text is at least as long as the word.
int CandidateSet::foldedScore(const QString &text, const char *folded) const
{
    // matchScore's later steps in the same order, on the folded bytes: the
    // word is ASCII here too, as every one of its characters matched one.
    const qsizetype n = lowerWord.size();
    const qsizetype m = text.size();
    // The rows below have a fixed size on the stack; a longer name takes the general way instead.
    constexpr qsizetype longest = 128;
    if (m > longest)
        return matchScore(word, text).score;
    const auto letter = [&](qsizetype a) {
        return char(lowerWord.at(a).unicode());
    };
    // fuzzyMatch's score alone, a row at a time.
    const auto fuzzy = [&] {
        // Two rows are enough because no positions are traced back; each row depends only on the
        // one before. The gains and the gap cost are those of fuzzyMatch.
        std::array<int, longest> rows[2];
        int *previous = rows[0].data();
        int *current = rows[1].data();
        std::array<bool, longest> boundary;
        for (qsizetype j = 0; j < m; ++j) {
            boundary[size_t(j)] = isWordBoundary(text, j);
            previous[j] = folded[j] == letter(0) ? (boundary[size_t(j)] ? 34 : 16) : negative;
        }
        for (qsizetype a = 1; a < n; ++a) {
            const char c = letter(a);
            int run = negative;
            qsizetype runFrom = -1;
            for (qsizetype j = 0; j < m; ++j) {
                current[j] = negative;
                if (j > 0) {
                    if (run != negative)
                        run -= 2;
                    if (previous[j - 1] > run) {
                        run = previous[j - 1];
                        runFrom = j - 1;
                    }
                }
                if (run == negative)
                    continue;
                if (folded[j] == c)
                    current[j] = run + (boundary[size_t(j)] ? 34 : 16) + (runFrom == j - 1 ? 12 : 0);
            }
            // After the swap previous is the finished row, and the next pass overwrites the other.
            // For a word of one letter the loop never runs and previous is still the first row, so
            // reading the best from it is right in both cases.
            std::swap(previous, current);
        }
        int best = negative;
        for (qsizetype j = 0; j < m; ++j)
            best = std::max(best, previous[j]);
        return best == negative ? 0 : std::clamp(int(qint64(best) * 100 / (n * 46)), 1, 100);
    };

    qsizetype from = 0;
    qsizetype found = 0;
    // Boundaries are tested on the original text, letters on the folded bytes; both have the same
    // length, so one index serves the two.
    for (; found < n; ++found) {
        qsizetype k = from;
        while (k < m && !(folded[k] == letter(found) && isWordBoundary(text, k)))
            ++k;
        if (k == m)
            break;
        from = k + 1;
    }
    // Letters on boundaries go before the substring test, as in matchScore, where that kind of
    // match wins when both apply.
    if (found == n) {
        const int score = fuzzy();
        return score ? score + 600 : 0;
    }
    // The word as a substring always has a chain of matches: no fuzzy score needed.
    const qsizetype at = QByteArrayView(folded, m).indexOf(QByteArrayView(latinWord));
    if (at >= 0)
        return 500 - int(at);
    const int score = fuzzy();
    return score ? score + 300 : 0;
}

// Decides whether a candidate gets in before paying for its strings: fill runs only for one that
// is kept. bonus is added after the test for a match, so a negative one lowers the rank but
// doesn't drop the candidate.
template<typename Fill>
void CandidateSet::offer(CompletionKind kind, const QString &text, const IndexedName &name, int bonus, int cursorOffset,
                         Fill &&fill)
{
    // Equal labels score alike, so the first of a kind and label decides.
    const bool shared = !name.unique;
    // Labels are remembered per kind, so a table and a column of the same name can both be
    // offered.
    QSet<QString> &labels = seen[size_t(kind)];
    if (shared && labels.contains(text))
        return;
    int score = scoreOf(text, name.folded);
    if (score == 0)
        return;
    // A label written the way the user typed it beats one in another case.
    if (!word.isEmpty() && text.startsWith(word))
        score += 10;
    // Noted only after it has matched, which keeps labels that don't match out of the set.
    if (shared)
        labels.insert(text);
    // The counter moves on even if the candidate is turned down next, so order always reflects the
    // sequence of offers.
    const Rank rank { score + bonus, &text, name.folded, name.size, added++ };
    if (kept.size() >= size_t(maxItems)) {
        // The heap's top is the last of the kept: beat it or stay out.
        if (!ranksBefore(rank, rankOf(kept.front())))
            return;
        // pop_heap moves the last-ranked candidate to the end, where pop_back removes it. That
        // leaves a proper heap of one fewer, as push_heap below requires.
        std::pop_heap(kept.begin(), kept.end(), candidateBefore);
        kept.pop_back();
    }
    Candidate candidate;
    candidate.item.kind = kind;
    candidate.item.text = text;
    candidate.item.cursorOffset = cursorOffset;
    candidate.item.score = rank.score;
    candidate.order = rank.order;
    candidate.folded = name.folded;
    candidate.foldedSize = name.size;
    fill(candidate);
    kept.push_back(std::move(candidate));
    std::push_heap(kept.begin(), kept.end(), candidateBefore);
}

// The text to insert is used as given; names that may need quotes go through addQuoted.
void CandidateSet::add(CompletionKind kind, const QString &text, const QString &insertText, const QString &detail,
                       int bonus, int cursorOffset)
{
    offer(kind, text, IndexedName(), bonus, cursorOffset, [&](Candidate &candidate) {
        candidate.item.insertText = insertText;
        candidate.item.detail = detail;
    });
}

// The label and the matching use the bare name, and only the inserted text gets quotes where it
// needs them.
void CandidateSet::addQuoted(CompletionKind kind, const QString &name, const QString &detail, int bonus)
{
    offer(kind, name, IndexedName(), bonus, -1, [&](Candidate &candidate) {
        candidate.item.insertText = quoteIdentifierIfNeeded(name);
        candidate.item.detail = detail;
    });
}

// Keeps just the address of the relation, which must stay valid until ranked() has read it.
// Quoting and detail wait until then, so they are made for the survivors alone.
void CandidateSet::addRelation(CompletionKind kind, const Snapshot::Relation &relation, const IndexedName &name,
                               int bonus)
{
    offer(kind, relation.name, name, bonus, -1, [&](Candidate &candidate) { candidate.relation = &relation; });
}

// Keeps the function's address on the same terms as addRelation.
void CandidateSet::addFunction(const Snapshot::Function &function, const IndexedName &name, int bonus)
{
    offer(CompletionKind::Function, function.name, name, bonus, -1,
          [&](Candidate &candidate) { candidate.function = &function; });
}

// Sorts pointers rather than the candidates, so the heap stays as it is. The items returned are
// copies with their own strings and no longer depend on the snapshot.
std::vector<CompletionItem> CandidateSet::ranked() const
{
    std::vector<const Candidate *> order;
    order.reserve(kept.size());
    for (const Candidate &candidate : kept)
        order.push_back(&candidate);
    std::sort(order.begin(), order.end(),
              [](const Candidate *a, const Candidate *b) { return candidateBefore(*a, *b); });
    std::vector<CompletionItem> out;
    out.reserve(order.size());
    for (const Candidate *candidate : order) {
        // Candidates with neither pointer set already carry their inserted text and detail from
        // fill.
        CompletionItem item = candidate->item;
        if (const Snapshot::Relation *relation = candidate->relation) {
            item.insertText = quoteIdentifierIfNeeded(relation->name);
            // A partitioned table is offered as a table, and its detail says so too.
            item.detail = relation->schema + QLatin1Char(' ')
                + relationKindWord(relation->relkind == 'p' ? 'r' : relation->relkind);
        } else if (const Snapshot::Function *function = candidate->function) {
            item.insertText = quoteIdentifierIfNeeded(function->name);
            item.detail
                = function->name + QLatin1Char('(') + function->arguments + QStringLiteral(") → ") + function->result;
        }
        out.push_back(std::move(item));
    }
    return out;
}

// For the prefix "s" without a bonus, "select" gets 995 + 10 + 40 = 1045 and "set" 998 + 10 + 30 =
// 1038, so the weight outdoes the shorter word.
void Completer::addKeywords(CandidateSet &set, bool lowerCase, int bonus) const
{
    for (const KeywordLabel &keyword : keywordList()) {
        const QString &label = lowerCase ? keyword.lower : keyword.upper;
        set.offer(CompletionKind::Keyword, label, IndexedName(), bonus + keyword.weight, -1,
                  [&](CandidateSet::Candidate &candidate) { candidate.item.insertText = label; });
    }
}

void Completer::addSnippets(CandidateSet &set, bool lowerCase, const QString &word) const
{
    // Without a typed word each trigger would match, so snippets wait for the first letter.
    if (word.isEmpty())
        return;
    for (const Snippet &snippet : snippets()) {
        set.offer(CompletionKind::Snippet, snippet.trigger, IndexedName(), 40, -1,
                  [&](CandidateSet::Candidate &candidate) {
                      QString body = lowerCase ? snippet.body.toLower() : snippet.body;
                      // "$|" marks where the caret goes. It is cut out and its place becomes the
                      // cursor offset, so "f($|)" inserts "f()" with offset 2. A body without the
                      // mark gives -1, the value other candidates pass.
                      const qsizetype caret = body.indexOf(QLatin1String("$|"));
                      if (caret >= 0)
                          body.remove(caret, 2);
                      candidate.item.insertText = body;
                      candidate.item.detail = snippet.description;
                      candidate.item.cursorOffset = int(caret);
                  });
    }
}

// An empty schema offers the relations on the search path along with the WITH queries and schemas;
// a named one offers its own relations only.
void Completer::addRelations(CandidateSet &set, const QString &schema) const
{
    // Relations are added once per request: a name no other relation has
    // needs no seen-set (the index knows which).
    const Snapshot::Indexes *indexes = snapshot->currentIndexes();
    const std::vector<char> wanted = wantedSchemas(*snapshot, indexes, schema);
    for (size_t i = 0; i < snapshot->relations.size(); ++i) {
        const Snapshot::Relation &relation = snapshot->relations[i];
        // relationKeys runs parallel to the snapshot's relations, so one index serves both.
        // Without an index the schema names are compared instead.
        const Snapshot::NameKey *key = indexes ? &indexes->relationKeys[i] : nullptr;
        if (key ? !wanted[size_t(key->schema)] : !inSchema(*snapshot, relation.schema, schema))
            continue;
        CompletionKind kind = CompletionKind::Table;
        // Kinds without a case of their own, ordinary and partitioned tables among them, are
        // offered as tables.
        switch (relation.relkind) {
        case 'v':
            kind = CompletionKind::View;
            break;
        case 'm':
            kind = CompletionKind::MaterializedView;
            break;
        case 'f':
            kind = CompletionKind::ForeignTable;
            break;
        default:
            break;
        }
        // With nothing typed each label scores 1, so the bonuses alone set the order: WITH queries
        // at 61, user relations at 51, user schemas at 21 and system ones at 1.
        set.addRelation(kind, relation, indexedName(indexes, key), isSystemSchema(relation.schema) ? 0 : 50);
    }
    // WITH queries and schemas can't follow a schema name, so a qualified request ends here.
    if (!schema.isEmpty())
        return;
    for (const ScopeEntry &cte : ctes)
        set.addQuoted(CompletionKind::Cte, cte.name, QStringLiteral("WITH query"), 60);
    for (const QString &name : snapshot->schemas)
        set.addQuoted(CompletionKind::Schema, name, QStringLiteral("schema"), isSystemSchema(name) ? 0 : 20);
}

// Works as addRelations does, with functionKeys parallel to the functions. The caller sets the
// bonus, as functions rank differently by context.
void Completer::addFunctions(CandidateSet &set, const QString &schema, int bonus) const
{
    const Snapshot::Indexes *indexes = snapshot->currentIndexes();
    const std::vector<char> wanted = wantedSchemas(*snapshot, indexes, schema);
    for (size_t i = 0; i < snapshot->functions.size(); ++i) {
        const Snapshot::Function &function = snapshot->functions[i];
        const Snapshot::NameKey *key = indexes ? &indexes->functionKeys[i] : nullptr;
        if (key ? !wanted[size_t(key->schema)] : !inSchema(*snapshot, function.schema, schema))
            continue;
        // Overloads share the label: only the first survives.
        set.addFunction(function, indexedName(indexes, key), bonus);
    }
}

// User types get a higher bonus than those of the system schemas, and schema names come below both
// when nothing is typed.
void Completer::addTypes(CandidateSet &set, const QString &schema) const
{
    for (const Snapshot::Type &type : snapshot->types) {
        if (!inSchema(*snapshot, type.schema, schema))
            continue;
        set.add(CompletionKind::Type, type.name, type.name, type.schema, isSystemSchema(type.schema) ? 20 : 50, -1);
    }
    if (!schema.isEmpty())
        return;
    for (const QString &name : snapshot->schemas)
        set.addQuoted(CompletionKind::Schema, name, QStringLiteral("schema"), 0);
}

// Takes the columns from the entry itself if it is derived, else from a WITH query of that name,
// else from the snapshot. A column name found in several relations of the scope is offered once,
// with the detail of the relation added first.
void Completer::addColumns(CandidateSet &set, const ScopeEntry &entry, int bonus) const
{
    const ScopeEntry *cte = nullptr;
    // A WITH query hides a table of the same name, but only where the name is written without a
    // schema. If the entry names no relation, its own name is looked up.
    if (entry.schema.isEmpty()) {
        const QString &name = entry.relation.isEmpty() ? entry.name : entry.relation;
        for (const ScopeEntry &candidate : ctes) {
            if (candidate.name == name) {
                cte = &candidate;
                break;
            }
        }
    }
    if (entry.derived || cte) {
        const QStringList &columns = entry.derived ? entry.columns : cte->columns;
        for (const QString &column : columns)
            set.addQuoted(CompletionKind::Column, column, entry.name, bonus);
        return;
    }
    // A relation the snapshot doesn't know offers no columns, and that isn't treated as an error.
    const Snapshot::Relation *relation = snapshot->findRelation(entry.schema, entry.relation);
    if (!relation)
        return;
    const QString middle = QStringLiteral(" · ") + entry.name;
    for (const Snapshot::Column &column : relation->columns) {
        set.offer(CompletionKind::Column, column.name, IndexedName(), bonus, -1,
                  [&](CandidateSet::Candidate &candidate) {
                      candidate.item.insertText = quoteIdentifierIfNeeded(column.name);
                      candidate.item.detail = column.type + middle;
                  });
    }
}

// Reads the names before the dot in order of precedence: a lone name is first an entry of the
// scope, then a WITH query, then a relation, and last a schema. The first that fits ends the
// search.
void Completer::addQualified(CandidateSet &set, const QStringList &names) const
{
    if (names.isEmpty())
        return;
    const QString &last = names.last();
    if (names.size() == 1) {
        for (const std::vector<ScopeEntry> *list : { &scope, &ctes }) {
            for (const ScopeEntry &entry : *list) {
                if (entry.name == last) {
                    addColumns(set, entry, 100);
                    return;
                }
            }
        }
    }
    // Only the last two names count: for "a.b.c." the relation is c in schema b. For a lone name
    // the schema stays empty.
    const QString schema = names.size() >= 2 ? names.at(names.size() - 2) : QString();
    if (const Snapshot::Relation *relation = snapshot->findRelation(schema, last)) {
        // The entry carries the schema the relation was found in, so that addColumns goes to that
        // relation and not to a WITH query of the same name.
        ScopeEntry entry;
        entry.name = relation->name;
        entry.relation = relation->name;
        entry.schema = relation->schema;
        addColumns(set, entry, 100);
        return;
    }
    if (names.size() == 1 && snapshot->schemas.contains(last)) {
        addRelations(set, last);
        // The lower bonus puts functions after the schema's relations when nothing is typed yet.
        addFunctions(set, last, -20);
    }
}

// analyse() must come first: prefix, qualifiers, context and scope are read only after it, and if
// it returns a completion that is the answer.
Completion Completer::run()
{
    if (std::optional<Completion> decided = analyse())
        return *decided;

    // Keywords follow the user's case: lower for a prefix without capitals, upper for one with
    // capitals and when nothing is typed.
    const bool lowerCase = !prefix.isEmpty() && prefix == prefix.toLower();
    CandidateSet set;
    set.setWord(prefix);
    const QString firstQualifier = qualifiers.isEmpty() ? QString() : qualifiers.first();
    switch (context) {
    case CompletionContext::Keyword:
        addKeywords(set, lowerCase, 0);
        addSnippets(set, lowerCase, prefix);
        break;
    case CompletionContext::Relation:
        addRelations(set, firstQualifier);
        break;
    case CompletionContext::Expression:
        // Where only the target's columns fit, functions, keywords and the rest of the scope are
        // left out.
        if (targetColumnsOnly && target) {
            addColumns(set, *target, 100);
            break;
        }
        for (const ScopeEntry &entry : scope)
            addColumns(set, entry, 100);
        for (const ScopeEntry &entry : scope) {
            // The detail names the relation behind an alias and stays empty where both are the
            // same.
            const QString detail
                = !entry.relation.isEmpty() && entry.relation != entry.name ? entry.relation : QString();
            set.addQuoted(CompletionKind::ScopeRelation, entry.name, detail, 40);
        }
        addFunctions(set, QString(), 0);
        // With nothing typed, keywords would crowd the list. With a prefix they stay below the
        // columns: for "i" the column "id" gets 999 + 10 + 100 = 1109, the keyword "in" 999 + 10 -
        // 60 + 30 = 979.
        if (!prefix.isEmpty()) {
            addKeywords(set, lowerCase, -60);
            addSnippets(set, lowerCase, prefix);
        }
        break;
    case CompletionContext::Qualified:
        addQualified(set, qualifiers);
        break;
    case CompletionContext::Type:
        addTypes(set, firstQualifier);
        break;
    case CompletionContext::Function:
        addFunctions(set, firstQualifier, 0);
        break;
    case CompletionContext::None:
        break;
    }

    // The context, prefix and range are filled in even when no item was found.
    Completion answer;
    answer.context = context;
    answer.replaceStart = replaceStart;
    answer.replaceEnd = replaceEnd;
    answer.prefix = prefix;
    answer.items = set.ranked();
    return answer;
}

// The cursor is a byte offset into text and is brought into range: -1 becomes 0, and anything past
// the end becomes the end. The snapshot is borrowed for the length of the call only.
Completion complete(const QByteArray &text, qint64 cursor, const Snapshot &snapshot)
{
    Completer completer;
    completer.text = text;
    completer.cursor = std::clamp<qint64>(cursor, 0, text.size());
    completer.snapshot = &snapshot;
    return completer.run();
}

} // namespace varnhold::catalog
