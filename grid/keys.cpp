// The grid's keys: actions of our own on Xbae's cell editor.
#include "grid/keys.h"

#include <algorithm>
#include <cstring>

#include <Xbae/Matrix.h>
#include <Xm/Text.h>

#include "grid/cells.h"
#include "grid/matrix_ops.h"
#include "shell/state.h"
#include "shell/widgets.h"

CellBlockMark gridBlock;

void nextCell(Move move, int rows, int columns, int page, int &row, int &column)
{
    if (rows <= 0 || columns <= 0)
        return;
    page = std::max(page, 1);
    switch (move) {
    case Move::up: row--; break;
    case Move::down: row++; break;
    case Move::left: column--; break;
    case Move::right: column++; break;
    case Move::pageUp: row -= page; break;
    case Move::pageDown: row += page; break;
    case Move::first: row = column = 0; break;
    case Move::last:
        row = rows - 1;
        column = columns - 1;
        break;
    }
    row = std::clamp(row, 0, rows - 1);
    column = std::clamp(column, 0, columns - 1);
}

namespace {

Move moveNamed(const char *name)
{
    static const std::pair<const char *, Move> names[] = {
        {"Up", Move::up},         {"Down", Move::down},         {"Left", Move::left},   {"Right", Move::right},
        {"PageUp", Move::pageUp}, {"PageDown", Move::pageDown}, {"First", Move::first}, {"Last", Move::last}};
    for (const auto &[n, m] : names)
        if (strcmp(n, name) == 0)
            return m;
    return Move::down;
}

Widget matrixOf(Widget w)
{
    while (w && !XtIsSubclass(w, xbaeMatrixWidgetClass))
        w = XtParent(w);
    return w;
}

// The editor's insertion point at the end of its text, so that the next
// key goes behind what the cell holds.
void caretToEnd(Widget matrix)
{
    Widget editor = XtNameToWidget(matrix, "textField");
    if (editor && XmIsText(editor))
        XmTextSetInsertionPosition(editor, XmTextGetLastPosition(editor));
}

void moveTo(Widget matrix, Move move, bool extend)
{
    int row = -1, column = -1;
    XbaeMatrixGetCurrentCell(matrix, &row, &column);
    if (row < 0 || column < 0)
        row = column = 0;
    int fromRow = row, fromColumn = column;
    int page = std::max(1, XbaeMatrixVisibleRows(matrix) - 1);
    nextCell(move, XbaeMatrixNumRows(matrix), XbaeMatrixNumColumns(matrix), page, row, column);
    if (extend) {
        if (!gridBlock.active)
            markBlock(fromRow, fromColumn, row, column);
        else
            markBlock(gridBlock.anchorRow, gridBlock.anchorColumn, row, column);
    } else {
        unmarkBlock();
    }
    XbaeMatrixMakeCellVisible(matrix, row, column);
    XbaeMatrixEditCell(matrix, row, column);
    caretToEnd(matrix);
}

void moveCellAction(Widget w, XEvent *, String *params, Cardinal *count)
{
    if (Widget matrix = matrixOf(w); matrix && *count >= 1)
        moveTo(matrix, moveNamed(params[0]), false);
}

void extendAction(Widget w, XEvent *, String *params, Cardinal *count)
{
    if (Widget matrix = matrixOf(w); matrix && *count >= 1)
        moveTo(matrix, moveNamed(params[0]), true);
}

void cancelEditAction(Widget w, XEvent *, String *, Cardinal *)
{
    if (Widget matrix = matrixOf(w))
        XbaeMatrixCancelEdit(matrix, True);
}

// Shift+click: the block from the current cell to the cell clicked.
void extendToPointerAction(Widget w, XEvent *event, String *, Cardinal *)
{
    Widget matrix = matrixOf(w);
    if (!matrix || !event)
        return;
    int row = -1, column = -1;
    if (!XbaeMatrixGetEventRowColumn(matrix, event, &row, &column) || row < 0 || column < 0)
        return;
    int fromRow = -1, fromColumn = -1;
    XbaeMatrixGetCurrentCell(matrix, &fromRow, &fromColumn);
    if (gridBlock.active)
        markBlock(gridBlock.anchorRow, gridBlock.anchorColumn, row, column);
    else
        markBlock(std::max(fromRow, 0), std::max(fromColumn, 0), row, column);
}

const char editorKeys[] = "~Shift ~Ctrl ~Meta ~Alt <Key>osfUp: kestrixMoveCell(Up)\n"
                          "~Shift ~Ctrl ~Meta ~Alt <Key>osfDown: kestrixMoveCell(Down)\n"
                          "~Shift ~Ctrl ~Meta ~Alt <Key>osfLeft: kestrixMoveCell(Left)\n"
                          "~Shift ~Ctrl ~Meta ~Alt <Key>osfRight: kestrixMoveCell(Right)\n"
                          "Shift ~Ctrl ~Meta ~Alt <Key>osfUp: kestrixExtend(Up)\n"
                          "Shift ~Ctrl ~Meta ~Alt <Key>osfDown: kestrixExtend(Down)\n"
                          "Shift ~Ctrl ~Meta ~Alt <Key>osfLeft: kestrixExtend(Left)\n"
                          "Shift ~Ctrl ~Meta ~Alt <Key>osfRight: kestrixExtend(Right)\n"
                          "~Shift ~Meta ~Alt <Key>Return: kestrixMoveCell(Down)\n"
                          "~Shift ~Meta ~Alt <Key>KP_Enter: kestrixMoveCell(Down)\n"
                          "Shift ~Ctrl ~Meta ~Alt <Key>Tab: kestrixMoveCell(Left)\n"
                          "~Shift ~Ctrl ~Meta ~Alt <Key>Tab: kestrixMoveCell(Right)\n"
                          "<Key>osfPageUp: kestrixMoveCell(PageUp)\n"
                          "<Key>osfPageDown: kestrixMoveCell(PageDown)\n"
                          "Ctrl <Key>osfBeginLine: kestrixMoveCell(First)\n"
                          "Ctrl <Key>osfEndLine: kestrixMoveCell(Last)\n"
                          "Ctrl <Key>Home: kestrixMoveCell(First)\n"
                          "Ctrl <Key>End: kestrixMoveCell(Last)\n"
                          "<Key>osfCancel: kestrixCancelEdit()\n"
                          "<Key>Escape: kestrixCancelEdit()\n";

void shiftClickEH(Widget w, XtPointer, XEvent *event, Boolean *)
{
    if (event->type == ButtonPress && event->xbutton.button == Button1 && (event->xbutton.state & ShiftMask))
        extendToPointerAction(w, event, nullptr, nullptr);
    else if (event->type == ButtonPress && event->xbutton.button == Button1)
        unmarkBlock();
}

}  // namespace

void markBlock(int anchorRow, int anchorColumn, int row, int column)
{
    if (!tableMW)
        return;
    // One selection at a time: the block replaces a row or column chosen.
    clearSelection();
    XbaeMatrixDeselectAll(tableMW);
    gridBlock = {true, anchorRow, anchorColumn, row, column};
    for (int r = std::min(anchorRow, row); r <= std::max(anchorRow, row); r++)
        for (int c = std::min(anchorColumn, column); c <= std::max(anchorColumn, column); c++)
            XbaeMatrixSelectCell(tableMW, r, c);
}

void unmarkBlock()
{
    if (!gridBlock.active)
        return;
    gridBlock = CellBlockMark();
    if (tableMW)
        XbaeMatrixDeselectAll(tableMW);
}

void installGridKeys(Widget matrix)
{
    static XtActionsRec actions[] = {
        {const_cast<String>("kestrixMoveCell"), moveCellAction},
        {const_cast<String>("kestrixExtend"), extendAction},
        {const_cast<String>("kestrixCancelEdit"), cancelEditAction},
        {const_cast<String>("kestrixExtendToPointer"), extendToPointerAction},
    };
    XtAppAddActions(XtWidgetToApplicationContext(matrix), actions, XtNumber(actions));
    if (Widget editor = XtNameToWidget(matrix, "textField"))
        XtOverrideTranslations(editor, XtParseTranslationTable(editorKeys));
    // On the grid itself, where Xbae's press moves the current cell, and
    // ahead of it: the block runs from the cell current before the click.
    // (An event handler on the clip window would keep the presses from Xbae.)
    XtInsertEventHandler(matrix, ButtonPressMask, False, shiftClickEH, nullptr, XtListHead);
}
