// databases.cpp - the databases of the server and the one a session has
// selected: their files, Init DB, Create DB, Drop DB and the end of a
// session.
#include "server/session_internal.h"

#include "server/store_pg.h"
#include "server/wire.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxs {

bool validDbName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

static std::string dbPath(const ServerShared &shared, const std::string &name)
{
    return shared.dataDir + "/" + name + ".db";
}

static bool fileExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

sqlite3 *openDatabase(const ServerShared &shared, const std::string &name, bool create, std::string &err)
{
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    // Through the VFS that counts temporary files (tempfiles.h).
    if (sqlite3_open_v2(dbPath(shared, name).c_str(), &db, flags, countingVfsName()) != SQLITE_OK) {
        err = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    // A double-quoted name must never fall back to being a string.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + shared.syncMode +
                          "; PRAGMA case_sensitive_like=ON;";
    char *msg = nullptr;
    if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        err = msg ? msg : "cannot set up database";
        sqlite3_free(msg);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// --- reserving a name ------------------------------------------------------
//
// shared.dbLock is held only to count a session in or out of a name, or to
// mark a name as being created or dropped; never while a file is opened,
// closed or checkpointed, so one slow file holds up nobody but the
// sessions that want that very database.

// Waits, holding g, until no create or drop of name is under way.
static void waitUntilSettled(ServerShared &shared, const std::string &name, std::unique_lock<std::mutex> &g)
{
    shared.dbSettled.wait(g, [&] { return shared.dbChanging.count(name) == 0; });
}

// Counts a session in as a user of name: from now on no drop removes it.
static void reserveDb(ServerShared &shared, const std::string &name)
{
    std::unique_lock<std::mutex> g(shared.dbLock);
    waitUntilSettled(shared, name, g);
    ++shared.dbUsers[name];
}

static void unreserveDb(ServerShared &shared, const std::string &name)
{
    std::lock_guard<std::mutex> g(shared.dbLock);
    auto it = shared.dbUsers.find(name);
    if (it != shared.dbUsers.end() && --it->second <= 0)
        shared.dbUsers.erase(it);
}

// A session's claim on name while it looks for the database and opens
// it: given up again unless kept.
struct Claim {
    ServerShared &shared;
    std::string name;
    bool kept = false;
    Claim(ServerShared &sh, const std::string &n) : shared(sh), name(n) { reserveDb(sh, n); }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;
    ~Claim()
    {
        if (!kept)
            unreserveDb(shared, name);
    }
};

// Marks name as being created or dropped: sessions that want it wait,
// and no checkpoint touches it, until the mark goes. mark() is called
// holding shared.dbLock.
struct ChangingMark {
    ServerShared &shared;
    std::string name;
    bool marked = false;
    void mark()
    {
        shared.dbChanging.insert(name);
        marked = true;
    }
    ~ChangingMark()
    {
        if (!marked)
            return;
        std::lock_guard<std::mutex> g(shared.dbLock);
        shared.dbChanging.erase(name);
        shared.dbSettled.notify_all();
    }
};

// --- databases -----------------------------------------------------------

bool databaseList(ServerShared &shared, Session &s, std::string &reply, std::string &err)
{
    std::vector<std::string> names;
    if (shared.pgStore) {
        if (!pgListDatabases(shared, s, names, err))
            return false;
    } else {
        DIR *d = ::opendir(shared.dataDir.c_str());
        if (!d) {
            appendEndOfStream(reply);  // an empty list, as ever
            return true;
        }
        while (dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0) {
                std::string base = n.substr(0, n.size() - 3);
                if (validDbName(base) && fileExists(shared.dataDir + "/" + n))
                    names.push_back(base);
            }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    keepAccessible(shared, s, names);
    for (const std::string &n : names)
        appendNameRow(reply, n);
    appendEndOfStream(reply);
    return true;
}

// Closes the session's database, then counts the session out of it: a
// drop never removes a file that a close may still write to.
static void releaseDb(ServerShared &shared, Session &s)
{
    if (s.dbName.empty())
        return;
    pgReleaseDb(s);
    sqlite3_finalize(s.schemaQuery);
    s.schemaQuery = nullptr;
    clearStatements(s.statements);
    for (sqlite3_stmt *&st : s.control) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    s.schemas.clear();
    s.schemaCookie = -1;
    sqlite3_close(s.db);
    s.db = nullptr;
    s.writeLock.reset();
    std::string name = std::move(s.dbName);
    s.dbName.clear();
    unreserveDb(shared, name);
}

void endSession(ServerShared &shared, Session &s)
{
    releaseDb(shared, s);
    pgEndSession(s);
    spoolClear(s.spool);
}

bool selectDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    if (!validDbName(name)) {
        err = "Bad database name \"" + name + "\"";
        return false;
    }
    DbAccess access = databaseAccess(shared, s, name);
    if (access == DbAccess::None) {
        err = "Access to database \"" + name + "\" denied";
        return false;
    }
    // Counted in before it is looked for, so that no drop takes it away
    // between the two; a refused Init DB leaves the current database
    // selected.
    Claim claim(shared, name);
    if (shared.pgStore) {
        long long id = 0;
        if (!pgFindDb(shared, s, name, id, err))
            return false;
        releaseDb(shared, s);
        pgUseDb(s, id);
    } else {
        if (!fileExists(dbPath(shared, name))) {
            err = "Unknown database \"" + name + "\"";
            return false;
        }
        std::shared_ptr<std::timed_mutex> writeLock;
        {
            std::lock_guard<std::mutex> g(shared.dbLock);
            auto &lock = shared.writeLocks[name];
            if (!lock)
                lock = std::make_shared<std::timed_mutex>();
            writeLock = lock;
        }
        std::string why;
        sqlite3 *db = openDatabase(shared, name, false, why);
        if (!db) {
            err = "Cannot open database \"" + name + "\": " + why;
            return false;
        }
        releaseDb(shared, s);
        watchStatements(db, s);
        s.logWatch.cp = &shared.checkpoints;
        s.logWatch.name = name;
        watchLog(db, s.logWatch);
        s.db = db;
        s.writeLock = std::move(writeLock);
    }
    claim.kept = true;
    s.dbName = name;
    s.readOnly = access == DbAccess::Read;
    s.dbDenied = false;
    return true;
}

bool createDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    if (!validDbName(name)) {
        err = "Bad database name \"" + name + "\"";
        return false;
    }
    ChangingMark changing{shared, name};
    {
        std::unique_lock<std::mutex> g(shared.dbLock);
        waitUntilSettled(shared, name, g);
        changing.mark();
    }
    if (shared.pgStore)
        return pgCreateDb(shared, s, name, err);
    if (fileExists(dbPath(shared, name))) {
        err = "Database \"" + name + "\" exists";
        return false;
    }
    std::string why;
    sqlite3 *db = openDatabase(shared, name, true, why);
    if (!db) {
        err = "Cannot create database \"" + name + "\": " + why;
        return false;
    }
    sqlite3_close(db);
    return true;
}

bool dropDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    if (!validDbName(name)) {
        err = "Bad database name \"" + name + "\"";
        return false;
    }
    std::string path = dbPath(shared, name);
    ChangingMark changing{shared, name};
    {
        std::unique_lock<std::mutex> g(shared.dbLock);
        // A create or drop of it, or a checkpoint still copying into the
        // file, finishes first.
        do {
            waitUntilSettled(shared, name, g);
            waitForCheckpoint(shared.checkpoints, name, g);
        } while (shared.dbChanging.count(name));
        if (!shared.pgStore && !fileExists(path)) {
            err = "Unknown database \"" + name + "\"";
            return false;
        }
        auto it = shared.dbUsers.find(name);
        int others = it == shared.dbUsers.end() ? 0 : it->second - (s.dbName == name ? 1 : 0);
        if (others > 0) {
            err = "Database \"" + name + "\" is in use by " + std::to_string(others) + " other connection(s)";
            return false;
        }
        changing.mark();
    }
    // Only a drop that goes ahead takes the session off its database.
    if (s.dbName == name)
        releaseDb(shared, s);
    if (shared.pgStore)
        return pgDropDb(shared, s, name, err);
    if (::unlink(path.c_str()) != 0) {
        err = "Cannot remove database \"" + name + "\"";
        return false;
    }
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    ::unlink((path + "-journal").c_str());
    return true;
}

}  // namespace kxs
