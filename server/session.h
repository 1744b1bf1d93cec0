/*
 * session.h - one client connection of kestrix-server and the state that
 * all connections share. handleCommand turns one command packet into the
 * bytes of its reply; it does no socket I/O, so the reply is complete
 * before anything is sent and no database lock is held while a slow
 * client reads.
 */
#ifndef KESTRIX_SERVER_SESSION_H
#define KESTRIX_SERVER_SESSION_H

#include "server/acl.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace kxs {

struct ServerShared {
    std::string dataDir;
    std::string adminUser;
    std::string aclPath;          // empty: no access list
    std::string syncMode = "FULL";  // SQLite synchronous setting
    // Accept a login name that is not the owner of the local peer's
    // socket (test rigs); such a name never counts as the admin.
    bool trustLoginNames = false;

    std::mutex aclLock;
    Acl acl;
    // Bumped by Reload ACL: each session checks its access again on its
    // next command when the number it saw has changed.
    std::atomic<unsigned> aclGeneration{0};

    // Sessions that have a database selected, by name: Drop DB refuses a
    // database in use, so no session writes into a removed file.
    std::mutex dbLock;
    std::map<std::string, int> dbUsers;
    // One writer per database at a time, so writers queue here instead of
    // sleeping in SQLite's busy handler.
    std::map<std::string, std::shared_ptr<std::mutex>> writeLocks;

    std::mutex logLock;
    std::FILE *logFile = stderr;  // null: no log (the fuzz target)
};

struct Session {
    int id = 0;
    sockaddr_in peer{};
    sockaddr_in self{};
    // Filled in before login: the local user who owns the peer's socket
    // by the kernel's account, empty when the peer is on another host.
    std::string peerOwner;
    std::string user;
    bool loggedIn = false;
    bool admin = false;  // the admin's name, confirmed by the kernel
    unsigned aclGeneration = 0;

    std::string dbName;
    sqlite3 *db = nullptr;
    sqlite3_stmt *schemaQuery = nullptr;  // prepared once per database
    bool readOnly = false;
    bool dbDenied = false;  // access to the database withdrawn by a reload
    std::shared_ptr<std::mutex> writeLock;
};

enum class After { Continue, Close, Shutdown };

void logLine(ServerShared &shared, const std::string &text);

// The greeting packet payload sent on connect.
std::string greetingPayload();

// Handles the login line, using s.peerOwner to check the claimed name.
// Appends the reply; Close when refused.
After handleLogin(ServerShared &shared, Session &s, const std::string &payload, std::string &reply);

// Handles one command packet after login; appends the framed reply.
After handleCommand(ServerShared &shared, Session &s, const std::string &payload, std::string &reply);

// Closes the session's database and releases its claim on it.
void endSession(ServerShared &shared, Session &s);

// A database name: letters, digits and '_' only, so it always names a
// file inside the data directory.
bool validDbName(const std::string &name);

// Opens (creating when asked) DIR/NAME.db with the server's settings.
sqlite3 *openDatabase(const ServerShared &shared, const std::string &name, bool create, std::string &err);

// Creates the "demo" database unless it exists. False with err on failure.
bool createDemo(ServerShared &shared, std::string &err);

} // namespace kxs

#endif
