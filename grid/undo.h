// The grid's undo history: every change since the last fetch or save, as
// steps that can be taken back and done again. No display is needed here;
// grid/undo_grid.cpp ties it to tableMW, the Edit menu and the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grid/grid_model.h"
#include "shell/state.h"

// What a step that changes the grid's shape can touch, held whole: the
// model's rows (value arrays stay with the load, which outlives the
// history), its columns by value, the changes counted since the fetch,
// the field list, the labels and the widths. Row ids stay with their rows.
struct GridState {
    std::vector<GridRow> rows;
    std::vector<GridColumn> columns;
    // changedCells by column position.
    std::vector<std::pair<std::pair<int, uint32_t>, std::string>> changedCells;
    int deletedRows = 0;
    int deletedColumns = 0;
    std::vector<FlistEntry> fields;
    std::vector<std::string> columnLabels;
    std::vector<short> widths;
    // Empty when the labels run 1, 2, ... (as a load and Relabel Rows make
    // them), so that a large table's steps hold no labels.
    std::vector<std::string> rowLabels;
    bool numberedRows = false;
};

// The model's part of a state; the widget's part (labels, widths, fields)
// is the caller's.
void modelCapture(const GridModel &m, GridState &state);
// Makes the model what state holds (the state is used up).
void modelRestore(GridModel &m, GridState &state);
// The position of the row with id in the model; -1 when it has none.
int modelRowOfId(const GridModel &m, uint32_t id);

// One step. A cell step holds the one cell's texts (by column position and
// row id); any other holds the state before it, and, once undone, the
// state after it for a redo.
struct UndoStep {
    std::string what;  // "edit of parts row 12, price", "Delete a Column price"
    bool cell = false;
    int column = -1;
    uint32_t rowId = 0;
    std::string before, after;
    // The update a transaction-mode edit collected (0: none); its undo
    // takes it out of the list again.
    const CommandEntry *collected = nullptr;
    // Those of a paste or a cut, each cell's, with the cell and its new
    // text, so that a redo collects them again.
    struct CollectedCell {
        const CommandEntry *entry;
        uint32_t rowId;
        int column;
        std::string text;
    };
    std::vector<CollectedCell> collectedMany;
    GridState stateBefore, stateAfter;
};

struct UndoHistory {
    std::vector<UndoStep> done;    // oldest first
    std::vector<UndoStep> undone;  // the next redo last
};

// Steps older than these go, so that the history of a large table stays
// within a bound: at most maxUndoSteps steps, and the rows held by the
// shape steps' states at most maxUndoRows together (the newest step is
// always kept).
inline constexpr size_t maxUndoSteps = 1000;
inline constexpr size_t maxUndoRows = 8'000'000;

// A new step: redo is no longer possible.
void undoRecord(UndoHistory &h, UndoStep step);
// Forgets every step (a fetch or a save).
void undoClear(UndoHistory &h);
bool canUndo(const UndoHistory &h);
bool canRedo(const UndoHistory &h);
// "Undid: edit of parts row 12, price", "Redid: ...", and the texts when
// there is nothing to take back or do again.
std::string undidText(const std::string &what);
std::string redidText(const std::string &what);
inline constexpr const char *nothingToUndo = "Nothing to undo since the last fetch or save";
inline constexpr const char *nothingToRedo = "Nothing to redo";
// "edit of parts row 12, price" (row from 1); table "" says "the grid".
std::string cellEditText(const std::string &table, int row, const std::string &column);
