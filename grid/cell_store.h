// The cell store: the rows of the last fetch, until the grid takes them.
// The fetch (browse/) fills it and the grid's load empties it, so it lives
// below both.
#pragma once

#include <vector>

#include "client/msql.h"
#include "grid/grid_model.h"

// The rows of the last successful fetch, until the grid takes them. The
// texts stay where the client library put them, in result: nothing is
// copied. Rows that need more values than the result has (filler rows,
// rows short of columns values) get arrays of their own in extraRows.
// A NULL value is a null entry and reads as the empty text.
struct CellStore {
    ResultHandle result;  // the fetch hands it here, LoadMatrix on to the grid
    std::vector<std::vector<char *>> extraRows;
    int columns = 0;  // of each of cellRows
    int fetched = 0;  // rows of the result; those after them are padding
};
extern CellStore cellStore;

// The grid's row table: element r is the value array of row r (columns
// entries). Made by each successful fetch, emptied by LoadMatrix once the
// grid holds the rows; empty means "no fresh rows to show".
extern std::vector<char **> cellRows;

// The text of row r, column j of the fetched rows ("" for NULL); nullptr
// outside them.
const char *cellAt(int r, int j);
