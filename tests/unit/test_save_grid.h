// A grid's texts for the save's unit tests, row by row.
#pragma once

#include <string>
#include <vector>

#include "transfer/save_sql.h"

inline SaveGrid gridOf(int columns, const std::vector<std::vector<std::string>> &rows)
{
    SaveGrid grid;
    grid.columns = columns;
    grid.rows = static_cast<int>(rows.size());
    for (const auto &row : rows)
        grid.cells.insert(grid.cells.end(), row.begin(), row.end());
    return grid;
}
