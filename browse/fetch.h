// Table fetch: the server's result becomes Flist and the cell store.
#pragma once

#include <vector>

#include "client/msql.h"

// DumpTable's argument that means "the result already in currentResult".
constexpr int commandResultTable = 999;

// The texts of the last successful fetch, row-major. Every value lives
// NUL-terminated in text; cells holds rows x columns pointers into it.
// A NULL value is stored as the empty text. The store grows with the
// result and keeps its contents until the next successful fetch.
struct CellStore {
    std::vector<char> text;
    std::vector<char *> cells;
    int rows = 0;
    int columns = 0;
};
extern CellStore cellStore;

// The grid's row table: element r points to row r of the store (columns
// texts). Made by each successful fetch, emptied by LoadMatrix once the
// grid has copied it; empty means "no fresh rows to show".
extern std::vector<char **> cellRows;

// The text of row r, column j; nullptr outside the store.
const char *cellAt(int r, int j);

// Rebuilds Flist from currentResult's field descriptions.
void countField();
// Fetches rows of tableNames[t] (or, for commandResultTable, of currentResult)
// into the cell store and makes a new cellRows for LoadMatrix. On failure the
// store, rowsCount and currentTableName stay as they were and cellRows stays empty.
void DumpTable(int t);
// Copies every row of result into the store, with filler rows up to
// rowsCount (at least 5 rows when the result has one row or none); sets
// rowsCount and makes cellRows. The display-free core of DumpTable.
void fillCellStore(msqlResult *result);
