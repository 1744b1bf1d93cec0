// The grid's cells, read from and committed to the Xbae matrix tableMW.
#include "grid/cells.h"

#include <Xbae/Matrix.h>

#include "shell/state.h"

int gridRowCount()
{
    return tableMW ? XbaeMatrixNumRows(tableMW) : 0;
}

int gridColumnCount()
{
    return tableMW ? XbaeMatrixNumColumns(tableMW) : 0;
}

std::string gridCellText(int row, int column)
{
    // Checked here, so that no grid warning reaches the terminal.
    if (row < 0 || column < 0 || row >= gridRowCount() || column >= gridColumnCount())
        return std::string();
    String text = XbaeMatrixGetCell(tableMW, row, column);
    return text ? std::string(text) : std::string();
}

void gridCommitEdit()
{
    // Xbae commits only when its edit field is up, and then runs the
    // leave-cell callbacks as for a move of the cursor.
    if (tableMW)
        XbaeMatrixCommitEdit(tableMW, False);
}
