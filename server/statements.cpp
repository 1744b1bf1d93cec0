/*
 * Keeps a connection's prepared statements in a map under their exact text. The clock rises with
 * each use, so the lowest used value marks the entry to evict when the map is full.
 */
#include "server/statements.h"

#include <sqlite3.h>

namespace kxs {

sqlite3_stmt *cachedStatement(StatementCache &cache, sqlite3 *db, const std::string &sql, std::string &err)
{
    auto it = cache.entries.find(sql);
    if (it != cache.entries.end()) {
        it->second.used = ++cache.clock;
        return it->second.st;
    }
    sqlite3_stmt *st = nullptr;
    // The length is passed without the closing zero byte, and a refused text is never cached.
    if (sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return nullptr;
    }
    if (cache.entries.size() >= kCachedStatements) {
        auto oldest = cache.entries.begin();
        for (auto e = cache.entries.begin(); e != cache.entries.end(); ++e)
            if (e->second.used < oldest->second.used)
                oldest = e;
        sqlite3_finalize(oldest->second.st);
        cache.entries.erase(oldest);
    }
    cache.entries.emplace(sql, StatementCache::Entry{st, ++cache.clock});
    return st;
}

void forgetStatement(StatementCache &cache, const std::string &sql)
{
    auto it = cache.entries.find(sql);
    if (it == cache.entries.end())
        return;
    sqlite3_finalize(it->second.st);
    cache.entries.erase(it);
}

void clearStatements(StatementCache &cache)
{
    for (auto &e : cache.entries)
        sqlite3_finalize(e.second.st);
    cache.entries.clear();
}

// Values are cleared after the reset, since SQLite refuses new bindings on a statement that is
// still running. A null st is allowed.
StatementUse::~StatementUse()
{
    if (st) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
}

}  // namespace kxs
