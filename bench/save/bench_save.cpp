// File > Save (replace) of a grid of 20,480 rows x 10 columns through
// kestrix-server, against the same statements (drop, create, one insert a
// row) run on SQLite directly in this process with the server's settings:
// (a) one commit per statement, (b) the inserts in one transaction, the
// text of each prepared each time as the server gets it. Rounds alternate
// their order; medians are compared. With no --sync, runs itself once with
// synchronous FULL and once with NORMAL. Needs DISPLAY.
// Usage: bench_save [--sync full|normal] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "browse/connect.h"
#include "grid/cells.h"
#include "shell/state.h"
#include "tests/support/server_proc.h"
#include "tests/support/ui_fixture.h"
#include "tests/support/ui_probe.h"
#include "shell/status.h"
#include "transfer/save.h"
#include "transfer/save_run.h"
#include "transfer/save_sql.h"

namespace {

// Compares the time of a grid save through the server with the same statements run straight on
// SQLite. main fills table wide through the server, opens it in the grid, and builds from that
// grid the one statement list that the SQLite runs use. A first set of rounds times saveTable
// against runDirect; a second splits the save into building, its own work and sending. readGrid
// and fieldColumns read the UI's global state, so the table has to be selected before they are
// called. The flag whole gathers the checks, stops the rounds at the first failure and decides the
// exit code.
const int rows = 20480, columns = 10;

// CPU time this process has used so far, in ms.
double ownCpuMs()
{
    // RUSAGE_SELF leaves other processes out, so the server's share has to be measured separately.
    // User and system time are added: 1 s and 250,000 us together give 1250 ms.
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// The grid as the save reads it, and the statements it sends.
SaveGrid readGrid()
{
    SaveGrid grid;
    grid.rows = gridRowCount();
    grid.columns = gridColumnCount();
    // Cells are stored row after row, so cell (r, j) lands at index r * columns + j: with 10
    // columns, row 2, column 3 is at 23.
    for (int r = 0; r < grid.rows; r++)
        for (int j = 0; j < grid.columns; j++)
            grid.cells.push_back(gridCellText(r, j));
    return grid;
}

// The field list is a ring with flistHead as its sentinel: the walk starts behind the head and
// ends on reaching it again, so an empty list gives an empty vector.
std::vector<SaveColumn> fieldColumns()
{
    std::vector<SaveColumn> out;
    for (FlistEntry *e = flistHead->next; e != flistHead; e = e->next)
        out.push_back({e->name, e->type, e->length});
    return out;
}

// The order is a contract with runDirect: index 0 is the drop, 1 the create, and the inserts start
// at 2. 20,480 rows make 20,482 statements.
std::vector<std::string> statementsOf(const SaveGrid &grid)
{
    std::vector<SaveColumn> made = createdColumns(fieldColumns(), grid);
    std::vector<std::string> out = {dropStatement("wide"), createStatement("wide", made)};
    // One buffer serves all rows; push_back copies it, so building the next row leaves the stored
    // statements alone.
    std::string insert;
    for (int r = 0; r < grid.rows; r++) {
        buildInsert(insert, "wide", made, grid, r);
        out.push_back(insert);
    }
    return out;
}

bool runDirect(sqlite3 *db, const std::vector<std::string> &statements, bool oneTransaction = false)
{
    // The first drop finds no table, as the server's first does not either.
    for (size_t i = 0; i < statements.size(); i++) {
        // Drop and create still commit one by one; the transaction opens just before the first
        // insert.
        if (oneTransaction && i == 2)
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // Only statement 0 may fail. An error in the create or in an insert ends the run, because
        // the times of an incomplete run say nothing.
        if (sqlite3_exec(db, statements[i].c_str(), nullptr, nullptr, nullptr) != SQLITE_OK && i > 0) {
            fprintf(stderr, "bench_save: SQLite: %s: %s\n", statements[i].substr(0, 60).c_str(), sqlite3_errmsg(db));
            return false;
        }
    }
    // The commit is part of the timed work and its failure counts as a failed run; with autocommit
    // there is nothing left to do here.
    return !oneTransaction || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string sync;
    int rounds = 5;
    for (int i = 1; i < argc; i++) {
        // An argument not consumed as --sync with its value is read as the number of rounds; 0 or
        // text without a leading number becomes 1.
        if (!strcmp(argv[i], "--sync") && i + 1 < argc)
            sync = argv[++i];
        else
            rounds = std::max(1, atoi(argv[i]));
    }
    if (sync.empty()) {
        // Both settings, each in a fresh process, one after the other.
        int status = 0;
        // This happens before the chdir below, so a relative argv[0] still finds the program.
        for (const char *s : {"full", "normal"}) {
            std::string command = std::string(argv[0]) + " --sync " + s + " " + std::to_string(rounds);
            // Text left in the buffer would otherwise come out after the child's own lines when
            // stdout is a file or a pipe.
            fflush(stdout);
            status |= system(command.c_str());
        }
        return status == 0 ? 0 : 1;
    }
    if (sync != "full" && sync != "normal") {
        fprintf(stderr, "usage: bench_save [--sync full|normal] [rounds]\n");
        return 2;
    }
    const std::string syncSetting = sync == "full" ? "FULL" : "NORMAL";
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_save: DISPLAY is not set\n");
        return 2;
    }
    std::string work = makeTempDir("bench-save");
    if (work.empty() || chdir(work.c_str()) != 0)  // the failure log goes here
        return 2;
    ServerProcess server;
    if (!startServer(server, {"--sync", sync})) {
        fprintf(stderr, "bench_save: kestrix-server did not start\n");
        return 2;
    }
    std::vector<std::string> sql = {"create table wide (id int, c1 char(12), c2 char(12), c3 char(12), "
                                    "c4 char(12), c5 int, c6 int, c7 real, c8 char(20), c9 char(8))"};
    // Row 100, for example, gets c5 = 700, c6 = 3 and c7 = 100.5, so the grid holds a mix of short
    // text, longer text, integers and reals.
    for (int r = 0; r < rows; r++) {
        std::string n = std::to_string(r);
        sql.push_back("insert into wide values (" + n + ", 'alpha " + n + "', 'beta', 'gamma " + n + "', 'delta', " +
                      std::to_string(r * 7) + ", " + std::to_string(r % 97) + ", " + n + ".5, 'a longer text " + n +
                      "', 'end')");
    }
    std::string error;
    if (!runSql(server, "bench", sql, true, &error)) {
        fprintf(stderr, "bench_save: %s\n", error.c_str());
        stopServer(server);
        return 2;
    }

    uiStart();
    connectServer(nullptr);
    selectDatabase(positionOf(dbNames, "bench"));
    selectTable(positionOf(tableNames, "wide"));
    // A grid that holds fewer rows would make the save write less than the benchmark reports, so
    // the run ends here.
    if (gridRowCount() != rows || gridColumnCount() != columns) {
        fprintf(stderr, "bench_save: the grid shows %d x %d\n", gridRowCount(), gridColumnCount());
        stopServer(server);
        return 2;
    }
    // Taken once and outside the timing: the direct runs are charged for SQLite's work alone, not
    // for building the text.
    SaveGrid grid = readGrid();
    std::vector<std::string> statements = statementsOf(grid);

    sqlite3 *db = nullptr;
    // The synchronous setting belongs to the connection and is not stored in the file, so it is
    // set on the same handle that runs the rounds.
    std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + syncSetting +
                          "; PRAGMA case_sensitive_like=ON;";
    if (sqlite3_open((work + "/direct.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fprintf(stderr, "bench_save: cannot open the direct database\n");
        stopServer(server);
        return 2;
    }

    std::vector<double> saveTimes, directTimes, oneTxnTimes, buildTimes, sendTimes, ownCpu, serverCpu, directCpu,
        sendCpu, ownTimes;
    bool whole = true;
    // The order alternates, so that neither side always runs on a disk
    // the other has just left busy.
    auto timeSave = [&] {
        double start = nowMs(), cpu = ownCpuMs(), serverStart = serverCpuSeconds(server) * 1e3;
        saveTable("wide", saveReplace);
        saveTimes.push_back(nowMs() - start);
        ownCpu.push_back(ownCpuMs() - cpu);
        serverCpu.push_back(serverCpuSeconds(server) * 1e3 - serverStart);
    };
    auto timeDirect = [&] {
        double start = nowMs(), cpu = ownCpuMs();
        // runDirect stands left of && so that it runs and is timed even if an earlier check has
        // failed.
        whole = runDirect(db, statements) && whole;
        directTimes.push_back(nowMs() - start);
        directCpu.push_back(ownCpuMs() - cpu);
        start = nowMs();
        // This run drops the table the autocommit run has just filled, so the file ends up with
        // one set of rows. Its CPU time is not part of directCpu.
        whole = runDirect(db, statements, true) && whole;
        oneTxnTimes.push_back(nowMs() - start);
    };
    for (int round = 0; round < rounds && whole; round++) {
        // Rounds 1, 3 and 5 as printed start with the save, rounds 2 and 4 with SQLite.
        if (round % 2 == 0) {
            timeSave();
            timeDirect();
        } else {
            timeDirect();
            timeSave();
        }
        printf("  round %d: save %8.1f ms, direct autocommit %8.1f ms, direct one transaction %8.1f ms\n", round + 1,
               saveTimes.back(), directTimes.back(), oneTxnTimes.back());
        fflush(stdout);
    }
    // Read before the next loop, whose progress calls may replace the text.
    std::string status = uiStatus();  // the last save's outcome
    // Where the save's time goes: reading the grid and building every
    // statement, and the same statements through the client library alone.
    for (int round = 0; round < rounds && whole; round++) {
        double start = nowMs();
        std::vector<std::string> built = statementsOf(readGrid());
        buildTimes.push_back(nowMs() - start);
        // The statements built from the grid after the saves must equal those built before them; a
        // difference means the saves changed what the grid shows.
        whole = built == statements;

        // The save's own work with a server that answers at once.
        start = nowMs();
        SaveIo io;
        // A default outcome is returned without any traffic, which leaves only the save's own cost
        // in ownTimes. Progress is still shown, as that is part of this cost.
        io.send = [](const std::string &) { return SendOutcome(); };
        io.progress = [](int done, int total) {
            if (progressDue())
                showProgress(saveProgressText("wide", saveReplace, done, total).c_str());
        };
        // The grid and the fields are read inside the call, so reading them is in the measured
        // time as well.
        SaveReport report = runSave("wide", saveReplace, fieldColumns(), {}, readGrid(), io);
        ownTimes.push_back(nowMs() - start);
        whole = whole && report.written == rows;

        start = nowMs();
        double cpu = ownCpuMs();
        // The list begins with drop and create, so repeated rounds rebuild the table instead of
        // adding to it, and the count below stays at one set of rows.
        sendStatements(statements);
        sendTimes.push_back(nowMs() - start);
        sendCpu.push_back(ownCpuMs() - cpu);
    }
    sqlite3_stmt *count = nullptr;
    // The start values 0 here and -1 for savedRows can't equal the expected 20,480, so a count
    // query that fails shows up as missing rows.
    long directRows = 0;
    if (sqlite3_prepare_v2(db, "select count(*) from wide", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        directRows = sqlite3_column_int64(count, 0);
    // The statement has to go first: sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(count);
    sqlite3_close(db);
    long savedRows = -1;
    // This uses the UI's own connection, so it has to come before stopServer.
    if (msqlQuery(serverSocket, "select count(*) from wide") == 0)
        if (msqlResult *r = msqlStoreResult()) {
            if (msqlRow row = msqlFetchRow(r))
                savedRows = row[0] ? atol(row[0]) : -1;
            msqlFreeResult(r);
        }
    stopServer(server);
    whole = whole && directRows == rows && savedRows == rows;

    double save = median(saveTimes), direct = median(directTimes), oneTxn = median(oneTxnTimes);
    printf("save bench: %d rows x %d columns, %d rounds, WAL, synchronous %s%s\n", rows, columns, rounds,
           syncSetting.c_str(), whole ? "" : " (ROWS MISSING)");
    printf("  File > Save (replace) through kestrix-server:       median %8.1f ms (%.3f ms a row)\n", save,
           save / rows);
    printf("  (a) the same statements on SQLite, autocommit:     median %8.1f ms (%.3f ms a row)\n", direct,
           direct / rows);
    printf("  (b) the same, the inserts in one transaction:      median %8.1f ms (%.3f ms a row)\n", oneTxn,
           oneTxn / rows);
    printf("  CPU during the save: Kestrix %.1f ms, kestrix-server %.1f ms; SQLite directly %.1f ms\n", median(ownCpu),
           median(serverCpu), median(directCpu));
    // These lists stay empty when a round of the first loop failed.
    if (!buildTimes.empty()) {
        printf("  of the save, reading the grid and building:        median %8.1f ms\n", median(buildTimes));
        printf("  of the save, all its own work (no server):         median %8.1f ms\n", median(ownTimes));
        printf("  of the save, the statements through the library:   median %8.1f ms (Kestrix CPU %.1f ms)\n",
               median(sendTimes), median(sendCpu));
    }
    printf("  status line: %s\n", status.c_str());
    // With save 1500 ms, (a) 7500 ms and (b) 600 ms this prints 0.200 and 2.50. The targets are
    // only printed; the exit code depends on whole alone.
    printf("  ratio save/(a) %.3f%s, save/(b) %.2f (target at most 3.0), sync %s\n", save / direct,
           sync == "full" ? " (target at most 0.25)" : "", save / oneTxn, sync.c_str());
    return whole ? 0 : 1;
}
