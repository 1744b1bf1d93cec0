// Program-wide state of Kestrix. Every module reads and writes these
// directly; start-up (shell/window.cpp) gives them their first values.
// No X here: the widgets and colours are in shell/widgets.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/msql.h"
#include "shell/debug_line.h"

// One column of the table on show. The list is circular with a permanent
// head (index -1); removed entries keep their own links so that a cursor
// standing on one can still step back into the list.
struct FlistEntry {
    std::string name;
    int index = -1;
    int length = 0;
    int type = 0;  // 'C' character, 'N' integer, 'R' real, or a dBASE letter
    int decimals = 0;
    int flags = 0;  // MSQL_NOT_NULL_FLAG, MSQL_PRI_KEY_FLAG of the fetched field
    FlistEntry *prev = this;
    FlistEntry *next = this;
};

// What each TransList entry needs besides its statement.
struct PendingUpdate {
    std::string check;  // the select of the key column, same where part
    bool numbersOk = true;
    // The row, and the key its where part finds it by.
    uint64_t row = 0;
    std::string keyUsed;
    // An update of the key itself: the row, the key it had before and the
    // one it gives.
    uint64_t keyRow = 0;
    std::string keyBefore;
    std::string keyAfter;
};

// One entry of the command list (and of the transaction list, which has the
// same shape). older/newer are the two links; the head's older link points
// to the newest entry.
struct CommandEntry {
    std::string text;
    int length = -1;  // text length; the transaction list keeps an index here
    CommandEntry *older = this;
    CommandEntry *newer = this;
    // A TransList entry's check and keys (grid/trans_list.h); none in CmList.
    std::unique_ptr<PendingUpdate> pending;
};

// Connection and catalog.
extern int serverSocket;  // -1: not connected
extern std::vector<std::string> dbNames;
extern int dbCount;
extern int currentDb;  // -1: none
extern std::vector<std::string> tableNames;
extern int tableCount;
extern int currentTable;
extern std::string currentTableName;
// The result most recently obtained, for countField to read: a view, never
// freed through. Its owner is a ResultHandle (the caller's, the cell
// store's, then the grid model's); null once no one needs to read it.
extern msqlResult *currentResult;
// The server that serverSocket is connected to ("host:port" as asked for)
// and the database selected on that connection ("" before one is).
extern std::string connectedServer;
extern std::string connectedDb;

// The table on show, recorded by a table pick once its rows are in the
// grid, with the database and server it came from. picked is false while
// the grid shows anything else (nothing yet, a typed statement's result).
// Save and Save_to_Bkp write only to this table.
// What a read of a table found, to tell later whether it has changed:
// its row count, its columns (names, types, lengths, flags) and a digest
// of every value.
struct TableSnapshot {
    bool known = false;
    int rows = 0;
    std::string columns;
    uint64_t digest = 0;
    bool operator==(const TableSnapshot &) const = default;
};

struct ShownTable {
    bool picked = false;
    std::string name;
    std::string db;
    std::string server;
    TableSnapshot fetched;  // as the pick (or the last save) found it on the server
    // The table's columns as the server names and types them ('C', 'N',
    // 'R'), in the fetch's order: what the grid's labels no longer say
    // once a column is renamed.
    struct Field {
        std::string name;
        int type = 0;
    };
    std::vector<Field> fields;
};
extern ShownTable shownTable;
// Whether the grid holds changes not saved, as the grid last said.
extern bool gridUnsaved;

// The grid's shape and selection.
extern int fldsCount;
extern int selectedRow, selectedColumn;  // -1: none
extern std::string cellText;             // last text read back from the grid

// Lists.
extern FlistEntry *flistHead;
extern FlistEntry *flistCursor;
extern CommandEntry *commandList;
extern int commandCount;
extern CommandEntry *transList;
extern int transCount;

extern std::string commandText;

// Modes and streams (debugMode and debugLog: shell/debug_line.h).
extern int transactionMode;
extern FILE *dumpFile;

// Settings read from the X resources at start-up.
struct Settings {
    std::string logFile;  // resource "logFile", class "LogFile"
    // Time limits in seconds handed to the client library before each
    // connect (0: none); MSQL_CONNECT_TIMEOUT and MSQL_TIMEOUT win over them.
    int connectTimeout = 5;  // "connectTimeout", "ConnectTimeout": connect and login
    int queryTimeout = 120;  // "queryTimeout", "QueryTimeout": each packet of a reply
    // What to open at start-up: connect to the local server ("connectAtStart",
    // or a database named), choose "startDatabase", show "startTable".
    bool connectAtStart = false;
    std::string startDatabase;
    std::string startTable;
};
extern Settings settings;
