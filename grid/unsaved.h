// Unsaved changes of the grid are never thrown away without a word: what
// would replace the grid (a table pick, a database pick, a reconnect, a
// statement's rows, Quit) asks first while the grid holds any.
#pragma once

#include <functional>
#include <string>

#include "grid/grid_model.h"

// "The grid holds unsaved changes to parts: 3 cells, 1 added row. Discard
// them?"; table "" leaves out " to ...".
std::string unsavedChangesText(const std::string &table, const GridChanges &changes);

// Runs proceed at once when the grid holds no unsaved changes; otherwise
// asks (Discard, Cancel) and runs it only on Discard, once the changes are
// forgotten. Returns true when it ran at once.
bool askBeforeDiscard(std::function<void()> proceed);
