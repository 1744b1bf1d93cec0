// The column choice dialog and the three column actions its OK runs.
// Nothing here talks to the server: the grid and Flist change, and a
// later save carries the change over.
#include "grid/column_choice.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <Xbae/Matrix.h>

#include "grid/cells.h"
#include "grid/field_list.h"
#include "grid/matrix_ops.h"
#include "grid/matrix_rules.h"
#include "grid/undo_grid.h"
#include "shell/combo.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

// Builds a Motif dialog whose groups and fields depend on the MatrixCode, gathers the user's
// choices in one record and applies them to the selected column or a new one. The chooser
// callbacks write type and length into the record as they are picked; OK adds the texts, closes
// the dialog and passes the action for the mode to undoableStep. The actions read the record, not
// the widgets, and change the matrix widget and the field list together, because column n of the
// one must stay entry n of the other. The dialog, its record and the item lists are globals, so
// only one dialog can be open.
ColumnChoice *columnChoice = nullptr;
Widget choiceDialog = nullptr;

// A "Set Column Name" dialog for a column whose length is none of the
// chooser's lengths lists that length as one more item, after the others.
static short ownLengthItem = 0;  // 0: the open dialog has no such item
static const int ownLengthPosition = 7;
// The widths a "Set Column Width" dialog offers, by position from 1.
static std::vector<short> widthItems;

// Makes a record on demand, so an action reached before a dialog was opened works on the defaults:
// character type, length 3, empty texts.
static ColumnChoice &choice()
{
    if (!columnChoice)
        columnChoice = new ColumnChoice;
    return *columnChoice;
}

static std::string fieldText(Widget field)
{
    char *text = XmTextFieldGetString(field);
    std::string out = text ? text : "";
    // XmTextFieldGetString hands over allocated memory that the caller has to free; out holds its
    // own copy by now.
    XtFree(text);
    return out;
}

// Reads the open dialog's text fields into the record (fields the mode
// lacks keep the record's texts).
static void takeChoiceTexts()
{
    // The actions call this again after OK has closed the dialog. Both field pointers are null by
    // then, so the second call leaves the texts read earlier in place.
    ColumnChoice &c = choice();
    if (c.dataField)
        c.data = fieldText(c.dataField);
    if (c.labelField)
        c.label = fieldText(c.labelField);
}

static void dialogDestroyedCB(Widget w, XtPointer, XtPointer)
{
    // During event dispatch Xt puts off the real destruction, so this can run for an old dialog
    // when a new one is already open. Without the test it would clear the new dialog's pointers.
    if (w != choiceDialog)
        return;
    choiceDialog = nullptr;
    if (columnChoice) {
        columnChoice->dataField = nullptr;
        columnChoice->labelField = nullptr;
    }
}

// Destroys the dialog with its shell; the record stays for the action.
static void closeChoiceDialog()
{
    if (!choiceDialog)
        return;
    // Kept in a local because the next call sets choiceDialog to null. Clearing the globals before
    // the destroy leaves no pointer to a dying widget, whether Xt destroys it now or later.
    Widget dialog = choiceDialog;
    dialogDestroyedCB(dialog, nullptr, nullptr);
    XtDestroyWidget(XtParent(dialog));
}

// A titled frame holding one horizontal row; returns the row.
static Widget addGroup(Widget parent, const char *title)
{
    Widget frame = XtVaCreateManagedWidget("frame", xmFrameWidgetClass, parent, nullptr);
    XtVaCreateManagedWidget(title, xmLabelWidgetClass, frame, XmNchildType, XmFRAME_TITLE_CHILD, nullptr);
    return XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, frame, XmNchildType, XmFRAME_WORKAREA_CHILD,
                                   XmNorientation, XmHORIZONTAL, nullptr);
}

static Widget addChooser(Widget row, const char *name, const char *const *items, int count, XtCallbackProc handler)
{
    Widget combo = comboCreate(row, name);
    for (int i = 0; i < count; i++)
        comboAddItem(combo, items[i]);
    // Selected before the handler is added, so the handler does not run for it. The record must
    // therefore match the first item by itself: its defaults are those of "Char" and "3", and
    // showColumnChoice sets the first width by hand.
    comboSelectPos(combo, 1);
    XtAddCallback(combo, XmNselectionCallback, handler, nullptr);
    XtManageChild(combo);
    return combo;
}

// The chooser position of a server type code ("Char", "Integer", "Real").
static int typePosition(FieldType type)
{
    switch (type) {
    case FieldType::integer: return 2;
    case FieldType::real: return 3;
    default: return 1;
    }
}

// "Set Column Name" changes the name only unless the user picks another
// type or length: the record and both choosers start at the column's own.
static void startAtOwnColumn(Widget typeCombo, Widget lengthCombo)
{
    // The list is a ring closed by flistHead, which carries no column. Coming back to it means
    // that the selected column has no entry, and the record and choosers then keep their defaults.
    FlistEntry *e = flistHead->next;
    for (int i = 0; i < selectedColumn && e != flistHead; i++)
        e = e->next;
    if (e == flistHead)
        return;
    ColumnChoice &c = choice();
    c.type = e->type == 'N' ? FieldType::integer : e->type == 'R' ? FieldType::real : FieldType::character;
    // The record holds a short, so the length is brought into 1 to 32767 before the cast: 0
    // becomes 1, 40000 becomes 32767.
    c.length = static_cast<short>(std::clamp(e->length, 1, 32767));
    comboSelectPos(typeCombo, typePosition(c.type));
    for (int p = 1; p < ownLengthPosition; p++)
        if (lengthForPosition(p) == c.length) {
            comboSelectPos(lengthCombo, p);
            return;
        }
    // None of positions 1 to 6 gives this length, so it is added as item 7. lengthSelectedCB reads
    // it back from ownLengthItem when the user returns to that item.
    ownLengthItem = c.length;
    comboAddItem(lengthCombo, std::to_string(c.length).c_str());
    comboSelectPos(lengthCombo, ownLengthPosition);
}

// The width the grid draws a column at, in characters (1 when unknown).
static int columnWidth(int column)
{
    short *widths = nullptr;
    XtVaGetValues(tableMW, XmNcolumnWidths, &widths, nullptr);
    // The position is tested before indexing, as selectedColumn may name no column when the dialog
    // opens.
    return widths && column >= 0 && column < XbaeMatrixNumColumns(tableMW) ? widths[column] : 1;
}

// The length of the longest text in a column.
static size_t widestText(int column)
{
    size_t widest = 0;
    for (int r = 0, n = gridRowCount(); r < n; r++)
        widest = std::max(widest, gridCellView(r, column).size());
    return widest;
}

static Widget addTextField(Widget row, const char *label, XtCallbackProc handler)
{
    XtVaCreateManagedWidget(label, xmLabelWidgetClass, row, nullptr);
    Widget field = XtVaCreateManagedWidget("tf", xmTextFieldWidgetClass, row, XmNeditable, True, XmNcolumns, 20,
                                           nullptr);
    XtAddCallback(field, XmNactivateCallback, handler, nullptr);
    return field;
}

void showColumnChoice(MatrixCode mode)
{
    // One dialog at a time: its callbacks work on the globals.
    closeChoiceDialog();
    // Closing comes first: it clears the field pointers in the old record, which must still exist
    // then.
    delete columnChoice;
    columnChoice = new ColumnChoice;

    choiceDialog = XmCreateFormDialog(mainW, const_cast<char *>("Column Choice"), nullptr, 0);
    XtAddCallback(choiceDialog, XmNdestroyCallback, dialogDestroyedCB, nullptr);

    Widget top = XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, choiceDialog, XmNorientation, XmHORIZONTAL,
                                         XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 6, XmNleftAttachment,
                                         XmATTACH_FORM, XmNleftOffset, 6, XmNrightAttachment, XmATTACH_FORM,
                                         XmNrightOffset, 6, nullptr);
    // A margin on every side, so that the groups' frames are drawn whole.
    if (mode == MatrixCode::setColumnWidth)
        XtVaSetValues(top, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 6, nullptr);
    bool typed = mode == MatrixCode::addColumn || mode == MatrixCode::addTailColumn ||
                 mode == MatrixCode::setColumnName;
    Widget typeCombo = nullptr, lengthCombo = nullptr;
    if (typed) {
        static const char *const types[] = {"Char", "Integer", "Real"};
        typeCombo = addChooser(addGroup(top, "Column Type"), "TYPE", types, 3, typeSelectedCB);
    }
    // Emptied for every mode, since lengthSelectedCB takes a non-empty list as the sign of a width
    // dialog. Widths left from an earlier dialog would be mistaken for the standard lengths.
    widthItems.clear();
    if (typed) {
        static const char *const lengths[] = {"3", "5", "6", "8", "12", "20"};
        lengthCombo = addChooser(addGroup(top, "Column Length"), "COLLEN", lengths, 6, lengthSelectedCB);
    } else if (mode == MatrixCode::setColumnWidth) {
        // From the width the column has to the width its widest text needs.
        widthItems = widthChoices(columnWidth(selectedColumn), widestText(selectedColumn));
        std::vector<std::string> texts;
        for (short w : widthItems)
            texts.push_back(std::to_string(w));
        // The pointers are taken only once texts is complete: a push_back that makes the vector
        // grow moves its strings and could leave earlier c_str() pointers dangling.
        std::vector<const char *> items;
        for (const std::string &t : texts)
            items.push_back(t.c_str());
        lengthCombo = addChooser(addGroup(top, "Column Length"), "COLLEN", items.data(), static_cast<int>(items.size()),
                                 lengthSelectedCB);
        // widthChoices has to give at least one width, as front() needs an element. This is the
        // item the chooser shows as selected.
        columnChoice->length = widthItems.front();
    }
    // Reset before startAtOwnColumn, which may set it again for this dialog.
    ownLengthItem = 0;
    if (mode == MatrixCode::setColumnName)
        startAtOwnColumn(typeCombo, lengthCombo);
    Widget reply = addGroup(top, "Reply:");
    Widget ok = XtVaCreateManagedWidget("OK", xmPushButtonWidgetClass, reply, nullptr);
    // The mode travels as a number inside the client data pointer, so there is nothing to allocate
    // or free; okChoiceCB2 casts it back the same way.
    XtAddCallback(ok, XmNactivateCallback, okChoiceCB2, reinterpret_cast<XtPointer>(static_cast<intptr_t>(mode)));
    Widget cancel = XtVaCreateManagedWidget("Cancel", xmPushButtonWidgetClass, reply, nullptr);
    XtAddCallback(cancel, XmNactivateCallback, cancelChoiceCB, nullptr);

    if (mode != MatrixCode::setColumnWidth) {
        Widget bottom = XtVaCreateManagedWidget(
            "rc", xmRowColumnWidgetClass, choiceDialog, XmNorientation, XmHORIZONTAL, XmNtopAttachment, XmATTACH_WIDGET,
            XmNtopWidget, top, XmNtopOffset, 4, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 6, XmNrightAttachment,
            XmATTACH_FORM, XmNrightOffset, 6, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 6, nullptr);
        // Setting the data alone needs no label and setting the name no data. The pointer of a
        // field not built stays null, which takeChoiceTexts relies on.
        if (typed)
            columnChoice->labelField = addTextField(bottom, "Label Name:", labelEnteredCB);
        if (mode == MatrixCode::addColumn || mode == MatrixCode::addTailColumn || mode == MatrixCode::setColumnData)
            columnChoice->dataField = addTextField(bottom, "Data:", dataEnteredCB);
    }
    showDialog(choiceDialog, "Column Choice");
}

KESTRIX_CB(okChoiceCB2)
{
    (void)w;
    (void)callData;
    auto mode = static_cast<MatrixCode>(reinterpret_cast<intptr_t>(clientData));
    // Read the fields first: outside event dispatch a destroy is immediate.
    takeChoiceTexts();
    closeChoiceDialog();
    if (mode == MatrixCode::setColumnWidth) {
        undoableStep(matrixStepText("Set Column Width", selectedColumn), SetColumnLen);
        return;
    }
    debugLine("Not SetColumnLen!\n");
    if (mode == MatrixCode::setColumnData) {
        undoableStep(matrixStepText("Set Column Data", selectedColumn), updateColumData);
        return;
    }
    debugLine("Not updateColumData\n");
    if (mode == MatrixCode::setColumnName)
        undoableStep(matrixStepText("Set Column Name", selectedColumn), setColumnName);
    else if (mode == MatrixCode::addColumn || mode == MatrixCode::addTailColumn)
        undoableStep(matrixStepText(mode == MatrixCode::addColumn ? "Add a Column" : "Add a tail-Column", -1),
                     [mode] { return AddColumn(mode); });
}

KESTRIX_CB(cancelChoiceCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    // No action runs. The record stays until the next dialog replaces it.
    closeChoiceDialog();
}

KESTRIX_CB(typeSelectedCB)
{
    (void)w;
    (void)clientData;
    ColumnChoice &c = choice();
    c.type = typeForPosition(comboCallbackPos(callData), c.type);
}

KESTRIX_CB(lengthSelectedCB)
{
    (void)w;
    (void)clientData;
    int position = comboCallbackPos(callData);
    // Positions count from 1, the vector from 0: position 2 takes widthItems[1]. A position
    // outside the list leaves the length as it was.
    if (!widthItems.empty()) {
        if (position >= 1 && position <= static_cast<int>(widthItems.size()))
            choice().length = widthItems[position - 1];
        return;
    }
    // Position 7 means the column's own length only if this dialog added that item; otherwise
    // lengthForPosition decides.
    choice().length = position == ownLengthPosition && ownLengthItem > 0 ? ownLengthItem : lengthForPosition(position);
}

KESTRIX_CB(labelEnteredCB)
{
    (void)clientData;
    (void)callData;
    // Runs when Enter is pressed in the field and only stores the text; the dialog stays open.
    // Text typed without Enter is not lost, as OK reads the fields again.
    ColumnChoice &c = choice();
    c.label = fieldText(w);
    debugLine("ColLabel is : %s\n", c.label.c_str());
}

KESTRIX_CB(dataEnteredCB)
{
    (void)clientData;
    (void)callData;
    ColumnChoice &c = choice();
    c.data = fieldText(w);
    debugLine("ColData is : %s\n", c.data.c_str());
}

bool checkColumnSelected()
{
    // The smaller count is the limit because the actions use the position in both the widget and
    // the field list. With one column and no field it is 0, and no position passes.
    int columns = std::min(XbaeMatrixNumColumns(tableMW), fldsCount);
    if (namesPosition(selectedColumn, columns))
        return true;
    showStatus(clickColumnFirst);
    return false;
}

bool checkGridInStep()
{
    // AddColumn needs equal counts, as it uses one position for both the grid and the list; if
    // they differed, the new entry would land beside another column.
    if (XbaeMatrixNumColumns(tableMW) == fldsCount)
        return true;
    showStatus(loadTableFirst);
    return false;
}

bool AddColumn(MatrixCode mode)
{
    if (!checkGridInStep())
        return false;
    ColumnChoice &c = choice();
    // Worked out before clearSelection below, while selectedColumn still names the column the new
    // one goes next to.
    int p = addColumnPosition(selectedColumn, mode, XbaeMatrixNumColumns(tableMW));
    takeChoiceTexts();
    debugLine("Start do AddColumn pos: %d\n", p);

    debugLine("Before do XbaeAddColumns\n");
    // The columns move: the one clicked is no longer where the selection
    // says, so there is none until the next click.
    clearSelection();
    gridInsertColumn(p, c.data, c.label, c.length);
    XbaeMatrixRefresh(tableMW);
    debugLine("After Add Column\n");

    // Counted again from the widget after the insertion, so from here on it includes the new
    // column.
    fldsCount = XbaeMatrixNumColumns(tableMW);
    debugLine("Enter okChoiceCB2 %d\n", fldsCount);

    auto *entry = new FlistEntry;
    entry->name = c.label;
    entry->type = typeLetter(c.type);
    entry->length = c.length;
    entry->index = 999;  // renumbered below
    // fldsCount - 1 is the count before the insertion. With five columns before, p = 2 puts the
    // entry in front of the one now at 2, while p = 5 names no old entry and goes before
    // flistHead, which is the end of the ring.
    if (p < fldsCount - 1) {
        flistSeek(p);
        flistInsertBefore(flistCursor, entry);
    } else {
        flistInsertBefore(flistHead, entry);
    }
    debugLine("After Add Flds: %s(%d)\n", entry->name.c_str(), fldsCount);
    flistRewind();
    flistRenumber();
    return true;
}

bool SetColumnLen()
{
    if (!checkColumnSelected())
        return false;
    ColumnChoice &c = choice();
    debugLine("Desired Len: %d\n", c.length);

    int columns = XbaeMatrixNumColumns(tableMW);
    short *current = nullptr;
    XtVaGetValues(tableMW, XmNcolumnWidths, &current, nullptr);
    // XmNcolumnWidths is set back as a whole array, so the vector needs a value for every column;
    // 1 stands in when the widget gives no widths.
    std::vector<short> widths(columns, 1);
    if (current)
        widths.assign(current, current + columns);
    // The drawn column only ever widens. A width of 5 with 8 chosen becomes 8; a width of 12 stays
    // 12, although the field's length below becomes 8.
    if (widths[selectedColumn] < c.length)
        widths[selectedColumn] = c.length;

    flistSeek(selectedColumn);
    // Compared before the entry is overwritten; afterwards both sides would be equal and the
    // column would never be marked. A numeric column counts as changed even at the same length,
    // because its type becomes C.
    if (flistCursor->length != c.length || flistCursor->type != 'C')
        gridMarkColumnChanged(selectedColumn);
    flistCursor->length = c.length;
    flistCursor->type = 'C';
    std::string produced = flistCursor->name + ":C" + std::to_string(flistCursor->length);
    debugLine("Producing Fieldlist %s\n", produced.c_str());

    XtVaSetValues(tableMW, XmNcolumnWidths, widths.data(), nullptr);
    XbaeMatrixRefresh(tableMW);
    return true;
}

bool updateColumData()
{
    if (!checkColumnSelected())
        return false;
    ColumnChoice &c = choice();
    takeChoiceTexts();
    // An empty text is passed on like any other; unlike an empty name in setColumnName it is not
    // refused.
    gridFillColumn(selectedColumn, c.data);
    XbaeMatrixRefresh(tableMW);
    return true;
}

bool setColumnName()
{
    if (!checkColumnSelected())
        return false;
    ColumnChoice &c = choice();
    takeChoiceTexts();
    // Tested before the first change, so a refusal leaves the column label and the field entry as
    // they were.
    if (c.label.empty()) {
        showStatus(columnNameNeeded);
        return false;
    }
    XbaeMatrixSetColumnLabel(tableMW, selectedColumn, c.label.data());
    flistSeek(selectedColumn);
    // As in SetColumnLen, the old entry must be compared before the assignments below. A
    // difference in name, type or length is enough to mark the column.
    if (flistCursor->name != c.label || flistCursor->type != typeLetter(c.type) || flistCursor->length != c.length)
        gridMarkColumnChanged(selectedColumn);
    flistCursor->name = c.label;
    flistCursor->type = typeLetter(c.type);
    // Only the field's length changes here; the width the column is drawn at stays.
    flistCursor->length = c.length;
    XbaeMatrixRefresh(tableMW);
    return true;
}
