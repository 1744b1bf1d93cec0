// The Matrix menu and label activation: row and column operations on the
// grid and Flist. Nothing is sent to the server; a later save writes the
// grid back. Positions are checked here before the grid sees them, so no
// grid warning reaches the terminal.
#include <cstdint>
#include <string>
#include <vector>

#include <Xbae/Matrix.h>

#include "grid/callbacks.h"
#include "grid/cells.h"
#include "grid/column_choice.h"
#include "grid/field_list.h"
#include "grid/keys.h"
#include "grid/matrix_ops.h"
#include "grid/matrix_rules.h"
#include "grid/undo_grid.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

// Codes 1 and 2: copies of the selected row above it.
static void addRows(int copies)
{
    RowInsertPlan plan = planRowInsert(selectedRow, XbaeMatrixNumRows(tableMW), copies);
    gridInsertRows(plan.position, copies, plan.copySelected ? plan.position : -1);
    selectedRow = plan.selectedAfter;
}

static void relabelRows()
{
    int rows = XbaeMatrixNumRows(tableMW);
    std::vector<std::string> labels = rowLabelTexts(rows);
    std::vector<String> pointers;
    pointers.reserve(labels.size() + 2);
    for (std::string &label : labels)
        pointers.push_back(label.data());
    pointers.push_back(nullptr);
    pointers.push_back(nullptr);
    XtVaSetValues(tableMW, XmNrowLabels, pointers.data(), XmNrowLabelWidth, static_cast<XtArgVal>(rowLabelWidth(rows)),
                  nullptr);
}

// Codes 6 and 7: the grid's labels and the field names alike, so that a
// later save uses the converted names.
static void convertColumnLabels(std::string (*convert)(const std::string &))
{
    int columns = XbaeMatrixNumColumns(tableMW);
    String *current = nullptr;
    XtVaGetValues(tableMW, XmNcolumnLabels, &current, nullptr);
    if (current && columns > 0) {
        std::vector<std::string> labels(columns);
        for (int j = 0; j < columns; j++)
            labels[j] = convert(current[j] ? current[j] : "");
        std::vector<String> pointers;
        for (std::string &label : labels)
            pointers.push_back(label.data());
        pointers.push_back(nullptr);
        pointers.push_back(nullptr);
        XtVaSetValues(tableMW, XmNcolumnLabels, pointers.data(), nullptr);
    }
    flistRewind();
    for (int i = 0; i < fldsCount && flistCursor != flistHead; i++) {
        std::string converted = convert(flistCursor->name);
        if (converted != flistCursor->name)
            gridMarkColumnChanged(i);
        flistCursor->name = converted;
        flistCursor = flistCursor->next;
    }
}

static bool deleteRow()
{
    if (!namesPosition(selectedRow, XbaeMatrixNumRows(tableMW))) {
        showStatus(clickRowFirst);
        return false;
    }
    Dimension fixed = 0, trailing = 0;
    XtVaGetValues(tableMW, XmNfixedRows, &fixed, XmNtrailingFixedRows, &trailing, nullptr);
    if (!canDeleteOne(XbaeMatrixNumRows(tableMW), fixed, trailing)) {
        showStatus(fixedRowsStay);
        return false;
    }
    gridDeleteRows(selectedRow, 1);
    // Used up: the index would now name the next row, which is not drawn
    // as selected, and a second Delete must not take it.
    selectedRow = -1;
    return true;
}

static bool deleteColumn()
{
    if (!checkColumnSelected())
        return false;
    // A refused delete would leave Flist one entry short of the grid.
    Dimension fixed = 0, trailing = 0;
    XtVaGetValues(tableMW, XmNfixedColumns, &fixed, XmNtrailingFixedColumns, &trailing, nullptr);
    if (!canDeleteOne(XbaeMatrixNumColumns(tableMW), fixed, trailing)) {
        showStatus(fixedColumnsStay);
        return false;
    }
    gridDeleteColumns(selectedColumn, 1);
    flistDeleteSelected();
    fldsCount = XbaeMatrixNumColumns(tableMW);
    flistRewind();
    flistRenumber();
    selectedColumn = -1;  // used up, as for a row
    return true;
}

// The column entries that need a selected column say so before the
// dialog opens; their OK checks again, as the grid may change meanwhile.
static void openChoice(MatrixCode mode)
{
    bool adds = mode == MatrixCode::addColumn || mode == MatrixCode::addTailColumn;
    if (adds ? !checkGridInStep() : !checkColumnSelected())
        return;
    showColumnChoice(mode);
}

KESTRIX_CB(matrixMenuCB)
{
    (void)w;
    (void)callData;
    int code = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    static const char *const names[] = {"",
                                        "Add a Row",
                                        "Add Rows",
                                        "Add a Column",
                                        "Add a tail-Column",
                                        "Relabel Rows",
                                        "Upcase Column Labels",
                                        "Lowercase Column Labels",
                                        "Set Column Width",
                                        "Set Column Data",
                                        "Set Column Name",
                                        "Delete a Row",
                                        "Delete a Column"};
    const int first = static_cast<int>(MatrixCode::addRow), last = static_cast<int>(MatrixCode::deleteColumn);
    std::string step = code >= first && code <= last ? names[code] : "";
    auto entry = static_cast<MatrixCode>(code);
    if (entry == MatrixCode::deleteColumn)
        step = matrixStepText(step, selectedColumn);
    else if (code >= first && code < last)
        step = matrixStepText(step, -1);
    auto done = [](void (*act)()) {
        return [act] {
            act();
            return true;
        };
    };
    switch (entry) {
    case MatrixCode::addRow: undoableStep(step, done([] { addRows(1); })); break;
    case MatrixCode::addRows: undoableStep(step, done([] { addRows(5); })); break;
    case MatrixCode::addColumn:
    case MatrixCode::addTailColumn:
    case MatrixCode::setColumnWidth:
    case MatrixCode::setColumnData:
    case MatrixCode::setColumnName: openChoice(entry); break;
    case MatrixCode::relabelRows:
        undoableStep(step, done([] {
                         clearSelection();  // the labels a click chose by name other rows now
                         relabelRows();
                     }));
        break;
    case MatrixCode::upcaseLabels: undoableStep(step, done([] { convertColumnLabels(upcaseLabel); })); break;
    case MatrixCode::lowercaseLabels: undoableStep(step, done([] { convertColumnLabels(lowercaseLabel); })); break;
    case MatrixCode::deleteRow: undoableStep(step, deleteRow); break;
    case MatrixCode::deleteColumn: undoableStep(step, deleteColumn); break;
    default: break;
    }
    XbaeMatrixRefresh(tableMW);
}

static void paintRow(int row, Pixel background, Pixel foreground)
{
    XbaeMatrixSetRowBackgrounds(tableMW, row, &background, 1);
    XbaeMatrixSetRowColors(tableMW, row, &foreground, 1);
}

static void paintColumn(int column, Pixel background, Pixel foreground)
{
    XbaeMatrixSetColumnBackgrounds(tableMW, column, &background, 1);
    XbaeMatrixSetColumnColors(tableMW, column, &foreground, 1);
}

// Set once a label click has painted since the grid last dropped its
// per-cell colours. Until then there is nothing to unpaint, and painting
// "not selected" would only make Xbae keep colours for every cell of the
// grid, which a large table need not pay for before a click.
static bool selectionPainted = false;

// Draws the remembered row and column as not selected, where they still
// name one of the grid's (a selection left behind may name nothing).
static void unpaintSelection(int rows, int columns)
{
    if (!selectionPainted)
        return;
    if (namesPosition(selectedRow, rows)) {
        paintRow(selectedRow, backgroundPixel, blackPixel);
        XbaeMatrixUnhighlightRow(tableMW, selectedRow);
    }
    if (namesPosition(selectedColumn, columns)) {
        paintColumn(selectedColumn, backgroundPixel, blackPixel);
        XbaeMatrixUnhighlightColumn(tableMW, selectedColumn);
    }
}

void selectionUnpainted()
{
    selectionPainted = false;
}

void clearSelection()
{
    if (tableMW)
        unpaintSelection(XbaeMatrixNumRows(tableMW), XbaeMatrixNumColumns(tableMW));
    selectedRow = -1;
    selectedColumn = -1;
}

KESTRIX_CB(labelActivateCB)
{
    (void)w;
    (void)clientData;
    auto *data = static_cast<XbaeMatrixLabelActivateCallbackStruct *>(callData);
    if (!data)
        return;
    debugLine("Row/Column: %d/%d\n", data->row, data->column);
    int rows = XbaeMatrixNumRows(tableMW);
    int columns = XbaeMatrixNumColumns(tableMW);

    // One selection at a time, the one drawn: a click on a row label drops
    // the column chosen before (or a marked block), and the other way round.
    unmarkBlock();
    unpaintSelection(rows, columns);
    if (data->row != -1 || data->column != -1) {
        selectedRow = -1;
        selectedColumn = -1;
    }
    if (data->row != -1) {
        if (namesPosition(data->row, rows)) {
            paintRow(data->row, blackPixel, greenPixel);
            XbaeMatrixHighlightRow(tableMW, data->row);
            selectionPainted = true;
        }
        selectedRow = data->row;
    } else if (data->column != -1) {
        if (namesPosition(data->column, columns)) {
            paintColumn(data->column, blackPixel, greenPixel);
            XbaeMatrixHighlightColumn(tableMW, data->column);
            selectionPainted = true;
        }
        selectedColumn = data->column;
    }
}
