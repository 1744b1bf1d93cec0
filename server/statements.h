/*
 * statements.h - a connection's prepared SQLite statements, kept by their
 * text. Every literal of a statement is a bound value, so statements that
 * differ only in their values share one prepared statement, parsed and
 * planned once.
 *
 * A cached statement is never run on a stale schema: SQLite checks the
 * schema cookie each time a statement starts and prepares it again from
 * its text when another connection (or this one) changed the schema. The
 * caller still empties the cache when the cookie moves (see changes.cpp),
 * since the texts themselves were made from the schema of their time.
 */
#ifndef KESTRIX_SERVER_STATEMENTS_H
#define KESTRIX_SERVER_STATEMENTS_H

#include <cstdint>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace kxs {

struct StatementCache {
    struct Entry {
        sqlite3_stmt *st = nullptr;
        uint64_t used = 0;
    };
    std::unordered_map<std::string, Entry> entries;
    uint64_t clock = 0;
};

// The most statements one connection keeps prepared.
constexpr size_t kCachedStatements = 32;

// The prepared statement for sql, from the cache or prepared now (the
// least recently used one makes room). Null with err (SQLite's message)
// when SQLite refuses the text. The statement stays owned by the cache.
sqlite3_stmt *cachedStatement(StatementCache &cache, sqlite3 *db, const std::string &sql, std::string &err);

// Finalizes and forgets the statement for sql, as after a failed step.
void forgetStatement(StatementCache &cache, const std::string &sql);

// Finalizes every statement; needed before the database is closed.
void clearStatements(StatementCache &cache);

// Resets a statement and clears its values when it goes out of scope, so
// a cached statement never holds a read transaction open or points to
// freed text, whatever way its use ends.
struct StatementUse {
    sqlite3_stmt *st = nullptr;
    explicit StatementUse(sqlite3_stmt *s) : st(s) {}
    StatementUse(const StatementUse &) = delete;
    StatementUse &operator=(const StatementUse &) = delete;
    ~StatementUse();
};

}  // namespace kxs

#endif
