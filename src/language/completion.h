#pragma once

#include "language/snapshot.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <vector>

namespace varnhold::catalog {

// The kind of name expected at the caret.
enum class CompletionContext : int {
    None = 0,
    Keyword = 1,
    Relation = 2,
    Expression = 3,
    Qualified = 4,
    Type = 5,
    Function = 6,
};

// Where a completion item comes from; the numbers are stable.
enum class CompletionKind : int {
    Keyword = 0,
    Schema = 1,
    Table = 2,
    View = 3,
    MaterializedView = 4,
    ForeignTable = 5,
    Cte = 6,
    ScopeRelation = 7,
    Column = 8,
    Function = 9,
    Type = 10,
    Snippet = 11,
};

// One candidate of the completion list.
struct CompletionItem
{
    CompletionKind kind = CompletionKind::Keyword;
    QString text; // the label, matched against the prefix and shown
    QString insertText; // replaces the word when accepted
    QString detail; // plain text, never translated
    int cursorOffset = -1; // characters into insertText; -1: after it
    int score = 0;
};

// The answer of one request, made on a worker thread.
struct Completion
{
    CompletionContext context = CompletionContext::None;
    qint64 replaceStart = 0; // byte range of the request's text an item replaces
    qint64 replaceEnd = 0;
    QString prefix; // the typed part of the word
    std::vector<CompletionItem> items; // at most 200, best first
};

// Completes at the caret (a byte offset into the UTF-8 text, clamped). Safe on
// any thread while the snapshot stays alive and unchanged.
Completion complete(const QByteArray &text, qint64 cursor, const Snapshot &snapshot);

// The characters of the candidate that the prefix matched, for emphasis.
std::vector<qint64> matchPositions(const QString &prefix, const QString &text);

} // namespace varnhold::catalog

Q_DECLARE_METATYPE(varnhold::catalog::CompletionItem)
