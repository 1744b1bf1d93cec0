// Undo and Redo of the grid (Edit menu, Ctrl+Z, Ctrl+Y / Shift+Ctrl+Z):
// the steps of grid/undo.h taken from and put back into tableMW, Flist and
// gridModel.
#pragma once

#include <functional>
#include <string>

#include "grid/undo.h"

extern UndoHistory undoHistory;

// A fetch or a save: the steps before it cannot be taken back.
void undoForget();
// The grid, the field list, the labels and the widths as they are now.
GridState captureGrid();
// Runs act, which changes the grid's shape or many cells; when it says it
// did (returns true), the grid as it was before is one step, named what
// (the newest of undoHistory.done). Returns what act returned.
bool undoableStep(const std::string &what, const std::function<bool()> &act);
// A cell the user edited from before to after (grid position).
void recordCellEdit(int row, int column, const std::string &before, const std::string &after);
// Takes back the newest step, or does the last undone one again; the
// status line names it. False when there was none.
bool undoStep();
bool redoStep();
// "Delete a Column price in parts": a Matrix entry's step, with the
// column it acts on (-1: none named).
std::string matrixStepText(const std::string &entry, int column);
// The table the steps name ("" for a statement's rows).
std::string undoTableName();
