/*
 * store_pg.h - the databases of kestrix-server kept in PostgreSQL
 * (--store postgresql --pg CONNINFO).
 *
 * Layout: the schema "kestrix" holds the server's own catalogue
 * (databases, tables, columns with their mSQL names, types and lengths);
 * each mSQL database is a schema kx_N and each of its tables a table
 * kx_N.t_M with fields c1, c2, ... and a hidden kx_row that keeps the
 * order of insertion. Names given by the server keep PostgreSQL's own
 * limits, case and keywords out of the way, and only tables of the
 * catalogue can be addressed. Every kestrix-server on the same
 * PostgreSQL sees the same databases.
 *
 * Each session has its own PostgreSQL connection, opened when needed and
 * opened again after PostgreSQL went away.
 */
#ifndef KESTRIX_SERVER_STORE_PG_H
#define KESTRIX_SERVER_STORE_PG_H

#include "server/emit_pg.h"
#include "server/reply.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

namespace kxs {

struct ServerShared;
struct Session;

// A change of a group, sent to PostgreSQL ahead of its answer: the whole
// group goes out as one pipeline and is answered when the group ends.
struct PgChange {
    std::string sql;  // the mSQL text, built again when its table was looked up again
    PgStatement st;
    enum class State { Sent, Done, Failed } state = State::Sent;
    std::string answer;    // the count when done, the reply text when failed
    bool rebuild = false;  // st names a table description that was dropped
    bool retried = false;  // sent again once already after its table vanished
};

// A command of a group that PostgreSQL has not answered yet, in order.
struct PgSent {
    enum class Kind { Begin, Other, Prepare, Savepoint, Change, Release, Undo, Commit, Sync } kind;
    size_t change = 0;  // Prepare, Savepoint, Change, Release
    std::string key;    // Prepare: its key in PgSession::prepared
};

struct PgGroup {
    bool active = false;  // BEGIN sent
    bool broken = false;  // the transaction is lost, for brokenText
    std::string brokenText;
    bool commitSent = false;
    int committed = 0;  // 1 committed, -1 not (commitText says why)
    std::string commitText;
    bool undo = false;  // a command failed: back to its savepoint before going on
    std::vector<PgChange> changes;
    std::deque<PgSent> sent;
    long queued = -1;  // the change the last command sent
};

struct PgSession {
    PGconn *conn = nullptr;
    bool replica = false;  // PostgreSQL is a standby: nothing may change
    long long dbId = 0;    // the selected database
    // Tables looked up, by lower-case name. Server-given names are never
    // used twice, so an entry that has gone stale can only fail (and is
    // then looked up again), never reach another table.
    std::map<std::string, PgTable> tables;
    std::string lastState;  // SQLSTATE of the last failed statement
    // Statements prepared on this connection, by text and parameter
    // types; names are never used twice.
    std::map<std::string, std::string> prepared;
    unsigned long preparedCount = 0;
    PgGroup group;
};

// At start: reaches PostgreSQL and makes the catalogue when missing.
bool pgPrepareStore(ServerShared &shared, std::string &err);

// Looks the database up (id: its number); pgUseDb then makes it the
// session's, once the session has let go of the one before.
bool pgFindDb(ServerShared &shared, Session &s, const std::string &name, long long &id, std::string &err);
void pgUseDb(Session &s, long long id);
void pgReleaseDb(Session &s);
void pgEndSession(Session &s);
bool pgListDatabases(ServerShared &shared, Session &s, std::vector<std::string> &names, std::string &err);
bool pgCreateDb(ServerShared &shared, Session &s, const std::string &name, std::string &err);
bool pgDropDb(ServerShared &shared, Session &s, const std::string &name, std::string &err);
bool pgListTables(ServerShared &shared, Session &s, std::vector<std::string> &names, std::string &err);
// The fields of table; false with err (its reply text) when unknown.
bool pgFieldList(ServerShared &shared, Session &s, const std::string &table, PgTable &out, std::string &err);

// Runs one mSQL statement; inside a group (s.grouped) under its own
// savepoint of the group's transaction.
bool pgRunQuery(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply, std::string &err);

bool pgBeginGroup(ServerShared &shared, Session &s, std::string &err);
bool pgCommitGroup(ServerShared &shared, Session &s, std::string &err);
void pgAbandonGroup(Session &s);
bool pgGroupOpen(const Session &s);
// The change the last command sent ahead of its answer (-1: none); once
// the group has ended, its answer: true with the count, false with the
// reply text.
long pgTakeQueued(Session &s);
bool pgChangeOutcome(const Session &s, long change, std::string &text);

// Copies every database of an SQLite data directory into PostgreSQL;
// refuses, changing nothing, when one of them exists there.
bool pgImportSqlite(ServerShared &shared, const std::string &dir, std::string &err);

// Creates the "demo" database unless it exists.
bool pgCreateDemo(ServerShared &shared, std::string &err);

}  // namespace kxs

#endif
