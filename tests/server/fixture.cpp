/*
 * Helpers that look at one running server from outside: through its log, its stored databases, raw
 * protocol clients and the msql client library. ServerTest starts the process with the arguments a
 * test supplies, and its clients connect to the port kept in server. The client helpers report
 * trouble through gtest expectations, so a failed step marks the test as failed while the helper
 * still returns a value.
 */
#include "tests/server/fixture.h"

#include "client/msql.h"

#include <filesystem>
#include <fstream>
#include <thread>
#include <pwd.h>
#include <unistd.h>

std::string myName()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

void removeTree(const std::string &dir)
{
    // Anything outside /tmp/, the empty path included, is left alone, so a data directory that was
    // never set deletes nothing.
    if (dir.rfind("/tmp/", 0) != 0)
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string quoted(const std::string &v)
{
    std::string out = "'";
    for (char c : v) {
        // Quote and backslash each get a backslash in front: it's becomes 'it\'s'.
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::vector<std::string> firstValues(const std::vector<RawRow> &rows)
{
    std::vector<std::string> out;
    for (const RawRow &r : rows)
        out.push_back(r.empty() || !r[0] ? "<null>" : *r[0]);
    return out;
}

int logCount(const ServerProcess &server, const std::string &text)
{
    std::ifstream log(server.logPath);
    std::string line;
    int n = 0;
    // A line counts once however often text occurs in it; a log that can't be opened counts as 0.
    while (std::getline(log, line))
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

bool logShows(const ServerProcess &server, const std::string &text, int count, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    // The log is read before the clock is checked, so even a zero limit gets one look, and more
    // than count lines pass too.
    while (logCount(server, text) < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool databaseStored(const ServerProcess &server, const std::string &name)
{
    if (!testingOnPostgres())
        return std::filesystem::exists(server.dataDir + "/" + name + ".db");
    std::string out;
    return runPsql(server.pgDatabase, "SELECT 1 FROM kestrix.databases WHERE name = '" + name + "'", &out) &&
           out.find('1') != std::string::npos;
}

bool ServerTest::start()
{
    std::vector<std::string> args = serverArgs();
    if (trustLoginNames())
        args.push_back("--trust-login-names");
    return startServer(server, args);
}

bool ServerTest::restart(bool crash)
{
    if (crash)
        killServer(server);
    else
        stopServer(server);
    server.port = 0;
    return start();
}

RawClient ServerTest::client(const std::string &user)
{
    RawClient c;
    // ASSERT needs a void function, so these are EXPECT and the client is returned even after a
    // refused login.
    EXPECT_TRUE(c.connectTo(server.port));
    std::string err;
    EXPECT_TRUE(c.login(user, &err)) << err;
    return c;
}

RawClient ServerTest::clientOn(const std::string &db, bool create)
{
    RawClient c = client();
    if (create) {
        RawReply r = c.command(7, db);
        EXPECT_TRUE(r.ok) << r.error;
    }
    RawReply r = c.command(2, db);
    EXPECT_TRUE(r.ok) << r.error;
    return c;
}

int connectTo(const char *db)
{
    int sock = msqlConnect("127.0.0.1");
    if (sock >= 0 && msqlSelectDB(sock, db) < 0) {
        // On failure the caller gets only -1, so the socket must be closed here.
        msqlClose(sock);
        return -1;
    }
    return sock;
}

std::set<int> idsOn(const char *db, const char *table)
{
    // The set drops row order and duplicates; a failed connection gives an empty one.
    std::set<int> ids;
    int sock = connectTo(db);
    EXPECT_GE(sock, 0) << msqlErrorText;
    if (sock < 0)
        return ids;
    EXPECT_EQ(msqlQuery(sock, (std::string("select id from ") + table).c_str()), 0) << msqlErrorText;
    if (msqlResult *r = msqlStoreResult()) {
        while (msqlRow row = msqlFetchRow(r))
            ids.insert(std::atoi(row[0]));
        msqlFreeResult(r);
    }
    msqlClose(sock);
    return ids;
}
