// The grid's enter-cell and leave-cell callbacks: a debug line, and in
// transaction mode the update statement for the cell on standard output;
// leaving an edited cell collects the statement for the commit.
#include "grid/cell_edit.h"

#include <cstdio>

#include <Xbae/Matrix.h>

#include "grid/callbacks.h"
#include "grid/cells.h"
#include "grid/field_list.h"
#include "grid/trans_list.h"
#include "grid/update_sql.h"
#include "shell/state.h"

namespace {

// The Flist entry at the cursor, if it is the column wanted.
const FlistEntry *cursorEntry(int column)
{
    if (flistCursor == flistHead || flistCursor->index != column)
        return nullptr;
    return flistCursor;
}

// Prints the cell's statement while transaction mode is on.
void printUpdate(const char *prefix, int row, int column, const char *editedText = nullptr)
{
    if (transactionMode != 1)
        return;
    std::string statement;
    bool numbersOk = buildUpdate(row, column, statement, editedText);
    std::string line = transactionLine(prefix, statement, numbersOk);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

}  // namespace

bool buildUpdate(int row, int column, std::string &buffer, const char *editedText)
{
    bool numbersOk = true;

    cellText = editedText ? std::string(editedText) : gridCellText(row, column);
    const FlistEntry *entry = nullptr;
    if (column >= 0 && column < fldsCount) {
        flistSeek(column);
        entry = cursorEntry(column);
    }
    if (entry)
        numbersOk = appendSetPart(buffer, currentTableName, {entry->name, entry->type, cellText});

    cellText = gridCellText(row, 0);
    flistRewind();
    std::string where;
    if (const FlistEntry *key = cursorEntry(0))
        numbersOk = appendWherePart(where, {key->name, key->type, cellText}) && numbersOk;
    buffer += where;
    return numbersOk;
}

KESTRIX_CB(enterCellCB)
{
    (void)w;
    (void)clientData;
    auto *cbs = static_cast<XbaeMatrixEnterCellCallbackStruct *>(callData);
    if (!cbs)
        return;
    debugLine("Enter row: %d\tcol: %d\n", cbs->row, cbs->column);
    printUpdate("Enter", cbs->row, cbs->column);
}

KESTRIX_CB(leaveCellCB)
{
    (void)w;
    (void)clientData;
    auto *cbs = static_cast<XbaeMatrixLeaveCellCallbackStruct *>(callData);
    if (!cbs)
        return;
    debugLine("Leave row: %d\tcol: %d\n", cbs->row, cbs->column);
    printUpdate("Leave", cbs->row, cbs->column, cbs->value);
    collectUpdate(cbs->row, cbs->column, cbs->value);
}
