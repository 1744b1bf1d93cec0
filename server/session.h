/*
 * session.h - one client connection of kestrix-server and the state that
 * all connections share. handleCommand turns one command packet into its
 * reply; it sends nothing, so the reply is complete before anything is
 * sent and no database lock is held while a slow client reads. The
 * session's rooms (dispatch, access, databases, schema, selects, changes,
 * statement limits) and what they share are in session_internal.h.
 */
#ifndef KESTRIX_SERVER_SESSION_H
#define KESTRIX_SERVER_SESSION_H

#include "server/acl.h"
#include "server/checkpoint.h"
#include "server/reply.h"
#include "server/sql.h"
#include "server/statements.h"
#include "server/tempfiles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kxs {

struct PgSession;

struct ServerShared {
    std::string dataDir;
    // --store postgresql: the databases live in PostgreSQL (store_pg.h),
    // reached with this libpq connection string.
    bool pgStore = false;
    std::string pgConninfo;
    std::string adminUser;
    std::string aclPath;                           // empty: no access list
    std::string syncMode = "FULL";                 // SQLite synchronous setting
    uint64_t maxReplyBytes = uint64_t(256) << 20;  // largest reply to a query; 0: no limit
    int statementTimeout = 60;                     // seconds a command may run; 0: no limit
    uint64_t maxTempBytes = uint64_t(1) << 30;     // one statement's temporary files; 0: no limit
    int replyTimeout = 60;                         // seconds a client may read nothing of its reply; 0: no limit
    std::string spoolDir;                          // where large replies wait; empty: the data directory
    SpoolBudget spoolBudget;
    // Accept a login name that is not the owner of the local peer's
    // socket (test rigs); such a name never counts as the admin.
    bool trustLoginNames = false;

    std::mutex aclLock;
    Acl acl;
    // Bumped by Reload ACL: each session checks its access again on its
    // next command when the number it saw has changed.
    std::atomic<unsigned> aclGeneration{0};

    // Sessions that have a database selected (or are opening it), by
    // name: Drop DB refuses a database in use, so no session writes into
    // a removed file. dbLock only guards these names (databases.cpp); no
    // file is opened, closed or checkpointed while it is held.
    std::mutex dbLock;
    std::map<std::string, int> dbUsers;
    // Names being created or dropped; who wants one waits for dbSettled.
    std::set<std::string> dbChanging;
    std::condition_variable dbSettled;
    // One writer per database at a time, so writers queue here instead of
    // sleeping in SQLite's busy handler.
    // Timed, so that a writer gives up at its own time limit.
    std::map<std::string, std::shared_ptr<std::timed_mutex>> writeLocks;

    std::mutex logLock;
    std::FILE *logFile = stderr;  // null: no log (the fuzz target)

    Checkpointer checkpoints;

    ServerShared() { checkpoints.shared = this; }
    ServerShared(const ServerShared &) = delete;
    ServerShared &operator=(const ServerShared &) = delete;
};

struct Session {
    int id = 0;
    // Both as IPv6, an IPv4 address mapped (see peer.h).
    sockaddr_in6 peer{};
    sockaddr_in6 self{};
    // Filled in before login: the local user who owns the peer's socket
    // by the kernel's account, empty when the peer is on another host.
    std::string peerOwner;
    std::string user;
    bool loggedIn = false;
    bool admin = false;  // the admin's name, confirmed by the kernel
    unsigned aclGeneration = 0;

    std::string dbName;  // empty: none selected
    sqlite3 *db = nullptr;
    std::shared_ptr<PgSession> pg;        // the PostgreSQL store's side of the session
    sqlite3_stmt *schemaQuery = nullptr;  // prepared once per database
    bool readOnly = false;
    bool dbDenied = false;  // access to the database withdrawn by a reload
    std::shared_ptr<std::timed_mutex> writeLock;

    // Prepared statements of this connection, and the statements that
    // frame each change: BEGIN IMMEDIATE, COMMIT and the read of the
    // schema cookie, and the BEGIN of a select.
    StatementCache statements;
    sqlite3_stmt *control[6] = {};  // and the savepoint of a grouped change
    // Columns of tables already looked up, by lower-case name; they and
    // the cached statements hold while the schema cookie is schemaCookie.
    std::map<std::string, std::vector<ColumnInfo>> schemas;
    long long schemaCookie = -1;

    // Inside a group of changes (group_commit.h): the statements share one
    // open transaction, each under its own savepoint, and the write lock
    // stays taken until the group is committed.
    bool grouped = false;
    bool groupLocked = false;  // holds *writeLock

    LogWatch logWatch;  // for the commit hook of db
    int fd = -1;        // the client's socket: a statement stops when it closes
    Spool spool;        // rows of a large result on their way out
    // Limits of the command in progress.
    enum class Stop { None, TimeLimit, LockWait, Hangup };
    Stop stopped = Stop::None;
    std::chrono::steady_clock::time_point deadline{}, lastPoll{};
    // A client that shut down only its sending side still reads.
    std::chrono::steady_clock::time_point lastPeerCheck{};
    bool peerReading = false;
    TempBudget temp;  // what the command's temporary files hold
};

enum class After { Continue, Close, Shutdown };

void logLine(ServerShared &shared, const std::string &text);

// Whether the running statement must stop (past its time limit, or its
// client gone); sets s.stopped. Polls the client at most every 20 ms.
bool statementShouldStop(Session &s);
// The reply text of a statement stopped so, empty when it was not.
std::string stoppedText(const ServerShared &shared, const Session &s);

// A field description row; resultFieldRow first settles what the values
// left open (type 0: only NULLs, a real; a char of length 0: length 1).
std::string fieldRow(const std::string &table, const ColumnInfo &c);
std::string resultFieldRow(const std::string &table, ColumnInfo c);

// The greeting packet payload sent on connect.
std::string greetingPayload(const ServerShared &shared);

// Handles the login line, using s.peerOwner to check the claimed name.
// Appends the reply; Close when refused.
After handleLogin(ServerShared &shared, Session &s, const std::string &payload, std::string &reply);

// Handles one command packet after login; fills reply, which the caller
// has emptied. Running out of memory fails that command only.
After handleCommand(ServerShared &shared, Session &s, const std::string &payload, Reply &reply);

// The transaction of a group of changes (group_commit.cpp runs the
// group). beginChangeGroup takes the write lock and begins it, false with
// err when it cannot; commitChangeGroup commits it, false with err when
// that failed (nothing of it is kept); abandonChangeGroup rolls it back.
// Both of these release the lock. changeGroupOpen: false once a failed
// statement took the whole transaction with it (SQLite does so on a
// stopped statement, a full disk, an I/O error).
bool beginChangeGroup(ServerShared &shared, Session &s, std::string &err);
// Answers the command in payload as failed with why, as a refused
// statement is answered and logged.
After refuseCommand(ServerShared &shared, Session &s, const std::string &payload, const std::string &why, Reply &reply);
bool commitChangeGroup(ServerShared &shared, Session &s, std::string &err);
void abandonChangeGroup(Session &s);
bool changeGroupOpen(const Session &s);

// Closes the session's database and releases its claim on it and its
// temporary file.
void endSession(ServerShared &shared, Session &s);

// A database name: letters, digits and '_' only, so it always names a
// file inside the data directory.
bool validDbName(const std::string &name);

// Opens (creating when asked) DIR/NAME.db with the server's settings.
sqlite3 *openDatabase(const ServerShared &shared, const std::string &name, bool create, std::string &err);

// Creates the "demo" database unless it exists. False with err on failure.
bool createDemo(ServerShared &shared, std::string &err);

}  // namespace kxs

#endif
