// The undo history's steps and the model's part of a held state.
#include "grid/undo.h"

#include <memory>

// The columns are copied by value, because the model owns its own through pointers and later edits
// must not reach the held state.
void modelCapture(const GridModel &m, GridState &state)
{
    state.rows = m.rows;
    state.columns.clear();
    state.columns.reserve(m.columns.size());
    for (const auto &c : m.columns)
        state.columns.push_back(*c);
    state.changedCells.clear();
    // The model keys a change by its column's address, which a restore does not keep, so the
    // address becomes a position: a change in the third column is stored under 2. A change whose
    // column is not in the model is left out.
    for (const auto &[key, text] : m.changedCells) {
        int j = 0;
        while (j < static_cast<int>(m.columns.size()) && m.columns[j].get() != key.first)
            j++;
        if (j < static_cast<int>(m.columns.size()))
            state.changedCells.push_back({{j, key.second}, text});
    }
    state.deletedRows = m.deletedRows;
    state.deletedColumns = m.deletedColumns;
}

void modelRestore(GridModel &m, GridState &state)
{
    m.rows = std::move(state.rows);
    m.columns.clear();
    for (GridColumn &c : state.columns)
        m.columns.push_back(std::make_unique<GridColumn>(std::move(c)));
    // The keys need the addresses of the new columns, so the columns must be rebuilt first.
    m.changedCells.clear();
    for (auto &[key, text] : state.changedCells)
        if (key.first < static_cast<int>(m.columns.size()))
            m.changedCells.emplace(std::make_pair(m.columns[key.first].get(), key.second), std::move(text));
    m.deletedRows = state.deletedRows;
    m.deletedColumns = state.deletedColumns;
    // A used-up state holds no rows, so heldRows counts only the other state of its step.
    state = GridState();
}

int modelRowOfId(const GridModel &m, uint32_t id)
{
    for (size_t r = 0; r < m.rows.size(); r++)
        if (m.rows[r].id == id)
            return static_cast<int>(r);
    return -1;
}

static size_t heldRows(const UndoStep &s)
{
    return s.stateBefore.rows.size() + s.stateAfter.rows.size();
}

void undoRecord(UndoHistory &h, UndoStep step)
{
    h.undone.clear();
    h.done.push_back(std::move(step));
    size_t rows = 0;
    for (const UndoStep &s : h.done)
        rows += heldRows(s);
    size_t drop = 0;
    // Counts off the oldest steps until both bounds hold. Shape steps of 5,000,000 and then
    // 4,000,000 rows make 9,000,000, so the first goes; a single step of 9,000,000 stays.
    while (h.done.size() - drop > 1 && (h.done.size() - drop > maxUndoSteps || rows > maxUndoRows)) {
        rows -= heldRows(h.done[drop]);
        drop++;
    }
    h.done.erase(h.done.begin(), h.done.begin() + static_cast<long>(drop));
}

void undoClear(UndoHistory &h)
{
    h.done.clear();
    h.undone.clear();
}

bool canUndo(const UndoHistory &h)
{
    return !h.done.empty();
}

bool canRedo(const UndoHistory &h)
{
    return !h.undone.empty();
}

std::string undidText(const std::string &what)
{
    return "Undid: " + what;
}

std::string redidText(const std::string &what)
{
    return "Redid: " + what;
}

std::string cellEditText(const std::string &table, int row, const std::string &column)
{
    return "edit of " + (table.empty() ? std::string("the grid") : table) + " row " + std::to_string(row) + ", " +
           column;
}
