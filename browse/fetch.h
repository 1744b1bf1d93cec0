// Table fetch: the server's result becomes Flist and the cell store.
#pragma once

#include <string>
#include <vector>

#include "client/msql.h"
#include "shell/state.h"

// DumpTable's argument that means "the result already in currentResult".
constexpr int commandResultTable = 999;

// The rows of the last successful fetch, until the grid takes them. The
// texts stay where the client library put them, in result: nothing is
// copied. Rows that need more values than the result has (filler rows,
// rows short of columns values) get arrays of their own in extraRows.
// A NULL value is a null entry and reads as the empty text.
struct CellStore {
    msqlResult *result = nullptr;   // currentResult; LoadMatrix takes it over
    std::vector<std::vector<char *>> extraRows;
    int rows = 0;
    int columns = 0;
    int fetched = 0;   // rows of the result; those after them are padding
};
extern CellStore cellStore;

// The grid's row table: element r is the value array of row r (columns
// entries). Made by each successful fetch, emptied by LoadMatrix once the
// grid holds the rows; empty means "no fresh rows to show".
extern std::vector<char **> cellRows;

// The text of row r, column j of the fetched rows ("" for NULL); nullptr
// outside them.
const char *cellAt(int r, int j);

// Rebuilds Flist from currentResult's field descriptions.
void countField();
// Fetches rows of tableNames[t] (or, for commandResultTable, of currentResult)
// into the cell store and makes a new cellRows for LoadMatrix. On failure the
// store, rowsCount and currentTableName stay as they were and cellRows stays empty.
void DumpTable(int t);
// What result holds, as a snapshot to compare a later read with. Leaves
// the row and field cursors where they were.
TableSnapshot snapshotOf(msqlResult *result);
// Reads table (select *) and takes its snapshot; false when it cannot be
// read (the library's text says why).
bool readTableSnapshot(const std::string &table, TableSnapshot &out);

// Makes cellRows for every row of result, with filler rows up to
// rowsCount (at least 5 rows when the result has one row or none); sets
// rowsCount. The display-free core of DumpTable.
void fillCellStore(msqlResult *result);
