/*
 * Works out from a SQL text and a caret offset what kind of name is expected there, which bytes an
 * accepted item replaces, and which relations, CTEs and target table are in scope. The word at the
 * caret is found first; it may settle the request at once, or hand it to a second Completer run on
 * one statement of a dollar-quoted body. Otherwise the word is swapped for a marker name and the
 * text parsed, and the kind of node the marker lands in gives the context. When no variant of the
 * text parses, a backward walk over the tokens decides instead. The steps share the Completer's
 * fields, and the later ones depend on the replacement range set by the first.
 */
#include "language/byteclasses_p.h"
#include "language/completioncontext_p.h"
#include "language/identifiers.h"
#include "language/keywords.h"
#include "language/parsetree.h"
#include "language/tokenscope.h"

#include <QJsonDocument>

#include <algorithm>

namespace varnhold::catalog {

namespace {

using sql::Token;
using sql::TokenKind;

// The end is exclusive: a token at 7 of length 4 ends at 11, so a caret at 11 touches it without
// being inside.
qint64 tokenEnd(const Token &token)
{
    return token.offset + token.length;
}

// A byte that would continue an identifier written right before it.
bool continuesWord(char c)
{
    return sql::isByteOf(c, sql::WordByte);
}

// Appends the entries of `more` whose name no entry of `list` has yet.
void appendNewNames(std::vector<ScopeEntry> *list, const std::vector<ScopeEntry> &more)
{
    for (const ScopeEntry &entry : more) {
        // The list is searched afresh for each entry, so a name repeated within `more` is also
        // added only once, and entries already in the list win.
        const bool known
            = std::any_of(list->cbegin(), list->cend(), [&](const ScopeEntry &e) { return e.name == entry.name; });
        if (!known)
            list->push_back(entry);
    }
}

} // namespace

void ScopeCollector::visit(const QString &nodeType, const QJsonObject &fields)
{
    if (!result)
        return;
    TreeScope &tree = *result;
    const auto string = [&](const char *key) {
        return fields.value(QLatin1String(key)).toString();
    };
    const auto object = [&](const char *key) {
        return fields.value(QLatin1String(key)).toObject();
    };
    const auto array = [&](const char *key) {
        return fields.value(QLatin1String(key)).toArray();
    };

    if (nodeType == QLatin1String("RangeVar")) {
        const QString schema = string("schemaname");
        // The marker stands where a table name goes. Returning here keeps the marker itself out of
        // the scope.
        if (string("relname") == cursorMarker) {
            tree.context = CompletionContext::Relation;
            tree.qualifiers = schema.isEmpty() ? QStringList() : QStringList { schema };
            return;
        }
        tree.scope.push_back(scopeEntryFromRangeVar(fields));
    } else if (nodeType == QLatin1String("CommonTableExpr")) {
        if (std::optional<ScopeEntry> entry = derivedScopeEntry(nodeType, fields))
            tree.ctes.push_back(std::move(*entry));
    } else if (nodeType == QLatin1String("RangeSubselect") || nodeType == QLatin1String("RangeFunction")) {
        // An alias spelled as the marker is being typed: it names nothing yet.
        std::optional<ScopeEntry> entry = derivedScopeEntry(nodeType, fields);
        if (entry && entry->name != cursorMarker)
            tree.scope.push_back(std::move(*entry));
    } else if (nodeType == QLatin1String("ColumnRef")) {
        const QStringList names = stringValues(array("fields"));
        // For t.marker the names are t and the marker, giving Qualified with t as the qualifier;
        // the marker alone gives Expression and no qualifiers.
        if (!names.isEmpty() && names.last() == cursorMarker) {
            tree.context = names.size() == 1 ? CompletionContext::Expression : CompletionContext::Qualified;
            tree.qualifiers = names.first(names.size() - 1);
        }
    } else if (nodeType == QLatin1String("TypeName")) {
        const QStringList names = stringValues(array("names"));
        const qsizetype at = names.indexOf(cursorMarker);
        if (at >= 0) {
            tree.context = CompletionContext::Type;
            tree.qualifiers = names.first(at);
            // int4 is written pg_catalog.int4 by the parser; that is no qualifier the user typed.
            if (tree.qualifiers == QStringList { QStringLiteral("pg_catalog") })
                tree.qualifiers.clear();
        }
    } else if (nodeType == QLatin1String("FuncCall")) {
        const QStringList names = stringValues(array("funcname"));
        if (!names.isEmpty() && names.last() == cursorMarker) {
            tree.context = CompletionContext::Function;
            tree.qualifiers = names.first(names.size() - 1);
        }
    } else if (nodeType == QLatin1String("InsertStmt") || nodeType == QLatin1String("UpdateStmt")) {
        // A later INSERT or UPDATE node replaces the target of an earlier one.
        tree.target = scopeEntryFromRangeVar(object("relation"));
    } else if (nodeType == QLatin1String("ResTarget")) {
        if (string("name") != cursorMarker)
            return;
        // In INSERT INTO t (marker) and UPDATE t SET marker = 1 the name must be a column of the
        // target, so the other relations in scope don't count.
        if (pathEndsWith("InsertStmt", "cols") || pathEndsWith("UpdateStmt", "targetList")) {
            tree.context = CompletionContext::Expression;
            tree.targetColumnsOnly = true;
        } else {
            tree.context = CompletionContext::Keyword; // an output alias
        }
    } else if (nodeType == QLatin1String("ColumnDef")) {
        // The name of a new column is for the user to invent, so no known name fits.
        if (string("colname") == cursorMarker)
            tree.context = CompletionContext::None;
    }
}

// The last path entry gives the field and the one before it the parent's node type, which is why
// two entries are needed.
bool ScopeCollector::pathEndsWith(const char *parentType, const char *field) const
{
    if (path.size() < 2)
        return false;
    return path[path.size() - 2].nodeType == QLatin1String(parentType) && path.back().field == QLatin1String(field);
}

// Tells whether token i can finish a value, after which a keyword or operator follows rather than
// another value. An index out of range gives false.
bool endsOperand(const TokenList &tokens, int i)
{
    if (i < 0 || i >= int(tokens.tokens.size()))
        return false;
    switch (tokens.tokens[size_t(i)].kind) {
    case TokenKind::Identifier:
    case TokenKind::QuotedIdentifier:
    case TokenKind::String:
    case TokenKind::Number:
    case TokenKind::Parameter:
        return true;
    case TokenKind::Punctuation:
        return tokens.isPunct(i, ')');
    case TokenKind::Keyword:
        // An unreserved keyword may itself be a column name, so it counts as a value; a reserved
        // one such as SELECT does not.
        return sql::keywordCategory(tokens.bytes(i)) == sql::KeywordCategory::Unreserved;
    default:
        return false;
    }
}

// Used when there is no parse tree: walks back from the last token before the word to the nearest
// word that decides the context. `insertColumns` may be null and is only ever set to true, so the
// caller must start it at false.
CompletionContext classifyContext(const TokenList &tokens, qint64 wordStart, bool qualified, bool *insertColumns)
{
    if (qualified)
        return CompletionContext::Qualified;
    int i = -1;
    for (int k = 0; k < int(tokens.tokens.size()) && tokens.tokens[size_t(k)].offset < wordStart; ++k)
        i = k;
    if (i < 0)
        return CompletionContext::Keyword;

    static const char *const relationWords[]
        = { "from", "join", "update", "into", "table", "truncate", "only", "lateral" };
    static const char *const expressionWords[]
        = { "select", "where", "on", "by",  "having", "set",      "returning", "when", "then",
            "else",   "and",   "or", "not", "case",   "distinct", "values",    "in",   "using" };

    // Counts the closing parentheses met on the way back, so that finished groups are skipped.
    // After WHERE x IN (SELECT y FROM u) the inner FROM is passed over, IN is the word found, and
    // the final parenthesis ends a value, which gives Keyword.
    int depth = 0;
    for (int k = i; k >= 0; --k) {
        if (tokens.isPunct(k, ')')) {
            ++depth;
            continue;
        }
        if (tokens.isPunct(k, '(')) {
            if (depth > 0) {
                --depth;
                continue;
            }
            // An open parenthesis after INTO and a name starts a column list, whether or not
            // columns have already been typed in it.
            if (k >= 2 && tokens.isName(k - 1) && tokens.isWord(k - 2, "into")) {
                if (insertColumns)
                    *insertColumns = true;
                return CompletionContext::Expression;
            }
            if (k == i)
                return CompletionContext::Expression;
            // The caret is further inside this open group, so the words outside it decide: in
            // SELECT f(a, the walk goes on to SELECT.
            continue;
        }
        if (depth > 0)
            continue;
        for (const char *word : relationWords) {
            if (!tokens.isWord(k, word))
                continue;
            // FROM and FROM a, both expect a relation, while after FROM a a keyword such as WHERE
            // comes next.
            if (k == i || (tokens.isPunct(i, ',') && tokens.isWord(k, "from")))
                return CompletionContext::Relation;
            return CompletionContext::Keyword;
        }
        for (const char *word : expressionWords) {
            if (!tokens.isWord(k, word))
                continue;
            if (k == i)
                return CompletionContext::Expression;
            // WHERE a ends in a value and gives Keyword; WHERE a = does not and gives Expression.
            return endsOperand(tokens, i) ? CompletionContext::Keyword : CompletionContext::Expression;
        }
    }
    return endsOperand(tokens, i) ? CompletionContext::Keyword : CompletionContext::Expression;
}

// Returns what would close the groups left open, so f(a, (b gives two. Counting tokens rather than
// bytes leaves out parentheses in strings and comments, and a closing one with nothing open is
// ignored so that it can't cancel a later opening.
QByteArray closingParens(const QByteArray &text)
{
    sql::ScanState state;
    int open = 0;
    for (const Token &token : sql::tokenize(text, &state)) {
        if (token.kind != TokenKind::Punctuation)
            continue;
        const char c = text.at(token.offset);
        if (c == '(')
            ++open;
        else if (c == ')' && open > 0)
            --open;
    }
    return QByteArray(open, ')');
}

// An empty result means that the candidate didn't parse or lost the marker, and the caller then
// tries its next candidate.
std::optional<TreeScope> Completer::scopeFromParseTree(const QByteArray &candidate)
{
    const std::optional<QJsonObject> tree = parseToJson(candidate);
    if (!tree)
        return std::nullopt;
    // The marker can vanish from the tree, for instance into a string literal.
    if (!QJsonDocument(*tree).toJson(QJsonDocument::Compact).contains(cursorMarker.toUtf8()))
        return std::nullopt;
    TreeScope scope;
    ScopeCollector collector;
    collector.result = &scope;
    walkParseTree(collector, QJsonValue(*tree), QString());
    return scope;
}

// Completes inside a dollar-quoted body by cutting out the statement around the caret and running
// a fresh Completer on it. In $$a;bc;$$ with the caret at 5 the piece is bc, from 4 to 6, with its
// own caret at 1.
Completion Completer::completeNested(const std::vector<Token> &tokens)
{
    qint64 start = 0;
    qint64 end = text.size();
    for (const Token &token : tokens) {
        const bool boundary = token.kind == TokenKind::DollarQuoteDelimiter
            || (token.kind == TokenKind::Punctuation && token.inBody && text.at(token.offset) == ';');
        if (!boundary)
            continue;
        // The last boundary ending at or before the caret sets the start, and the first one
        // beginning at or after it sets the end.
        if (tokenEnd(token) <= cursor) {
            start = tokenEnd(token);
        } else if (token.offset >= cursor) {
            end = token.offset;
            break;
        }
    }
    Completer piece;
    piece.text = text.mid(start, end - start);
    piece.cursor = std::clamp<qint64>(cursor - start, 0, piece.text.size());
    piece.snapshot = snapshot;
    Completion answer = piece.run();
    // The piece counts bytes from its own start, so its range is shifted back to that of the whole
    // text.
    answer.replaceStart += start;
    answer.replaceEnd += start;
    return answer;
}

// A returned value is the finished answer; an empty one means that the fields now describe the
// caret. The order matters: the qualifiers and the marker are placed by replaceStart, which
// readCaretWord() sets, and takeScope() comes last because the tree may override the qualifiers
// read from the tokens.
std::optional<Completion> Completer::analyse()
{
    context = CompletionContext::None;
    replaceStart = replaceEnd = cursor;
    prefix.clear();
    qualifiers.clear();
    target.reset();
    targetColumnsOnly = false;
    scope.clear();
    ctes.clear();

    if (std::optional<Completion> decided = readCaretWord())
        return decided;
    const TokenList tokens = significantTokens(text);
    readQualifiers(tokens);
    takeScope(treeWithMarker(), tokens);
    return std::nullopt;
}

std::optional<Completion> Completer::readCaretWord()
{
    Completion answer;
    answer.context = CompletionContext::None;
    answer.replaceStart = answer.replaceEnd = cursor;

    sql::ScanState endState;
    const std::vector<Token> all = sql::tokenize(text, &endState);

    const Token *atCaret = nullptr;
    for (const Token &token : all) {
        // Picks the token that starts before the caret and reaches it. With the caret just before
        // a word nothing is picked, so the range stays empty and an item is inserted rather than
        // replacing that word.
        if (token.offset >= cursor)
            break;
        if (tokenEnd(token) >= cursor) {
            atCaret = &token;
            break;
        }
    }

    if (atCaret) {
        const Token &token = *atCaret;
        // A string, quoted identifier or comment still open at the end of the
        // text holds the caret whatever its last bytes look like ('it'' or
        // /* a /* b */ are still open): only the scanner knows.
        if (&token == &all.back() && endState.openConstruct != sql::ScanState::NoConstruct)
            return answer;
        if (token.kind == TokenKind::DollarQuotedText && token.inBody)
            return completeNested(all);
        if (token.kind == TokenKind::Comment || token.kind == TokenKind::String
            || token.kind == TokenKind::DollarQuotedText) {
            if (cursor < tokenEnd(token))
                return answer;
            const QByteArrayView bytes = QByteArrayView(text).sliced(token.offset, token.length);
            // At the very end of a closed block comment or string the caret is already outside it,
            // so completion goes on. A line comment still holds a caret at its end, and a lone
            // quote is an opening, hence the minimum of two bytes.
            bool goesOn = false;
            if (token.kind == TokenKind::Comment)
                goesOn = !bytes.startsWith("--") && bytes.endsWith("*/");
            else if (token.kind == TokenKind::String)
                goesOn = bytes.size() >= 2 && bytes.endsWith('\'') && !bytes.endsWith("\\'");
            if (!goesOn)
                return answer;
        }
        // Tested after comments and strings, so a caret within one of those inside a body gets the
        // empty answer instead of a nested run.
        if (token.inBody)
            return completeNested(all);
        if (sql::isNameKind(token.kind)) {
            replaceStart = token.offset;
            replaceEnd = tokenEnd(token);
            // The prefix stops at the caret but the range covers the whole word: with the caret
            // after cust in customer, the prefix is cust and all eight bytes are replaced.
            QByteArrayView typed = QByteArrayView(text).sliced(replaceStart, cursor - replaceStart);
            if (token.kind == TokenKind::QuotedIdentifier) {
                // The prefix must hold only the name, so U&"Ab becomes Ab.
                if (typed.size() >= 2 && (typed[0] == 'U' || typed[0] == 'u') && typed[1] == '&')
                    typed = typed.sliced(2);
                if (typed.startsWith('"'))
                    typed = typed.sliced(1);
            }
            prefix = QString::fromUtf8(typed);
        }
    }
    return std::nullopt;
}

void Completer::readQualifiers(const TokenList &tokens)
{
    int i = -1;
    for (int k = 0; k < int(tokens.tokens.size()) && tokens.tokens[size_t(k)].offset < replaceStart; ++k)
        i = k;
    // Steps back over pairs of a dot and a name, prepending to keep the written order: before the
    // word in a.b.c it takes b, then a.
    while (i >= 1 && tokens.isPunct(i, '.') && tokenEnd(tokens.tokens[size_t(i)]) <= replaceStart
           && tokens.isName(i - 1)) {
        qualifiers.prepend(tokens.nameAt(i - 1));
        i -= 2;
    }
}

std::optional<TreeScope> Completer::treeWithMarker()
{
    const QByteArray marker = cursorMarker.toUtf8();
    const QByteArray before = text.left(replaceStart) + marker;
    QByteArray full = before;
    // Without a space the marker would swallow a word right after the caret:
    // SELECT |a FROM t must not read as one identifier.
    if (replaceEnd < text.size() && continuesWord(text.at(replaceEnd)))
        full += ' ';
    full += text.mid(replaceEnd);
    // Tried from the most to the least complete: the text as it is, then with its open parentheses
    // closed, then only the part up to the marker, so that unfinished text after the caret can't
    // spoil the parse.
    const QByteArray candidates[] = { full, full + closingParens(full), before + closingParens(before) };
    std::optional<TreeScope> tree;
    for (const QByteArray &candidate : candidates) {
        tree = scopeFromParseTree(candidate);
        if (tree)
            break;
    }
    return tree;
}

void Completer::takeScope(std::optional<TreeScope> tree, const TokenList &tokens)
{
    const TokenScope tokenScope = fromScopeAt(tokens);
    if (tree) {
        context = tree->context;
        // An empty list from the tree doesn't clear the qualifiers already read from the tokens.
        if (!tree->qualifiers.isEmpty())
            qualifiers = tree->qualifiers;
        scope = std::move(tree->scope);
        // The tree's entries come first and win on equal names; the tokens only add names that the
        // tree lacks.
        appendNewNames(&scope, tokenScope.relations);
        ctes = std::move(tree->ctes);
        appendNewNames(&ctes, tokenScope.ctes);
        target = tree->target;
        targetColumnsOnly = tree->targetColumnsOnly;
    } else {
        bool insertColumns = false;
        context = classifyContext(tokens, replaceStart, !qualifiers.isEmpty(), &insertColumns);
        targetColumnsOnly = insertColumns;
        // Without a tree, the first relation found by the tokens serves as the target of the
        // column list.
        if (insertColumns && !tokenScope.relations.empty())
            target = tokenScope.relations.front();
        scope = tokenScope.relations;
        ctes = tokenScope.ctes;
    }
}

} // namespace varnhold::catalog
