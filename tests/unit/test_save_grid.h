// A grid's texts for the save's unit tests, row by row; the last
// fillerRows of them are the fetch's padding.
#pragma once

#include <string>
#include <vector>

#include "transfer/save_sql.h"

inline SaveGrid gridOf(int columns, const std::vector<std::vector<std::string>> &rows, int fillerRows = 0)
{
    SaveGrid grid;
    grid.columns = columns;
    grid.rows = static_cast<int>(rows.size());
    grid.filler.assign(rows.size(), false);
    for (int r = grid.rows - fillerRows; r < grid.rows; r++)
        grid.filler[r] = true;
    for (const auto &row : rows)
        grid.cells.insert(grid.cells.end(), row.begin(), row.end());
    return grid;
}
