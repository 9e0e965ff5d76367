#pragma once

#include <QString>

#include <vector>

namespace varnhold::catalog {

// A fixed piece of SQL the completion offers by a short trigger word. "$|" in
// the body marks where the caret goes after insertion.
struct Snippet
{
    QString trigger;
    QString body;
    QString description;
};

// The table, built once per process on the first call, from any thread.
const std::vector<Snippet> &snippets();
std::vector<Snippet> makeSnippets();

} // namespace varnhold::catalog
