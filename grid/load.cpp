// Grid loading: labels and widths from Flist, cells from the fetch's row
// table. Xbae copies the labels and widths it is given, so those arrays are
// ours to release at once; the cells it draws from gridModel, which takes
// the fetched rows over.
#include "grid/load.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <Xbae/Matrix.h>
#include <Xm/Xm.h>

#include "grid/cell_store.h"
#include "grid/cells.h"
#include "grid/field_list.h"
#include "grid/matrix_ops.h"
#include "grid/matrix_rules.h"
#include "grid/undo_grid.h"
#include "shell/state.h"

// Set once a table of more than 8 columns has been shown: from then on the
// grid keeps one fixed row and column at each edge.
static bool fixedEdges = false;

FixedShape fixedShape(int rows, int columns, bool edges)
{
    FixedShape shape;
    // Xbae refuses (with a warning) a shape in which every row or every
    // column is fixed; such a dimension goes without fixed cells.
    if (edges && rows > 2)
        shape.rows = 1;
    if (edges && columns > 2)
        shape.columns = 1;
    return shape;
}

// Row labels "1" .. rows (and two nulls), in one buffer of 11 bytes a
// label (an int's digits and the NUL), written in place.
static std::vector<String> numberedLabels(int rows, std::vector<char> &text)
{
    text.assign(static_cast<size_t>(rows) * 11, '\0');
    std::vector<String> labels(rows + 2, nullptr);
    for (int r = 0; r < rows; r++) {
        char *label = text.data() + static_cast<size_t>(r) * 11;
        *std::to_chars(label, label + 10, r + 1).ptr = '\0';
        labels[r] = label;
    }
    return labels;
}

// No rows first: Xbae then drops its per-cell records (colours,
// highlights) of the table on show, which the new one must not inherit
// and which a large table would make large. The shape comes in the same
// call, so that Xbae never sees fixed cells the grid cannot hold.
static void emptyGrid(Widget grid)
{
    if (fixedEdges)
        XtVaSetValues(grid, XmNrows, 0, XmNrowLabels, nullptr, XmNfixedRows, 0, XmNtrailingFixedRows, 0,
                      XmNfixedColumns, 0, XmNtrailingFixedColumns, 0, nullptr);
    else
        XtVaSetValues(grid, XmNrows, 0, XmNrowLabels, nullptr, nullptr);
    selectionUnpainted();
}

// gridModel takes the fetched rows, and with them the result they live in.
static void takeFetchedRows()
{
    ResultHandle result = std::move(cellStore.result);
    if (currentResult == result.get())
        currentResult = nullptr;  // the grid's now, released with its rows
    modelLoad(gridModel, cellRows, fldsCount, std::move(result), std::move(cellStore.extraRows), cellStore.fetched);
    cellStore = CellStore{};
    std::vector<char **>().swap(cellRows);
}

void LoadMatrix(Widget grid)
{
    debugLine("Enter LoadMatrix\n");
    if (cellRows.empty() || cellStore.columns < fldsCount) {
        // No fresh rows (the fetch failed): the grid goes on showing its table,
        // and fldsCount keeps counting Flist, which the caller has put back
        // (the start-up grid's lone column has no field).
        return;
    }
    int rows = static_cast<int>(cellRows.size());

    std::vector<char> labelText;
    std::vector<String> rowLabels = numberedLabels(rows, labelText);

    debugLine("fldsCount : %d\n", fldsCount);
    debugLine("rowsCount : %d\n", rows);

    // Each column as wide as its label and its widest value, so that no
    // value is drawn cut (within the bound); the editor takes any length.
    std::vector<size_t> widest(fldsCount > 0 ? fldsCount : 1, 0);
    for (char **row : cellRows)
        for (int j = 0; j < fldsCount; j++)
            if (const char *value = row[j])
                widest[j] = std::max(widest[j], strlen(value));
    std::vector<String> columnLabels(fldsCount + 2, nullptr);
    std::vector<short> columnWidths(fldsCount > 0 ? fldsCount : 1, 0);
    std::vector<int> maxLengths(fldsCount > 0 ? fldsCount : 1, cellMaxLength);
    flistRewind();
    for (int j = 0; j < fldsCount; j++) {
        columnLabels[j] = const_cast<String>(flistCursor->name.c_str());
        columnWidths[j] = drawnWidth(flistCursor->name.size(), flistCursor->length, widest[j]);
        debugLine("%s %d\n", columnLabels[j], flistCursor->length);
        flistCursor = flistCursor->next;
    }

    FixedShape fixed = fixedShape(rows, fldsCount, fixedEdges);
    emptyGrid(grid);
    takeFetchedRows();
    XtVaSetValues(grid, XmNrowLabels, rowLabels.data(), XmNcolumns, fldsCount, XmNrows, rows, XmNcolumnLabels,
                  columnLabels.data(), XmNcolumnWidths, columnWidths.data(), XmNcolumnMaxLengths, maxLengths.data(),
                  XmNshowArrows, True, XmNallowColumnResize, True, XmNbuttonLabels, True, nullptr);

    if (rows == 1) {
        rows = 0;
    } else if (fldsCount > 8) {
        fixedEdges = true;
        fixed = fixedShape(rows, fldsCount, true);
        XtVaSetValues(grid, XmNvisibleRows, 2, XmNvisibleColumns, 2, nullptr);
    }
    if (fixedEdges)
        XtVaSetValues(grid, XmNfixedRows, fixed.rows, XmNfixedColumns, fixed.columns, XmNtrailingFixedRows, fixed.rows,
                      XmNtrailingFixedColumns, fixed.columns, XmNtraverseFixedCells, True, nullptr);
    if (rows == 0 && XbaeMatrixNumRows(grid) > 0)
        gridDeleteRows(0, 1);
    XbaeMatrixRefresh(grid);
    fldsCount = XbaeMatrixNumColumns(grid);
    undoForget();
}

void showGridShape(Widget grid, const std::vector<std::string> &rowLabels, const std::vector<std::string> &columnLabels,
                   const std::vector<short> &widths, bool numbered)
{
    int rows = modelRowCount(gridModel);
    int columns = modelColumnCount(gridModel);
    emptyGrid(grid);
    std::vector<String> rowPointers, columnPointers;
    std::vector<char> numberText;
    if (numbered) {
        rowPointers = numberedLabels(rows, numberText);
    } else {
        for (const std::string &label : rowLabels)
            rowPointers.push_back(const_cast<String>(label.c_str()));
    }
    rowPointers.resize(rows + 2, nullptr);
    for (const std::string &label : columnLabels)
        columnPointers.push_back(const_cast<String>(label.c_str()));
    columnPointers.resize(columns + 2, const_cast<String>(""));
    columnPointers[columns] = columnPointers[columns + 1] = nullptr;
    std::vector<short> columnWidths = widths;
    columnWidths.resize(columns > 0 ? columns : 1, 1);
    std::vector<int> maxLengths(columns > 0 ? columns : 1, cellMaxLength);
    XtVaSetValues(grid, XmNcolumns, columns, XmNrows, rows, XmNcolumnLabels, columnPointers.data(), XmNcolumnWidths,
                  columnWidths.data(), XmNcolumnMaxLengths, maxLengths.data(), nullptr);
    if (numbered || !rowLabels.empty())
        XtVaSetValues(grid, XmNrowLabels, rowPointers.data(), nullptr);
    if (fixedEdges) {
        FixedShape fixed = fixedShape(rows, columns, true);
        XtVaSetValues(grid, XmNfixedRows, fixed.rows, XmNfixedColumns, fixed.columns, XmNtrailingFixedRows, fixed.rows,
                      XmNtrailingFixedColumns, fixed.columns, nullptr);
    }
    XbaeMatrixRefresh(grid);
    fldsCount = XbaeMatrixNumColumns(grid);
}
