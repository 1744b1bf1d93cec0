// saveTable over the grid and the connection, and the two entries that
// save under the table on show.
#include "transfer/save.h"

#include <functional>

#include <Xbae/Matrix.h>

#include "browse/connect.h"
#include "browse/fetch.h"
#include "grid/cells.h"
#include "shell/question.h"
#include "shell/status.h"
#include "shell/widgets.h"
#include "transfer/callbacks.h"
#include "transfer/save_run.h"
#include "transfer/sql_text.h"

namespace {

// A replace confirmed at a question, if the grid still shows what it did
// when it was asked (the question does not hold the window up).
std::function<void()> replaceWhenAnswered(const std::string &name)
{
    uint32_t load = gridLoadNumber();
    return [name, load] {
        if (gridLoadNumber() != load) {
            showStatus(("Not saved: the grid shows other rows than when " + name + " was asked about").c_str());
            return;
        }
        saveTable(name, saveReplace);
    };
}

// Flist from its first entry to the head, whatever fldsCount says: the
// save compares the whole list with the grid. The cursor ends on the head,
// as after any reader's walk.
std::vector<SaveColumn> fieldColumns()
{
    std::vector<SaveColumn> columns;
    for (FlistEntry *e = flistHead->next; e != flistHead; e = e->next)
        columns.push_back({e->name, e->type, e->length, e->flags});
    flistCursor = flistHead;
    return columns;
}

SaveGrid gridTexts()
{
    SaveGrid grid;
    grid.rows = gridRowCount();
    grid.columns = gridColumnCount();
    grid.cells.resize(static_cast<size_t>(grid.rows) * grid.columns);
    grid.filler.resize(grid.rows);
    size_t k = 0;
    for (int r = 0; r < grid.rows; r++) {
        grid.filler[r] = gridIsFiller(r);
        for (int j = 0; j < grid.columns; j++)
            grid.cells[k++] = gridCellText(r, j);
    }
    return grid;
}

std::vector<std::string> columnLabels(int columns)
{
    std::vector<std::string> labels;
    String *shown = nullptr;
    if (tableMW)
        XtVaGetValues(tableMW, XmNcolumnLabels, &shown, nullptr);
    for (int j = 0; shown && j < columns; j++)
        labels.push_back(shown[j] ? shown[j] : "");
    return labels;
}

SendOutcome sendToServer(const std::string &statement)
{
    if (msqlQuery(serverSocket, statement.c_str()) != -1)
        return SendOutcome();
    bool lost = connectionLost();
    return SendOutcome{false, lost, msqlErrorText};
}

std::vector<SendOutcome> sendManyToServer(const std::vector<std::string> &statements)
{
    std::vector<SendOutcome> outcomes;
    outcomes.reserve(statements.size());
    for (const msqlOutcome &o : sendStatements(statements)) {
        msqlFreeResult(o.result);  // an insert brings none
        bool lost = o.status == MSQL_BATCH_UNCONFIRMED || o.status == MSQL_BATCH_NOT_SENT;
        outcomes.push_back(
            SendOutcome{o.status == MSQL_BATCH_DONE, lost, o.errorText, o.status != MSQL_BATCH_NOT_SENT});
    }
    return outcomes;
}

// Save and Save_to_Bkp: the table on show, or its backup name.
void saveShownTable(bool backup)
{
    gridCommitEdit();  // the text still being typed into a cell counts
    connectionLost();  // a loss seen elsewhere counts here too
    if (!shownTable.picked) {
        showStatus(shownTableProblem(shownTable, serverSocket != -1, connectedServer, connectedDb).c_str());
        return;
    }
    std::string name = shownTable.name + (backup ? "bck" : "");
    debugLine(backup ? "save_bkpCB: %s %d\n" : "saveCB: %s %d\n", name.c_str(), currentTable);
    std::string problem = shownTableProblem(shownTable, serverSocket != -1, connectedServer, connectedDb);
    if (!problem.empty()) {
        showStatus(problem.c_str());
        return;
    }
    // Save drops the table on show: what another client has done to it
    // since the fetch would be lost without a word.
    if (!backup && shownTable.fetched.known) {
        TableSnapshot now;
        if (!readTableSnapshot(name, now) && connectionLost()) {
            showStatus(("Not saved: " + std::string(msqlErrorText)).c_str());
            return;
        }
        if (!(now == shownTable.fetched)) {
            askQuestion(nullptr, "Replace Table", changedOnServerQuestion(name, shownTable.fetched, now), "Replace",
                        replaceWhenAnswered(name));
            return;
        }
    }
    saveTable(name, saveReplace);
}

// The server's name for table in the current database, compared without
// case as the server does; "" when there is none (or the listing failed).
std::string existingTable(const std::string &table)
{
    msqlResult *listed = msqlListTables(serverSocket);
    std::string found;
    while (msqlRow row = listed ? msqlFetchRow(listed) : nullptr)
        if (row[0] && lowered(row[0]) == lowered(table))
            found = row[0];
    msqlFreeResult(listed);
    return found;
}

// How many rows and columns table holds; false when it cannot be read.
bool tableSize(const std::string &table, int &rows, int &columns)
{
    std::string select = "select * from " + table;
    if (msqlQuery(serverSocket, select.c_str()) == -1)
        return false;
    msqlResult *result = msqlStoreResult();
    if (!result)
        return false;
    rows = msqlNumRows(result);
    columns = msqlNumFields(result);
    msqlFreeResult(result);
    return true;
}

}  // namespace

std::string changedOnServerQuestion(const std::string &table, const TableSnapshot &then, const TableSnapshot &now)
{
    std::string what;
    if (!now.known)
        what = "it is no longer there";
    else if (now.columns != then.columns)
        what = "its columns are not those fetched";
    else if (now.rows != then.rows)
        what = std::to_string(now.rows) + " rows now, " + std::to_string(then.rows) + " then";
    else
        what = "rows were changed";
    return table + " changed on the server since it was fetched: " + what + ". Replace it with the grid anyway?";
}

void saveAsTable(const std::string &name)
{
    connectionLost();
    bool connected = serverSocket != -1 && !connectedDb.empty();
    if (connected && shownTable.picked && lowered(name) == lowered(shownTable.name) &&
        shownTableProblem(shownTable, true, connectedServer, connectedDb).empty()) {
        saveShownTable(false);
        return;
    }
    std::string existing = connected && nameProblem(name, "table").empty() ? existingTable(name) : std::string();
    int rows = 0, columns = 0;
    if (existing.empty() || !tableSize(existing, rows, columns)) {
        saveTable(name, saveReplace);  // which says why, when it cannot
        return;
    }
    gridCommitEdit();
    std::string text = replaceTableQuestion(existing, rows, columns, savedRowCount(gridTexts()));
    askQuestion(nullptr, "Replace Table", text, "Replace", replaceWhenAnswered(name));
}

std::string shownTableProblem(const ShownTable &shown, bool connected, const std::string &server, const std::string &db)
{
    if (!shown.picked)
        return "Not saved: no table picked; use Save As > SQL Table";
    if (!connected)
        return "Not saved: not connected";
    if (shown.server != server)
        return "Not saved: " + shown.name + " is from the server " + shown.server;
    if (shown.db != db)
        return "Not saved: " + shown.name + " is from database " + shown.db + ", " +
               (db.empty() ? std::string("none is chosen") : "not " + db);
    return std::string();
}

void saveTable(const std::string &name, int mode)
{
    gridCommitEdit();  // the text still being typed into a cell counts
    std::vector<SaveColumn> fields = fieldColumns();
    SaveGrid grid = gridTexts();
    if (static_cast<int>(fields.size()) == grid.columns)
        fldsCount = grid.columns;
    debugLine("Start to do Table %s,C:%d/R:%d\n", name.c_str(), fldsCount, grid.rows);

    connectionLost();
    if (serverSocket == -1) {
        showStatus("Not saved: not connected");
        return;
    }
    if (connectedDb.empty()) {
        showStatus("Not saved: choose a database first");
        return;
    }
    SaveIo io;
    io.send = sendToServer;
    io.sendMany = sendManyToServer;
    io.status = [](const std::string &text) { showStatus(text.c_str()); };
    progressDue();  // a save that ends within the interval shows no progress
    io.progress = [&](int done, int total) {
        if (progressDue())
            showProgress(saveProgressText(name, mode, done, total).c_str());
    };
    SaveReport report = runSave(name, mode, fields, columnLabels(grid.columns), grid, io);
    showStatus(report.status.c_str());
    bool onShown = shownTable.picked && name == shownTable.name && shownTable.server == connectedServer &&
                   shownTable.db == connectedDb;
    if (report.refused || !onShown)
        return;
    // The table on show now holds the grid whole: nothing is unsaved.
    if (mode == saveReplace && !report.lost && report.failed == 0)
        gridMarkSaved();
    // This save changed the table itself: a later Save compares with what
    // it left, or, when that cannot be read, with nothing.
    if (serverSocket == -1 || !readTableSnapshot(name, shownTable.fetched)) {
        connectionLost();
        shownTable.fetched = TableSnapshot();
    }
}

KESTRIX_CB(saveCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    saveShownTable(false);
}

KESTRIX_CB(save_bkpCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    saveShownTable(true);
}
