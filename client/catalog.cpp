// Choosing a database, the catalog lists and the administration calls.
#include <cstdlib>
#include <cstring>

#include "client/msql_internal.h"

namespace msqlLib {

// A list of names: one value per row and a description made up here, since
// the server sends none.
static msqlResult *listNames(int sock, int code, const char *fieldName)
{
    // Allocated before anything is sent, so running out of memory here leaves no answer waiting on
    // the connection.
    msqlResult *result = allocResult();
    if (result == nullptr)
        return nullptr;
    if (!formatCommand(code, nullptr)) {
        free(result);
        return nullptr;
    }
    writePacket(sock);
    // readRowStream takes the row width from this shared variable, so it must be set before each
    // read. A catalog row holds just the name.
    valuesPerRow = 1;
    int rows = readRowStream(sock);
    if (rows < 0) {
        free(result);
        return nullptr;
    }
    // Both pointers start at the first row, so the first fetch returns it. For an empty list both
    // are null and rowCount is 0.
    result->firstRow = incomingRows;
    result->nextRow = incomingRows;
    result->rowCount = rows;
    result->fieldCount = 1;
    // The rows now belong to result. Clearing the shared pointer keeps a later read from treating
    // them as its own.
    incomingRows = nullptr;

    // calloc leaves name, table and the link to a next field null, so the cleanup below can free a
    // half-filled field and the chain ends after this one.
    msqlField *field = static_cast<msqlField *>(calloc(1, sizeof(msqlField)));
    traceLine(traceMalloc, "Field List Entry - malloc @ %lX of %d\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(field)), static_cast<int>(sizeof(msqlField)));
    if (field != nullptr) {
        field->name = strdup(fieldName);
        field->table = strdup("mSQL Catalog");
    }
    if (field == nullptr || field->name == nullptr || field->table == nullptr) {
        if (field != nullptr) {
            free(field->name);
            free(field->table);
            free(field);
        }
        // free(result) releases only the structure itself, so the rows attached to it have to go
        // first.
        releaseRowChain(result->firstRow);
        free(result);
        return nullptr;
    }
    field->type = MSQL_CHAR_TYPE;
    field->length = 19;
    field->flags = 0;
    result->firstField = field;
    result->nextField = field;
    return result;
}

// Reduces the exchange to the 0 or -1 that the public calls return; any answer that is not
// negative counts as success.
static int simpleCommand(int sock, int code, const char *argument)
{
    return commandExchange(sock, code, argument) < 0 ? -1 : 0;
}

}  // namespace msqlLib

using namespace msqlLib;

// A null name is sent as an empty one. The error text is cleared first, so that text found after a
// failure belongs to this call.
extern "C" int msqlSelectDB(int sock, const char *db)
{
    if (db == nullptr)
        db = "";
    traceLine(traceApi, "Select Database = \"%s\"\n", db);
    clearErrorText();
    currentSocket = sock;
    return simpleCommand(sock, MSQL_CMD_INIT_DB, db);
}

// The caller owns the list returned and frees it with msqlFreeResult; null means failure.
extern "C" msqlResult *msqlListDBs(int sock)
{
    traceLine(traceApi, "msqlListDBs(%d)\n", sock);
    return listNames(sock, MSQL_CMD_DB_LIST, "Database");
}

extern "C" msqlResult *msqlListTables(int sock)
{
    traceLine(traceApi, "msqlListTables(%d)\n", sock);
    return listNames(sock, MSQL_CMD_TABLE_LIST, "Table");
}

// The answer describes fields and carries no table rows, so the result is read through its field
// chain alone.
extern "C" msqlResult *msqlListFields(int sock, const char *table)
{
    if (table == nullptr)
        table = "";
    traceLine(traceApi, "msqlListFields(%d,%s)\n", sock, table);
    msqlResult *result = allocResult();
    if (result == nullptr)
        return nullptr;
    if (!formatCommand(MSQL_CMD_FIELD_LIST, table)) {
        free(result);
        return nullptr;
    }
    writePacket(sock);
    // Each description row has six values, the same width that readResultSet sets before it reads
    // descriptions.
    valuesPerRow = 6;
    int fields = readRowStream(sock, true);
    if (fields < 0) {
        free(result);
        return nullptr;
    }
    result->firstField = buildFieldChain(incomingRows);
    // A null chain is a failure only if there were rows to build it from. With no description rows
    // the result is returned with fieldCount 0.
    if (result->firstField == nullptr && incomingRows != nullptr) {
        releaseRowChain(incomingRows);
        incomingRows = nullptr;
        free(result);
        return nullptr;
    }
    result->nextField = result->firstField;
    result->fieldCount = fields;
    // The description rows are freed while the chain lives on in the result, so nothing in the
    // chain may point into them.
    releaseRowChain(incomingRows);
    incomingRows = nullptr;
    return result;
}

extern "C" int msqlCreateDB(int sock, const char *db)
{
    if (db == nullptr)
        db = "";
    traceLine(traceApi, "msqlCreateDB(%d,%s)\n", sock, db);
    return simpleCommand(sock, MSQL_CMD_CREATE_DB, db);
}

extern "C" int msqlDropDB(int sock, const char *db)
{
    if (db == nullptr)
        db = "";
    traceLine(traceApi, "msqlDropDB(%d,%s)\n", sock, db);
    return simpleCommand(sock, MSQL_CMD_DROP_DB, db);
}

extern "C" int msqlShutdown(int sock)
{
    traceLine(traceApi, "msqlShutdown(%d)\n", sock);
    return simpleCommand(sock, MSQL_CMD_SHUTDOWN, nullptr);
}

extern "C" int msqlReloadAcl(int sock)
{
    traceLine(traceApi, "msqlReloadAcl(%d)\n", sock);
    return simpleCommand(sock, MSQL_CMD_RELOAD_ACL, nullptr);
}
