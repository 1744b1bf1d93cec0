// bench_server [--rows N] [--sync full|normal]
//
// 20,000 single-row inserts, then a select of all 20,000 rows: once through
// the client library to kestrix-server, once as the same statements run
// directly on SQLite in this process with the server's settings (WAL,
// the same synchronous mode, one commit per statement). Prints the times
// and the ratio server / direct for each.
#include "client/msql.h"
#include "tests/support/server_proc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<std::string> insertStatements(int rows)
{
    std::vector<std::string> out;
    out.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i)
        out.push_back("insert into bench values (" + std::to_string(i) + ", 'part number " + std::to_string(i) +
                      "', " + std::to_string(i) + ".25)");
    return out;
}

const char *const kCreate = "create table bench (id int, name char(32), price real)";
const char *const kSelect = "select id, name, price from bench";

bool directRun(const std::string &dir, const std::string &sync, const std::vector<std::string> &inserts,
               double &insertTime, double &selectTime, long &selected)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open((dir + "/direct.db").c_str(), &db) != SQLITE_OK)
        return false;
    std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + sync + "; PRAGMA case_sensitive_like=ON;";
    if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    auto start = std::chrono::steady_clock::now();
    for (const std::string &s : inserts)
        if (sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    insertTime = seconds(start);

    start = std::chrono::steady_clock::now();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, kSelect, -1, &st, nullptr) != SQLITE_OK)
        return false;
    selected = 0;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Read every value as text, as the client receives it.
        for (int c = 0; c < 3; ++c) {
            const unsigned char *t = sqlite3_column_text(st, c);
            bytes += t ? std::strlen(reinterpret_cast<const char *>(t)) : 0;
        }
        ++selected;
    }
    sqlite3_finalize(st);
    selectTime = seconds(start);
    sqlite3_close(db);
    return bytes > 0;
}

bool serverRun(const std::vector<std::string> &inserts, double &insertTime, double &selectTime, long &selected)
{
    int sock = msqlConnect("127.0.0.1");
    if (sock < 0 || msqlCreateDB(sock, "bench") < 0 || msqlSelectDB(sock, "bench") < 0 ||
        msqlQuery(sock, kCreate) < 0) {
        std::fprintf(stderr, "bench: %s\n", msqlErrorText);
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    for (const std::string &s : inserts) {
        if (msqlQuery(sock, s.c_str()) < 0) {
            std::fprintf(stderr, "bench: %s: %s\n", s.c_str(), msqlErrorText);
            return false;
        }
    }
    insertTime = seconds(start);

    start = std::chrono::steady_clock::now();
    if (msqlQuery(sock, kSelect) < 0)
        return false;
    msqlResult *r = msqlStoreResult();
    if (!r)
        return false;
    selected = 0;
    size_t bytes = 0;
    while (msqlRow row = msqlFetchRow(r)) {
        for (int c = 0; c < 3; ++c)
            bytes += row[c] ? std::strlen(row[c]) : 0;
        ++selected;
    }
    msqlFreeResult(r);
    selectTime = seconds(start);
    msqlClose(sock);
    return bytes > 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rows = 20000;
    std::string sync = "full";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows"))
            rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sync"))
            sync = argv[i + 1];
    }
    if (rows <= 0 || (sync != "full" && sync != "normal")) {
        std::fprintf(stderr, "usage: bench_server [--rows N] [--sync full|normal]\n");
        return 2;
    }
    std::vector<std::string> inserts = insertStatements(rows);

    ServerProcess server;
    if (!startServer(server, {"--sync", sync})) {
        std::fprintf(stderr, "bench: kestrix-server did not start\n");
        return 1;
    }
    std::string directDir = makeTempDir("bench");
    double sInsert = 0, sSelect = 0, dInsert = 0, dSelect = 0;
    long sRows = 0, dRows = 0;
    bool ok = serverRun(inserts, sInsert, sSelect, sRows) && directRun(directDir, sync == "full" ? "FULL" : "NORMAL",
                                                                      inserts, dInsert, dSelect, dRows);
    stopServer(server);
    std::filesystem::remove_all(server.dataDir);
    std::filesystem::remove_all(directDir);
    if (!ok || sRows != rows || dRows != rows) {
        std::fprintf(stderr, "bench: a run failed (rows %ld / %ld)\n", sRows, dRows);
        return 1;
    }
    std::printf("kestrix-server vs SQLite direct, %d rows, synchronous=%s, WAL\n", rows, sync.c_str());
    std::printf("%-28s %12s %12s %8s\n", "", "server s", "direct s", "ratio");
    std::printf("%-28s %12.3f %12.3f %8.2f\n", "single-row inserts", sInsert, dInsert, sInsert / dInsert);
    std::printf("%-28s %12.3f %12.3f %8.2f\n", "select of all rows", sSelect, dSelect, sSelect / dSelect);
    std::printf("insert ratio: %.2f\nselect ratio: %.2f\n", sInsert / dInsert, sSelect / dSelect);
    return 0;
}
