// saveTable over the grid and the connection, and the two entries that
// save under the table on show.
#include "transfer/save.h"

#include <Xbae/Matrix.h>

#include "browse/connect.h"
#include "grid/cells.h"
#include "shell/callbacks.h"
#include "shell/status.h"
#include "transfer/save_run.h"

namespace {

// Flist from its first entry to the head, whatever fldsCount says: the
// save compares the whole list with the grid. The cursor ends on the head,
// as after any reader's walk.
std::vector<SaveColumn> fieldColumns()
{
    std::vector<SaveColumn> columns;
    for (FlistEntry *e = flistHead->next; e != flistHead; e = e->next)
        columns.push_back({e->name, e->type, e->length});
    flistCursor = flistHead;
    return columns;
}

SaveGrid gridTexts()
{
    SaveGrid grid;
    grid.rows = gridRowCount();
    grid.columns = gridColumnCount();
    grid.cells.resize(static_cast<size_t>(grid.rows) * grid.columns);
    size_t k = 0;
    for (int r = 0; r < grid.rows; r++)
        for (int j = 0; j < grid.columns; j++)
            grid.cells[k++] = gridCellText(r, j);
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
        msqlFreeResult(o.result);   // an insert brings none
        bool lost = o.status == MSQL_BATCH_UNCONFIRMED || o.status == MSQL_BATCH_NOT_SENT;
        outcomes.push_back(SendOutcome{o.status == MSQL_BATCH_DONE, lost, o.errorText,
                                       o.status != MSQL_BATCH_NOT_SENT});
    }
    return outcomes;
}

// Save and Save_to_Bkp: the table on show, or its backup name.
void saveShownTable(bool backup)
{
    connectionLost();   // a loss seen elsewhere counts here too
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
    saveTable(name, saveReplace);
}

}  // namespace

std::string shownTableProblem(const ShownTable &shown, bool connected, const std::string &server,
                              const std::string &db)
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
    gridCommitEdit();   // the text still being typed into a cell counts
    std::vector<SaveColumn> fields = fieldColumns();
    SaveGrid grid = gridTexts();
    rowsCount = grid.rows;
    if (static_cast<int>(fields.size()) == grid.columns)
        fldsCount = grid.columns;
    debugLine("Start to do Table %s,C:%d/R:%d\n", name.c_str(), fldsCount, rowsCount);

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
    progressDue();   // a save that ends within the interval shows no progress
    io.progress = [&](int done, int total) {
        if (progressDue())
            showProgress(saveProgressText(name, mode, done, total).c_str());
    };
    SaveReport report = runSave(name, mode, fields, columnLabels(grid.columns), grid, io);
    showStatus(report.status.c_str());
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
