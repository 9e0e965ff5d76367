#pragma once

#include "language/completion.h"
#include "language/completion_p.h"
#include "language/scopecollector_p.h"
#include "language/scopeentry.h"
#include "language/snapshot.h"
#include "language/tokenizer.h"
#include "language/tokenlist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace varnhold::catalog {

// One completion request: copies of its inputs and what the analysis of the
// caret finds, read by the candidate steps. Lives on one worker thread.
struct Completer
{
    QByteArray text; // the statement, UTF-8
    qint64 cursor = 0; // byte offset, already clamped
    const Snapshot *snapshot = nullptr; // never null
    std::vector<ScopeEntry> scope;
    std::vector<ScopeEntry> ctes;

    // Filled by analyse().
    CompletionContext context = CompletionContext::None;
    qint64 replaceStart = 0;
    qint64 replaceEnd = 0;
    QString prefix;
    QStringList qualifiers;
    std::optional<ScopeEntry> target;
    bool targetColumnsOnly = false;

    Completion run();
    // The caret's context, word, qualifiers and scope. Returns the finished
    // answer when it is already decided there (nothing to complete, or a
    // function body completed on its own); otherwise the fields above are set.
    std::optional<Completion> analyse();
    // The token at the caret: the answer when it decides alone (inside a
    // string or comment, or in a function body), else the typed word's range.
    std::optional<Completion> readCaretWord();
    // The dotted names written before the word.
    void readQualifiers(const TokenList &tokens);
    // The parse tree of the text with the marker in place of the word, tried
    // as written, with the open parentheses closed, and cut at the caret.
    std::optional<TreeScope> treeWithMarker();
    // Context and scope from the tree, widened by the token rule's names; from
    // the token rule alone when nothing parsed.
    void takeScope(std::optional<TreeScope> tree, const TokenList &tokens);
    Completion completeNested(const std::vector<sql::Token> &tokens);
    std::optional<TreeScope> scopeFromParseTree(const QByteArray &candidate);

    void addKeywords(CandidateSet &set, bool lowerCase, int bonus) const;
    void addSnippets(CandidateSet &set, bool lowerCase, const QString &word) const;
    void addRelations(CandidateSet &set, const QString &schema) const;
    void addFunctions(CandidateSet &set, const QString &schema, int bonus) const;
    void addTypes(CandidateSet &set, const QString &schema) const;
    void addColumns(CandidateSet &set, const ScopeEntry &entry, int bonus) const;
    void addQualified(CandidateSet &set, const QStringList &qualifiers) const;
};

// The token rule for texts that do not parse with the marker in them.
CompletionContext classifyContext(const TokenList &tokens, qint64 wordStart, bool qualified, bool *insertColumns);
// Token i can end an operand, so an operator or keyword would come next.
bool endsOperand(const TokenList &tokens, int i);
// As many ")" as the text leaves open.
QByteArray closingParens(const QByteArray &text);

} // namespace varnhold::catalog
