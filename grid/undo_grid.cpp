// Undo and Redo on the grid widget.
#include "grid/undo_grid.h"

#include <charconv>
#include <cstring>

#include <X11/keysym.h>
#include <Xbae/Matrix.h>

#include "grid/callbacks.h"
#include "grid/cells.h"
#include "grid/field_list.h"
#include "grid/load.h"
#include "grid/matrix_ops.h"
#include "grid/trans_list.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

UndoHistory undoHistory;

// The title's mark follows the grid's changes.
static void showGridTitle()
{
    gridUnsaved = gridChanges().any();
    showModes();
}

// Clears the steps only. The title then shows whatever gridChanges reports at this moment, so
// changes still counted there keep the mark.
void undoForget()
{
    undoClear(undoHistory);
    showGridTitle();
}

std::string undoTableName()
{
    return shownTable.picked ? shownTable.name : std::string();
}

// A null label becomes an empty text so that the later ones keep their positions; a null array
// gives no texts.
static std::vector<std::string> labelTexts(String *labels, int count)
{
    std::vector<std::string> texts;
    if (!labels)
        return texts;
    texts.reserve(count);
    for (int i = 0; i < count; i++)
        texts.emplace_back(labels[i] ? labels[i] : "");
    return texts;
}

// Without the widget only the model and the field list are held, and the labels and widths stay
// empty.
GridState captureGrid()
{
    GridState state;
    modelCapture(gridModel, state);
    state.fields = flistSnapshot();
    if (!tableMW)
        return state;
    int rows = XbaeMatrixNumRows(tableMW);
    int columns = XbaeMatrixNumColumns(tableMW);
    String *rowLabels = nullptr, *columnLabels = nullptr;
    short *widths = nullptr;
    XtVaGetValues(tableMW, XmNrowLabels, &rowLabels, XmNcolumnLabels, &columnLabels, XmNcolumnWidths, &widths, nullptr);
    state.numberedRows = rowLabels != nullptr;
    // Stops at the first label that is not its row's number. to_chars writes no terminator, so the
    // label's end is tested apart: row 11 gives "12" with n = 2, and a label "120" fails because
    // it goes on after the 2.
    for (int r = 0; r < rows && state.numberedRows; r++) {
        char number[16];
        char *end = std::to_chars(number, number + sizeof number, r + 1).ptr;
        size_t n = static_cast<size_t>(end - number);
        state.numberedRows = rowLabels[r] && memcmp(rowLabels[r], number, n) == 0 && rowLabels[r][n] == '\0';
    }
    if (!state.numberedRows)
        state.rowLabels = labelTexts(rowLabels, rows);
    state.columnLabels = labelTexts(columnLabels, columns);
    if (widths)
        state.widths.assign(widths, widths + columns);
    return state;
}

static void restoreGrid(GridState &state)
{
    gridCommitEdit();
    clearSelection();
    // The widget's part is moved out first, because modelRestore ends by resetting the whole
    // state.
    std::vector<std::string> rowLabels = std::move(state.rowLabels);
    bool numbered = state.numberedRows;
    std::vector<std::string> columnLabels = std::move(state.columnLabels);
    std::vector<short> widths = std::move(state.widths);
    std::vector<FlistEntry> fields = std::move(state.fields);
    modelRestore(gridModel, state);
    if (tableMW)
        showGridShape(tableMW, rowLabels, columnLabels, widths, numbered);
    flistRestore(fields);
    if (tableMW)
        fldsCount = XbaeMatrixNumColumns(tableMW);
}

bool undoableStep(const std::string &what, const std::function<bool()> &act)
{
    UndoStep step;
    step.what = what;
    // Taken before act runs, since act changes the grid in place. When act returns false the copy
    // is dropped and the redo steps stay as they were.
    step.stateBefore = captureGrid();
    bool done = act();
    if (done)
        undoRecord(undoHistory, std::move(step));
    showGridTitle();
    return done;
}

static std::string columnName(int column)
{
    const char *label = tableMW ? XbaeMatrixGetColumnLabel(tableMW, column) : nullptr;
    // A column without a label is named by its number from 1, so column 2 becomes "3".
    return label ? label : std::to_string(column + 1);
}

// The column's label is read from the widget now, so the text must be made before the column is
// deleted or moved. A column out of range adds no name.
std::string matrixStepText(const std::string &entry, int column)
{
    std::string text = entry;
    if (tableMW && column >= 0 && column < XbaeMatrixNumColumns(tableMW))
        text += " " + columnName(column);
    std::string table = undoTableName();
    if (!table.empty())
        text += " in " + table;
    return text;
}

void recordCellEdit(int row, int column, const std::string &before, const std::string &after)
{
    // Asked before the early return, so that an entry from this edit is not left for a later step
    // to pick up.
    const CommandEntry *collected = takeCollected();
    if (before == after || row < 0 || row >= modelRowCount(gridModel))
        return;
    UndoStep step;
    step.cell = true;
    step.what = cellEditText(undoTableName(), row + 1, columnName(column));
    step.column = column;
    // The row is held by id, because its position can change. The column can be held by position,
    // because steps are taken back newest first and so the columns are again as they were at the
    // edit.
    step.rowId = gridModel.rows[row].id;
    step.before = before;
    step.after = after;
    step.collected = collected;
    undoRecord(undoHistory, std::move(step));
    showGridTitle();
}

// Sets the step's cell to text; false when its row is gone.
static bool setStepCell(const UndoStep &step, const std::string &text, bool collect)
{
    int row = modelRowOfId(gridModel, step.rowId);
    if (row < 0 || step.column >= modelColumnCount(gridModel))
        return false;
    // Must come before gridSetCell: collectUpdate compares the text with the cell's present one
    // and collects nothing when they are equal.
    if (collect)
        collectUpdate(row, step.column, text.c_str());
    gridSetCell(row, step.column, text);
    XbaeMatrixRefreshCell(tableMW, row, step.column);
    return true;
}

bool undoStep()
{
    gridCommitEdit();  // an edit still open is the newest step
    if (!canUndo(undoHistory)) {
        showStatus(nothingToUndo);
        return false;
    }
    UndoStep step = std::move(undoHistory.done.back());
    undoHistory.done.pop_back();
    if (step.cell) {
        // Putting the old text back collects no update of its own; the one the edit collected is
        // taken out of the list instead.
        setStepCell(step, step.before, false);
        dropCollected(step.collected);
        // dropCollected deletes the entry it finds, so the step must not keep the pointer. A redo
        // sets a new one.
        step.collected = nullptr;
    } else {
        // The redo state has to be captured before restoreGrid overwrites the grid and uses up
        // stateBefore.
        step.stateAfter = captureGrid();
        restoreGrid(step.stateBefore);
        for (UndoStep::CollectedCell &c : step.collectedMany) {
            dropCollected(c.entry);
            c.entry = nullptr;
        }
    }
    // Made before the step is moved into undone, which takes its text along.
    std::string text = undidText(step.what);
    undoHistory.undone.push_back(std::move(step));
    showGridTitle();
    showStatus(text.c_str());
    return true;
}

bool redoStep()
{
    // If this records an edit still open, undoRecord clears the undone steps and the check below
    // finds nothing to redo.
    gridCommitEdit();
    if (!canRedo(undoHistory)) {
        showStatus(nothingToRedo);
        return false;
    }
    UndoStep step = std::move(undoHistory.undone.back());
    undoHistory.undone.pop_back();
    if (step.cell) {
        setStepCell(step, step.after, true);
        // Null when the redo collected nothing, for example with transaction mode off.
        step.collected = takeCollected();
    } else {
        // A paste's or cut's updates are collected again while the cells
        // still hold what they held before it, as when it was first done.
        for (UndoStep::CollectedCell &c : step.collectedMany) {
            int row = modelRowOfId(gridModel, c.rowId);
            if (row >= 0 && c.column < modelColumnCount(gridModel)) {
                collectUpdate(row, c.column, c.text.c_str());
                c.entry = takeCollected();
            }
        }
        // The undo used up stateBefore, so it is captured afresh for the next undo.
        step.stateBefore = captureGrid();
        restoreGrid(step.stateAfter);
    }
    std::string text = redidText(step.what);
    // Pushed directly and not through undoRecord, which would clear the steps still waiting to be
    // redone.
    undoHistory.done.push_back(std::move(step));
    showGridTitle();
    showStatus(text.c_str());
    return true;
}

KESTRIX_CB(undoCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    undoStep();
}

KESTRIX_CB(redoCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    redoStep();
}

// Xt hands a grabbed key to the widget that grabbed it, wherever the
// focus is in the window, as Motif does for the menus' own accelerators.
static void redoKeyEH(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (event->type != KeyPress)
        return;
    // Index 0 gives the key's symbol without modifiers, so Shift is tested through the state
    // alone.
    KeySym sym = XLookupKeysym(&event->xkey, 0);
    // The lock bits are masked out, so Shift+Ctrl+Z matches with Caps Lock on. Alt, where it is
    // Mod1, is kept and makes the match fail.
    unsigned int state = event->xkey.state & (ShiftMask | ControlMask | Mod1Mask);
    if ((sym == XK_z || sym == XK_Z) && state == (ShiftMask | ControlMask))
        redoCB(w, nullptr, nullptr);
}

void installRedoKey(Widget shell)
{
    KeyCode z = XKeysymToKeycode(XtDisplay(shell), XK_z);
    // Keycode 0 means any key to X, so going on without a Z key would grab every key with these
    // modifiers.
    if (!z)
        return;
    // With Caps Lock and Num Lock in any state.
    for (unsigned int locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XtGrabKey(shell, z, ShiftMask | ControlMask | locks, False, GrabModeAsync, GrabModeAsync);
    // The grab only directs the key to the shell. The handler sees the shell's other key presses
    // too, which is why redoKeyEH tests key and modifiers again.
    XtAddEventHandler(shell, KeyPressMask, False, redoKeyEH, nullptr);
}
