// access.cpp - who may log in, who is the admin, and which databases a
// user may select or change, by the access list (acl.h).
#include "server/session_internal.h"

#include "server/peer.h"

#include <algorithm>
#include <cctype>

namespace kxs {

// The name passes three gates in turn: its form, the owner of the socket, then the access list. A
// refusal at any of them closes the connection, and loggedIn is set only after all three.
After handleLogin(ServerShared &shared, Session &s, const std::string &payload, std::string &reply)
{
    std::string name = payload;
    // Only one newline is dropped; a second would fail the character check below.
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    bool ok = !name.empty() && name.size() <= kMaxNameLength;
    // isgraph refuses blanks and control characters, so "ann b" is a bad name. The cast matters
    // because a negative char is undefined for isgraph.
    for (char c : name)
        if (!std::isgraph(static_cast<unsigned char>(c)) || c == ':')
            ok = false;
    s.user = ok ? name : std::string();
    if (!ok) {
        failReply(shared, s, -1, "Bad login name", reply);
        return After::Close;
    }
    // The name is only claimed; for a peer on this host the kernel says
    // whose socket it is. A loopback peer it cannot place is not trusted.
    if (!shared.trustLoginNames) {
        if (!s.peerOwner.empty() && s.peerOwner != name) {
            failReply(shared, s, -1,
                      "Access to server denied: this connection belongs to \"" + s.peerOwner + "\", not \"" + name +
                          "\"",
                      reply);
            return After::Close;
        }
        if (s.peerOwner.empty() && isLoopback(s.peer)) {
            failReply(shared, s, -1,
                      "Access to server denied: cannot verify that this connection belongs to \"" + name + "\"", reply);
            return After::Close;
        }
    }
    // Needs a matching peerOwner even when trustLoginNames skipped the checks above: an admin name
    // that is merely claimed goes on as an ordinary user, subject to the list.
    s.admin = name == shared.adminUser && s.peerOwner == name;
    bool allowed = true;
    {
        std::lock_guard<std::mutex> g(shared.aclLock);
        // Copied under the lock that guards the rules, so the number belongs to the very list that
        // decides here and refreshAccess can notice a later reload.
        s.aclGeneration = shared.aclGeneration;
        if (!s.admin)
            allowed = aclAllowsLogin(shared.acl, name);
    }
    if (!allowed) {
        failReply(shared, s, -1, "Access to server denied for \"" + name + "\"", reply);
        return After::Close;
    }
    s.loggedIn = true;
    s.spool.user = name;
    okReply(reply);
    return After::Continue;
}

// Applies a reloaded list to a session already logged in. Equal generations mean nothing changed,
// which spares the lock and the rule scan.
bool refreshAccess(ServerShared &shared, Session &s, std::string &err)
{
    if (s.aclGeneration == shared.aclGeneration)
        return true;
    std::lock_guard<std::mutex> g(shared.aclLock);
    s.aclGeneration = shared.aclGeneration;
    if (s.admin)
        return true;
    if (!aclAllowsLogin(shared.acl, s.user)) {
        err = "Access to server denied for \"" + s.user + "\"";
        return false;
    }
    // The database stays open; only the flags follow the new rules, in either direction. Without a
    // selected database there is nothing to update, as selectDb asks for itself.
    if (!s.dbName.empty()) {
        DbAccess access = aclDbAccess(shared.acl, s.dbName, s.user);
        s.dbDenied = access == DbAccess::None;
        s.readOnly = access == DbAccess::Read;
    }
    return true;
}

// Two refusals with different reasons: the wrong name, or the right name on a connection whose
// owner did not match at login.
bool isAdmin(const Session &s, const ServerShared &shared, std::string &err)
{
    if (s.user != shared.adminUser) {
        err = "Permission denied: \"" + s.user + "\" is not the server's admin user";
        return false;
    }
    if (!s.admin) {
        err = "Permission denied: cannot verify that this connection belongs to \"" + s.user + "\"";
        return false;
    }
    return true;
}

// Takes aclLock itself, so a caller must not already hold it.
DbAccess databaseAccess(ServerShared &shared, const Session &s, const std::string &name)
{
    if (s.admin)
        return DbAccess::Write;
    std::lock_guard<std::mutex> g(shared.aclLock);
    return aclDbAccess(shared.acl, name, s.user);
}

void keepAccessible(ServerShared &shared, const Session &s, std::vector<std::string> &names)
{
    if (s.admin)
        return;
    // Held for the whole pass, so one list judges all the names. remove_if keeps the order of
    // those that stay.
    std::lock_guard<std::mutex> g(shared.aclLock);
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [&](const std::string &n) { return aclDbAccess(shared.acl, n, s.user) == DbAccess::None; }),
        names.end());
}

bool reloadAcl(ServerShared &shared, std::string &err)
{
    if (shared.aclPath.empty()) {
        err = "The server runs without an access list";
        return false;
    }
    // Read and parsed before the lock is taken: logins don't wait for the file, and a bad file
    // leaves the current list in force.
    Acl fresh;
    if (!loadAcl(shared.aclPath, fresh, err))
        return false;
    std::lock_guard<std::mutex> g(shared.aclLock);
    shared.acl = std::move(fresh);
    ++shared.aclGeneration;
    return true;
}

}  // namespace kxs
