// session.cpp - what every room of a session shares: the log, the
// greeting and the replies of a failed or a done command.
#include "server/session_internal.h"

#include "server/wire.h"

#include <cstdio>

namespace kxs {

void logLine(ServerShared &shared, const std::string &text)
{
    if (!shared.logFile)
        return;
    std::lock_guard<std::mutex> g(shared.logLock);
    std::fprintf(shared.logFile, "kestrix-server: %s\n", text.c_str());
    std::fflush(shared.logFile);
}

std::string greetingPayload(const ServerShared &shared)
{
    return "0:" + std::to_string(kProtocolVersion) + ":kestrix-server 0.4 (mSQL protocol on " +
           (shared.pgStore ? "PostgreSQL" : "SQLite") + ") pipelining\n";
}

void okReply(std::string &reply)
{
    appendPacket(reply, "0:\n");
}

void appendNameRow(std::string &reply, const std::string &name)
{
    std::string row;
    appendValue(row, name);
    appendPacket(reply, row);
}

void failReply(ServerShared &shared, Session &s, int code, const std::string &why, std::string &reply)
{
    appendError(reply, why);
    const char *cmd = code < 0 ? "Login" : msqlCommandName(code);
    logLine(shared, "connection " + std::to_string(s.id) + " (" + (s.user.empty() ? "-" : s.user) + "): " + cmd +
                        " failed: " + why);
}

}  // namespace kxs
