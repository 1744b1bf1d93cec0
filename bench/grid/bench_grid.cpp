// Time from a table pick to the drawn grid, for tables of 10 columns served
// by kestrix-server, against the anchor: SQLite selecting the same rows as
// text in this process plus a bare XbaeMatrix loading the same cells.
// Rounds alternate; medians are compared.
//
//   bench_grid [--rounds N] [ROWS...]     default 20480 and 100000 rows
//   bench_grid_scale [--rounds N] [ROWS]  default 1000000 rows; also the
//       program's peak memory against the bare grid holding the same cells,
//       each measured in a process of its own
//
// Needs DISPLAY. The rows are planted straight into the server's SQLite
// file (one transaction), as a million single-row inserts would take long.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Xbae/Matrix.h>
#include <Xm/Xm.h>

#include "bench/bench_support.h"
#include "bench/bench_table.h"
#include "browse/connect.h"
#include "browse/fetch.h"
#include "grid/cells.h"
#include "grid/load.h"
#include "shell/callbacks.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/server_proc.h"
#include "tests/support/ui_fixture.h"
#include "tests/support/ui_probe.h"

namespace {

using namespace benchtable;

// Waits until the X server has drawn everything asked of it.
void drawn(Widget w)
{
    uiPump();
    XSync(XtDisplay(w), False);
    uiPump();
}

long statusKb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0)
            value = atol(line + n);
    fclose(f);
    return value;
}

// SQLite itself stepping the select and taking every value as text, on a
// connection kept open as the server keeps its own.
double sqliteSelect(sqlite3 *db, const std::string &table, long *bytes)
{
    double start = nowMs();
    sqlite3_stmt *st = nullptr;
    *bytes = 0;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &st, nullptr) == SQLITE_OK) {
        int n = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int j = 0; j < n; j++) {
                const unsigned char *text = sqlite3_column_text(st, j);
                *bytes += text ? static_cast<long>(strlen(reinterpret_cast<const char *>(text))) : 0;
            }
    }
    sqlite3_finalize(st);
    return nowMs() - start;
}

// The server's answer to the select, read off a socket of its own as bytes
// (packets only told apart, no row parsed): what the server and the
// transfer take, without the client library's work on the rows.
double rawSelect(int sock, const std::string &table, long *bytes)
{
    std::string command = "3:SELECT * FROM " + table + "\n";
    std::string packet = {static_cast<char>(command.size()), static_cast<char>(command.size() >> 8),
                          static_cast<char>(command.size() >> 16), 0};
    packet += command;  // in one write, as the library sends it
    double start = nowMs();
    *bytes = 0;
    if (write(sock, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size()))
        return -1;
    static std::vector<char> buffer(1 << 20);
    size_t have = 0, at = 0;
    auto fill = [&](size_t need) {
        if (have - at >= need)
            return true;
        memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
        at = 0;
        while (have < need) {
            ssize_t n = read(sock, buffer.data() + have, buffer.size() - have);
            if (n <= 0)
                return false;
            have += static_cast<size_t>(n);
            *bytes += n;
        }
        return true;
    };
    // The status, the rows up to their end, the descriptions up to theirs.
    for (int ends = 0, packet = 0; ends < 2; packet++) {
        if (!fill(4))
            return -1;
        auto *p = reinterpret_cast<unsigned char *>(buffer.data() + at);
        size_t length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<size_t>(p[3]) << 24;
        at += 4;
        if (!fill(length))
            return -1;
        if (packet > 0 && length >= 4 && memcmp(buffer.data() + at, "-100", 4) == 0)
            ends++;
        at += length;
    }
    return nowMs() - start;
}

// The labels and widths the program shows, for the bare grid.
struct Shown {
    std::vector<std::string> columnLabelTexts, rowLabelTexts;
    std::vector<String> columnLabels, rowLabels;
    std::vector<short> widths;
};

Shown shownLabels(int rows)
{
    Shown s;
    String *columnLabels = nullptr;
    short *widths = nullptr;
    XtVaGetValues(tableMW, XmNcolumnLabels, &columnLabels, XmNcolumnWidths, &widths, nullptr);
    for (int j = 0; j < columns; j++) {
        s.columnLabelTexts.push_back(columnLabels[j]);
        s.widths.push_back(widths[j]);
    }
    for (int r = 0; r < rows; r++)
        s.rowLabelTexts.push_back(std::to_string(r + 1));
    for (auto &t : s.columnLabelTexts)
        s.columnLabels.push_back(t.data());
    for (auto &t : s.rowLabelTexts)
        s.rowLabels.push_back(t.data());
    s.columnLabels.push_back(nullptr);
    s.rowLabels.push_back(nullptr);
    return s;
}

// A bare grid: same class, name and size as the program's, in a shell of its own.
Widget makeBareGrid(const char *name)
{
    Dimension width = 0, height = 0;
    XtVaGetValues(tableMW, XmNwidth, &width, XmNheight, &height, nullptr);
    Widget shell = XtVaAppCreateShell(name, "mainW", applicationShellWidgetClass, XtDisplay(tableMW), nullptr);
    Widget bare = XtVaCreateManagedWidget("tableMW", xbaeMatrixWidgetClass, shell, XmNwidth, width, XmNheight, height,
                                          nullptr);
    XtRealizeWidget(shell);
    return bare;
}

bool connectToBench(const std::string &table)
{
    connectServer(nullptr);
    selectDatabase(positionOf(dbNames, "bench"));
    if (serverSocket < 0 || positionOf(tableNames, table) == 0) {
        fprintf(stderr, "bench_grid: could not reach the table %s (socket %d, %zu tables): %s\n", table.c_str(),
                serverSocket, tableNames.size(), msqlErrorText);
        return false;
    }
    return true;
}

struct Figures {
    int rows = 0;
    bool whole = false;
    double sqlite = 0, bare = 0, bareCold = 0, pick = 0, pickCold = 0;
    double fields = 0, select = 0, raw = 0, rowTable = 0, load = 0, draw = 0;
    double anchor() const { return sqlite + bare; }
    double ratio() const { return pick / anchor(); }
};

Figures measure(const std::string &dataFile, int rows, int rounds)
{
    Figures f;
    f.rows = rows;
    std::string table = tableFor(rows);
    int position = positionOf(tableNames, table);

    double start = nowMs();
    selectTable(position);
    drawn(tableMW);
    f.pickCold = nowMs() - start;
    if (gridRowCount() != rows || gridColumnCount() != columns) {
        fprintf(stderr, "bench_grid: the grid shows %d x %d\n", gridRowCount(), gridColumnCount());
        return f;
    }

    // The same cells, labels and widths, held ready for the bare grid.
    std::vector<char> text;
    std::vector<size_t> offsets;
    offsets.reserve(static_cast<size_t>(rows) * columns);
    for (int r = 0; r < rows; r++)
        for (int j = 0; j < columns; j++) {
            std::string_view cell = gridCellView(r, j);
            offsets.push_back(text.size());
            text.insert(text.end(), cell.begin(), cell.end());
            text.push_back('\0');
        }
    std::vector<String> cellPointers(offsets.size());
    for (size_t k = 0; k < offsets.size(); k++)
        cellPointers[k] = text.data() + offsets[k];
    std::vector<String *> cellRowsCopy(rows);
    for (int r = 0; r < rows; r++)
        cellRowsCopy[r] = &cellPointers[static_cast<size_t>(r) * columns];
    Shown shown = shownLabels(rows);

    Widget bare = makeBareGrid(("bare" + std::to_string(rows)).c_str());
    auto loadBare = [&]() {
        XtVaSetValues(bare, XmNrowLabels, shown.rowLabels.data(), XmNcolumns, columns, XmNrows, rows, XmNcolumnLabels,
                      shown.columnLabels.data(), XmNcolumnWidths, shown.widths.data(), XmNallowColumnResize, True,
                      XmNcells, cellRowsCopy.data(), XmNbuttonLabels, True, nullptr);
        XbaeMatrixRefresh(bare);
        drawn(bare);
    };
    start = nowMs();
    loadBare();
    f.bareCold = nowMs() - start;

    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dataFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return f;
    int rawSock = msqlConnect(nullptr);
    if (rawSock < 0 || msqlSelectDB(rawSock, "bench") < 0)
        return f;
    std::vector<double> rawTimes;
    std::vector<double> sqliteTimes, bareTimes, pickTimes, fieldTimes, selectTimes, rowTableTimes, loadTimes, drawTimes;
    long bytes = 0;
    for (int round = 0; round < rounds; round++) {
        sqliteTimes.push_back(sqliteSelect(db, table, &bytes));
        long rawBytes = 0;
        rawTimes.push_back(rawSelect(rawSock, table, &rawBytes));

        start = nowMs();
        loadBare();
        bareTimes.push_back(nowMs() - start);

        start = nowMs();
        selectTable(position);
        drawn(tableMW);
        pickTimes.push_back(nowMs() - start);

        // The same pick in its parts, as selectTable takes them.
        double t0 = nowMs();
        msqlResult *list = msqlListFields(serverSocket, table.c_str());
        currentResult = list;
        countField();
        msqlFreeResult(list);
        currentResult = nullptr;
        double t1 = nowMs();
        msqlResult *result = nullptr;
        if (msqlQuery(serverSocket, ("SELECT * FROM " + table).c_str()) == 0)
            result = msqlStoreResult();
        double t2 = nowMs();
        if (!result)
            break;
        currentResult = result;
        fillCellStore(ResultHandle(result));
        double t3 = nowMs();
        LoadMatrix(tableMW);
        double t4 = nowMs();
        drawn(tableMW);
        double t5 = nowMs();
        fieldTimes.push_back(t1 - t0);
        selectTimes.push_back(t2 - t1);
        rowTableTimes.push_back(t3 - t2);
        loadTimes.push_back(t4 - t3);
        drawTimes.push_back(t5 - t4);
    }
    sqlite3_close(db);
    msqlClose(rawSock);
    f.raw = median(rawTimes);
    f.whole = gridRowCount() == rows && XbaeMatrixNumRows(bare) == rows && bytes > 0 &&
              static_cast<int>(selectTimes.size()) == rounds;
    f.sqlite = median(sqliteTimes);
    f.bare = median(bareTimes);
    f.pick = median(pickTimes);
    f.fields = median(fieldTimes);
    f.select = median(selectTimes);
    f.rowTable = median(rowTableTimes);
    f.load = median(loadTimes);
    f.draw = median(drawTimes);
    XtDestroyWidget(XtParent(bare));
    uiPump();
    return f;
}

void printFigures(const Figures &f, int rounds)
{
    printf("grid bench: %d rows x %d columns, %d rounds, medians in ms%s\n", f.rows, columns, rounds,
           f.whole ? "" : " (GRID SHAPE WRONG)");
    printf("  SQLite selecting the rows as text:                %9.1f\n", f.sqlite);
    printf("  bare grid loading the same cells:                 %9.1f   (first load %.1f)\n", f.bare, f.bareCold);
    printf("  anchor (sum):                                     %9.1f\n", f.anchor());
    printf("  table pick to drawn grid:                         %9.1f   (first pick %.1f)\n", f.pick, f.pickCold);
    printf("    field list (msqlListFields, countField):        %9.1f\n", f.fields);
    printf("    SELECT * through the client library:            %9.1f\n", f.select);
    printf("      of it the server's reply read as bytes:       %9.1f\n", f.raw);
    printf("    row table from the result (fillCellStore):      %9.1f\n", f.rowTable);
    printf("    grid load (LoadMatrix):                         %9.1f\n", f.load);
    printf("    drawing:                                        %9.1f\n", f.draw);
    printf("  pick/anchor %.2f, pick/bare %.2f, program's own part (row table, load, draw)/bare %.2f\n", f.ratio(),
           f.pick / f.bare, (f.rowTable + f.load + f.draw) / f.bare);
}

// --- memory, each in a process of its own ------------------------------

struct Memory {
    long peakKb = -1, nowKb = -1, clickPeakKb = -1;
    double ms = 0;
};

// Runs this program with args; reads "peak now [click] ms" from its output.
bool runChild(const std::vector<std::string> &args, Memory *m)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        std::string self = "/proc/self/exe";
        argv.push_back(self.data());
        std::vector<std::string> copy = args;
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFSIGNALED(status))
            fprintf(stderr, "bench_grid: %s ended by signal %d\n", args[0].c_str(), WTERMSIG(status));
        else
            fprintf(stderr, "bench_grid: %s ended with status %d\n", args[0].c_str(), WEXITSTATUS(status));
        return false;
    }
    return sscanf(text.c_str(), "%ld %ld %ld %lf", &m->peakKb, &m->nowKb, &m->clickPeakKb, &m->ms) == 4;
}

// Child: the program picks the table; then one click on a row label.
int pickChild(int rows)
{
    uiStart();
    if (!connectToBench(tableFor(rows)))
        return 2;
    double start = nowMs();
    selectTable(positionOf(tableNames, tableFor(rows)));
    drawn(tableMW);
    double ms = nowMs() - start;
    if (gridRowCount() != rows)
        return 3;
    long peak = statusKb("VmHWM:"), now = statusKb("VmRSS:");
    XbaeMatrixLabelActivateCallbackStruct click{};
    click.reason = XbaeLabelActivateReason;
    click.row = 0;
    click.column = -1;
    click.row_label = True;
    XtCallCallbacks(tableMW, XmNlabelActivateCallback, &click);
    drawn(tableMW);
    printf("%ld %ld %ld %.1f\n", peak, now, statusKb("VmHWM:"), ms);
    return 0;
}

// Child: a bare grid of the same shape is given the same rows (read from
// SQLite in slices, so that little besides the grid is held), labels and
// widths.
int bareChild(const std::string &file, int rows)
{
    uiStart();
    Widget bare = makeBareGrid("bare");
    const char *labels[] = {"id", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", nullptr};
    short widths[] = {2, 12, 12, 12, 12, 2, 2, 2, 20, 8};
    XtVaSetValues(bare, XmNcolumns, columns, XmNrows, 0, XmNcolumnLabels, labels, XmNcolumnWidths, widths,
                  XmNallowColumnResize, True, XmNbuttonLabels, True, nullptr);
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + tableFor(rows) + "\"").c_str(), -1, &st, nullptr) != SQLITE_OK)
        return 2;
    double start = nowMs();
    const int slice = 4096;
    std::vector<std::string> texts, labelTexts;
    std::vector<String> cells, rowLabels;
    int done = 0;
    XbaeMatrixDisableRedisplay(bare);
    for (bool more = true; more;) {
        texts.clear();
        labelTexts.clear();
        while (static_cast<int>(labelTexts.size()) < slice && (more = sqlite3_step(st) == SQLITE_ROW)) {
            for (int j = 0; j < columns; j++) {
                const unsigned char *t = sqlite3_column_text(st, j);
                texts.emplace_back(t ? reinterpret_cast<const char *>(t) : "");
            }
            labelTexts.push_back(std::to_string(done + static_cast<int>(labelTexts.size()) + 1));
        }
        if (labelTexts.empty())
            break;
        cells.clear();
        rowLabels.clear();
        for (auto &t : texts)
            cells.push_back(t.data());
        for (auto &t : labelTexts)
            rowLabels.push_back(t.data());
        XbaeMatrixAddRows(bare, done, cells.data(), rowLabels.data(), nullptr, static_cast<int>(labelTexts.size()));
        done += static_cast<int>(labelTexts.size());
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    texts = {};
    labelTexts = {};
    cells = {};
    rowLabels = {};
    XbaeMatrixEnableRedisplay(bare, True);
    XbaeMatrixRefresh(bare);
    drawn(bare);
    double ms = nowMs() - start;
    if (XbaeMatrixNumRows(bare) != rows)
        return 3;
    long peak = statusKb("VmHWM:");
    printf("%ld %ld %ld %.1f\n", peak, statusKb("VmRSS:"), peak, ms);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef KESTRIX_BENCH_SCALE
    const bool scale = true;
#else
    const bool scale = false;
#endif
    int rounds = scale ? 3 : 11;
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else if (arg == "--pick-child" && i + 1 < argc)
            return pickChild(atoi(argv[i + 1]));
        else if (arg == "--bare-child" && i + 2 < argc)
            return bareChild(argv[i + 1], atoi(argv[i + 2]));
        else if (atoi(argv[i]) > 1)
            sizes.push_back(atoi(argv[i]));
        else {
            fprintf(stderr, "usage: %s [--rounds N] [ROWS...]\n", argv[0]);
            return 2;
        }
    }
    if (sizes.empty())
        sizes = scale ? std::vector<int>{1000000} : std::vector<int>{20480, 100000};
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_grid: DISPLAY is not set\n");
        return 2;
    }

    ServerProcess server;
    if (!serveTables(server, sizes)) {
        stopServer(server);
        return 2;
    }
    std::string dataFile = server.dataDir + "/bench.db";

    std::vector<Memory> picks, bares;
    if (scale) {
        // Before this process holds any grid of its own; the server runs meanwhile.
        for (int rows : sizes) {
            Memory pick, bare;
            if (!runChild({"--pick-child", std::to_string(rows)}, &pick) ||
                !runChild({"--bare-child", dataFile, std::to_string(rows)}, &bare)) {
                fprintf(stderr, "bench_grid: a memory child failed\n");
                stopServer(server);
                return 2;
            }
            picks.push_back(pick);
            bares.push_back(bare);
        }
    }

    uiStart();
    if (!connectToBench(tableFor(sizes.front()))) {
        stopServer(server);
        return 2;
    }
    std::vector<Figures> figures;
    for (int rows : sizes) {
        figures.push_back(measure(dataFile, rows, rounds));
        printFigures(figures.back(), rounds);
    }
    stopServer(server);

    bool whole = true;
    std::string last = "ratio pick/anchor:";
    for (const Figures &f : figures) {
        whole = whole && f.whole;
        char part[96];
        snprintf(part, sizeof part, " %d rows %.2f%s", f.rows, f.ratio(), &f == &figures.back() ? "" : ",");
        last += part;
    }
    last += scale ? " (target at most 2.0)" : " (target at most 1.5)";
    if (scale) {
        for (size_t i = 0; i < sizes.size(); i++) {
            const Memory &p = picks[i], &b = bares[i];
            printf("memory, %d rows x %d columns, each in a process of its own (peak resident, MB)\n", sizes[i],
                   columns);
            printf("  program, table pick to drawn grid:   peak %8.1f  (now %.1f; pick %.0f ms)\n", p.peakKb / 1024.0,
                   p.nowKb / 1024.0, p.ms);
            printf("  bare grid holding the same cells:    peak %8.1f  (now %.1f; load %.0f ms)\n", b.peakKb / 1024.0,
                   b.nowKb / 1024.0, b.ms);
            printf("  program after one row label click:  peak %8.1f  (Xbae's per-cell colours)\n",
                   p.clickPeakKb / 1024.0);
            char part[96];
            snprintf(part, sizeof part, "; peak memory program/bare %.2f (target at most 1.5)",
                     static_cast<double>(p.peakKb) / static_cast<double>(b.peakKb));
            last += part;
        }
    }
    printf("%s\n", last.c_str());
    return whole ? 0 : 1;
}
