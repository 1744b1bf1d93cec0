// Table fetch into the cell store. The store is rebuilt only once a
// result is in hand, so a refused fetch leaves what the grid shows intact.
#include "browse/fetch.h"

#include <cstring>
#include <string>

#include "browse/connect.h"
#include "browse/field_list.h"
#include "commands/command_list.h"
#include "shell/state.h"
#include "shell/status.h"

CellStore cellStore;
std::vector<char **> cellRows;

const char *cellAt(int r, int j)
{
    if (r < 0 || j < 0 || r >= cellStore.rows || j >= cellStore.columns)
        return nullptr;
    return cellStore.cells[static_cast<size_t>(r) * cellStore.columns + j];
}

static int flistType(int fieldType)
{
    switch (fieldType) {
    case MSQL_INT_TYPE:
        return 'N';
    case MSQL_REAL_TYPE:
        return 'R';
    default:
        return 'C';
    }
}

void countField()
{
    debugLine("Enter countField\n");
    emptyFlds();
    if (!currentResult)
        return;
    int count = msqlNumFields(currentResult);
    debugLine("Total %d Fields Saw !\n", count);
    msqlFieldSeek(currentResult, 0);
    int i = 0;
    for (; i < count; i++) {
        msqlField *field = msqlFetchField(currentResult);
        if (!field)
            break;
        auto *entry = new FlistEntry;
        entry->name = field->name ? field->name : "";
        entry->index = i;
        entry->type = flistType(field->type);
        int nameLength = static_cast<int>(entry->name.size());
        entry->length = nameLength;
        if (field->type == MSQL_CHAR_TYPE && field->length > nameLength)
            entry->length = field->length;
        debugLine("countField : %s %d\n", entry->name.c_str(), entry->length);
        flistInsertBefore(flistCursor, entry);
    }
    fldsCount = i;
}

// A value of a row: the empty text for NULL and for values the row lacks.
static const char *valueOf(const msqlRowNode *node, int j)
{
    if (j >= node->valueCount || !node->values || !node->values[j])
        return "";
    return node->values[j];
}

void fillCellStore(msqlResult *result)
{
    int fields = msqlNumFields(result);
    int fetched = 0;
    size_t bytes = 2;   // the shared filler " " and the empty text
    for (const msqlRowNode *node = result->firstRow; node; node = node->next) {
        for (int j = 0; j < fields; j++)
            bytes += strlen(valueOf(node, j)) + 1;
        fetched++;
    }

    rowsCount = msqlNumRows(result);
    if (rowsCount < fetched)
        rowsCount = fetched;
    if (rowsCount <= 1)
        rowsCount = 5;
    // Rows must hold every column the grid will ask for.
    int columns = fields > fldsCount ? fields : fldsCount;

    CellStore &store = cellStore;
    // The text block is reused while it is large enough: no zero-filling,
    // no allocation for a table of the same size again.
    if (store.text.size() < bytes)
        store.text.resize(bytes);
    store.cells.resize(static_cast<size_t>(rowsCount) * columns);
    store.rows = rowsCount;
    store.columns = columns;

    char *base = store.text.data();
    char *filler = base;
    filler[0] = ' ';
    filler[1] = '\0';
    char *empty = base + 1;
    empty[0] = '\0';
    char *out = base + 2;
    char **cell = store.cells.data();
    for (const msqlRowNode *node = result->firstRow; node; node = node->next) {
        for (int j = 0; j < fields; j++) {
            *cell++ = out;
            out = stpcpy(out, valueOf(node, j)) + 1;
        }
        for (int j = fields; j < columns; j++)
            *cell++ = empty;
    }
    for (int r = fetched; r < rowsCount; r++)
        for (int j = 0; j < columns; j++)
            *cell++ = j < fldsCount ? filler : empty;

    msqlDataSeek(result, rowsCount);   // every row has been taken
    cellRows.resize(rowsCount);
    for (int r = 0; r < rowsCount; r++)
        cellRows[r] = store.cells.data() + static_cast<size_t>(r) * columns;
}

void DumpTable(int t)
{
    debugLine("Sending SELECT query...\n");
    cellRows.clear();
    msqlResult *result = currentResult;
    if (t != commandResultTable) {
        if (t < 0 || t >= static_cast<int>(tableNames.size())) {
            showStatus("Choose the wrong Table !\n");
            return;
        }
        std::string statement = "SELECT * FROM " + tableNames[t];
        auto *entry = new CommandEntry;
        entry->text = statement;
        entry->length = static_cast<int>(statement.size());
        cmListInsert(commandList, entry);
        if (serverSocket < 0 || msqlQuery(serverSocket, statement.c_str()) == -1) {
            if (connectionLost())
                showStatus(msqlErrorText);
            else
                showStatus((statement + " Failed!").c_str());
            return;
        }
        result = msqlStoreResult();
        if (!result) {
            showStatus("Store Query Result Failed !");
            return;
        }
        if (currentResult && currentResult != result)
            msqlFreeResult(currentResult);
        currentResult = result;
        currentTableName = tableNames[t];
    } else {
        if (!result) {
            showStatus("Store Query Result Failed !");
            return;
        }
        countField();
    }

    std::string retrieved = "Retrieved " + std::to_string(msqlNumRows(result)) + " rows. Processing...\n";
    showStatus(retrieved.c_str());
    fillCellStore(result);
    debugLine("Leaving DumpTable !\n");
}
