// changes.cpp - the statements of a Query command on SQLite: each change
// in a write transaction of its own, or under a savepoint of the
// session's group of changes (group_commit.h), and each select in a read
// transaction.
#include "server/session_internal.h"

#include "server/store_pg.h"
#include "server/sql.h"
#include "server/wire.h"

#include <cctype>
#include <sqlite3.h>

namespace kxs {

// The statements that frame a change, prepared once per database.
enum Control { Begin, Commit, Cookie, BeginRead, Savepoint, Release };

// Runs one of them; false with the reason in err. value gets the first
// column of a row, where there is one.
static bool stepControl(const ServerShared &shared, Session &s, Control which, std::string &err,
                        long long *value = nullptr)
{
    static const char *const texts[] = {"BEGIN IMMEDIATE", "COMMIT",           "PRAGMA schema_version",
                                        "BEGIN",           "SAVEPOINT change", "RELEASE change"};
    sqlite3_stmt *&st = s.control[which];
    int rc = SQLITE_OK;
    if (!st && sqlite3_prepare_v3(s.db, texts[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        rc = sqlite3_errcode(s.db);
    if (st) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && value)
            *value = sqlite3_column_int64(st, 0);
        sqlite3_reset(st);
    }
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return true;
    err = statementError(shared, s);
    return false;
}

// One change is one transaction, begun before its schema is read: the
// columns a statement was checked against are the columns it writes, even
// when another process changes the schema. Rolled back unless committed.
// A select is checked and run in one read transaction for the same reason.
struct WriteTransaction {
    const ServerShared &shared;
    Session &s;
    bool open = false;

    bool begin(std::string &err, Control how = Begin) { return open = stepControl(shared, s, how, err); }
    bool commit(std::string &err)
    {
        if (!stepControl(shared, s, Commit, err))
            return false;
        open = false;
        return true;
    }
    // Also runs while an exception unwinds: nothing here may throw.
    ~WriteTransaction()
    {
        if (open && !sqlite3_get_autocommit(s.db))
            sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

// Inside a write transaction: when the schema cookie moved (a change of
// this connection or of anybody else), the columns looked up and the
// statements prepared before are forgotten.
static bool checkSchemaCookie(const ServerShared &shared, Session &s, std::string &err)
{
    long long cookie = -1;
    if (!stepControl(shared, s, Cookie, err, &cookie))
        return false;
    if (cookie != s.schemaCookie) {
        s.schemas.clear();
        clearStatements(s.statements);
        s.schemaCookie = cookie;
    }
    return true;
}

static bool runChange(const ServerShared &shared, Session &s, const Translation &t, Reply &reply, std::string &err)
{
    sqlite3_stmt *st = cachedStatement(s.statements, s.db, t.sql, err);
    if (!st) {
        err = plainSqliteError(err);
        return false;
    }
    int rc;
    {
        StatementUse use(st);
        bindParams(st, t.params);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE)
            err = statementError(shared, s);
    }
    if (rc != SQLITE_DONE) {
        forgetStatement(s.statements, t.sql);
        return false;
    }
    long changes = (t.kind == StatementKind::CreateTable || t.kind == StatementKind::DropTable)
                       ? 0
                       : long(sqlite3_changes(s.db));
    appendPacket(reply.bytes, std::to_string(changes) + ":\n");
    return true;
}

// One change of a group, inside the group's transaction: under its own
// savepoint, so that a refused statement takes back only what it did.
static bool runGroupedChange(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply,
                             std::string &err)
{
    Translation t;
    if (!translate(sql, knownSchemas(s), t, err))
        return false;
    if (t.kind != StatementKind::Insert && t.kind != StatementKind::Update && t.kind != StatementKind::Delete) {
        err = "Internal error: only inserts, updates and deletes are grouped";
        return false;
    }
    if (!stepControl(shared, s, Savepoint, err))
        return false;
    // Taken back unless released, also while an exception unwinds.
    struct Undo {
        const ServerShared &shared;
        Session &s;
        bool released = false;
        ~Undo()
        {
            // A statement SQLite stopped may have ended the transaction.
            if (released || sqlite3_get_autocommit(s.db))
                return;
            if (sqlite3_exec(s.db, "ROLLBACK TO change", nullptr, nullptr, nullptr) == SQLITE_OK)
                sqlite3_exec(s.db, "RELEASE change", nullptr, nullptr, nullptr);
            else
                sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    } undo{shared, s};
    if (runChange(shared, s, t, reply, err) && stepControl(shared, s, Release, err)) {
        undo.released = true;
        return true;
    }
    resetReply(reply);
    return false;
}

bool beginChangeGroup(ServerShared &shared, Session &s, std::string &err)
{
    if (shared.pgStore) {
        startCommand(shared, s);
        return pgBeginGroup(shared, s, err);
    }
    if (!s.db || !s.writeLock) {
        err = "No database selected";
        return false;
    }
    // Like a lone writer, the group waits for the lock no longer than
    // its own time limit.
    startCommand(shared, s);
    std::unique_lock<std::timed_mutex> g(*s.writeLock, std::defer_lock);
    if (!takeWriteLock(s, g)) {
        err = statementError(shared, s);
        return false;
    }
    g.release();
    s.groupLocked = true;
    if (stepControl(shared, s, Begin, err) && checkSchemaCookie(shared, s, err))
        return true;
    abandonChangeGroup(s);
    return false;
}

bool changeGroupOpen(const Session &s)
{
    if (s.pg)
        return pgGroupOpen(s);
    return s.db && !sqlite3_get_autocommit(s.db);
}

bool commitChangeGroup(ServerShared &shared, Session &s, std::string &err)
{
    // The commit is the group's own step: it gets its own time.
    startCommand(shared, s);
    if (shared.pgStore)
        return pgCommitGroup(shared, s, err);
    bool ok = changeGroupOpen(s) && stepControl(shared, s, Commit, err);
    if (!ok && err.empty())
        err = "The group's transaction was rolled back";
    abandonChangeGroup(s);
    return ok;
}

void abandonChangeGroup(Session &s)
{
    if (s.pg)
        pgAbandonGroup(s);
    if (s.db && !sqlite3_get_autocommit(s.db))
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (s.groupLocked)
        s.writeLock->unlock();
    s.groupLocked = false;
}

static bool startsWithSelect(const std::string &sql)
{
    size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    if (sql.size() - i < 6)
        return false;
    std::string word = sql.substr(i, 6);
    for (char &c : word)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return word == "select";
}

bool runQuery(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply, std::string &err)
{
    if (shared.pgStore)
        return pgRunQuery(shared, s, sql, reply, err);
    Translation t;
    if (startsWithSelect(sql)) {
        SchemaLookup lookup = [&s](const std::string &table, std::vector<ColumnInfo> &cols) {
            return tableSchema(s, table, cols);
        };
        WriteTransaction read{shared, s};
        if (!read.begin(err, BeginRead) || !translate(sql, lookup, t, err))
            return false;
        if (t.kind == StatementKind::Select)
            return runSelect(shared, s, t, reply, err) && read.commit(err);
    }
    if (s.readOnly) {
        err = "Write access to database \"" + s.dbName + "\" denied";
        return false;
    }
    if (s.grouped)
        return runGroupedChange(shared, s, sql, reply, err);
    // Writers to one database queue on its lock, and check and change
    // their schema in one transaction.
    std::unique_lock<std::timed_mutex> g(*s.writeLock, std::defer_lock);
    if (!takeWriteLock(s, g)) {
        err = statementError(shared, s);
        return false;
    }
    WriteTransaction txn{shared, s};
    if (!txn.begin(err) || !checkSchemaCookie(shared, s, err))
        return false;
    SchemaLookup lookup = knownSchemas(s);
    if (!translate(sql, lookup, t, err))
        return false;
    if (t.kind == StatementKind::CreateTable && storeReservesName(s, t.table)) {
        err = "Name \"" + t.table + "\" is reserved for the database's own use";
        return false;
    }
    if (t.kind == StatementKind::Select)
        return txn.commit(err) && runSelect(shared, s, t, reply, err);
    if (!runChange(shared, s, t, reply, err) || !txn.commit(err)) {
        resetReply(reply);
        return false;
    }
    return true;
}

}  // namespace kxs
