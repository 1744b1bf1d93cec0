// A fresh kestrix-server per test, with helpers the server tests share.
#pragma once

#include "tests/server/raw_client.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_proc.h"

#include <gtest/gtest.h>
#include <chrono>
#include <set>
#include <string>
#include <vector>

// The login name of the user running the tests: the server's default admin.
std::string myName();
void removeTree(const std::string &dir);
// v as a character value in a statement, quoted as the client library does.
std::string quoted(const std::string &v);
// The first value of each row, "<null>" for NULL.
std::vector<std::string> firstValues(const std::vector<RawRow> &rows);
// The number of lines in the server log that contain text.
int logCount(const ServerProcess &server, const std::string &text);
// Waits up to limit for the log to hold count lines with text.
bool logShows(const ServerProcess &server, const std::string &text, int count, std::chrono::milliseconds limit);

// Whether the server's store holds database name: its file on SQLite,
// its entry in the catalogue on PostgreSQL.
bool databaseStored(const ServerProcess &server, const std::string &name);
// Skips a test of what only the SQLite store has (its files, its locks).
#define SKIP_ON_POSTGRES(why)                                                                                          \
    do {                                                                                                               \
        if (testingOnPostgres())                                                                                       \
            GTEST_SKIP() << "SQLite store only: " << why;                                                              \
    } while (0)

// Through the client library: a connection with db selected, or -1.
int connectTo(const char *db);
// The id column of table in db, as numbers.
std::set<int> idsOn(const char *db, const char *table);

struct ServerTest : ::testing::Test {
    ServerProcess server;

    void SetUp() override { ASSERT_TRUE(start()); }
    void TearDown() override
    {
        stopServer(server);
        removeTree(server.dataDir);
    }
    virtual std::vector<std::string> serverArgs() { return {}; }
    // client(user) logs in under made-up names (reader, load7, ...) from
    // the tester's own sockets, which the server refuses unless told to
    // trust login names.
    virtual bool trustLoginNames() { return true; }
    bool start();
    // Stops or kills the server and starts it again on the same data.
    bool restart(bool crash);

    // A logged-in raw client; fails the test when the login is refused.
    RawClient client(const std::string &user = myName());
    // A raw client with database db selected (created first if asked).
    RawClient clientOn(const std::string &db, bool create = true);
};
