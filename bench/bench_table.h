// The bench tables of 10 columns, served by kestrix-server: made by the
// server, their rows planted straight into its SQLite file (one
// transaction), as a million single-row inserts would take long.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/server_proc.h"

namespace benchtable {

inline const int columns = 10;
inline const char
    *const createWide = " (id int, c1 char(12), c2 char(12), c3 char(12), c4 char(12), c5 int, c6 int, c7 real, "
                        "c8 char(20), c9 char(8))";

inline std::string tableFor(int rows)
{
    return "w" + std::to_string(rows);
}

// Rows of the bench table, the same texts for every size.
inline bool plantRows(const std::string &file, const std::string &table, int rows, std::string *error)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        *error = "cannot open " + file;
        return false;
    }
    sqlite3_stmt *insert = nullptr;
    std::string sql = "INSERT INTO \"" + table + "\" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK;
    for (int r = 0; ok && r < rows; r++) {
        std::string n = std::to_string(r);
        std::string alpha = "alpha " + n, gamma = "gamma " + n, longer = "a longer text " + n;
        sqlite3_bind_int(insert, 1, r);
        sqlite3_bind_text(insert, 2, alpha.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "beta", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, gamma.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, "delta", -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 6, r * 7);
        sqlite3_bind_int(insert, 7, r % 97);
        sqlite3_bind_double(insert, 8, r + 0.5);
        sqlite3_bind_text(insert, 9, longer.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 10, "end", -1, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    // Into the database file itself, so that no reader walks a long log.
    ok = ok && sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        *error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return ok;
}

// The server with database "bench" holding one table per size.
inline bool serveTables(ServerProcess &server, const std::vector<int> &sizes)
{
    if (!startServer(server)) {
        fprintf(stderr, "bench: kestrix-server did not start\n");
        return false;
    }
    std::vector<std::string> sql;
    for (int rows : sizes)
        sql.push_back("create table " + tableFor(rows) + createWide);
    std::string error;
    if (!runSql(server, "bench", sql, true, &error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
    }
    stopServer(server);
    for (int rows : sizes)
        if (!plantRows(server.dataDir + "/bench.db", tableFor(rows), rows, &error)) {
            fprintf(stderr, "bench: planting %d rows: %s\n", rows, error.c_str());
            return false;
        }
    if (!startServer(server)) {
        fprintf(stderr, "bench: kestrix-server did not start again\n");
        return false;
    }
    return true;
}

}  // namespace benchtable
