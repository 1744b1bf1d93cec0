// kestrix-server against one ordinary user who tries to break a database
// for everyone, fill the disk, hold the others out or outrun the limits.
#include "tests/server/fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <chrono>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Connects c through an IPv6 socket to addr (an IPv6 address, maybe a
// mapped IPv4 one) and logs in as the tester; the reply of Create DB
// follows, or why the login failed.
std::string ipv6Login(const char *addr, int port, const std::string &db)
{
    RawClient c;
    c.fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    ::inet_pton(AF_INET6, addr, &a.sin6_addr);
    if (::connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return "no connection";
    std::string err;
    if (!c.login(myName(), &err)) {
        c.close();
        return "login: " + err;
    }
    RawReply r = c.command(7, db);
    c.close();
    return r.ok ? "OK" : r.error;
}

// Starts body in a child process as the user nobody; its pid, or -1 (not
// root, or no such user). The child ends when body returns.
pid_t forkAsNobody(const std::function<void()> &body)
{
    const passwd *nobody = getuid() == 0 ? getpwnam("nobody") : nullptr;
    if (!nobody)
        return -1;
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        body();
        _exit(0);
    }
    return pid;
}

// Logs in as user; "OK" or why not.
std::string tryLogin(int port, const std::string &user)
{
    RawClient c;
    if (!c.connectTo(port))
        return "no connection";
    std::string err;
    bool ok = c.login(user, &err);
    c.close();
    return ok ? "OK" : err.empty() ? "lost" : err;
}

}  // namespace

// --- the store's own names -----------------------------------------------------

using ServerStoreNames = ServerTest;

TEST_F(ServerStoreNames, NamesTheStoreAnswersToAreRefusedAtCreate)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table plain (a int)").ok);
    for (const char *name : {"pragma_table_info", "PRAGMA_Database_List", "pragma_anything", "json_each", "json_tree",
                             "dbstat", "fts5", "rtree"}) {
        SCOPED_TRACE(name);
        RawReply r = c.query(std::string("create table ") + name + " (a int)");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, std::string("Name \"") + name + "\" is reserved for the database's own use");
    }
    // The catalogue still answers for everyone.
    EXPECT_TRUE(c.listCommand(6, "plain", 6).ok);
    EXPECT_EQ(firstValues(c.listCommand(5, "", 1).rows), (std::vector<std::string>{"plain"}));
    RawClient admin = clientOn("shop", false);
    EXPECT_TRUE(admin.query("insert into plain values (1)").ok) << "names near the reserved ones stay usable";
    EXPECT_TRUE(admin.query("create table pragmatic (a int)").ok);
    EXPECT_TRUE(admin.query("create table json_each2 (a int)").ok);
}

TEST_F(ServerStoreNames, APlantedTableCannotShadowTheCatalogue)
{
    SKIP_ON_POSTGRES("plants a table in the file");
    if (!haveSqliteTool())
        GTEST_SKIP() << "no sqlite3 tool";
    ASSERT_TRUE(clientOn("foreign").query("create table plain (a int, b char(4))").ok);
    stopServer(server);
    ASSERT_TRUE(runSqliteTool(server.dataDir + "/foreign.db",
                              "CREATE TABLE pragma_table_info (cid int, name text, type text, \"notnull\" int, "
                              "dflt_value text, pk int); INSERT INTO pragma_table_info VALUES (0, 'x', 'int', 0, "
                              "NULL, 0)"));
    server.port = 0;
    ASSERT_TRUE(start());
    RawClient c = clientOn("foreign", false);
    RawReply fields = c.listCommand(6, "plain", 6);
    ASSERT_TRUE(fields.ok) << fields.error;
    ASSERT_EQ(fields.fields.size(), 2u);
    EXPECT_EQ(fields.fields[1][1], RawValue("b"));
    EXPECT_TRUE(c.query("insert into plain values (1, 'ab')").ok);
    EXPECT_EQ(c.query("select b from plain").rows, (std::vector<RawRow>{{"ab"}}));
    // The planted table is an ordinary table like any other, and goes.
    EXPECT_EQ(c.query("select name from pragma_table_info").rows, (std::vector<RawRow>{{"x"}}));
    RawReply drop = c.query("drop table pragma_table_info");
    EXPECT_TRUE(drop.ok) << drop.error;
    EXPECT_EQ(firstValues(c.listCommand(5, "", 1).rows), (std::vector<std::string>{"plain"}));
}

// Another process drops and creates an ordinary table named like a
// table-valued function while a client selects from it: the select either
// reads the table or finds it unknown, never the function.
TEST_F(ServerStoreNames, WhatASelectChecksIsWhatItRuns)
{
    SKIP_ON_POSTGRES("swaps tables in the file");
    ASSERT_TRUE(clientOn("shop").query("create table t (a int)").ok);
    const std::string file = server.dataDir + "/shop.db";
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        sqlite3 *db = nullptr;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
            return;
        sqlite3_busy_timeout(db, 2000);
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        while (!done) {
            sqlite3_exec(db,
                         "CREATE TABLE pragma_database_list (seq int, name char(40), file char(200)); "
                         "INSERT INTO pragma_database_list VALUES (7, 'planted', 'planted')",
                         nullptr, nullptr, nullptr);
            sqlite3_exec(db, "DROP TABLE pragma_database_list", nullptr, nullptr, nullptr);
            ++swaps;
        }
        sqlite3_close(db);
    });
    RawClient c = clientOn("shop", false);
    int tries = 0, seen = 0, leaked = 0;
    auto t0 = Clock::now();
    while (secondsSince(t0) < 3) {
        RawReply r = c.query("select * from pragma_database_list");
        ++tries;
        if (!r.ok) {
            EXPECT_EQ(r.error, "Unknown table \"pragma_database_list\"");
            continue;
        }
        ++seen;
        for (const RawRow &row : r.rows)
            if (row.size() != 3 || row[0] != RawValue("7"))
                ++leaked;
    }
    done = true;
    swapper.join();
    EXPECT_EQ(leaked, 0) << "of " << tries << " tries, " << seen << " answered, " << swaps << " swaps";
    std::printf("selects %d (%d answered) against %d swaps, %d leaked\n", tries, seen, swaps.load(), leaked);
}

// --- both address families ---------------------------------------------------

struct ServerFamilies : ServerTest {
    std::vector<std::string> listen;
    std::vector<std::string> serverArgs() override { return listen; }
    bool trustLoginNames() override { return false; }
};

// The owner of an IPv6 client socket is found whatever the server listens
// on, so the admin's name is confirmed (Create DB goes through).
TEST_F(ServerFamilies, AnIPv6ClientSocketToTheIPv4ServerIsPlaced)
{
    EXPECT_EQ(ipv6Login("::ffff:127.0.0.1", server.port, "mapped"), "OK");
    RawClient v4 = client();
    EXPECT_TRUE(v4.command(7, "plain").ok);
}

TEST_F(ServerFamilies, ListeningOnIPv6LoopbackAndDualStack)
{
    stopServer(server);
    listen = {"--listen", "::1"};
    server.port = 0;
    ASSERT_TRUE(start());
    EXPECT_EQ(logCount(server, "listening on [::1]:"), 1);
    EXPECT_EQ(ipv6Login("::1", server.port, "six"), "OK");
    EXPECT_EQ(logCount(server, "from [::1]:"), 1);

    stopServer(server);
    listen = {"--listen", "::"};
    server.port = 0;
    ASSERT_TRUE(start());
    EXPECT_EQ(ipv6Login("::1", server.port, "both6"), "OK");
    RawClient v4 = client();
    EXPECT_TRUE(v4.command(7, "both4").ok) << "an IPv4 client of a dual-stack server is placed too";
    EXPECT_EQ(logCount(server, "from 127.0.0.1:"), 1);
}

// --- one user cannot hold everyone out ----------------------------------------

struct ServerUserLimits : ServerTest {
    std::vector<std::string> serverArgs() override
    {
        return {"--max-connections", "40", "--max-user-connections", "10", "--max-peer-logins", "8",
                "--admin-reserve",   "2",  "--login-timeout",        "1"};
    }
};

TEST_F(ServerUserLimits, OneUsersIdleConnectionsLeaveRoomForOthersAndTheAdmin)
{
    std::vector<RawClient> flood;
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
        RawClient c;
        ASSERT_TRUE(c.connectTo(server.port));
        std::string err;
        if (c.login("flood", &err))
            flood.push_back(c);
        else {
            EXPECT_EQ(err, "Too many connections for user \"flood\" (at most 10)");
            ++refused;
            c.close();
        }
    }
    EXPECT_EQ(flood.size(), 10u);
    EXPECT_EQ(refused, 20);
    // Others fill the rest but for the admin's reserve.
    std::vector<RawClient> others;
    for (int i = 0; i < 28; ++i) {
        RawClient c;
        ASSERT_TRUE(c.connectTo(server.port));
        std::string err;
        ASSERT_TRUE(c.login("user" + std::to_string(i % 3 + 1) + "_" + std::to_string(i / 3), &err)) << i << err;
        others.push_back(c);
    }
    EXPECT_EQ(tryLogin(server.port, "late"), "Too many connections");
    RawClient admin = client();
    EXPECT_TRUE(admin.command(7, "kept").ok) << "the admin has a slot of its own";
    for (RawClient &c : flood)
        c.close();
    for (RawClient &c : others)
        c.close();
}

// A flood of connections that never log in, reopened as fast as the server
// closes them, from one local user: the others log in throughout.
TEST_F(ServerUserLimits, ALoginFloodFromOnePeerHoldsNobodyElseOut)
{
    const int port = server.port;
    pid_t flooder = forkAsNobody([port] {
        auto t0 = Clock::now();
        std::vector<RawClient> held(200);
        while (secondsSince(t0) < 4) {
            for (RawClient &c : held) {
                if (c.fd >= 0) {
                    // Anything more than the greeting: refused, or closed at
                    // the login timeout.
                    char b;
                    ssize_t n = ::recv(c.fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
                    if (n < 0 && errno == EAGAIN)
                        continue;
                    c.close();
                }
                if (c.connectTo(port)) {
                    auto greeting = c.readPayload();
                    if (!greeting || greeting->rfind("-1:", 0) == 0)
                        c.close();
                }
            }
        }
    });
    if (flooder < 0)
        GTEST_SKIP() << "needs root to flood as another user";
    std::this_thread::sleep_for(300ms);
    int tries = 0, ok = 0;
    std::string last;
    while (waitpid(flooder, nullptr, WNOHANG) == 0) {
        std::string user = tries % 2 ? "other" : myName();
        std::string r = tryLogin(port, user);
        ++tries;
        if (r == "OK")
            ++ok;
        else
            last = user + ": " + r;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(tries, 20);
    EXPECT_EQ(ok, tries) << last;
    // The refusals are logged a line a second, with how many there were.
    std::ifstream log(server.logPath);
    std::string line;
    long lines = 0, refused = 0;
    while (std::getline(log, line)) {
        if (line.find("refused: too many connections waiting to log in from uid") == std::string::npos)
            continue;
        ++lines;
        size_t more = line.find("(and ");
        refused += 1 + (more == std::string::npos ? 0 : std::atol(line.c_str() + more + 5));
    }
    EXPECT_GT(refused, 0);
    EXPECT_LE(lines, 8);
    std::printf("%d logins of others, %d ok; %ld flood connections refused at once, in %ld log lines\n", tries, ok,
                refused, lines);
}

// --- the time limit holds whatever a step costs -------------------------------

struct ServerSlowSteps : ServerTest {
    std::vector<std::string> serverArgs() override { return {"--statement-timeout", "2", "--sync", "normal"}; }
    // big: rows of 32,000 a's, over which SQLite's own LIKE of a long
    // pattern costs most of a second a row, in one step.
    const std::string slow = "'%" + std::string(15998, 'a') + "_b%'";
    const std::string linear = "'%" + std::string(15999, 'a') + "b%'";
    void fill(RawClient &c, int rows)
    {
        ASSERT_TRUE(c.query("create table big (v char(32000))").ok);
        ASSERT_TRUE(c.query("create table other (a int)").ok);
        for (int i = 0; i < rows; ++i)
            ASSERT_TRUE(c.query("insert into big values ('" + std::string(32000, 'a') + "')").ok);
    }
};

TEST_F(ServerSlowSteps, ALongLikeStopsAtTheLimitOrAtTheHangUp)
{
    RawClient c = clientOn("shop");
    ASSERT_NO_FATAL_FAILURE(fill(c, 40));
    auto t0 = Clock::now();
    RawReply r;
    double linearTook = 0;
    // PostgreSQL matches with its own LIKE, which backtracks here too.
    if (!testingOnPostgres()) {
        r = c.query("select count(*) from big where v like " + linear);
        linearTook = secondsSince(t0);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.rows, (std::vector<RawRow>{{"0"}}));
    }

    t0 = Clock::now();
    r = c.query("select count(*) from big where v like " + slow);
    double slowTook = secondsSince(t0);
    EXPECT_EQ(r.error, "Statement stopped: it ran longer than the server's limit of 2 seconds");
    EXPECT_LT(slowTook, 3.0);
    t0 = Clock::now();
    r = c.query("select count(*) from big where v not clike " + slow);
    EXPECT_EQ(r.error, "Statement stopped: it ran longer than the server's limit of 2 seconds");
    EXPECT_LT(secondsSince(t0), 3.0);

    RawClient gone = clientOn("shop", false);
    ASSERT_TRUE(gone.sendPayload("3:select * from big where v like " + slow + "\n"));
    std::this_thread::sleep_for(300ms);
    gone.close();
    t0 = Clock::now();
    EXPECT_TRUE(logShows(server, "Statement stopped: the client closed the connection", 1, 1500ms));
    double hangupTook = secondsSince(t0);
    std::printf("linear LIKE over 40 rows %.2f s; a slow one stopped after %.2f s, %.2f s after the hang-up\n",
                linearTook, slowTook, hangupTook);
}

TEST_F(ServerSlowSteps, AWriterWaitsForTheWriteLockNoLongerThanItsLimit)
{
    SKIP_ON_POSTGRES("holds the file's lock from another process");
    RawClient c = clientOn("shop");
    ASSERT_NO_FATAL_FAILURE(fill(c, 40));
    // A slow update holds the write lock until its own limit ...
    RawClient slowWriter = clientOn("shop", false);
    auto t0 = Clock::now();
    ASSERT_TRUE(slowWriter.sendPayload("3:update big set v = 'x' where v like " + slow + "\n"));
    std::this_thread::sleep_for(200ms);
    RawReply r = c.query("insert into other values (1)");
    double waited = secondsSince(t0);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_LT(waited, 3.0) << "the insert into another table waited for the slow update";
    auto reply = slowWriter.readPayload();
    EXPECT_EQ(reply, "-1:Statement stopped: it ran longer than the server's limit of 2 seconds\n");

    // ... and one another process holds is waited for up to the limit.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((server.dataDir + "/shop.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    t0 = Clock::now();
    r = c.query("insert into other values (2)");
    double gaveUp = secondsSince(t0);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(r.error, "Statement stopped: it waited for other connections' changes longer than the server's "
                       "limit of 2 seconds");
    EXPECT_GT(gaveUp, 1.5);
    EXPECT_LT(gaveUp, 3.0);
    EXPECT_TRUE(c.query("insert into other values (3)").ok) << "usable again";
    std::printf("an insert behind a slow update took %.2f s; behind another process's lock it gave up after %.2f s\n",
                waited, gaveUp);
}

// --- replies nobody reads -------------------------------------------------------

struct ServerSpool : ServerTest {
    std::vector<std::string> args = {
        "--sync",          "normal", "--max-spool-bytes", "20000000", "--max-user-spool-bytes", "12000000",
        "--reply-timeout", "6"};  // time enough for the refusals below on a loaded machine
    std::vector<std::string> serverArgs() override { return args; }
    // About 12 MB of rows, of which some 8 MB wait in a spool file.
    void fill()
    {
        RawClient c = clientOn("shop");
        ASSERT_TRUE(c.query("create table w (v char(30000))").ok);
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(c.query("insert into w values ('" + std::string(30000, char('a' + i % 26)) + "')").ok);
        c.close();
    }
    // Waits until the server holds at least files spooled replies and
    // they have stopped growing (each unnamed file in a descriptor of
    // the server process); false after 20 s.
    bool spoolSettled(int files)
    {
        long long last = -1;
        int steady = 0;
        for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
            std::string dir = "/proc/" + std::to_string(server.pid) + "/fd";
            int found = 0;
            long long bytes = 0;
            for (const auto &entry :
                 std::filesystem::directory_iterator(dir, std::filesystem::directory_options::skip_permission_denied)) {
                std::error_code ec;
                std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
                struct stat st {};
                if (ec || target.find("(deleted)") == std::string::npos || ::stat(entry.path().c_str(), &st) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
                found++;
                bytes += st.st_size;
            }
            steady = found >= files && bytes > 0 && bytes == last ? steady + 1 : 0;
            last = bytes;
            if (steady >= 3)
                return true;
        }
        return false;
    }
    // Waits until the server has made c's whole reply: it sends the row
    // count first, so a reply's first byte comes only once every row is
    // in memory or spooled, however slowly the store hands them over.
    static bool replyMade(const RawClient &c)
    {
        char byte;
        for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(20ms))
            if (::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
                return true;
        return false;
    }
    // A client of user that asks for all of w and reads nothing; its
    // small receive buffer keeps most of the reply on the server.
    RawClient nonReader(const std::string &user)
    {
        RawClient c;
        EXPECT_TRUE(c.connectTo(server.port));
        int small = 4096;
        ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string err;
        EXPECT_TRUE(c.login(user, &err)) << err;
        EXPECT_TRUE(c.command(2, "shop").ok);
        EXPECT_TRUE(c.sendPayload("3:select v from w\n"));
        return c;
    }
};

TEST_F(ServerSpool, UnreadRepliesAreBoundedPerUserAndInAllAndGivenUpAtTheReplyTimeout)
{
    ASSERT_NO_FATAL_FAILURE(fill());
    RawClient a1 = nonReader("alice");
    ASSERT_TRUE(replyMade(a1));
    ASSERT_TRUE(spoolSettled(1)) << "its reply made and waiting";
    // Alice's second unread reply would pass her share.
    RawClient a2 = client("alice");
    ASSERT_TRUE(a2.command(2, "shop").ok);
    RawReply r = a2.query("select v from w");
    EXPECT_EQ(r.error, "Result refused: the replies of \"alice\" waiting to be read would pass the server's limit "
                       "of 12000000 bytes a user");
    EXPECT_TRUE(a2.query("select count(*) from w").ok) << "the connection stays usable";
    // Bob's fits beside hers; then the server's whole bound is reached.
    RawClient b = nonReader("bob");
    ASSERT_TRUE(replyMade(b));
    ASSERT_TRUE(spoolSettled(2));
    RawClient carol = client("carol");
    ASSERT_TRUE(carol.command(2, "shop").ok);
    r = carol.query("select v from w");
    EXPECT_EQ(r.error,
              "Result refused: the replies waiting to be read would pass the server's limit of 20000000 bytes");
    // Small replies need no spool and always go through.
    EXPECT_EQ(carol.query("select count(*) from w").rows, (std::vector<RawRow>{{"400"}}));
    // The two that read nothing are given up at the reply timeout, and
    // what they held is free again.
    auto t0 = Clock::now();
    EXPECT_TRUE(logShows(server, "reply not read for 6 s, closed", 2, 10s));
    double closedAfter = secondsSince(t0);
    r = carol.query("select v from w");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows.size(), 400u);
    a1.close();
    b.close();
    std::printf("two unread replies closed %.2f s after the others were refused\n", closedAfter);
}

TEST_F(ServerSpool, ASpoolLeavesTheFreeSpaceReserveToTheDatabases)
{
    stopServer(server);
    server.port = 0;
    args = {"--sync", "normal", "--spool-reserve", "1000000000000000000"};  // more than any disk has free
    ASSERT_TRUE(start());
    ASSERT_NO_FATAL_FAILURE(fill());
    RawClient c = clientOn("shop", false);
    RawReply r = c.query("select v from w");
    EXPECT_EQ(r.error, "Result refused: it would leave less than the server's reserve of 1000000000000000000 bytes "
                       "free on disk");
    EXPECT_TRUE(c.query("insert into w values ('x')").ok) << "the databases still have the space";
    EXPECT_EQ(c.query("select count(*) from w").rows, (std::vector<RawRow>{{"401"}}));
}

// --- small leaks and edges ------------------------------------------------------

struct ServerEdges : ServerTest {
    std::string aclDir;
    std::vector<std::string> serverArgs() override
    {
        aclDir = makeTempDir("acl");
        std::ofstream(aclDir + "/acl") << "allow *\n";
        return {"--acl", aclDir + "/acl"};
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        removeTree(aclDir);
    }
};

TEST_F(ServerEdges, AReloadErrorShowsNothingOfTheFileItRead)
{
    // As if the list were a link to /etc/shadow.
    const std::string secret = "root:$y$j9T$s3cretHash:19700:0:99999:7:::";
    std::ofstream(aclDir + "/shadow") << secret << "\ndaemon:*:19700:0:99999:7:::\n";
    ::unlink((aclDir + "/acl").c_str());
    ASSERT_EQ(::symlink((aclDir + "/shadow").c_str(), (aclDir + "/acl").c_str()), 0);
    RawClient admin = client();
    RawReply r = admin.command(9);
    EXPECT_EQ(r.error, aclDir + "/acl: line 1: unknown rule (allow, deny, database or readonly expected)");
    EXPECT_EQ(r.error.find("s3cret"), std::string::npos);
    EXPECT_EQ(logCount(server, "s3cret"), 0) << "nor the log";
    // A list that is a device is not read for ever.
    ::unlink((aclDir + "/acl").c_str());
    ASSERT_EQ(::symlink("/dev/zero", (aclDir + "/acl").c_str()), 0);
    r = admin.command(9);
    EXPECT_EQ(r.error, aclDir + "/acl: longer than 1048576 bytes");
    EXPECT_TRUE(admin.listCommand(4, "", 1).ok) << "the old list holds";
}

TEST_F(ServerEdges, AClientThatHalfClosesGetsItsAnswer)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (id int)").ok);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(c.query("insert into t values (" + std::to_string(i) + ")").ok);
    // Some tenths of a second of work, then nothing more to say.
    const std::string join = "select count(*) from t a, t b, t c where a.id < b.id and b.id < c.id and c.id < a.id";
    auto t0 = Clock::now();
    ASSERT_TRUE(c.sendPayload("3:" + join + "\n"));
    ASSERT_EQ(::shutdown(c.fd, SHUT_WR), 0);
    auto status = c.readPayload();
    EXPECT_EQ(status, "1:1\n");
    double took = secondsSince(t0);
    RawClient other = clientOn("shop", false);
    EXPECT_EQ(logCount(server, "the client closed the connection"), 0);
    std::printf("a half-closed client's statement ran %.2f s and was answered\n", took);
}

TEST_F(ServerEdges, DeepNestingGetsTheServersOwnRefusal)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (a int)").ok);
    auto nested = [](const std::string &open, int n) {
        std::string sql = "select a from t where ";
        for (int i = 0; i < n; ++i)
            sql += open;
        sql += "a = 1";
        return sql + std::string(size_t(n), ')');
    };
    for (int n : {99, 100, 150, 200, 201, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(c.query(nested("(", n)).error, "Condition nested too deeply");
    }
    for (const std::string &open :
         {std::string("a = 1 or ("), std::string("a = 1 and not ("), std::string("a = 1 or a = 2 and not not (")}) {
        SCOPED_TRACE(open);
        EXPECT_EQ(c.query(nested(open, 60)).error, "Condition nested too deeply");
        EXPECT_TRUE(c.query(nested(open, 8)).ok);
    }
    EXPECT_TRUE(c.query(nested("(", 40)).ok);
}

// --- temporary storage ----------------------------------------------------------

struct ServerTempStorage : ServerTest {
    std::vector<std::string> serverArgs() override
    {
        return {"--sync", "normal", "--max-temp-bytes", "20000000", "--statement-timeout", "10"};
    }
};

TEST_F(ServerTempStorage, ASortPastTheBoundStopsWithAClearText)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table big (id int, c char(1000))").ok);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(c.query("insert into big values (" + std::to_string(i) + ", '" +
                            std::string(1000, char('a' + i % 26)) + "')")
                        .ok);
    // Two gigabytes of sort runs for a million rows of two values.
    auto t0 = Clock::now();
    RawReply r = c.query("select a.c, b.c from big a, big b order by b.c");
    double took = secondsSince(t0);
    EXPECT_EQ(r.error, "Statement stopped: it needed more temporary storage than the server's limit of 20000000 bytes");
    EXPECT_LT(took, 5.0);
    // A sort within the bound, and the connection, still work.
    r = c.query("select id from big order by c desc, id");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows.size(), 1000u);
    EXPECT_EQ(r.rows[0][0], RawValue("25"));
    std::printf("a sort bound to 20 MB of temporary storage stopped after %.2f s\n", took);
}

TEST(ServerHostileOptions, BadValuesExitWithStatusTwo)
{
    std::string dir = makeTempDir("options");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--max-user-connections", "0"},
             {"--max-peer-logins", "x"},
             {"--admin-reserve", "-1"},
             {"--reply-timeout", "1.5"},
             {"--max-spool-bytes", "lots"},
             {"--max-user-spool-bytes"},
             {"--spool-reserve", "-5"},
             {"--spool-dir", "/nonexistent/spool"},
             {"--max-temp-bytes", "1e9"},
             {"--listen", "::1::2"},
         }) {
        std::vector<std::string> all = {"--data", dir};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_EQ(runServerToEnd(all), 2) << args[0];
    }
    removeTree(dir);
}
