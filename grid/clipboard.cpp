// The grid on the X CLIPBOARD: Kestrix owns it after a Copy and answers
// TARGETS, UTF8_STRING, STRING and TEXT; a Paste asks its owner for
// UTF8_STRING, else STRING.
#include "grid/clipboard.h"

#include <algorithm>
#include <cstring>

#include <X11/Xatom.h>
#include <Xbae/Matrix.h>
#include <Xm/TextF.h>
#include <Xm/Text.h>

#include "grid/callbacks.h"
#include "grid/cells.h"
#include "grid/keys.h"
#include "grid/trans_list.h"
#include "grid/undo_grid.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

namespace {

// Moves blocks of cells between the grid and the X CLIPBOARD selection. A copy or cut stores the
// cells as tab text in this one string and claims the selection; the convert callback later
// answers other clients from it, so it must outlast the call. A paste is asynchronous: the
// callback sends a request, the reply arrives in another callback, and its text is checked and
// planned before a cell changes. Cut and paste set cells through one helper, inside a single undo
// step, which is then given the updates collected on the way.
std::string offered;  // Latin-1

Atom atom(const char *name)
{
    return XInternAtom(XtDisplay(mainW), name, False);
}

// A server time for the selection calls: the last event's, or one asked
// for by a property change when no event has come yet.
Time serverTime()
{
    // An unrealized shell has no window to ask with, so CurrentTime is the fallback there.
    Widget shell = topShell();
    Time t = XtLastTimestampProcessed(XtDisplay(shell));
    if (t != 0 || !XtIsRealized(shell))
        return t ? t : CurrentTime;
    Display *d = XtDisplay(shell);
    Window win = XtWindow(shell);
    XWindowAttributes attributes;
    XGetWindowAttributes(d, win, &attributes);
    // XSelectInput replaces this client's whole mask, so the property bit is added to the present
    // one and the old mask is put back afterwards.
    XSelectInput(d, win, attributes.your_event_mask | PropertyChangeMask);
    Atom stamp = atom("KESTRIX_TIMESTAMP");
    // Appending zero bytes leaves the property's contents alone but still raises a PropertyNotify,
    // whose time is the server's; the wait below blocks until it comes.
    XChangeProperty(d, win, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(d, win, PropertyChangeMask, &event);
    XSelectInput(d, win, attributes.your_event_mask);
    return event.xproperty.time;
}

Boolean convertSelection(Widget, Atom *, Atom *target, Atom *type, XtPointer *value, unsigned long *length, int *format)
{
    Atom utf8 = atom("UTF8_STRING");
    if (*target == atom("TARGETS")) {
        // No done callback is given to XtOwnSelection, so the Intrinsics free this buffer with
        // XtFree; it must therefore come from XtMalloc, as the text buffer below does.
        Atom *targets = reinterpret_cast<Atom *>(XtMalloc(4 * sizeof(Atom)));
        targets[0] = atom("TARGETS");
        targets[1] = utf8;
        targets[2] = XA_STRING;
        targets[3] = atom("TEXT");
        *type = XA_ATOM;
        *value = targets;
        *length = 4;
        *format = 32;
        return True;
    }
    std::string text;
    if (*target == utf8) {
        text = latin1ToUtf8(offered);
        *type = utf8;
    } else if (*target == XA_STRING || *target == atom("TEXT")) {
        text = offered;  // STRING is Latin-1 itself
        *type = XA_STRING;
    } else {
        // False tells the Intrinsics to refuse the request, so the requestor learns that this
        // target is not offered.
        return False;
    }
    // The NUL is a spare byte and is not counted in the length; an empty text still gets a buffer.
    char *bytes = XtMalloc(static_cast<Cardinal>(text.size() + 1));
    memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    *value = bytes;
    *length = text.size();
    *format = 8;
    return True;
}

// Losing the selection keeps the offered text, which stays readable through offeredText until the
// next copy replaces it.
void loseSelection(Widget, Atom *) {}

// A cell set by a paste or a cut; in transaction mode its update is
// collected like a typed one's, and kept for the step's undo.
void setCell(int row, int column, const std::string &text, std::vector<UndoStep::CollectedCell> &collected)
{
    // The update is collected while the grid still holds the old text, because the where part
    // reads the key from column 0. Changing a key from 5 to 7 must look for 5; with the cell set
    // first it would look for 7. The row must already exist, since its id is read from the model.
    collectUpdate(row, column, text.c_str());
    if (const CommandEntry *entry = takeCollected())
        collected.push_back({entry, gridModel.rows[row].id, column, text});
    gridSetCell(row, column, text);
}

// Must run directly after the undoable step, as it attaches the updates to the newest entry of the
// done list. When nothing was recorded they are not attached to an older step.
void keepCollected(bool recorded, std::vector<UndoStep::CollectedCell> &collected)
{
    if (recorded && !undoHistory.done.empty())
        undoHistory.done.back().collectedMany = std::move(collected);
}

// The text widget that has the keyboard and is not a cell's editor: the
// command line, a dialog's field. Its own cut, copy and paste win there.
Widget focusedTextField()
{
    // A cell's editor is a child of the matrix and is passed over here, so with a cell open the
    // commands act on the grid's cells.
    Widget focus = mainW ? XmGetFocusWidget(mainW) : nullptr;
    if (!focus || (tableMW && XtParent(focus) == tableMW))
        return nullptr;
    if (XmIsTextField(focus) || XmIsText(focus))
        return focus;
    return nullptr;
}

bool copyToClipboard(bool cut)
{
    // An edit still open is taken into the model first, so that the copy has the text the user
    // sees.
    gridCommitEdit();
    int row = 0, column = 0;
    CellBlock cells = cellsToCopy(row, column);
    if (cells.empty()) {
        showStatus("Nothing to copy: the grid is empty");
        return false;
    }
    // Set before the selection is claimed, because a request may be answered from it as soon as
    // ownership is held.
    offered = buildTabText(cells);
    Widget owner = topShell();
    // A cut clears cells only after this succeeds, so a failed claim leaves the grid as it was.
    if (!XtOwnSelection(owner, atom("CLIPBOARD"), serverTime(), convertSelection, loseSelection, nullptr)) {
        showStatus("The clipboard could not be taken");
        return false;
    }
    // Each copied row spans the same columns, so the first row gives the width for all.
    size_t width = cells[0].size();
    std::string shape = std::to_string(cells.size()) + (cells.size() == 1 ? " row" : " rows") + " x " +
                        std::to_string(width) + (width == 1 ? " column" : " columns");
    if (cut) {
        std::vector<UndoStep::CollectedCell> collected;
        bool recorded = undoableStep(
            "Cut of " + shape + (undoTableName().empty() ? "" : " in " + undoTableName()), [&] {
                for (size_t r = 0; r < cells.size(); r++)
                    for (size_t j = 0; j < width; j++)
                        setCell(row + static_cast<int>(r), column + static_cast<int>(j), "", collected);
                return true;
            });
        keepCollected(recorded, collected);
    }
    std::string text = (cut ? "Cut " : "Copied ") + shape + " to the clipboard";
    showStatus(text.c_str());
    return true;
}

void pasteReceived(Widget, XtPointer clientData, Atom *, Atom *type, XtPointer value, unsigned long *length,
                   int *format)
{
    // Non-null client data marks the first request, for UTF-8. The retry passes null, so a second
    // failure ends with the message instead of asking again.
    bool askedUtf8 = clientData != nullptr;
    if (!value || *type == None || *format != 8) {
        XtFree(static_cast<char *>(value));
        if (askedUtf8) {  // an owner that has no UTF-8: its Latin-1
            XtGetSelectionValue(topShell(), atom("CLIPBOARD"), XA_STRING, pasteReceived, nullptr, serverTime());
            return;
        }
        showStatus("Paste: the clipboard holds no text");
        return;
    }
    // The length is taken from the reply, not from a closing NUL.
    std::string text(static_cast<char *>(value), *length);
    XtFree(static_cast<char *>(value));
    // pasteText takes UTF-8, so a Latin-1 reply is converted whichever target was asked for.
    if (*type == XA_STRING)
        text = latin1ToUtf8(text);
    pasteText(text);
}

}  // namespace

// Picks the cells by precedence: the active block, then the selected row, the selected column, and
// last the current cell. The result is empty when the grid has no cells, and the two positions are
// then left untouched.
CellBlock cellsToCopy(int &firstRow, int &firstColumn)
{
    CellBlock cells;
    int rows = gridRowCount(), columns = gridColumnCount();
    if (rows <= 0 || columns <= 0)
        return cells;
    int r0, r1, c0, c1;
    if (gridBlock.active) {
        // The anchor may lie on either side of the moving corner: anchor row 5 and row 2 give rows
        // 2 to 5.
        r0 = std::min(gridBlock.anchorRow, gridBlock.row);
        r1 = std::max(gridBlock.anchorRow, gridBlock.row);
        c0 = std::min(gridBlock.anchorColumn, gridBlock.column);
        c1 = std::max(gridBlock.anchorColumn, gridBlock.column);
    } else if (selectedRow >= 0 && selectedRow < rows) {
        r0 = r1 = selectedRow;
        c0 = 0;
        c1 = columns - 1;
    } else if (selectedColumn >= 0 && selectedColumn < columns) {
        r0 = 0;
        r1 = rows - 1;
        c0 = c1 = selectedColumn;
    } else {
        int row = -1, column = -1;
        XbaeMatrixGetCurrentCell(tableMW, &row, &column);
        // With no current cell the position stays -1 and is clamped to 0, the first cell.
        r0 = r1 = std::clamp(row, 0, rows - 1);
        c0 = c1 = std::clamp(column, 0, columns - 1);
    }
    // A block may reach past the grid's present size, so its far edges are cut to the last row and
    // column.
    r1 = std::min(r1, rows - 1);
    c1 = std::min(c1, columns - 1);
    for (int r = r0; r <= r1; r++) {
        // Filler rows are left out of a column or current-cell copy, but kept when a block or that
        // very row was chosen.
        if (gridIsFiller(r) && !gridBlock.active && selectedRow != r)
            continue;  // padding is no row of the table
        std::vector<std::string> row;
        for (int c = c0; c <= c1; c++)
            row.emplace_back(gridCellView(r, c));
        cells.push_back(std::move(row));
    }
    firstRow = r0;
    firstColumn = c0;
    return cells;
}

const std::string &offeredText()
{
    return offered;
}

// Changes nothing until the text has converted to Latin-1 and the plan has been accepted; either
// refusal returns false with its reason in the status line.
bool pasteText(const std::string &utf8)
{
    gridCommitEdit();
    std::string latin1, why;
    if (!utf8ToLatin1(utf8, latin1, why)) {
        std::string text = "Paste refused: the text holds " + why + ", which a cell cannot hold";
        showStatus(text.c_str());
        return false;
    }
    CellBlock cells = parseTabText(latin1);
    int row = -1, column = -1;
    XbaeMatrixGetCurrentCell(tableMW, &row, &column);
    // Without a current cell the paste starts at the top left.
    row = std::max(row, 0);
    column = std::max(column, 0);
    PastePlan plan = planPaste(cells, row, column, gridRowCount(), gridColumnCount());
    if (!plan.ok) {
        showStatus(plan.refusal.c_str());
        return false;
    }
    // Pasted rows may differ in length; the longest one is named in the message, while the loop
    // below sets only the cells each row has.
    size_t width = 0;
    for (const auto &r : cells)
        width = std::max(width, r.size());
    std::string shape = std::to_string(cells.size()) + (cells.size() == 1 ? " row" : " rows") + " x " +
                        std::to_string(width) + (width == 1 ? " column" : " columns");
    std::string table = undoTableName();
    std::vector<UndoStep::CollectedCell> collected;
    bool recorded = undoableStep("Paste of " + shape + (table.empty() ? "" : " in " + table), [&] {
        // Rows are appended before any cell is set, since setCell needs the target row in the
        // model. Being inside the step, they belong to the same undo as the texts.
        if (plan.addRows > 0)
            gridInsertRows(gridRowCount(), plan.addRows, -1);
        for (size_t r = 0; r < cells.size(); r++) {
            for (size_t j = 0; j < cells[r].size(); j++) {
                setCell(row + static_cast<int>(r), column + static_cast<int>(j), cells[r][j], collected);
            }
        }
        XbaeMatrixRefresh(tableMW);
        return true;
    });
    keepCollected(recorded, collected);
    // Rows count from 0 in the code and from 1 in the message.
    std::string text = "Pasted " + shape + " at row " + std::to_string(row + 1);
    if (plan.addRows > 0)
        text += ", " + std::to_string(plan.addRows) + (plan.addRows == 1 ? " row added" : " rows added");
    showStatus(text.c_str());
    return true;
}

KESTRIX_CB(cutCB)
{
    (void)clientData;
    (void)callData;
    // A focused text field outside the grid gets the cut, and the grid's cells stay as they are.
    if (Widget field = focusedTextField()) {
        XmIsTextField(field) ? XmTextFieldCut(field, XtLastTimestampProcessed(XtDisplay(w)))
                             : XmTextCut(field, XtLastTimestampProcessed(XtDisplay(w)));
        return;
    }
    copyToClipboard(true);
}

KESTRIX_CB(copyCB)
{
    (void)clientData;
    (void)callData;
    if (Widget field = focusedTextField()) {
        XmIsTextField(field) ? XmTextFieldCopy(field, XtLastTimestampProcessed(XtDisplay(w)))
                             : XmTextCopy(field, XtLastTimestampProcessed(XtDisplay(w)));
        return;
    }
    copyToClipboard(false);
}

KESTRIX_CB(pasteCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    if (Widget field = focusedTextField()) {
        XmIsTextField(field) ? XmTextFieldPaste(field) : XmTextPaste(field);
        return;
    }
    // This ends the edit open now; pasteText commits again because another cell may be opened
    // before the reply arrives.
    gridCommitEdit();
    XtGetSelectionValue(topShell(), atom("CLIPBOARD"), atom("UTF8_STRING"), pasteReceived,
                        reinterpret_cast<XtPointer>(1), serverTime());
}
