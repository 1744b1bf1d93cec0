// The grid's cells: gridModel holds them, the Xbae matrix tableMW draws
// them through its draw-cell callback and hands edits back through its
// write-cell callback, so no cell text is copied into the widget.
#include "grid/cells.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <Xbae/Matrix.h>

#include "grid/callbacks.h"
#include "grid/cell_store.h"
#include "grid/matrix_rules.h"
#include "grid/undo_grid.h"
#include "shell/state.h"
#include "shell/widgets.h"

namespace {

GridModel startUpGrid()
{
    GridModel m;
    modelBlank(m, 1, 1);  // what Xbae shows before any table
    return m;
}

}  // namespace

GridModel gridModel = startUpGrid();

int rowsCount()
{
    return cellRows.empty() ? modelRowCount(gridModel) : static_cast<int>(cellRows.size());
}

int gridRowCount()
{
    return tableMW ? XbaeMatrixNumRows(tableMW) : 0;
}

int gridColumnCount()
{
    return tableMW ? XbaeMatrixNumColumns(tableMW) : 0;
}

// Checked against the widget: only what it shows counts.
static bool onGrid(int row, int column)
{
    return row >= 0 && column >= 0 && row < gridRowCount() && column < gridColumnCount();
}

std::string_view gridCellView(int row, int column)
{
    if (!onGrid(row, column))
        return {};
    return modelCell(gridModel, row, column);
}

std::string gridCellText(int row, int column)
{
    return std::string(gridCellView(row, column));
}

bool gridFetchedText(int row, int column, std::string &text)
{
    if (!onGrid(row, column))
        return false;
    return modelFetchedCell(gridModel, row, column, text);
}

bool gridIsFiller(int row)
{
    return row < gridRowCount() && modelIsFiller(gridModel, row);
}

uint32_t gridLoadNumber()
{
    return gridModel.loads;
}

GridChanges gridChanges()
{
    return modelChanges(gridModel);
}

void gridMarkSaved()
{
    modelMarkSaved(gridModel);
    undoForget();
}

void gridMarkColumnChanged(int column)
{
    modelMarkColumnChanged(gridModel, column);
}

int gridColumnOrigin(int column)
{
    return column < gridColumnCount() ? modelColumnOrigin(gridModel, column) : -1;
}

bool gridFetchedValue(int row, int origin, std::string &text)
{
    return row < gridRowCount() && modelFetchedValue(gridModel, row, origin, text);
}

uint64_t gridRowIdentity(int row)
{
    return row < gridRowCount() ? modelRowIdentity(gridModel, row) : 0;
}

void gridCommitEdit()
{
    // Xbae commits only when its edit field is up, and then runs the
    // leave-cell callbacks as for a move of the cursor.
    if (tableMW)
        XbaeMatrixCommitEdit(tableMW, False);
}

void gridSetCell(int row, int column, const std::string &text)
{
    modelSetCell(gridModel, row, column, text);
    if (tableMW)
        XbaeMatrixRefreshCell(tableMW, row, column);
}

// The model changes first: the grid draws the cells it inserts or
// uncovers as part of the call.
void gridInsertRows(int position, int count, int of)
{
    bool copy = of >= 0 && of < modelRowCount(gridModel);
    if (!copy && count > 1) {  // rows of empty cells: one call for them all
        for (int k = 0; k < count; k++)
            modelInsertRow(gridModel, position + k, -1);
        XbaeMatrixAddRows(tableMW, position, nullptr, nullptr, nullptr, count);
        return;
    }
    for (int k = 0; k < count; k++) {
        modelInsertRow(gridModel, position + k, copy ? of + k : -1);
        XbaeMatrixAddRows(tableMW, position + k, nullptr, nullptr, nullptr, 1);
    }
}

void gridDeleteRows(int position, int count)
{
    modelDeleteRows(gridModel, position, count);
    XbaeMatrixDeleteRows(tableMW, position, count);
}

void gridInsertColumn(int position, const std::string &text, const std::string &label, short width)
{
    modelInsertColumn(gridModel, position, text);
    String labels[] = {const_cast<String>(label.c_str())};
    XbaeMatrixAddColumns(tableMW, position, nullptr, labels, &width, nullptr, nullptr, nullptr, nullptr, 1);
    // Xbae gives an added column no maximum of its own (its editor would
    // then take only the drawn width): every column gets the whole length.
    std::vector<int> maxLengths(XbaeMatrixNumColumns(tableMW), cellMaxLength);
    XtVaSetValues(tableMW, XmNcolumnMaxLengths, maxLengths.data(), nullptr);
}

void gridDeleteColumns(int position, int count)
{
    modelDeleteColumns(gridModel, position, count);
    XbaeMatrixDeleteColumns(tableMW, position, count);
}

// A column grows to show a longer text whole (within the bound a load
// keeps to), so that what was typed is not drawn cut.
static void widenFor(int column, size_t length)
{
    int wanted = static_cast<int>(std::min<size_t>(length, maxDrawnWidth));
    if (tableMW && column >= 0 && column < XbaeMatrixNumColumns(tableMW) &&
        XbaeMatrixGetColumnWidth(tableMW, column) < wanted)
        XbaeMatrixSetColumnWidth(tableMW, column, wanted);
}

void gridFillColumn(int column, const std::string &text)
{
    modelFillColumn(gridModel, column, text);
    widenFor(column, text.size());
    XbaeMatrixRefreshColumn(tableMW, column);
}

KESTRIX_CB(drawCellCB)
{
    (void)w;
    (void)clientData;
    auto *cell = static_cast<XbaeMatrixDrawCellCallbackStruct *>(callData);
    if (!cell)
        return;
    cell->type = XbaeString;
    cell->string = const_cast<String>(modelCell(gridModel, cell->row, cell->column));
}

KESTRIX_CB(writeCellCB)
{
    (void)w;
    (void)clientData;
    auto *cell = static_cast<XbaeMatrixWriteCellCallbackStruct *>(callData);
    if (!cell || cell->type != XbaeString)
        return;
    const char *text = cell->string ? cell->string : "";
    std::string before = modelCell(gridModel, cell->row, cell->column);
    modelSetCell(gridModel, cell->row, cell->column, text);
    recordCellEdit(cell->row, cell->column, before, text);
    widenFor(cell->column, strlen(text));
}
