// Table fetch: the server's result becomes Flist and the cell store.
#pragma once

#include <string>
#include <vector>

#include "client/msql.h"
#include "grid/cell_store.h"
#include "shell/state.h"

// DumpTable's argument that means "the result the command line hands over".
constexpr int commandResultTable = 999;

// Rebuilds Flist from currentResult's field descriptions.
void countField();
// Fetches rows of tableNames[t] (or, for commandResultTable, takes those
// of commandRows, which currentResult then views) into the cell store,
// which owns the result from then on, and makes a new cellRows for
// LoadMatrix. On failure the store, rowsCount and currentTableName stay as
// they were, cellRows stays empty and a result handed over is freed.
void DumpTable(int t, ResultHandle commandRows = nullptr);
// What result holds, as a snapshot to compare a later read with. Leaves
// the row and field cursors where they were.
TableSnapshot snapshotOf(msqlResult *result);
// Reads table (select *) and takes its snapshot; false when it cannot be
// read (the library's text says why).
bool readTableSnapshot(const std::string &table, TableSnapshot &out);

// Makes cellRows for every row of result, with filler rows (at least 5
// rows when the result has one row or none); rowsCount counts them. The
// cell store takes result over (freeing one it held that the grid never
// took). The display-free core of DumpTable.
void fillCellStore(ResultHandle result);
