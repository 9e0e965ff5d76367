/*
 * Finds the names and function bodies in a script's statements and describes them as spans with
 * hover text. analyze() takes the split and the created names from scriptFacts(), which keeps the
 * last result for the next call, and gives each statement in the range its own Analyzer. Its run()
 * marks a function body first, then resolves names against the snapshot: through
 * analyzeStatement() when the statement parses, through analyzeTokens() when it does not. Both
 * fill scope and ctes before they look up a column. All spans go into one vector, which is sorted
 * at the end.
 */
#include "language/semanticanalysis.h"
#include "language/byteclasses_p.h"
#include "language/functionbody.h"
#include "language/identifiers.h"
#include "language/scriptsplitter_p.h"
#include "language/semanticanalysis_p.h"
#include "language/tokenizer.h"
#include "language/tokenscope.h"

#include <QJsonObject>
#include <QMutex>

#include <algorithm>
#include <memory>
#include <optional>

namespace varnhold::catalog {

using sql::Token;
using sql::TokenKind;

namespace {

const QString cteText = QStringLiteral("WITH query");

QString columnText(const Snapshot::Relation &relation, const Snapshot::Column &column)
{
    return QStringLiteral("%1 \u00b7 %2.%3").arg(column.type, relation.name, column.name);
}

// Only in these statements is a relation that the catalog lacks reported as unknown.
bool isDataStatement(const QString &type)
{
    return type == QLatin1String("SelectStmt") || type == QLatin1String("InsertStmt")
        || type == QLatin1String("UpdateStmt") || type == QLatin1String("DeleteStmt")
        || type == QLatin1String("MergeStmt");
}

// The name a created relation gets, from the token where its dotted name
// starts: the last part, without schema.
std::optional<QString> createdNameAt(const TokenList &tokens, int start)
{
    const int count = int(tokens.tokens.size());
    // Steps from name to name over the dots: for "app.users" it moves from app to users. A dot
    // with no token after it is not stepped over.
    int i = start;
    while (tokens.isPunct(i + 1, '.') && i + 2 < count)
        i += 2;
    if (!tokens.isName(i))
        return std::nullopt;
    return tokens.nameAt(i);
}

// Knows two forms, CREATE of a table, view or sequence and SELECT ... INTO; other statements give
// nothing.
std::optional<QString> createdName(const TokenList &tokens)
{
    int i = 1;
    if (tokens.isWord(0, "create")) {
        // The words are skipped in whatever order they come, without checking that they fit
        // together.
        while (tokens.isAnyWord(i,
                                { "or", "replace", "temp", "temporary", "unlogged", "global", "local", "materialized",
                                  "recursive", "foreign" }))
            ++i;
        if (!tokens.isAnyWord(i, { "table", "view", "sequence" }))
            return std::nullopt;
        ++i;
        // Steps over the three words of IF NOT EXISTS: "create table if not exists app.t" gives
        // "t".
        if (tokens.isWord(i, "if"))
            i += 3;
        return createdNameAt(tokens, i);
    }
    if (tokens.isWord(0, "select")) {
        const int count = int(tokens.tokens.size());
        // INTO must come before FROM: "select a into t from u" gives "t", while "select a from u"
        // stops at FROM and gives nothing.
        while (i < count && !tokens.isWord(i, "into") && !tokens.isWord(i, "from"))
            ++i;
        if (!tokens.isWord(i, "into"))
            return std::nullopt;
        ++i;
        while (tokens.isAnyWord(i, { "temp", "temporary", "unlogged", "table" }))
            ++i;
        return createdNameAt(tokens, i);
    }
    return std::nullopt;
}

} // namespace

QString relationHoverText(const Snapshot::Relation &relation)
{
    return QStringLiteral("%1 %2.%3, %4 columns")
        .arg(relationKindWord(relation.relkind), relation.schema, relation.name,
             QString::number(relation.columns.size()));
}

// Callers count from the start of the statement; base turns that into an offset in the script.
// Unknown positions and empty lengths are dropped here, so callers need not test for them.
void Analyzer::addSpan(SemanticSpan::Kind kind, qint64 offset, qint64 length, const QString &hover,
                       const Snapshot::Relation *relation)
{
    if (offset < 0 || length <= 0 || !spans)
        return;
    SemanticSpan span;
    span.kind = kind;
    span.start = base + offset;
    span.length = length;
    span.text = hover;
    if (relation) {
        span.oid = relation->oid;
        span.relkind = relation->relkind;
    }
    spans->push_back(std::move(span));
}

// Works in a fixed order: parse, find the body's language, mark the body, resolve names. The body
// comes before the snapshot test because it needs no catalog.
void Analyzer::run()
{
    const std::vector<Token> &all = allTokens;

    // psql variables would stop the parser; a one padded with blanks keeps
    // every byte offset of the statement valid in the parse tree.
    QByteArray parsed = text.toByteArray();
    // Changes only the copy made for the parser, so ":id" becomes "1" and two blanks there while
    // text keeps what was typed. Variables inside a body are left alone.
    for (const Token &token : all) {
        if (token.kind == TokenKind::PsqlVariable && !token.inBody) {
            parsed[token.offset] = '1';
            for (qint64 k = 1; k < token.length; ++k)
                parsed[token.offset + k] = ' ';
        }
    }

    const std::optional<QJsonObject> tree = parseToJson(parsed);
    TreeFacts facts;
    QString language;
    if (tree) {
        ParseTreeVisitor visitor;
        visitor.facts = &facts;
        visitor.visitFirstStatement(*tree);
        language = facts.language;
    } else {
        // Without a tree the language is read from the first LANGUAGE followed by a name.
        const int count = int(tokens.tokens.size());
        for (int p = 0; p + 1 < count; ++p) {
            if (tokens.isWord(p, "language") && tokens.isName(p + 1)) {
                language = tokens.nameAt(p + 1);
                break;
            }
        }
    }

    analyzeFunctionBody(language);

    // With no catalog nothing can be looked up, and the spans of a function body are all there is.
    if (!snapshot)
        return;
    if (tree)
        analyzeStatement(facts);
    else
        analyzeTokens();
}

// Handles DO blocks and CREATE FUNCTION or PROCEDURE, and only bodies in a language other than
// SQL.
void Analyzer::analyzeFunctionBody(const QString &languageName)
{
    const bool doBlock = tokens.isWord(0, "do");
    bool routine = false;
    if (tokens.isWord(0, "create")) {
        // The keyword is looked for in tokens 1 to 5, which leaves room for OR REPLACE: in "create
        // or replace function" it is token 3.
        for (int i = 1; i < 6 && !routine; ++i)
            routine = tokens.isWord(i, "function") || tokens.isWord(i, "procedure");
    }
    if (!doBlock && !routine)
        return;

    QString language = languageName;
    // With no LANGUAGE given, a DO block is taken as plpgsql and a routine as sql, which ends the
    // work just below.
    if (language.isEmpty())
        language = doBlock ? QStringLiteral("plpgsql") : QStringLiteral("sql");
    const sql::LanguageKind kind = sql::languageKind(language);
    if (kind == sql::LanguageKind::Sql)
        return;

    // The tokenizer closes a body at the first copy of its delimiter, even
    // right after a word ("return a$$"), as the server does, so the body is
    // exactly the run of tokens it marks.
    qint64 begin = -1;
    qint64 end = -1;
    for (const Token &token : allTokens) {
        if (!token.inBody)
            continue;
        if (begin < 0)
            begin = token.offset;
        end = token.offset + token.length;
    }

    bool quotedString = false;
    // No token was marked as body, so the body may be a single string or dollar-quoted token right
    // after AS.
    if (begin < 0) {
        const int count = int(tokens.tokens.size());
        for (int i = 0; i + 1 < count; ++i) {
            if (!tokens.isWord(i, "as"))
                continue;
            const Token &next = tokens.tokens[size_t(i + 1)];
            if (next.kind == TokenKind::String) {
                // The text starts after the opening quote, which a prefix
                // (E'', N'', U&'') moves; an unterminated string runs to its end.
                const auto literal = text.sliced(next.offset, next.length);
                const qint64 quote = literal.indexOf('\'');
                begin = next.offset + quote + 1;
                end = next.offset + next.length;
                // The length test keeps a lone opening quote from being taken as the closing one.
                // For E'x' the quote is at 1, so begin is 2 and end 3 past the token's start,
                // leaving x. A lone quote leaves an empty range, dropped below.
                if (next.length - quote >= 2 && literal.endsWith('\''))
                    --end;
                quotedString = true;
                break;
            }
            if (next.kind == TokenKind::DollarQuotedText) {
                begin = next.offset;
                end = next.offset + next.length;
                break;
            }
        }
    }
    if (begin < 0 || end <= begin)
        return;
    // A quoted string after AS can name an object file instead of holding code, so for the Other
    // kind only a dollar-quoted body goes on.
    if (kind == sql::LanguageKind::Other && quotedString)
        return;

    // Added before the spans of its tokens: the final sort is stable, so the whole body stays
    // ahead of a token that starts at the same offset.
    addSpan(SemanticSpan::ForeignBody, begin, end - begin, language);
    const std::vector<sql::BodyToken> bodyTokens = sql::tokenizeFunctionBody(text.sliced(begin, end - begin), kind);
    for (const sql::BodyToken &token : bodyTokens) {
        // The starting value serves each token kind that the switch does not name.
        SemanticSpan::Kind spanKind = SemanticSpan::BodyNumber;
        switch (token.kind) {
        case sql::BodyTokenKind::Keyword:
            spanKind = SemanticSpan::BodyKeyword;
            break;
        case sql::BodyTokenKind::String:
            spanKind = SemanticSpan::BodyString;
            break;
        case sql::BodyTokenKind::Comment:
            spanKind = SemanticSpan::BodyComment;
            break;
        default:
            break;
        }
        // Token offsets count from the start of the body, so begin is added here and base in
        // addSpan().
        addSpan(spanKind, begin + token.offset, token.length, QString());
    }
}

// Joins the tree's locations to tokens, since the tree gives where a name starts and the token
// gives its length. A use whose location matches no token is skipped.
void Analyzer::analyzeStatement(const TreeFacts &facts)
{
    const bool dataStatement = isDataStatement(facts.statementType);
    // Set before the loops, because isCteName() and resolveColumn() read them.
    scope = facts.scope;
    ctes = facts.ctes;

    for (const TreeFacts::RelationUse &use : facts.relations) {
        const std::vector<int> positions = dottedNameAt(tokenIndexAt(use.location));
        if (positions.empty())
            continue;
        // The span covers only the last part of the name: for app.users it is "users".
        const Token &token = tokens.tokens[size_t(positions.back())];
        // A WITH query hides a catalog relation of the same name, but only when no schema is
        // written.
        if (use.schema.isEmpty() && isCteName(use.name)) {
            addSpan(SemanticSpan::Cte, token.offset, token.length, cteText);
            continue;
        }
        if (const Snapshot::Relation *relation = snapshot->findRelation(use.schema, use.name)) {
            // Reported only if the catalog lacks the name, the statement reads or changes data,
            // this is no definition, and no statement of the whole script creates the name, be it
            // before or after this one. Created names are compared without schema.
            addSpan(SemanticSpan::Relation, token.offset, token.length, relationHoverText(*relation), relation);
        } else if (dataStatement && !use.definition && !(createdNames && createdNames->contains(use.name))) {
            addSpan(SemanticSpan::UnknownObject, token.offset, token.length,
                    QStringLiteral("Not in the catalog loaded when connecting: %1").arg(use.name));
        }
    }

    for (const TreeFacts::ColumnUse &use : facts.columns) {
        if (use.star)
            continue;
        resolveColumn(use.fields, dottedNameAt(tokenIndexAt(use.location)));
    }

    for (const TreeFacts::CallUse &call : facts.calls) {
        const std::vector<int> positions = dottedNameAt(tokenIndexAt(call.location));
        if (positions.empty() || call.names.isEmpty())
            continue;
        // The last name is the function and the one before it the schema: for pg_catalog.lower
        // these are "lower" and "pg_catalog". A function that is not found gets no span.
        const QString &name = call.names.last();
        const QString schema = call.names.size() >= 2 ? call.names.at(call.names.size() - 2) : QString();
        const Snapshot::Function *found = snapshot->findFunction(schema, name);
        if (!found)
            continue;
        const Token &token = tokens.tokens[size_t(positions.back())];
        addSpan(SemanticSpan::Function, token.offset, token.length,
                QStringLiteral("%1.%2(%3) \u2192 %4").arg(found->schema, found->name, found->arguments, found->result));
    }
}

// Only for a relation that the qualifier names outright, since it reports a column the relation
// lacks.
void Analyzer::addColumnSpan(int position, const Snapshot::Relation &relation, const QString &column)
{
    const Token &token = tokens.tokens[size_t(position)];
    if (const Snapshot::Column *found = relation.findColumn(column))
        addSpan(SemanticSpan::Column, token.offset, token.length, columnText(relation, *found));
    else
        addSpan(SemanticSpan::MissingColumn, token.offset, token.length,
                QStringLiteral("%1.%2 has no column %3").arg(relation.schema, relation.name, column));
}

// Parts come from the tree and positions from the tokens. With fewer tokens than parts the two
// cannot be matched and nothing is added.
void Analyzer::resolveColumn(const QStringList &parts, const std::vector<int> &positions)
{
    const qsizetype n = parts.size();
    if (n == 0 || qsizetype(positions.size()) < n)
        return;
    const int position = positions[size_t(n - 1)];
    const Token &token = tokens.tokens[size_t(position)];
    const QString &column = parts.last();

    if (n == 1) {
        // The first entry in scope order that has the column wins. If none has it there is no
        // span, as an entry's columns may not be known.
        for (const ScopeEntry &entry : scope) {
            if (const Snapshot::Relation *relation = catalogRelation(entry)) {
                if (const Snapshot::Column *found = relation->findColumn(column)) {
                    addSpan(SemanticSpan::Column, token.offset, token.length, columnText(*relation, *found));
                    return;
                }
            } else if (entry.columns.contains(column)) {
                addSpan(SemanticSpan::Column, token.offset, token.length, entry.name);
                return;
            }
        }
        return;
    }

    if (n == 2) {
        const std::vector<const ScopeEntry *> entries = scopeEntriesNamed(parts.first());
        // Two entries of the same name leave the qualifier ambiguous, and no entry leaves it
        // unknown; neither is reported.
        if (entries.size() != 1)
            return;
        const ScopeEntry &entry = *entries.front();
        const Snapshot::Relation *relation = entry.derived ? nullptr : catalogRelation(entry);
        // Only a catalog relation can report an absent column. For a subquery or WITH query, a
        // column not in its list is passed over.
        if (relation)
            addColumnSpan(position, *relation, column);
        else if (entry.columns.contains(column))
            addSpan(SemanticSpan::Column, token.offset, token.length, entry.name);
        return;
    }

    // Only the last three parts count, so in db.app.users.id the lookup uses app, users and id.
    if (const Snapshot::Relation *relation = snapshot->findRelation(parts.at(n - 3), parts.at(n - 2)))
        addColumnSpan(position, *relation, column);
}

// Returns the token index of each name in a dotted chain: 0, 2 and 4 for app.users.id. A dot
// followed by something else ends the chain, so "u.*" gives just u. An index of -1 gives an empty
// list.
std::vector<int> Analyzer::dottedNameAt(int position) const
{
    std::vector<int> positions;
    const int count = int(tokens.tokens.size());
    if (position < 0 || position >= count)
        return positions;
    int i = position;
    while (tokens.isName(i)) {
        positions.push_back(i);
        if (!tokens.isPunct(i + 1, '.'))
            break;
        i += 2;
    }
    return positions;
}

// The pointers lead into scope and ctes and hold only while those vectors stay unchanged.
std::vector<const ScopeEntry *> Analyzer::scopeEntriesNamed(const QString &name) const
{
    std::vector<const ScopeEntry *> entries;
    for (const ScopeEntry &entry : scope) {
        if (entry.name != name)
            continue;
        // An alias of a WITH query is replaced by the query's own entry, which holds its columns:
        // in "with t as (...) select x.a from t x", x leads to t.
        const ScopeEntry *cte = entry.schema.isEmpty() ? findCte(entry.relation) : nullptr;
        entries.push_back(cte ? cte : &entry);
    }
    // A WITH query that no entry names can still serve as qualifier under its own name.
    if (entries.empty()) {
        if (const ScopeEntry *cte = findCte(name))
            entries.push_back(cte);
    }
    return entries;
}

// Null means that the columns must come from the entry itself or that the catalog lacks the
// relation; callers cannot tell which.
const Snapshot::Relation *Analyzer::catalogRelation(const ScopeEntry &entry) const
{
    if (!snapshot || entry.derived || (entry.schema.isEmpty() && isCteName(entry.relation)))
        return nullptr;
    return snapshot->findRelation(entry.schema, entry.relation);
}

const ScopeEntry *Analyzer::findCte(const QString &name) const
{
    for (const ScopeEntry &cte : ctes) {
        if (cte.name == name)
            return &cte;
    }
    return nullptr;
}

bool Analyzer::isCteName(const QString &name) const
{
    return findCte(name) != nullptr;
}

int Analyzer::tokenIndexAt(qint64 offset) const
{
    // Tokens are in text order: one binary search, not a walk from the start
    // for every use of a statement with thousands of them.
    const auto it = std::lower_bound(tokens.tokens.cbegin(), tokens.tokens.cend(), offset,
                                     [](const Token &token, qint64 at) { return token.offset < at; });
    // Only a token that starts exactly at the offset counts; -1 otherwise, which dottedNameAt()
    // accepts.
    return it != tokens.tokens.cend() && it->offset == offset ? int(it - tokens.tokens.cbegin()) : -1;
}

// For text that does not parse, only what is found in the catalog or among the WITH queries is
// marked. Unknown relations and columns get no span here, unlike in analyzeStatement().
void Analyzer::analyzeTokens()
{
    const TokenScope found = fromScopeAt(tokens);
    scope = found.relations;
    ctes = found.ctes;

    for (const ScopeEntry &entry : scope) {
        if (entry.location < 0)
            continue;
        if (entry.schema.isEmpty() && isCteName(entry.relation)) {
            addSpan(SemanticSpan::Cte, entry.location, entry.length, cteText);
        } else if (!entry.derived) {
            if (const Snapshot::Relation *relation = snapshot->findRelation(entry.schema, entry.relation))
                addSpan(SemanticSpan::Relation, entry.location, entry.length, relationHoverText(*relation), relation);
        }
    }

    const int count = int(tokens.tokens.size());
    for (int t = 0; t + 2 < count; ++t) {
        if (!tokens.isName(t) || !tokens.isPunct(t + 1, '.') || !tokens.isName(t + 2))
            continue;
        // A pair is read only from the head of its chain: in app.users.id the pair users.id is
        // skipped, so users is not taken for an alias.
        if (t > 0 && tokens.isPunct(t - 1, '.'))
            continue;
        const std::vector<const ScopeEntry *> entries = scopeEntriesNamed(tokens.nameAt(t));
        if (entries.size() != 1)
            continue;
        // Null for a WITH query or subquery, whose columns are therefore not marked on this path.
        const Snapshot::Relation *relation = catalogRelation(*entries.front());
        if (!relation)
            continue;
        if (const Snapshot::Column *column = relation->findColumn(tokens.nameAt(t + 2))) {
            const Token &token = tokens.tokens[size_t(t + 2)];
            addSpan(SemanticSpan::Column, token.offset, token.length, columnText(*relation, *column));
        }
    }
}

namespace {

// Setting bit 0x20 turns an ASCII capital into its small letter. As lower holds only small
// letters, no other byte can match by this.
bool equalsIgnoringCase(QByteArrayView word, QByteArrayView lower)
{
    if (word.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (char(word[i] | 0x20) != lower[i])
            return false;
    }
    return true;
}

// Finds the letters anywhere, even inside a longer word such as "pinto". A false hit only costs a
// tokenizing, as createdName() then decides.
bool containsIgnoringCase(QByteArrayView text, QByteArrayView lower)
{
    for (qsizetype i = 0; i + lower.size() <= text.size(); ++i) {
        if (equalsIgnoringCase(text.sliced(i, lower.size()), lower))
            return true;
    }
    return false;
}

// Whether createdName() could find a name in the statement, read from its
// bytes without tokenizing it: it must start with CREATE, or with SELECT and
// hold an INTO somewhere. Most statements are neither.
bool mayCreate(QByteArrayView statement)
{
    // A statement segment starts at its first token, not at a blank or comment, so the first word
    // is at byte 0. If no word starts there, first stays empty and equals neither keyword.
    qsizetype n = 0;
    if (!statement.isEmpty() && sql::isByteOf(statement[0], sql::WordStart)) {
        while (n < statement.size() && sql::isByteOf(statement[n], sql::WordByte))
            ++n;
    }
    const QByteArrayView first = statement.first(n);
    if (equalsIgnoringCase(first, "create"))
        return true;
    return equalsIgnoringCase(first, "select") && containsIgnoringCase(statement, "into");
}

// Calls found(index, name) for each statement among segments [from, to)
// that creates a relation.
template<typename Found>
void findCreators(QByteArrayView text, const std::vector<script::Segment> &segments, size_t from, size_t to,
                  Found found)
{
    for (size_t i = from; i < to; ++i) {
        const script::Segment &segment = segments[i];
        if (segment.kind != script::Statement || segment.length <= 0)
            continue;
        const QByteArrayView statement = text.sliced(segment.offset, segment.length);
        // The cheap test on the bytes comes first, so that most statements are never tokenized.
        if (!mayCreate(statement))
            continue;
        if (const std::optional<QString> name = createdName(significantTokens(statement)))
            found(i, *name);
    }
}

// What analyze() reads of the whole script before it looks at the range: its
// statements and the objects it creates. An editor asks for one range after
// another of the same text (the visible part, then more as the user scrolls),
// so the last script's facts are kept for the next call; and it asks again
// after each edit, so the facts of a new text are made from the last ones,
// reading again only what lies between the first and the last changed byte.
struct ScriptFacts
{
    // The bytes that split and creators belong to, against which the next text is compared to find
    // the edit.
    QByteArray text;
    script::Split split;
    // While this is false, the two members below are empty because nobody asked for them, not
    // because the script creates nothing.
    bool createdKnown = false;
    // The statements that create a relation, by segment index, in order.
    std::vector<std::pair<size_t, QString>> creators;
    // The names in creators without their indexes, for a quick lookup.
    QSet<QString> createdNames;
};

// Takes over the old creators outside the reread stretch and searches only inside it. Without
// known creators all segments are searched.
void collectCreators(ScriptFacts &facts, const ScriptFacts *known, const script::Reuse &reuse)
{
    const auto add = [&facts](size_t index, const QString &name) {
        facts.creators.emplace_back(index, name);
    };
    const std::vector<script::Segment> &segments = facts.split.segments;
    if (known && known->createdKnown) {
        for (const auto &[index, name] : known->creators) {
            if (index < reuse.kept)
                add(index, name);
        }
        findCreators(facts.text, segments, reuse.kept, reuse.tail, add);
        for (const auto &[index, name] : known->creators) {
            // An old index moves with its segment: with tail 4 and oldTail 3, creator 5 becomes 6.
            // Old ones from kept up to oldTail are left out, as their stretch was just searched.
            // The three runs follow each other in rising index order.
            if (index >= reuse.oldTail)
                add(index - reuse.oldTail + reuse.tail, name);
        }
    } else {
        findCreators(facts.text, segments, 0, segments.size(), add);
    }
    // Built anew from the list and not patched: if two statements create the same name and one
    // goes, the name must stay.
    for (const auto &creator : facts.creators)
        facts.createdNames.insert(creator.second);
    facts.createdKnown = true;
}

// Hands out shared, constant facts, so a caller may go on using them after another call has
// replaced the last ones.
std::shared_ptr<const ScriptFacts> scriptFacts(const QByteArray &text, bool needCreated)
{
    static QMutex mutex;
    static std::shared_ptr<const ScriptFacts> last;
    std::shared_ptr<const ScriptFacts> known;
    {
        // The lock covers only the copying of the pointer. The facts are made outside it, so two
        // threads may do the same work at once, and the later one's result is kept.
        const QMutexLocker lock(&mutex);
        known = last;
    }
    const bool same = known && known->text.size() == text.size() && known->text == text;
    // Facts made without created names serve only callers that do not need them. Otherwise the
    // split is reused below and the names are collected in full.
    if (same && (known->createdKnown || !needCreated))
        return known;
    auto facts = std::make_shared<ScriptFacts>();
    facts->text = text;
    script::Reuse reuse;
    if (same)
        facts->split = known->split;
    else if (known)
        facts->split = script::splitAfterEdit(text, known->text, known->split, &reuse);
    else
        facts->split = script::splitResumable(text);
    if (needCreated)
        collectCreators(*facts, same ? nullptr : known.get(), reuse);
    const QMutexLocker lock(&mutex);
    last = facts;
    return facts;
}

} // namespace

// Searches all the given segments without using or changing the kept facts. They must be the split
// of this same text, since their offsets slice it.
QSet<QString> collectScriptObjects(const QByteArray &text, const std::vector<script::Segment> &segments)
{
    QSet<QString> names;
    findCreators(text, segments, 0, segments.size(), [&names](size_t, const QString &name) { names.insert(name); });
    return names;
}

// A negative to means the end of the text. Each statement that touches the range is analyzed
// whole, so spans may lie outside it.
std::vector<SemanticSpan> analyze(const QByteArray &text, const Snapshot *snapshot, qint64 from, qint64 to)
{
    if (to < 0)
        to = text.size();
    // Created names are asked for only with a snapshot, as run() returns before using them when
    // there is none.
    const std::shared_ptr<const ScriptFacts> facts = scriptFacts(text, snapshot != nullptr);
    const std::vector<script::Segment> &segments = facts->split.segments;

    std::vector<SemanticSpan> spans;
    const QByteArrayView whole(text);
    // Segments are in text order and do not overlap: the first one that
    // reaches `from` is found by binary search.
    auto it = std::lower_bound(segments.cbegin(), segments.cend(), from,
                               [](const script::Segment &s, qint64 at) { return s.offset + s.length < at; });
    // Both ends count as touching: with from at 20 a segment that ends at 20 is included, and so
    // is one that starts at to.
    for (; it != segments.cend() && it->offset <= to; ++it) {
        const script::Segment &segment = *it;
        if (segment.kind != script::Statement || segment.length <= 0)
            continue;
        Analyzer analyzer;
        // Fills two lists: the significant tokens for finding names, and all tokens for psql
        // variables and body tokens.
        analyzer.tokens = significantTokens(whole.sliced(segment.offset, segment.length), &analyzer.allTokens);
        analyzer.text = analyzer.tokens.text;
        analyzer.base = segment.offset;
        analyzer.snapshot = snapshot;
        // Points into facts, which this function holds until the last analyzer is done.
        analyzer.createdNames = &facts->createdNames;
        analyzer.spans = &spans;
        analyzer.run();
    }
    // Within a statement spans are added by kind, not by place, so they need sorting. Spans with
    // the same start keep the order in which they were added.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const SemanticSpan &a, const SemanticSpan &b) { return a.start < b.start; });
    return spans;
}

} // namespace varnhold::catalog
