// The grid's cells: fetched values shown in place, changes kept aside.
#include "grid/grid_model.h"

#include <cstring>

namespace {

// Works out what a grid cell shows and records how the grid differs from its last load or save. A
// text comes from the first layer that has one: an edit under the row's id, the column's fill, or
// the fetched value at the column's source. Edits go by row id and changedCells by column address
// and row id, so both survive when positions shift, but deleting a row or column must clear its
// keys. modelLoad and modelBlank start afresh, modelChanges reports the differences, and
// modelMarkSaved resets them.
bool namesRow(const GridModel &m, int row)
{
    return row >= 0 && row < static_cast<int>(m.rows.size());
}

bool namesColumn(const GridModel &m, int column)
{
    return column >= 0 && column < static_cast<int>(m.columns.size());
}

// What the cell shows without an edit of its own.
const char *unedited(const GridColumn &c, const GridRow &r)
{
    // Tested before the row's values, so that a row without a value array still shows the text of
    // a filled or added column.
    if (c.source < 0)
        return c.fill.c_str();
    if (!r.values)
        return "";
    const char *value = r.values[c.source];
    return value ? value : "";
}

void dropHeld(GridModel &m, const msqlResult *keep)
{
    // A load may bring the very result the model already holds, under a new handle. Resetting the
    // old handle would free the values that the new rows point at.
    if (m.result.get() == keep)
        (void)m.result.release();  // the new load's handle owns it now
    m.result.reset();
    m.extraRows.clear();
}

// Leaves the edits alone: they are still what the cells show, and only the record of differences
// goes.
void forgetChanges(GridModel &m)
{
    m.changedCells.clear();
    m.deletedRows = 0;
    m.deletedColumns = 0;
}

}  // namespace

void modelRelease(GridModel &m)
{
    dropHeld(m, nullptr);
    m.rows.clear();
    m.columns.clear();
    m.nextRowId = 0;
    forgetChanges(m);
}

void modelBlank(GridModel &m, int rows, int columns)
{
    modelRelease(m);
    // modelRelease restarts the row ids at 0 but not this count, which keeps modelRowIdentity from
    // repeating an earlier load's numbers.
    m.loads++;
    for (int r = 0; r < rows; r++)
        m.rows.push_back({nullptr, m.nextRowId++});
    for (int j = 0; j < columns; j++)
        m.columns.push_back(std::make_unique<GridColumn>());
}

void modelLoad(GridModel &m, const std::vector<char **> &rows, int columns, ResultHandle result,
               std::vector<std::vector<char *>> extraRows, int fillerFrom)
{
    // Must precede the move: assigning over a handle to the same result would free it.
    dropHeld(m, result.get());
    m.result = std::move(result);
    // Moving the outer vector leaves the inner arrays where they are, so pointers into them stay
    // valid.
    m.extraRows = std::move(extraRows);
    size_t count = rows.size();
    m.rows.resize(count);
    m.loads++;
    for (size_t r = 0; r < count; r++) {
        // With 5 rows and fillerFrom 3, rows 3 and 4 are padding.
        bool filler = static_cast<int>(r) >= fillerFrom;
        m.rows[r] = {rows[r], static_cast<uint32_t>(r), !filler, filler};
    }
    // The rows took ids 0 to count - 1, so the first inserted row gets count.
    m.nextRowId = static_cast<uint32_t>(count);
    m.columns.clear();
    for (int j = 0; j < columns; j++) {
        m.columns.push_back(std::make_unique<GridColumn>());
        m.columns.back()->source = j;
        m.columns.back()->origin = j;
    }
    // The keys hold addresses of the columns destroyed above, which new columns might be given.
    forgetChanges(m);
}

int modelRowCount(const GridModel &m)
{
    return static_cast<int>(m.rows.size());
}

int modelColumnCount(const GridModel &m)
{
    return static_cast<int>(m.columns.size());
}

const char *modelCell(const GridModel &m, int row, int column)
{
    if (!namesRow(m, row) || !namesColumn(m, column))
        return "";
    const GridColumn &c = *m.columns[column];
    const GridRow &r = m.rows[row];
    // An edit wins even when its text is empty.
    if (!c.edits.empty()) {
        auto edit = c.edits.find(r.id);
        if (edit != c.edits.end())
            return edit->second.c_str();
    }
    return unedited(c, r);
}

void modelSetCell(GridModel &m, int row, int column, std::string text)
{
    if (!namesRow(m, row) || !namesColumn(m, column))
        return;
    GridColumn &c = *m.columns[column];
    const GridRow &r = m.rows[row];
    // Cells are tracked singly only where row and column date from the last load or save; added
    // rows and columns and changed columns are counted whole by modelChanges.
    if (r.original && c.original && !c.changed) {
        auto key = std::make_pair(static_cast<const GridColumn *>(&c), r.id);
        auto known = m.changedCells.find(key);
        if (known == m.changedCells.end()) {
            // Copied before the edit is stored, while modelCell still gives the old text. Take a
            // cell fetched as "a" and saved as "b": setting "c" records "b", and setting "b" again
            // removes the record.
            std::string before = modelCell(m, row, column);
            if (before != text)
                m.changedCells.emplace(key, std::move(before));
        } else if (known->second == text) {
            m.changedCells.erase(known);
        }
    }
    // The grid writes back every cell it has edited, changed or not: a
    // text equal to what the cell shows anyway needs no room of its own.
    if (strcmp(unedited(c, r), text.c_str()) == 0)
        c.edits.erase(r.id);
    else
        c.edits[r.id] = std::move(text);
}

void modelInsertRow(GridModel &m, int position, int of)
{
    if (position < 0 || position > modelRowCount(m))
        return;
    GridRow row{nullptr, m.nextRowId++};
    row.original = false;
    if (namesRow(m, of)) {
        const GridRow &copied = m.rows[of];
        // The copy shares the value array but has its own id, so a later edit to one row does not
        // show in the other.
        row.values = copied.values;
        // Asks modelIsFiller and not the stored flag: a padding row with an edited cell is a real
        // row, and so is its copy.
        row.filler = modelIsFiller(m, of);
        for (auto &c : m.columns) {
            if (c->edits.empty())
                continue;
            auto edit = c->edits.find(copied.id);
            if (edit != c->edits.end())
                c->edits.emplace(row.id, edit->second);
        }
    } else {
        // A column with a fill would show it in the new row too, so an empty edit covers it.
        // Columns with a source read "" already, as the row has no value array.
        for (auto &c : m.columns)
            if (c->source < 0 && !c->fill.empty())
                c->edits.emplace(row.id, std::string());
    }
    // Comes last, because of is an index from before the insert and copied refers into this
    // vector, which may reallocate.
    m.rows.insert(m.rows.begin() + position, row);
}

void modelDeleteRows(GridModel &m, int position, int count)
{
    // Subtracting count avoids an overflow in position + count. Of 5 rows, position 3 allows count
    // 2 (3 > 3 is false) and refuses count 3 (3 > 2).
    if (count <= 0 || position < 0 || position > modelRowCount(m) - count)
        return;
    auto first = m.rows.begin() + position;
    // Counted before the edits are erased, since modelIsFiller reads them. Rows added since the
    // last save are not counted as deleted.
    for (int r = position; r < position + count; r++)
        if (m.rows[r].original && !modelIsFiller(m, r))
            m.deletedRows++;
    for (auto &c : m.columns) {
        for (auto r = first; r != first + count; ++r) {
            if (!c->edits.empty())
                c->edits.erase(r->id);
            m.changedCells.erase({c.get(), r->id});
        }
    }
    m.rows.erase(first, first + count);
}

void modelInsertColumn(GridModel &m, int position, std::string text)
{
    if (position < 0 || position > modelColumnCount(m))
        return;
    auto column = std::make_unique<GridColumn>();
    // One text serves all rows without any edits, so padding rows stay padding.
    column->fill = std::move(text);
    column->original = false;
    m.columns.insert(m.columns.begin() + position, std::move(column));
}

void modelDeleteColumns(GridModel &m, int position, int count)
{
    if (count <= 0 || position < 0 || position > modelColumnCount(m) - count)
        return;
    for (int j = position; j < position + count; j++) {
        const GridColumn *c = m.columns[j].get();
        if (c->original)
            m.deletedColumns++;
        // Cleared so that no key keeps the address of a freed column, which a later column might
        // be given.
        for (auto k = m.changedCells.begin(); k != m.changedCells.end();)
            k = k->first.first == c ? m.changedCells.erase(k) : std::next(k);
    }
    m.columns.erase(m.columns.begin() + position, m.columns.begin() + position + count);
}

void modelFillColumn(GridModel &m, int column, std::string text)
{
    if (!namesColumn(m, column))
        return;
    GridColumn &c = *m.columns[column];
    // The fetched values stay in the rows, merely no longer shown; origin is kept, so
    // modelFetchedValue still reaches them.
    c.source = -1;
    c.fill = std::move(text);
    c.edits.clear();
    modelMarkColumnChanged(m, column);
}

void modelMarkColumnChanged(GridModel &m, int column)
{
    if (!namesColumn(m, column))
        return;
    GridColumn &c = *m.columns[column];
    if (!c.original)
        return;  // counted as added already
    // From here on the column counts as one change: its cell records go, and modelSetCell adds no
    // more.
    c.changed = true;
    for (auto k = m.changedCells.begin(); k != m.changedCells.end();)
        k = k->first.first == &c ? m.changedCells.erase(k) : std::next(k);
}

GridChanges modelChanges(const GridModel &m)
{
    GridChanges changes;
    changes.cells = static_cast<int>(m.changedCells.size());
    for (int r = 0; r < modelRowCount(m); r++)
        if (!m.rows[r].original && !modelIsFiller(m, r))
            changes.addedRows++;
    for (const auto &c : m.columns) {
        if (!c->original)
            changes.addedColumns++;
        else if (c->changed)
            changes.changedColumns++;
    }
    changes.deletedRows = m.deletedRows;
    changes.deletedColumns = m.deletedColumns;
    return changes;
}

void modelMarkSaved(GridModel &m)
{
    // Edits, fetched and origin stay as they are, because the value arrays still hold what the
    // fetch gave, not what was saved.
    for (GridRow &r : m.rows)
        r.original = true;
    for (auto &c : m.columns) {
        c->original = true;
        c->changed = false;
    }
    forgetChanges(m);
}

int modelColumnOrigin(const GridModel &m, int column)
{
    return namesColumn(m, column) ? m.columns[column]->origin : -1;
}

bool modelFetchedValue(const GridModel &m, int row, int origin, std::string &text)
{
    // Only a negative origin is refused here; the caller must pass a position within the load's
    // columns, such as modelColumnOrigin gives.
    if (!namesRow(m, row) || origin < 0)
        return false;
    const GridRow &r = m.rows[row];
    // A copied row has values too, but fetched is false for it. On false, text is left untouched.
    if (!r.fetched || !r.values)
        return false;
    text = r.values[origin] ? r.values[origin] : "";
    return true;
}

bool modelFetchedCell(const GridModel &m, int row, int column, std::string &text)
{
    if (!namesRow(m, row) || !namesColumn(m, column))
        return false;
    const GridRow &r = m.rows[row];
    // Goes by source, not origin: a filled column gives false here, while modelFetchedValue with
    // its origin still finds the text.
    int source = m.columns[column]->source;
    if (!r.fetched || !r.values || source < 0)
        return false;
    text = r.values[source] ? r.values[source] : "";
    return true;
}

bool modelIsFiller(const GridModel &m, int row)
{
    if (!namesRow(m, row) || !m.rows[row].filler)
        return false;
    // One edit in any column makes the row real. Setting that cell back to the text beneath drops
    // the edit, and the row is padding again.
    uint32_t id = m.rows[row].id;
    for (const auto &c : m.columns)
        if (!c->edits.empty() && c->edits.count(id))
            return false;
    return true;
}

uint64_t modelRowIdentity(const GridModel &m, int row)
{
    if (!namesRow(m, row))
        return 0;
    // The load number fills the upper 32 bits and the id plus 1 the lower, leaving 0 for no row.
    // Load 3 with id 0 gives 3 * 4294967296 + 1 = 12884901889.
    return (static_cast<uint64_t>(m.loads) << 32) | (m.rows[row].id + 1u);
}
