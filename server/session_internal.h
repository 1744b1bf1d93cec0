/*
 * session_internal.h - what the rooms of a session use of one another.
 * A command comes in through dispatch.cpp, which hands it to login and
 * access (access.cpp), the database of the session (databases.cpp), the
 * catalogue of that database (schema.cpp), a select (select.cpp) or a
 * change (changes.cpp); statement_limits.cpp stops whatever runs too long
 * or outlives its client. Nothing here is for outside the session.
 */
#ifndef KESTRIX_SERVER_SESSION_INTERNAL_H
#define KESTRIX_SERVER_SESSION_INTERNAL_H

#include "server/session.h"

#include <mutex>
#include <string>
#include <vector>

namespace kxs {

// --- replies (session.cpp) ---
void okReply(std::string &reply);
// A row of one value, as the name lists send them.
void appendNameRow(std::string &reply, const std::string &name);
// The error reply for a failed command (a negative code: the login),
// logged with the session's user.
void failReply(ServerShared &shared, Session &s, int code, const std::string &why, std::string &reply);

// --- login and access (access.cpp) ---
// After Reload ACL a session's login and database access are taken from
// the new list on its next command. False when the user may no longer
// log in at all.
bool refreshAccess(ServerShared &shared, Session &s, std::string &err);
// The admin commands' check: the admin's name, confirmed by the kernel.
bool isAdmin(const Session &s, const ServerShared &shared, std::string &err);
// What s may do with database name.
DbAccess databaseAccess(ServerShared &shared, const Session &s, const std::string &name);
// Leaves out of names the databases that s may not select.
void keepAccessible(ServerShared &shared, const Session &s, std::vector<std::string> &names);
// Reload ACL: reads the access list again; on an error the old list stays.
bool reloadAcl(ServerShared &shared, std::string &err);

// --- databases (databases.cpp) ---
// The row stream of DB List: the databases that s may select, sorted.
bool databaseList(ServerShared &shared, Session &s, std::string &reply, std::string &err);
// Init DB: a refused one leaves the current database selected.
bool selectDb(ServerShared &shared, Session &s, const std::string &name, std::string &err);
bool createDb(ServerShared &shared, Session &s, const std::string &name, std::string &err);
// Refuses a database another session has selected.
bool dropDb(ServerShared &shared, Session &s, const std::string &name, std::string &err);

// --- the catalogue of the selected database (schema.cpp) ---
// The columns of one of the database's own ordinary tables; false when
// there is none of that name.
bool tableSchema(Session &s, const std::string &table, std::vector<ColumnInfo> &cols);
// Columns of a table, looked up once while the schema cookie holds.
SchemaLookup knownSchemas(Session &s);
// A name the store answers to by itself, refused at create table.
bool storeReservesName(Session &s, const std::string &table);
// The row streams of Table List and Field List, appended to reply; false
// with err when the command fails.
bool tableList(ServerShared &shared, Session &s, std::string &reply, std::string &err);
bool fieldList(ServerShared &shared, Session &s, const std::string &table, std::string &reply, std::string &err);

// --- selects (select.cpp) ---
void bindParams(sqlite3_stmt *st, const std::vector<Param> &params);
// Runs a checked select into reply (rows, then field descriptions).
bool runSelect(const ServerShared &shared, Session &s, const Translation &t, Reply &reply, std::string &err);

// --- changes (changes.cpp) ---
// Runs one statement of a Query command: a select in a read transaction,
// a change in a write transaction of its own or of the session's group.
bool runQuery(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply, std::string &err);

// --- statement limits (statement_limits.cpp) ---
// Sets the clock and the temporary storage budget of a new command.
void startCommand(const ServerShared &shared, Session &s);
// Puts the limits on every statement of db: the time limit and hang-up
// checks, the wait for another process's lock, and the LIKE matcher.
void watchStatements(sqlite3 *db, Session &s);
// Takes the database's write lock, queueing behind the other writers of
// this server; false (with s.stopped set) past the limit or the hang-up.
bool takeWriteLock(Session &s, std::unique_lock<std::timed_mutex> &lock);
// The reply text for a statement SQLite did not finish.
std::string statementError(const ServerShared &shared, Session &s);

}  // namespace kxs

#endif
