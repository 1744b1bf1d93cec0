// The private PostgreSQL cluster of a test run (tests/server/pg_cluster
// starts it, ctest holds it as a fixture) and the databases made in it.
#pragma once

#include <string>

// Whether the server tests run against the PostgreSQL store
// (KESTRIX_TEST_STORE=postgresql).
bool testingOnPostgres();
// The cluster's socket folder (KESTRIX_TEST_PG).
std::string testPgSocketDir();
// A libpq connection string for database db of the test cluster.
std::string testPgConninfo(const std::string &db);
// Makes a fresh, empty PostgreSQL database in the test cluster; its name,
// or "" (with why) on failure.
std::string makeTestPgDatabase(std::string *why = nullptr);
// Runs one SQL text with psql on db of the test cluster; false on failure.
// out gets psql's unaligned output.
bool runPsql(const std::string &db, const std::string &sql, std::string *out = nullptr);
