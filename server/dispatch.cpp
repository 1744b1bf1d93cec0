// dispatch.cpp - a command packet after login: its code and argument read,
// the access list's changes applied, and the command handed to its room.
#include "server/session_internal.h"

#include "server/wire.h"

#include <cctype>
#include <exception>
#include <new>

namespace kxs {

// The code of a command packet for its log line: 0 ("???") for a number
// no command has.
static int loggedCode(const std::string &payload)
{
    long code = leadingInt(payload);
    return code >= 0 && code <= MSQL_CMD_SHUTDOWN + 1 ? int(code) : 0;
}

After refuseCommand(ServerShared &shared, Session &s, const std::string &payload, const std::string &why, Reply &reply)
{
    resetReply(reply);
    failReply(shared, s, loggedCode(payload), why, reply.bytes);
    return After::Continue;
}

// A command that works on the selected database: false with the reply
// made when there is none or its access was withdrawn.
static bool haveDb(ServerShared &shared, Session &s, int code, std::string &reply)
{
    if (s.dbName.empty())
        failReply(shared, s, code, "No database selected", reply);
    else if (s.dbDenied)
        failReply(shared, s, code, "Access to database \"" + s.dbName + "\" denied", reply);
    else
        return true;
    return false;
}

// "code:argument\n": the code in up to four digits (blanks before it
// allowed), no NUL anywhere. False with why when the packet is not one.
static bool readCommandLine(const std::string &payload, int &code, std::string &arg, const char *&why)
{
    size_t colon = payload.find(':');
    size_t i = 0;
    while (i < payload.size() && payload[i] == ' ')
        ++i;
    size_t digits = i;
    while (digits < payload.size() && std::isdigit(static_cast<unsigned char>(payload[digits])))
        ++digits;
    if (colon == std::string::npos || digits == i || digits != colon || digits - i > 4) {
        why = "Bad command packet";
        return false;
    }
    if (payload.find('\0') != std::string::npos) {
        why = "Bad command packet (NUL byte)";
        return false;
    }
    code = int(leadingInt(payload));
    arg = payload.substr(colon + 1);
    if (!arg.empty() && arg.back() == '\n')
        arg.pop_back();
    return true;
}

// A command answered by a plain status reply; false with err when it
// failed.
static bool runStatusCommand(ServerShared &shared, Session &s, int code, const std::string &arg, std::string &err)
{
    switch (code) {
    case MSQL_CMD_INIT_DB: return selectDb(shared, s, arg, err);
    case MSQL_CMD_CREATE_DB: return createDb(shared, s, arg, err);
    case MSQL_CMD_DROP_DB: return dropDb(shared, s, arg, err);
    case MSQL_CMD_RELOAD_ACL: return reloadAcl(shared, err);
    default: break;
    }
    err = "Unknown command " + std::to_string(code);
    return false;
}

static After runCommand(ServerShared &shared, Session &s, const std::string &payload, Reply &out)
{
    std::string &reply = out.bytes;
    int code = 0;
    std::string arg;
    const char *bad = nullptr;
    if (!readCommandLine(payload, code, arg, bad)) {
        failReply(shared, s, 0, bad, reply);
        return After::Continue;
    }
    std::string err;
    if (code != MSQL_CMD_QUIT && !refreshAccess(shared, s, err)) {
        failReply(shared, s, code, err, reply);
        return After::Close;
    }
    bool admin = code >= MSQL_CMD_CREATE_DB && code <= MSQL_CMD_SHUTDOWN;
    if (admin && !isAdmin(s, shared, err)) {
        failReply(shared, s, code, err, reply);
        return After::Continue;
    }

    bool ok = true;
    switch (code) {
    case MSQL_CMD_QUIT: return After::Close;
    case MSQL_CMD_INIT_DB:
    case MSQL_CMD_CREATE_DB:
    case MSQL_CMD_DROP_DB:
    case MSQL_CMD_RELOAD_ACL:
        ok = runStatusCommand(shared, s, code, arg, err);
        if (ok)
            okReply(reply);
        break;
    case MSQL_CMD_QUERY:
        if (haveDb(shared, s, code, reply) && !runQuery(shared, s, arg, out, err)) {
            failReply(shared, s, code, err, reply);
            // Nobody is left to read the reply.
            if (s.stopped == Session::Stop::Hangup)
                return After::Close;
        }
        return After::Continue;
    case MSQL_CMD_DB_LIST: ok = databaseList(shared, s, reply, err); break;
    case MSQL_CMD_TABLE_LIST:
        if (!haveDb(shared, s, code, reply))
            return After::Continue;
        ok = tableList(shared, s, reply, err);
        break;
    case MSQL_CMD_FIELD_LIST:
        if (!haveDb(shared, s, code, reply))
            return After::Continue;
        ok = fieldList(shared, s, arg, reply, err);
        break;
    case MSQL_CMD_SHUTDOWN:
        okReply(reply);
        logLine(shared, "shutdown requested by connection " + std::to_string(s.id) + " (" + s.user + ")");
        return After::Shutdown;
    default:
        ok = false;
        err = "Unknown command " + std::to_string(code);
        break;
    }
    if (!ok)
        failReply(shared, s, code, err, reply);
    return After::Continue;
}

After handleCommand(ServerShared &shared, Session &s, const std::string &payload, Reply &reply)
{
    startCommand(shared, s);
    const char *why = nullptr;
    try {
        return runCommand(shared, s, payload, reply);
    } catch (const std::bad_alloc &) {
        why = "Out of memory: the server could not finish this command";
    } catch (const std::exception &) {
        why = "Internal error: the server could not finish this command";
    }
    // Whatever the command held is released by now; only it fails.
    resetReply(reply);
    try {
        failReply(shared, s, loggedCode(payload), why, reply.bytes);
    } catch (const std::exception &) {
        resetReply(reply);
        appendError(reply.bytes, why);
    }
    return After::Continue;
}

}  // namespace kxs
