// The cell store between a fetch and the grid's load.
#include "grid/cell_store.h"

CellStore cellStore;
std::vector<char **> cellRows;

const char *cellAt(int r, int j)
{
    if (r < 0 || j < 0 || r >= static_cast<int>(cellRows.size()) || j >= cellStore.columns)
        return nullptr;
    const char *value = cellRows[r][j];
    return value ? value : "";
}
