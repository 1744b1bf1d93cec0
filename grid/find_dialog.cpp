// Edit > "Find" (Ctrl+F) and "Find Next" (F3): a small non-modal dialog
// over grid/find.h. The current cell moves to each match and is scrolled
// into view; the dialog says how many cells match.
#include "grid/find_dialog.h"

#include <Xbae/Matrix.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include "grid/callbacks.h"
#include "grid/cells.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

namespace {

// Builds a small Motif dialog on demand and runs searches over gridModel. The Find Next button,
// Return in the text field and findNextCB all end in findNext, which takes its request from
// lastFind and not from the widgets, so takeOptions has to copy an open dialog's state there
// first. findDialog and countLabel are null while no dialog exists, and the helpers test them
// before touching a widget. lastFind outlives the dialog and fills in the next one.
Widget findDialog = nullptr;
Widget findText, caseToggle, wholeToggle, countLabel;
FindOptions lastFind;

void setCountLabel(const std::string &text)
{
    if (!countLabel)
        return;
    XmString s = XmStringCreateLocalized(const_cast<char *>(text.c_str()));
    XtVaSetValues(countLabel, XmNlabelString, s, nullptr);
    // The label widget keeps its own copy of the string.
    XmStringFree(s);
}

void takeOptions()
{
    if (!findDialog)
        return;
    // The text field hands out a fresh copy, which the caller must free once lastFind has taken
    // the text.
    char *text = XmTextFieldGetString(findText);
    lastFind.text = text ? text : "";
    XtFree(text);
    lastFind.matchCase = XmToggleButtonGetState(caseToggle);
    lastFind.wholeCell = XmToggleButtonGetState(wholeToggle);
}

void findNextFromDialog(Widget, XtPointer, XtPointer)
{
    // Without this, text typed since the last search would be missed.
    takeOptions();
    findNext();
}

void closeFind(Widget, XtPointer, XtPointer)
{
    // The form's parent is the shell that XmCreateFormDialog made around it; destroying the form
    // alone would leave the shell behind. Text typed but not yet searched for is dropped, as
    // lastFind is not updated here.
    if (findDialog)
        XtDestroyWidget(XtParent(findDialog));
}

// Being a destroy callback, it also runs when the dialog goes along with a parent. findText and
// the toggles need no reset, as they are read only while findDialog is set.
void findDestroyed(Widget, XtPointer, XtPointer)
{
    findDialog = nullptr;
    countLabel = nullptr;
}

}  // namespace

FindResult findNext()
{
    // Comes before the search because findInModel sees only what the model holds.
    gridCommitEdit();
    FindResult found;
    if (lastFind.text.empty()) {
        setCountLabel("Type the text to find");
        return found;
    }
    int row = -1, column = -1;
    if (tableMW)
        XbaeMatrixGetCurrentCell(tableMW, &row, &column);
    // Used when the matrix reports no current cell. Both start at -1, so a first search begins at
    // row 0, column 0; after a match at row 4, column 2 the next search goes on from row 4, column
    // 3.
    static int lastRow = -1, lastColumn = -1;
    // The cell a find moved to last, unless the user has moved since.
    if (row < 0) {
        row = lastRow;
        column = lastColumn;
    }
    found = findInModel(gridModel, lastFind, row, column);
    std::string count = matchCountText(found.count);
    setCountLabel(count);
    // The match is a position in the model, so it is checked against the matrix's own row count
    // before the widget is sent there.
    if (found.row >= 0 && tableMW && found.row < XbaeMatrixNumRows(tableMW)) {
        XbaeMatrixMakeCellVisible(tableMW, found.row, found.column);
        XbaeMatrixEditCell(tableMW, found.row, found.column);
        lastRow = found.row;
        lastColumn = found.column;
        // Rows count from 0 inside and from 1 for the user.
        std::string text = "Found \"" + lastFind.text + "\" in row " + std::to_string(found.row + 1) + ": " + count;
        showStatus(text.c_str());
    } else {
        std::string text = "Not found: \"" + lastFind.text + "\"";
        showStatus(text.c_str());
    }
    return found;
}

Widget findDialogWidget()
{
    return findDialog;
}

void setFindOptions(const FindOptions &options)
{
    lastFind = options;
    // An open dialog must get the same values, or takeOptions would read the old ones back over
    // lastFind at the next search. False keeps the toggles from calling their value-changed
    // callbacks.
    if (findDialog) {
        XmTextFieldSetString(findText, const_cast<char *>(options.text.c_str()));
        XmToggleButtonSetState(caseToggle, options.matchCase, False);
        XmToggleButtonSetState(wholeToggle, options.wholeCell, False);
    }
}

KESTRIX_CB(findCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    // At most one dialog exists; an open one is shown again with its text and toggles as they are.
    if (findDialog) {
        showDialog(findDialog, "Find");
        XmProcessTraversal(findText, XmTRAVERSE_CURRENT);
        return;
    }
    findDialog = XmCreateFormDialog(mainW, const_cast<char *>("Find"), nullptr, 0);
    XtAddCallback(findDialog, XmNdestroyCallback, findDestroyed, nullptr);
    Widget rc = XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, findDialog, XmNtopAttachment, XmATTACH_FORM,
                                        XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                                        XmNbottomAttachment, XmATTACH_FORM, nullptr);
    // No label text is given to these widgets: Motif shows the widget's name by default.
    XtVaCreateManagedWidget("Find what:", xmLabelWidgetClass, rc, nullptr);
    findText = XtVaCreateManagedWidget("findText", xmTextFieldWidgetClass, rc, XmNcolumns, 30, nullptr);
    XmTextFieldSetString(findText, const_cast<char *>(lastFind.text.c_str()));
    XtAddCallback(findText, XmNactivateCallback, findNextFromDialog, nullptr);
    caseToggle = XtVaCreateManagedWidget("Match case", xmToggleButtonWidgetClass, rc, XmNset,
                                         lastFind.matchCase ? True : False, nullptr);
    wholeToggle = XtVaCreateManagedWidget("Whole cell", xmToggleButtonWidgetClass, rc, XmNset,
                                          lastFind.wholeCell ? True : False, nullptr);
    countLabel = XtVaCreateManagedWidget("matches", xmLabelWidgetClass, rc, nullptr);
    // A blank hides the default label, the widget's name, until a search has something to report.
    setCountLabel(" ");
    Widget buttons = XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, rc, XmNorientation, XmHORIZONTAL, nullptr);
    Widget next = XtVaCreateManagedWidget("Find Next", xmPushButtonWidgetClass, buttons, nullptr);
    XtAddCallback(next, XmNactivateCallback, findNextFromDialog, nullptr);
    Widget close = XtVaCreateManagedWidget("Close", xmPushButtonWidgetClass, buttons, nullptr);
    XtAddCallback(close, XmNactivateCallback, closeFind, nullptr);
    showDialog(findDialog, "Find");
    // Follows showDialog because keyboard focus cannot move to a widget that is not yet viewable.
    XmProcessTraversal(findText, XmTRAVERSE_CURRENT);
}

KESTRIX_CB(findNextCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    if (findDialog)
        takeOptions();
    // With nothing to look for, the dialog opens for the user to type it, and no search runs.
    if (lastFind.text.empty()) {
        findCB(w, clientData, callData);
        return;
    }
    findNext();
}
