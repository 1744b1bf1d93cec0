// Time from a table pick to the drawn grid for 20,480 rows x 10 columns
// served by kestrix-server, against a bare XbaeMatrix loading the same
// cells, labels and widths; rounds alternate, medians are compared.
// Needs DISPLAY. Usage: bench_grid [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <Xbae/Matrix.h>
#include <Xm/Xm.h>

#include "browse/connect.h"
#include "browse/fetch.h"
#include "grid/load.h"
#include "shell/state.h"
#include "tests/support/server_proc.h"
#include "tests/support/ui_fixture.h"

namespace {

const int rows = 20480, columns = 10;

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the X server has drawn everything asked of it.
void drawn(Widget w)
{
    uiPump();
    XSync(XtDisplay(w), False);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int positionOf(const std::vector<std::string> &names, const std::string &name)
{
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_grid: DISPLAY is not set\n");
        return 2;
    }
    ServerProcess server;
    if (!startServer(server)) {
        fprintf(stderr, "bench_grid: kestrix-server did not start\n");
        return 2;
    }
    std::vector<std::string> sql = {"create table wide (id int, c1 char(12), c2 char(12), c3 char(12), "
                                    "c4 char(12), c5 int, c6 int, c7 real, c8 char(20), c9 char(8))"};
    for (int r = 0; r < rows; r++) {
        std::string n = std::to_string(r);
        sql.push_back("insert into wide values (" + n + ", 'alpha " + n + "', 'beta', 'gamma " + n +
                      "', 'delta', " + std::to_string(r * 7) + ", " + std::to_string(r % 97) + ", " + n +
                      ".5, 'a longer text " + n + "', 'end')");
    }
    std::string error;
    if (!runSql(server, "bench", sql, true, &error)) {
        fprintf(stderr, "bench_grid: %s\n", error.c_str());
        stopServer(server);
        return 2;
    }

    Widget top = uiStart();
    connectServer(nullptr);
    selectDatabase(positionOf(dbNames, "bench"));
    int table = positionOf(tableNames, "wide");
    if (serverSocket < 0 || table == 0) {
        fprintf(stderr, "bench_grid: could not reach the table (socket %d, %zu databases, %zu tables): %s\n",
                serverSocket, dbNames.size(), tableNames.size(), msqlErrorText);
        stopServer(server);
        return 2;
    }
    selectTable(table);   // warm-up; also gives the cells for the bare grid
    drawn(tableMW);
    if (XbaeMatrixNumRows(tableMW) != rows || XbaeMatrixNumColumns(tableMW) != columns) {
        fprintf(stderr, "bench_grid: the grid shows %d x %d\n", XbaeMatrixNumRows(tableMW),
                XbaeMatrixNumColumns(tableMW));
        stopServer(server);
        return 2;
    }

    // The same cells, labels and widths, held ready for the bare grid.
    std::vector<std::string> texts(static_cast<size_t>(rows) * columns);
    std::vector<String> cellPointers(texts.size());
    std::vector<String *> cellRowsCopy(rows);
    for (int r = 0; r < rows; r++) {
        for (int j = 0; j < columns; j++) {
            size_t k = static_cast<size_t>(r) * columns + j;
            texts[k] = XbaeMatrixGetCell(tableMW, r, j);
            cellPointers[k] = texts[k].data();
        }
        cellRowsCopy[r] = &cellPointers[static_cast<size_t>(r) * columns];
    }
    String *shownColumnLabels = nullptr, *shownRowLabels = nullptr;
    short *shownWidths = nullptr;
    XtVaGetValues(tableMW, XmNcolumnLabels, &shownColumnLabels, XmNrowLabels, &shownRowLabels, XmNcolumnWidths,
                  &shownWidths, nullptr);
    std::vector<std::string> columnLabelTexts(shownColumnLabels, shownColumnLabels + columns);
    std::vector<std::string> rowLabelTexts(shownRowLabels, shownRowLabels + rows);
    std::vector<String> columnLabels, rowLabels;
    for (auto &s : columnLabelTexts)
        columnLabels.push_back(s.data());
    for (auto &s : rowLabelTexts)
        rowLabels.push_back(s.data());
    std::vector<short> widths(shownWidths, shownWidths + columns);

    // The bare grid: same class, name and size as the program's, in a shell of its own.
    Dimension width = 0, height = 0;
    XtVaGetValues(tableMW, XmNwidth, &width, XmNheight, &height, nullptr);
    Widget shell = XtVaAppCreateShell("bare", "mainW", applicationShellWidgetClass, XtDisplay(top), nullptr);
    Widget bare = XtVaCreateManagedWidget("tableMW", xbaeMatrixWidgetClass, shell, XmNwidth, width, XmNheight,
                                          height, nullptr);
    XtRealizeWidget(shell);
    auto loadBare = [&]() {
        XtVaSetValues(bare, XmNrowLabels, rowLabels.data(), XmNcolumns, columns, XmNrows, rows, XmNcolumnLabels,
                      columnLabels.data(), XmNcolumnWidths, widths.data(), XmNallowColumnResize, True, XmNcells,
                      cellRowsCopy.data(), XmNbuttonLabels, True, nullptr);
        XbaeMatrixRefresh(bare);
    };
    loadBare();
    drawn(bare);

    std::vector<double> pickTimes, bareTimes;
    for (int round = 0; round < rounds; round++) {
        double start = nowMs();
        selectTable(table);
        drawn(tableMW);
        pickTimes.push_back(nowMs() - start);

        start = nowMs();
        loadBare();
        drawn(bare);
        bareTimes.push_back(nowMs() - start);
    }
    // Where the pick's time goes: the program's own part (store from the
    // result in hand, grid load, drawing) and the library's query alone.
    std::vector<double> ownTimes, queryTimes;
    for (int round = 0; round < rounds && currentResult; round++) {
        double start = nowMs();
        fillCellStore(currentResult);
        LoadMatrix(tableMW);
        drawn(tableMW);
        ownTimes.push_back(nowMs() - start);
    }
    for (int round = 0; round < rounds; round++) {
        double start = nowMs();
        if (msqlQuery(serverSocket, "SELECT * FROM wide") == 0)
            if (msqlResult *result = msqlStoreResult())
                msqlFreeResult(result);
        queryTimes.push_back(nowMs() - start);
    }
    bool whole = XbaeMatrixNumRows(tableMW) == rows && XbaeMatrixNumRows(bare) == rows;
    double pick = median(pickTimes), plain = median(bareTimes);
    printf("grid bench: %d rows x %d columns, %d rounds%s\n", rows, columns, rounds, whole ? "" : " (GRID SHAPE WRONG)");
    printf("  table pick to drawn grid (server, fetch, store, load): median %.1f ms\n", pick);
    printf("  bare grid loading the same cells:                     median %.1f ms\n", plain);
    printf("  of the pick, SELECT * through the client library alone: median %.1f ms\n", median(queryTimes));
    if (!ownTimes.empty())
        printf("  of the pick, cell store + grid load + drawing:          median %.1f ms (%.2f of bare)\n",
               median(ownTimes), median(ownTimes) / plain);
    printf("  ratio pick/bare: %.2f (target at most 1.30)\n", pick / plain);
    stopServer(server);
    return whole ? 0 : 1;
}
