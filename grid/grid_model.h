// What the grid shows, held once: rows point at the fetched result's value
// arrays, columns say which value they show, and only what the user or a
// Matrix entry changed is kept as text of its own. The grid widget draws
// from here (its draw-cell callback) and keeps no copy of the cells.
// No display is needed; grid/cells.cpp ties it to tableMW.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/msql.h"

// A row: the value array it shows (indexed by a column's source; a null
// entry is SQL NULL and reads ""), or none for a row of empty cells. The
// id stays with the row while rows move, so edits follow their row.
struct GridRow {
    char *const *values = nullptr;
    uint32_t id = 0;
    bool fetched = false;  // a row of the fetch itself, not a copy or a new row
    // Padding the fetch adds to a short table (and copies of it): not a
    // row of the table until one of its cells is edited.
    bool filler = false;
    bool original = true;  // there since the last load or save
};

// A column: the value of the row arrays it shows (source), or, with source
// -1, one text in every row (fill). edits holds the cells changed since,
// by row id; such a text wins over both.
struct GridColumn {
    int source = -1;
    std::string fill;
    std::unordered_map<uint32_t, std::string> edits;
    // The fetched column it stands for (-1 for one added since), whatever
    // it shows now: a filled column keeps it.
    int origin = -1;
    bool original = true;  // there since the last load or save
    bool changed = false;  // filled, renamed or retyped since then
};

// A result's one owner: it frees the result with msqlFreeResult when it
// goes, so a result handed on (fetch, cell store, grid) is never freed twice
// or lost.
struct ResultFree {
    void operator()(msqlResult *result) const { msqlFreeResult(result); }
};
using ResultHandle = std::unique_ptr<msqlResult, ResultFree>;

struct GridModel {
    std::vector<GridRow> rows;
    // Columns by address, so that a text handed out stays put while other
    // columns come and go.
    std::vector<std::unique_ptr<GridColumn>> columns;
    uint32_t nextRowId = 0;
    // Counts the loads, so that a row id and its load name one row for good.
    uint32_t loads = 0;
    // What the rows' value arrays live in, owned by the model: the result
    // and arrays made by the fetch (filler rows, rows padded to every
    // column).
    ResultHandle result;
    std::vector<std::vector<char *>> extraRows;
    // What changed since the last load or save. Cells of original rows and
    // columns set to another text, by column and row id, with the text they
    // had then (a cell set back to it is unchanged again).
    std::map<std::pair<const GridColumn *, uint32_t>, std::string> changedCells;
    int deletedRows = 0;
    int deletedColumns = 0;
};

// The changes a model holds since its last load or save.
struct GridChanges {
    int cells = 0;
    int addedRows = 0;
    int deletedRows = 0;
    int addedColumns = 0;
    int deletedColumns = 0;
    int changedColumns = 0;

    bool any() const { return cells || addedRows || deletedRows || addedColumns || deletedColumns || changedColumns; }
};

// A grid of rows x columns empty cells (the start-up grid is 1 x 1).
// Releases what the model held.
void modelBlank(GridModel &m, int rows, int columns);
// Shows rows (value arrays of at least columns entries each) in columns
// columns, column j showing value j; rows from fillerFrom on are the
// fetch's padding. Takes result and extraRows, which the arrays live in;
// releases what the model held before (a result already held is kept).
void modelLoad(GridModel &m, const std::vector<char **> &rows, int columns, ResultHandle result,
               std::vector<std::vector<char *>> extraRows, int fillerFrom = INT_MAX);
// Releases the result and arrays and empties the model.
void modelRelease(GridModel &m);

int modelRowCount(const GridModel &m);
int modelColumnCount(const GridModel &m);
// The text of a cell: "" for NULL, for a row of empty cells and outside the
// model. Valid until the model next changes.
const char *modelCell(const GridModel &m, int row, int column);
// The text the fetch gave a cell, whatever was edited since; false when the
// row is not one of the fetch's (a copy, a new row) or the column shows no
// fetched value.
bool modelFetchedCell(const GridModel &m, int row, int column, std::string &text);
// True for a row of padding (or a copy of one) none of whose cells has
// been edited: it is no row of the table, and nothing saves or writes it.
bool modelIsFiller(const GridModel &m, int row);
// Names one row of one load for as long as the program runs; 0 outside.
uint64_t modelRowIdentity(const GridModel &m, int row);

// Positions outside the model are ignored by every change below.
void modelSetCell(GridModel &m, int row, int column, std::string text);
// Inserts one row at position (0 .. rows): a copy of the texts of row of
// (its index before the insert), or empty cells when of names no row.
void modelInsertRow(GridModel &m, int position, int of);
void modelDeleteRows(GridModel &m, int position, int count);
// Inserts a column at position (0 .. columns) holding text in every row.
void modelInsertColumn(GridModel &m, int position, std::string text);
void modelDeleteColumns(GridModel &m, int position, int count);
// Every cell of the column becomes text.
void modelFillColumn(GridModel &m, int column, std::string text);
// The column's name or type was changed (the model keeps no names).
void modelMarkColumnChanged(GridModel &m, int column);

GridChanges modelChanges(const GridModel &m);
// What the model shows is what the table now holds (after a save): no
// changes from here on.
void modelMarkSaved(GridModel &m);
// The fetched column (its position in the fetch) a column stands for; -1
// for an added column or outside the model.
int modelColumnOrigin(const GridModel &m, int column);
// The text the fetch gave the row in the fetched column origin, whatever
// the grid shows now; false for a row the fetch did not give.
bool modelFetchedValue(const GridModel &m, int row, int origin, std::string &text);
