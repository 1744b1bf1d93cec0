// Find over 1,000,000 rows x 10 columns (a text in every 1000th row, and
// one in none), and Undo of a Delete a Column on the same rows, each
// printed next to the grid's own load (LoadMatrix) of that table, measured
// in the same run. Target: each at most the load's time.
//
//   bench_undo_find [--rounds N] [ROWS]    default 1000000 rows, 3 rounds
//
// Needs DISPLAY.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Xbae/Matrix.h>

#include "bench/bench_support.h"
#include "bench/bench_table.h"
#include "browse/connect.h"
#include "browse/fetch.h"
#include "grid/callbacks.h"
#include "grid/cells.h"
#include "grid/find.h"
#include "grid/load.h"
#include "grid/undo_grid.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/ui_fixture.h"
#include "tests/support/ui_probe.h"

using namespace benchtable;

int main(int argc, char **argv)
{
    int rows = 1000000, rounds = 3;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else
            rows = atoi(argv[i]);
    }
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_undo_find: DISPLAY is not set\n");
        return 2;
    }
    ServerProcess server;
    if (!serveTables(server, {rows}))
        return 1;
    setenv("MSQL_TCP_PORT", std::to_string(server.port).c_str(), 1);
    uiStart();
    connectServer(nullptr);
    selectDatabase(positionOf(dbNames, "bench"));
    std::string table = tableFor(rows);
    int position = positionOf(tableNames, table);
    if (serverSocket < 0 || position == 0) {
        fprintf(stderr, "bench_undo_find: no table %s: %s\n", table.c_str(), msqlErrorText);
        return 1;
    }
    std::vector<double> loads, finds, misses, deletes, undos, redos;
    int64_t found = 0, missed = -1;
    bool whole = true;
    for (int round = 0; round < rounds; round++) {
        // The table's rows fetched, then the grid's own load of them.
        msqlResult *list = msqlListFields(serverSocket, table.c_str());
        currentResult = list;
        countField();
        msqlFreeResult(list);
        currentResult = nullptr;
        msqlResult *result = nullptr;
        if (msqlQuery(serverSocket, ("SELECT * FROM " + table).c_str()) == 0)
            result = msqlStoreResult();
        if (!result)
            return 1;
        currentResult = result;
        fillCellStore(ResultHandle(result));
        double t0 = nowMs();
        LoadMatrix(tableMW);
        loads.push_back(nowMs() - t0);
        whole = whole && gridRowCount() == rows && gridColumnCount() == columns;

        // "gamma 1000" .. in c3: every row whose number holds it, and a
        // text no cell holds (the whole grid looked at).
        t0 = nowMs();
        found = findInModel(gridModel, {"GAMMA 4242", false, false}, -1, -1).count;
        finds.push_back(nowMs() - t0);
        t0 = nowMs();
        missed = findInModel(gridModel, {"no such text", false, false}, -1, -1).count;
        misses.push_back(nowMs() - t0);

        selectedColumn = 3;
        t0 = nowMs();
        matrixMenuCB(nullptr, reinterpret_cast<XtPointer>(12), nullptr);
        deletes.push_back(nowMs() - t0);
        whole = whole && gridColumnCount() == columns - 1;
        t0 = nowMs();
        undoStep();
        undos.push_back(nowMs() - t0);
        whole = whole && gridColumnCount() == columns && gridCellView(4242, 3) == "gamma 4242";
        t0 = nowMs();
        redoStep();
        redos.push_back(nowMs() - t0);
        whole = whole && gridColumnCount() == columns - 1;
    }
    double load = median(loads);
    printf("undo and find bench: %d rows x %d columns, %d rounds, medians in ms%s\n", rows, columns, rounds,
           whole ? "" : " (THE GRID WAS NOT WHOLE)");
    printf("  grid load of the table (LoadMatrix):        %9.1f\n", load);
    printf("  find, a text in %lld cells:                  %9.1f   find/load %.2f\n", static_cast<long long>(found),
           median(finds), median(finds) / load);
    printf("  find, a text in no cell (%lld):               %9.1f   find/load %.2f\n", static_cast<long long>(missed),
           median(misses), median(misses) / load);
    printf("  Delete a Column:                            %9.1f\n", median(deletes));
    printf("  Undo of it:                                 %9.1f   undo/load %.2f (target at most 1)\n", median(undos),
           median(undos) / load);
    printf("  Redo of it:                                 %9.1f\n", median(redos));
    return whole ? 0 : 1;
}
