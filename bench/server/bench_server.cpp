// bench_server [--rows N] [--full-rows N] [--big-rows N] [--rounds N]
//
// kestrix-server against SQLite run directly in this process with the
// server's settings (WAL, the same synchronous mode, one commit per
// statement), side by side in one run:
//  - single-row inserts of a 10-column table through the client library,
//    against the same statements run with sqlite3_exec, with synchronous
//    normal (--rows, default 20,000) and full (--full-rows, 5,000);
//  - a select of all --rows rows through the client library, against
//    SQLite stepping the same query and turning every value into text;
//  - the server's peak memory for a select of --big-rows rows (default
//    1,000,000), read over a raw socket, against the size of its reply.
// Each of --rounds rounds (default 5) has the two sides take turns; a
// ratio is the median of the rounds' ratios.
#include "bench/bench_support.h"
#include "client/msql.h"
#include "tests/server/raw_client.h"
#include "tests/support/server_proc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// Times inserts and selects on the server and on a SQLite file of its own, then weighs the
// server's peak memory against the size of one large reply. For each sync setting main starts a
// new server and insertRounds fills both sides in turns; it hands back the open socket and the
// last direct database, which the select loop under normal then reads. memoryRun comes last with
// its own server, over a database made before that server starts. Helpers report failure as false
// or -1, and main then ends with 1.
const char *const kCreate = "create table bench (id int, name char(24), qty int, price real, code char(12), "
                            "note char(32), weight real, bin int, tag char(8), batch int)";
const char *const kSelect = "select id, name, qty, price, code, note, weight, bin, tag, batch from bench";
// Has to match the number of columns in kSelect: serverSelect reads this many fields of each row
// without asking the result for its width.
constexpr int kColumns = 10;

// For i = 100 the row is 100, 'part number 100', 100, 100.25, 'C-100', 'a note about part 100',
// 11.5, 700, 'end', 3. numberArg caps the rows at 100,000,000, so i * 7 stays within an int.
std::string insertStatement(int i)
{
    std::string n = std::to_string(i);
    return "insert into bench values (" + n + ", 'part number " + n + "', " + std::to_string(i % 1000) + ", " + n +
           ".25, 'C-" + n + "', 'a note about part " + n + "', " + std::to_string(i % 89) + ".5, " +
           std::to_string(i * 7) + ", 'end', " + std::to_string(i % 97) + ")";
}

// A plain handle without a destructor; copies share one connection. insertRounds closes it between
// rounds, and main closes the one handed back to it.
struct Direct {
    sqlite3 *db = nullptr;
};

bool openDirect(Direct &d, const std::string &path, const std::string &sync)
{
    // Each round starts from an empty file. The -wal and -shm files go too, since an old log must
    // not lie beside a new database of the same name.
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    if (sqlite3_open(path.c_str(), &d.db) != SQLITE_OK)
        return false;
    std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + sync + "; PRAGMA case_sensitive_like=ON;";
    return sqlite3_exec(d.db, pragmas.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(d.db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Statements [from, to) of inserts; adds their time to time.
bool directInserts(Direct &d, const std::vector<std::string> &inserts, size_t from, size_t to, double &time)
{
    auto start = std::chrono::steady_clock::now();
    for (size_t k = from; k < to; ++k)
        if (sqlite3_exec(d.db, inserts[k].c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    // Added rather than assigned, because a round sums up many chunks; a chunk that fails adds
    // nothing.
    time += seconds(start);
    return true;
}

// Steps the query and reads every value as text, as a client receives it.
long directSelect(sqlite3 *db, const char *sql, double &time)
{
    // Preparing the query is part of the measured time, as the server has to do that for its side
    // as well.
    auto start = std::chrono::steady_clock::now();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return -1;
    long rows = 0;
    size_t bytes = 0;
    int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            // sqlite3_column_text comes first: it turns numbers into text, and
            // sqlite3_column_bytes then gives the length of that text. A NULL adds no bytes.
            const unsigned char *t = sqlite3_column_text(st, c);
            bytes += t ? size_t(sqlite3_column_bytes(st, c)) : 0;
        }
        ++rows;
    }
    sqlite3_finalize(st);
    time = seconds(start);
    // A result without any text counts as failed. An error while stepping merely ends the loop
    // early, so callers compare the number of rows with what they expect.
    return bytes > 0 ? rows : -1;
}

bool serverTable(int sock)
{
    // The result is ignored because the first round has no table to drop. A drop that fails while
    // the table exists shows up in the create that follows.
    msqlQuery(sock, "drop table bench");
    if (msqlQuery(sock, kCreate) < 0) {
        std::fprintf(stderr, "bench: %s\n", msqlErrorText);
        return false;
    }
    return true;
}

bool serverInserts(int sock, const std::vector<std::string> &inserts, size_t from, size_t to, double &time)
{
    auto start = std::chrono::steady_clock::now();
    // Each insert waits for its answer before the next one is sent, so the time includes a round
    // trip per statement.
    for (size_t k = from; k < to; ++k) {
        if (msqlQuery(sock, inserts[k].c_str()) < 0) {
            std::fprintf(stderr, "bench: %s: %s\n", inserts[k].c_str(), msqlErrorText);
            return false;
        }
    }
    time += seconds(start);
    return true;
}

long serverSelect(int sock, double &time)
{
    // The time covers sending the query, storing the whole result, walking every field and freeing
    // it. It is assigned, not added, so each call gives one run.
    auto start = std::chrono::steady_clock::now();
    if (msqlQuery(sock, kSelect) < 0)
        return -1;
    msqlResult *r = msqlStoreResult();
    if (!r)
        return -1;
    long rows = 0;
    size_t bytes = 0;
    while (msqlRow row = msqlFetchRow(r)) {
        for (int c = 0; c < kColumns; ++c)
            bytes += row[c] ? std::strlen(row[c]) : 0;
        ++rows;
    }
    msqlFreeResult(r);
    time = seconds(start);
    return bytes > 0 ? rows : -1;
}

int serverSession(const char *db)
{
    int sock = msqlConnect("127.0.0.1");
    // A database that already exists is accepted, recognised by the word "exists" in the error
    // text; any other error ends the session setup.
    if (sock < 0 || (msqlCreateDB(sock, db) < 0 && std::strstr(msqlErrorText, "exists") == nullptr) ||
        msqlSelectDB(sock, db) < 0) {
        std::fprintf(stderr, "bench: %s\n", msqlErrorText);
        return -1;
    }
    return sock;
}

// The same index in the three lists is the same round. Times are in seconds, and ratio is server /
// direct, so above 1 the server is slower.
struct InsertFigures {
    std::vector<double> server, direct, ratio;
};

// Rounds of inserts at one sync setting, into fresh tables; the two sides
// take turns every kChunk statements, so that both meet the same load of
// the machine. The server's and the last direct table are left full.
constexpr size_t kChunk = 500;

// sockOut and directOut are set only on success, and the caller then has to close both. It needs
// at least one round, which numberArg ensures, as the last round supplies directOut.
bool insertRounds(const std::string &sync, int rows, int rounds, const std::string &dir, InsertFigures &out,
                  int &sockOut, Direct &directOut)
{
    std::vector<std::string> inserts;
    // All texts are built before any clock starts, and both sides run the very same strings.
    for (int i = 0; i < rows; ++i)
        inserts.push_back(insertStatement(i));
    int sock = serverSession("bench");
    if (sock < 0)
        return false;
    for (int round = 0; round < rounds; ++round) {
        Direct d;
        double s = 0, t = 0;
        bool ok = serverTable(sock) && openDirect(d, dir + "/direct.db", sync);
        // Ranges are half open: 0 to 500, 500 to 1000 and so on, with a shorter last one if rows
        // is not a multiple of kChunk.
        for (size_t from = 0; ok && from < inserts.size(); from += kChunk) {
            size_t to = std::min(inserts.size(), from + kChunk);
            // Adding the round flips who starts from one round to the next. In round 0 the server
            // goes first on chunk 0, in round 1 second; for from = 1500 in round 1, 3 + 1 is even
            // and the server goes first.
            if ((from / kChunk + size_t(round)) % 2 == 0)
                ok = serverInserts(sock, inserts, from, to, s) && directInserts(d, inserts, from, to, t);
            else
                ok = directInserts(d, inserts, from, to, t) && serverInserts(sock, inserts, from, to, s);
        }
        if (!ok) {
            std::fprintf(stderr, "bench: insert round failed (%s)\n", sqlite3_errmsg(d.db));
            return false;
        }
        std::printf("  sync %-6s round %d: %d inserts  server %7.3f s  direct %7.3f s  ratio %5.2f\n", sync.c_str(),
                    round + 1, rows, s, t, s / t);
        std::fflush(stdout);
        out.server.push_back(s);
        out.direct.push_back(t);
        out.ratio.push_back(s / t);
        // A finished database is closed before the next openDirect deletes its files; the last one
        // stays open for the selects.
        if (round + 1 < rounds)
            sqlite3_close(d.db);
        else
            directOut = d;
    }
    sockOut = sock;
    return true;
}

// A table of `rows` rows made straight in the server's data directory.
bool makeBigDatabase(const std::string &path, int rows)
{
    sqlite3 *db = nullptr;
    // The BEGIN at the end of this chain puts all inserts into one transaction, which spares a
    // commit for each row.
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db,
                           "CREATE TABLE \"bench\" (\"id\" int, \"name\" char(24), \"qty\" int, \"price\" real, "
                           "\"code\" char(12), \"note\" char(32), \"weight\" real, \"bin\" int, \"tag\" char(8), "
                           "\"batch\" int)",
                           nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *st = nullptr;
    // Only ?1 is bound; SQLite works out the other nine values by the same formulas as
    // insertStatement. For 100 that gives price 100.25 and weight 11.5.
    const char *insert = "INSERT INTO bench VALUES (?1, 'part number ' || ?1, ?1 % 1000, ?1 + 0.25, 'C-' || ?1, "
                         "'a note about part ' || ?1, (?1 % 89) + 0.5, ?1 * 7, 'end', ?1 % 97)";
    ok = ok && sqlite3_prepare_v2(db, insert, -1, &st, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < rows; ++i) {
        sqlite3_bind_int(st, 1, i);
        ok = sqlite3_step(st) == SQLITE_DONE;
        // Without the reset the next bind on this statement would be refused.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The handle is closed on failure too, after the statement has been finalized.
    sqlite3_close(db);
    return ok;
}

// Both Kb values are high-water marks, which do not fall while the process lives: baseKb is the
// peak up to the select, peakKb the peak including it. The times are in seconds, and the server's
// two count from just before the query is sent.
struct MemoryFigures {
    long rows = 0;
    uint64_t replyBytes = 0;
    long baseKb = 0, peakKb = 0;
    double firstByte = 0, serverTime = 0, directTime = 0;
};

// The server accepts a local login only in the name of the socket's owner.
std::string loginName()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// The big select over a raw socket: every reply byte counted, none kept.
bool memoryRun(int bigRows, MemoryFigures &m)
{
    ServerProcess server;
    server.dataDir = makeTempDir("bench-big");
    // The file name without its ending is the database name that is selected after the login.
    std::string path = server.dataDir + "/big.db";
    if (!makeBigDatabase(path, bigRows)) {
        std::fprintf(stderr, "bench: cannot make %s\n", path.c_str());
        return false;
    }
    // A new server is used because the peak of one that had already run other work could hide what
    // this select needs.
    if (!startServer(server)) {
        std::fprintf(stderr, "bench: kestrix-server did not start\n");
        return false;
    }
    RawClient c;
    bool ok = c.connectTo(server.port) && c.login(loginName()) && c.command(2, "big").ok;
    m.baseKb = serverStatusKb(server, "VmHWM:");
    auto start = std::chrono::steady_clock::now();
    ok = ok && c.sendPayload(std::string("3:") + kSelect + "\n");
    int ends = 0;
    bool first = true;
    // The first payload is the answer to the query. After it, payloads count as rows until the
    // first one starting with -100:, and the loop ends at the second. An answer, three rows, an
    // end, more payloads and an end give rows = 3.
    while (ok && ends < 2) {
        std::optional<std::string> p = c.readPayload();
        if (!p) {
            ok = false;
            break;
        }
        // Each payload counts 4 bytes more than its text, so one of 100 bytes adds 104.
        m.replyBytes += 4 + p->size();
        if (first) {
            first = false;
            m.firstByte = seconds(start);
            if (p->rfind("-1:", 0) == 0) {
                std::fprintf(stderr, "bench: big select refused: %s", p->c_str());
                // The continue below leads back to the loop condition, which ends the loop once ok
                // is false.
                ok = false;
            }
            continue;
        }
        if (p->rfind("-100:", 0) == 0)
            ++ends;
        else if (ends == 0)
            ++m.rows;
    }
    m.serverTime = seconds(start);
    // Has to be read before stopServer, since the process's status is gone once it has ended.
    m.peakKb = serverStatusKb(server, "VmHWM:");
    c.close();
    stopServer(server);

    sqlite3 *db = nullptr;
    // The direct run reads the same file, but only after the server has stopped, so the two don't
    // compete for the machine.
    if (ok && sqlite3_open(path.c_str(), &db) == SQLITE_OK)
        ok = directSelect(db, kSelect, m.directTime) == bigRows;
    sqlite3_close(db);
    std::filesystem::remove_all(server.dataDir);
    // A missing row or an unreadable peak fails the run, as the memory ratio would mean nothing
    // then.
    return ok && m.rows == bigRows && m.peakKb > 0;
}

int numberArg(const char *text)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Trailing text, zero, negative and too large numbers all give -1, which the caller takes as a
    // usage error: "20k" is refused, and so is an empty string, which parses as 0.
    return *end || v <= 0 || v > 100000000 ? -1 : int(v);
}

}  // namespace

int main(int argc, char **argv)
{
    int rows = 20000, fullRows = 5000, bigRows = 1000000, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        int *target = !std::strcmp(argv[i], "--rows")        ? &rows
                      : !std::strcmp(argv[i], "--full-rows") ? &fullRows
                      : !std::strcmp(argv[i], "--big-rows")  ? &bigRows
                      : !std::strcmp(argv[i], "--rounds")    ? &rounds
                                                             : nullptr;
        // The order of the tests matters: the option must be known and have a value before
        // anything is written through target.
        if (!target || i + 1 >= argc || (*target = numberArg(argv[++i])) < 0) {
            std::fprintf(stderr, "usage: bench_server [--rows N] [--full-rows N] [--big-rows N] [--rounds N]\n");
            return 2;
        }
    }
    std::string directDir = makeTempDir("bench");
    std::printf("kestrix-server vs SQLite direct (WAL, same synchronous, one commit a statement), 10 columns\n");

    InsertFigures normal, full;
    std::vector<double> selServer, selDirect;
    bool ok = true;
    // The mode is set when the server starts, so each setting gets its own server and data
    // directory.
    for (const char *sync : {"normal", "full"}) {
        ServerProcess server;
        if (!startServer(server, {"--sync", sync})) {
            std::fprintf(stderr, "bench: kestrix-server did not start\n");
            return 1;
        }
        bool isNormal = !std::strcmp(sync, "normal");
        int sock = -1;
        Direct d;
        ok = insertRounds(isNormal ? "NORMAL" : "FULL", isNormal ? rows : fullRows, rounds, directDir,
                          isNormal ? normal : full, sock, d);
        if (ok && isNormal) {
            // Both tables now hold the same rows.
            for (int k = 0; ok && k < 4 * rounds + 1; ++k) {
                double s = 0, t = 0;
                // The two statements run in this order, so an even k starts with the server and an
                // odd k with SQLite. s is the server's time and t the direct one either way.
                long a = k % 2 ? directSelect(d.db, kSelect, t) : serverSelect(sock, s);
                long b = k % 2 ? serverSelect(sock, s) : directSelect(d.db, kSelect, t);
                ok = a == rows && b == rows;
                selServer.push_back(s);
                selDirect.push_back(t);
            }
            if (!ok)
                std::fprintf(stderr, "bench: a select failed: %s\n", msqlErrorText);
        }
        // After a failed insertRounds this handle is still null, which sqlite3_close accepts.
        sqlite3_close(d.db);
        if (sock >= 0)
            msqlClose(sock);
        stopServer(server);
        std::filesystem::remove_all(server.dataDir);
        if (!ok)
            return 1;
    }
    std::filesystem::remove_all(directDir);
    for (size_t k = 0; k < selServer.size(); ++k)
        std::printf("  select of %d rows, run %zu:  server %7.4f s  direct %7.4f s  ratio %5.2f\n", rows, k + 1,
                    selServer[k], selDirect[k], selServer[k] / selDirect[k]);

    MemoryFigures m;
    if (!memoryRun(bigRows, m)) {
        std::fprintf(stderr, "bench: the big select failed\n");
        return 1;
    }
    std::printf("  select of %ld rows: reply %.1f MB; first byte after %.2f s, last after %.2f s; direct stepping "
                "%.2f s\n  server memory: %.1f MB peak before the select, %.1f MB peak after\n",
                m.rows, m.replyBytes / 1e6, m.firstByte, m.serverTime, m.directTime, m.baseKb / 1024.0,
                m.peakKb / 1024.0);

    std::vector<double> selRatio;
    for (size_t k = 0; k < selServer.size(); ++k)
        selRatio.push_back(selServer[k] / selDirect[k]);
    // The median of the ratios, not the ratio of the medians. Server times 2, 3, 10 against 1, 2,
    // 4 give ratios 2, 1.5, 2.5 and so 2, while the medians 3 and 2 would give 1.5.
    double rn = median(normal.ratio);
    double rf = median(full.ratio);
    double rs = median(selRatio);
    // The peak is in units of 1024 bytes: 20,480 kB against a reply of 100,000,000 bytes gives
    // 0.21. Below 1 the server's peak stayed smaller than the reply it sent.
    double rm = double(m.peakKb) * 1024.0 / double(m.replyBytes);
    std::printf("%-40s %10s %10s %8s\n", "medians (s)", "server", "direct", "ratio");
    std::printf("%-40s %10.3f %10.3f %8.2f\n", ("inserts, sync normal (" + std::to_string(rows) + ")").c_str(),
                median(normal.server), median(normal.direct), rn);
    std::printf("%-40s %10.3f %10.3f %8.2f\n", ("inserts, sync full (" + std::to_string(fullRows) + ")").c_str(),
                median(full.server), median(full.direct), rf);
    std::printf("%-40s %10.4f %10.4f %8.2f\n", ("select of " + std::to_string(rows) + " rows").c_str(),
                median(selServer), median(selDirect), rs);
    std::printf("insert ratio, sync normal: %.2f\n", rn);
    std::printf("insert ratio, sync full: %.2f\n", rf);
    std::printf("select ratio: %.2f\n", rs);
    std::printf("memory ratio, peak / reply bytes: %.2f\n", rm);
    // The ratios are only reported; a slow result does not change the exit code.
    return 0;
}
