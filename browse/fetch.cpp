// Table fetch: the rows of a result, ready for the grid. They are taken
// only once a result is in hand, so a refused fetch leaves what the grid
// shows intact.
#include "browse/fetch.h"

#include <algorithm>
#include <string>

#include "browse/connect.h"
#include "grid/field_list.h"
#include "shell/command_list.h"
#include "shell/state.h"
#include "shell/status.h"

// Any type other than the two named, MSQL_CHAR_TYPE included, ends up as 'C', so an entry's type
// is one of three letters whatever the server sends.
static int flistType(int fieldType)
{
    switch (fieldType) {
    case MSQL_INT_TYPE: return 'N';
    case MSQL_REAL_TYPE: return 'R';
    default: return 'C';
    }
}

void countField()
{
    debugLine("Enter countField\n");
    emptyFlds();
    // The list is emptied before this test, so without a result Flist is left empty with fldsCount
    // at 0 rather than describing an earlier result.
    if (!currentResult)
        return;
    int count = msqlNumFields(currentResult);
    debugLine("Total %d Fields Saw !\n", count);
    // Field reading has to start from the first field, wherever earlier calls left the field
    // cursor.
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
        // Only character fields may widen the column past its heading. A char field "id" of length
        // 20 gets 20, a char field "description" of length 4 keeps 11, and an integer field
        // "price" gets 5 whatever its own length.
        if (field->type == MSQL_CHAR_TYPE && field->length > nameLength)
            entry->length = field->length;
        entry->flags = field->flags;
        debugLine("countField : %s %d\n", entry->name.c_str(), entry->length);
        // emptyFlds left the cursor on the head and inserting does not move it, so each entry is
        // appended and Flist keeps the field order.
        flistInsertBefore(flistCursor, entry);
    }
    // Counts the entries really made, which is fewer than count when the loop stopped early.
    fldsCount = i;
}

// Filler rows show one space in each field's column.
static char fillerText[] = " ";

void fillCellStore(ResultHandle held)
{
    // The raw pointer is taken before held is moved into the store, because held can no longer be
    // used to reach the result afterwards.
    msqlResult *result = held.get();
    int fields = msqlNumFields(result);
    // Rows must hold every column the grid will ask for.
    int columns = fields > fldsCount ? fields : fldsCount;

    CellStore &store = cellStore;
    store.result = std::move(held);
    store.extraRows.clear();
    store.columns = columns;
    cellRows.clear();
    cellRows.reserve(static_cast<size_t>(std::max(msqlNumRows(result), 5)));
    for (const msqlRowNode *node = result->firstRow; node; node = node->next) {
        // A row that already has a value for each column is shown straight from the result's
        // memory, without a copy. With 3 fields but fldsCount 5, columns is 5 and every row takes
        // the padded path instead.
        if (fields == columns && node->values && node->valueCount >= fields) {
            cellRows.push_back(node->values);
            continue;
        }
        // A row short of values, or columns past the fields: empty there.
        std::vector<char *> &padded = store.extraRows.emplace_back(columns, nullptr);
        for (int j = 0; j < fields && node->values && j < node->valueCount; j++)
            padded[j] = node->values[j];
        // cellRows holds bare pointers into the result or into store.extraRows, so it is valid
        // only while the store keeps both.
        cellRows.push_back(padded.data());
    }
    int fetched = static_cast<int>(cellRows.size());
    store.fetched = fetched;

    int rows = std::max(msqlNumRows(result), fetched);
    // A result of one row gives 5 grid rows, four of them filler, while a result of two rows stays
    // at two.
    if (rows <= 1)
        rows = 5;
    if (fetched < rows) {
        std::vector<char *> &filler = store.extraRows.emplace_back(columns, nullptr);
        for (int j = 0; j < fldsCount; j++)
            filler[j] = fillerText;
        // All filler rows point at the same array, so a write through one of them would show in
        // the others.
        cellRows.resize(rows, filler.data());
    }
    result->nextRow = nullptr;  // every row has been taken
}

TableSnapshot snapshotOf(msqlResult *result)
{
    TableSnapshot s;
    if (!result)
        return s;
    s.known = true;
    s.rows = msqlNumRows(result);
    // The lists are walked through their own links, not the fetch calls, which is what keeps the
    // cursors still. A field "id" of type 1, length 4 and flags 0 adds "id 1 4 0,".
    for (msqlField *f = result->firstField; f; f = f->next)
        s.columns += std::string(f->name ? f->name : "") + " " + std::to_string(f->type) + " " +
                     std::to_string(f->length) + " " + std::to_string(f->flags) + ",";
    // FNV-1a over every value, a NULL told apart from any text.
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ULL; };
    int fields = msqlNumFields(result);
    for (const msqlRowNode *node = result->firstRow; node; node = node->next) {
        for (int j = 0; j < fields; j++) {
            // A value missing from a short row is hashed as a NULL.
            const char *v = node->values && j < node->valueCount ? node->values[j] : nullptr;
            if (!v) {
                mix(0xff);
                continue;
            }
            for (const char *p = v; *p; p++)
                mix(static_cast<unsigned char>(*p));
            // The closing 0 keeps the borders between values in the digest: "ab","c" mixes a b 0 c
            // 0, while "a","bc" mixes a 0 b c 0.
            mix(0);
        }
        mix(1);
    }
    s.digest = h;
    return s;
}

// out is written only on success, so a caller keeps its earlier snapshot when the read fails.
// Unlike DumpTable, this leaves currentResult and the command list alone.
bool readTableSnapshot(const std::string &table, TableSnapshot &out)
{
    std::string statement = "SELECT * FROM " + table;
    if (serverSocket < 0 || msqlQuery(serverSocket, statement.c_str()) == -1)
        return false;
    ResultHandle result(msqlStoreResult());
    if (!result)
        return false;
    out = snapshotOf(result.get());
    return true;
}

void DumpTable(int t, ResultHandle commandRows)
{
    debugLine("Sending SELECT query...\n");
    cellRows.clear();
    // Taking the handle over at once means every early return below frees the rows that were
    // handed in.
    ResultHandle result = std::move(commandRows);
    if (t != commandResultTable) {
        if (t < 0 || t >= static_cast<int>(tableNames.size())) {
            showStatus("Choose the wrong Table !\n");
            return;
        }
        std::string statement = "SELECT * FROM " + tableNames[t];
        auto *entry = new CommandEntry;
        entry->text = statement;
        entry->length = static_cast<int>(statement.size());
        // Listed before it is sent, so a statement that fails is in the command list too.
        cmListInsert(commandList, entry);
        if (serverSocket < 0 || msqlQuery(serverSocket, statement.c_str()) == -1) {
            if (connectionLost())
                showStatus(msqlErrorText);
            else
                showStatus((statement + " Failed!").c_str());
            return;
        }
        result.reset(msqlStoreResult());
        if (!result) {
            showStatus("Store Query Result Failed !");
            return;
        }
        // Only a view: result still owns the rows and passes them to the cell store below. It is
        // set once the fetch has succeeded, so a failure leaves the old view in place.
        currentResult = result.get();
        currentTableName = tableNames[t];
    } else {
        if (!result) {
            showStatus("Store Query Result Failed !");
            return;
        }
        currentResult = result.get();
        // countField reads currentResult and sets the fldsCount that fillCellStore uses, so it
        // must run between the two.
        countField();
    }

    // The row count has to be read here, before result is moved away.
    std::string retrieved = "Retrieved " + std::to_string(msqlNumRows(result.get())) + " rows. Processing...\n";
    showStatus(retrieved.c_str());
    fillCellStore(std::move(result));
    debugLine("Leaving DumpTable !\n");
}
