#pragma once

// What the files of the editor page share apart from its public interface:
// the page's body is split by concern (construction and actions, runs,
// transactions and closing, the grid's edits, files and exports).
#include "editor/editorpage.h"

#include <QByteArray>

namespace varnhold {

// A BEGIN, COMMIT, ROLLBACK or savepoint command for the page's queue.
EditorPage::Job transactionJob(const QByteArray &sql, bool alsoOnFailure = false);

} // namespace varnhold
