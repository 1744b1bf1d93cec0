// kestrix-server under hostile use: clients that never log in, too few
// descriptors, names that are only claimed, access lists that change under
// open sessions, and names and numbers outside what mSQL knows.
#include "tests/server/fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace std::chrono_literals;

namespace {

// Bounds each blocking read on the client's socket, so that a server which does not answer makes a
// test fail instead of hang.
void receiveTimeout(RawClient &c, int seconds)
{
    timeval tv{seconds, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// "Max open files" soft and hard limits of a process.
std::pair<long, long> openFileLimits(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Max open files", 0) != 0)
            continue;
        // The label "Max open files" is 14 characters long; what follows it is the soft limit, the
        // hard limit and the unit, parted by blanks.
        std::istringstream words(line.substr(14));
        long soft = -1, hard = -1;
        words >> soft >> hard;
        return {soft, hard};
    }
    return {-1, -1};
}

// Runs body in a child process as the user nobody and returns what it
// returned; "" when the child could not become nobody.
std::string asNobody(const std::function<std::string()> &body)
{
    // Looked up before the fork. The ids are copied out because getpwnam returns a pointer to
    // storage that a later call may overwrite.
    const passwd *nobody = getpwnam("nobody");
    if (!nobody)
        return "";
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    // The child's result comes back through this pipe, since after fork its memory is separate
    // from the parent's. A child that fails writes nothing, which gives the "" promised above.
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        // The group has to change first: once the user id is no longer root's, setgid would be
        // refused. Sockets that body opens after this belong to nobody.
        if (setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        std::string out = body();
        if (write(pipefd[1], out.data(), out.size()) < 0)
            _exit(4);
        // _exit and not exit or return: the child is a copy of the test program and must not run
        // its exit handlers or go on with the remaining tests.
        _exit(0);
    }
    // Without this the parent would hold a writing end itself, and the read loop below would not
    // see the end of the data.
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(pipefd[0]);
    // Waits only after the pipe is drained. The other way round, a child with more output than the
    // pipe holds would block in write while the parent waits for it to end.
    waitForExit(pid, 10000);
    return out;
}

// A connection from this process: login, then the reply of each command
// ("OK" or the error), one a line.
std::string loginAndRun(int port, const std::string &user, const std::vector<std::pair<int, std::string>> &commands)
{
    // The outcome is one string, so that asNobody can pass it through its pipe. A login and one
    // accepted command give "logged in", a newline and "OK"; a failed connection or login ends the
    // run with a single line.
    RawClient c;
    std::string err;
    if (!c.connectTo(port))
        return "no connection";
    if (!c.login(user, &err))
        return "login: " + err;
    std::string out = "logged in";
    for (const auto &[code, arg] : commands) {
        // Statements go through query, which can take rows as well; the other codes go through
        // command.
        RawReply r = code == 3 ? c.query(arg) : c.command(code, arg);
        out += "\n" + (r.ok ? std::string("OK") : r.lost ? std::string("lost") : r.error);
    }
    c.close();
    return out;
}

}  // namespace

// --- connections that never log in -----------------------------------------

struct ServerLoginTimeout : ServerTest {
    // Six slots are few enough for a test to fill, and 2 s keeps the wait for the deadline short.
    std::vector<std::string> serverArgs() override { return {"--login-timeout", "2", "--max-connections", "6"}; }
};

TEST_F(ServerLoginTimeout, SilentAndTricklingClientsAreClosedAndTheirSlotsFreed)
{
    // As many clients as --max-connections allows, so that the next one finds no slot.
    std::vector<RawClient> silent(6);
    for (RawClient &c : silent) {
        ASSERT_TRUE(c.connectTo(server.port));
        // Well over the server's 2 s, so the server's own message comes before this timeout does.
        receiveTimeout(c, 10);
        auto greeting = c.readPayload();
        ASSERT_TRUE(greeting);
        // rfind with position 0 looks only at the start of the text, which makes it a test for a
        // prefix.
        EXPECT_EQ(greeting->rfind("0:6:", 0), 0u);
    }
    // Half a header, then a byte now and then: the deadline is for the
    // whole login, not for each read.
    ASSERT_TRUE(silent[1].sendRaw(std::string("\x20", 1)));
    RawClient full;
    ASSERT_TRUE(full.connectTo(server.port));
    EXPECT_EQ(full.readPayload(), "-1:Too many connections\n") << "the silent ones hold every slot";
    full.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The length is given because a zero byte alone would count as an empty C string, and nothing
    // would be sent.
    silent[1].sendRaw(std::string("\x00", 1));

    for (RawClient &c : silent) {
        EXPECT_EQ(c.readPayload(), "-1:Login timed out\n");
        EXPECT_FALSE(c.readPayload()) << "then closed";
        c.close();
    }
    // Six and not seven: the client that was turned away for want of a slot did not run into the
    // deadline.
    EXPECT_EQ(logCount(server, "no login within 2 s, closed"), 6);
    // The slots are free again.
    RawClient late = client();
    EXPECT_TRUE(late.listCommand(4, "", 1).ok);
}

TEST_F(ServerLoginTimeout, LoggedInClientsMayStayIdle)
{
    RawClient idle = clientOn("shop");
    ASSERT_TRUE(idle.query("create table t (a int)").ok);
    // Longer than the 2 s a client has for its login, so a deadline that went on after the login
    // would close this connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(idle.query("insert into t values (1)").ok);
    EXPECT_EQ(logCount(server, "no login within"), 0);
}

TEST(ServerLimitOptions, BadLimitValuesExitWithStatusTwo)
{
    std::string dir = makeTempDir("limits");
    // The cases cover a word, a negative number, trailing letters and an option whose value is
    // missing. Zero is refused for the number of connections, while the test for descriptors
    // further down starts a server with a login timeout of 0.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--login-timeout", "x"},
             {"--login-timeout", "-1"},
             {"--login-timeout"},
             {"--max-connections", "0"},
             {"--max-connections", "12abc"},
             {"--max-connections"},
         }) {
        // The options under test come last, so that one without a value is really the end of the
        // command line and does not take the next word as its value.
        std::vector<std::string> all = {"--data", dir};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_EQ(runServerToEnd(all), 2) << args[0];
    }
    removeTree(dir);
}

// --- file descriptors --------------------------------------------------------

struct ServerDescriptors : ::testing::Test {
    // Tests start this server themselves instead of using ServerTest, because the descriptor
    // limits must be set in it before startServer.
    ServerProcess server;
    void TearDown() override
    {
        // The server has to stop before its data directory is removed under it.
        stopServer(server);
        removeTree(server.dataDir);
    }
};

TEST_F(ServerDescriptors, TheSoftLimitIsRaisedAndTheConnectionLimitFollowsIt)
{
    // The server starts with 64 and may go up to 96. Both numbers must read 96 afterwards, which
    // shows that it raised the soft limit itself.
    server.fdSoftLimit = 64;
    server.fdHardLimit = 96;
    ASSERT_TRUE(startServer(server));
    EXPECT_EQ(openFileLimits(server.pid), (std::pair<long, long>{96, 96}));
    // Four descriptors a client after the server's own sixteen.
    const int limit = (96 - 16) / 4;
    // Written once the server is up; a first look may come before it.
    EXPECT_TRUE(logShows(server, "at most " + std::to_string(limit) + " connections (descriptor limit 96)", 1, 5s));
    // Twenty connections here: 96 - 16 = 80, and 80 / 4 = 20. The count is taken after logShows
    // has waited for the line, and it must be there just once.
    EXPECT_EQ(logCount(server, "at most " + std::to_string(limit) + " connections (descriptor limit 96)"), 1);

    std::string err;
    // The table is made before the clients take every slot; afterwards there would be no
    // connection left for it.
    ASSERT_TRUE(runSql(server, "d", {"create table t (a int)"}, true, &err)) << err;
    std::vector<RawClient> clients{size_t(limit)};
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(i);
        RawClient &c = clients[i];
        ASSERT_TRUE(c.connectTo(server.port));
        ASSERT_TRUE(c.login(myName(), &err)) << err;
        // Each client selects the database and writes a row, so the limit is tried with clients
        // that really use their descriptors and not with idle connections.
        RawReply r = c.command(2, "d");
        ASSERT_TRUE(r.ok) << r.error;
        r = c.query("insert into t values (" + std::to_string(i) + ")");
        ASSERT_TRUE(r.ok) << r.error;
    }
    RawClient over;
    ASSERT_TRUE(over.connectTo(server.port));
    // The refusal comes in place of the greeting, before any login.
    EXPECT_EQ(over.readPayload(), "-1:Too many connections\n");
    over.close();
    RawReply r = clients.back().query("select count(*) from t");
    // One row from each of the twenty clients: none of them failed for lack of a descriptor, and
    // they still work after the extra one was refused.
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{std::to_string(limit)}})) << r.error;
    for (RawClient &c : clients)
        c.close();
}

TEST_F(ServerDescriptors, OutOfDescriptorsTheWaitingClientIsToldAndNothingSpins)
{
    // With both limits equal there is nothing to raise. By the same sum, 40 descriptors are enough
    // for (40 - 16) / 4 = 6 clients.
    server.fdSoftLimit = server.fdHardLimit = 40;
    // A limit of 100 given by hand is kept although the descriptors cannot carry it, so this
    // server can run out. The login timeout of 0 lets silent clients stay and hold what they have.
    ASSERT_TRUE(startServer(server, {"--max-connections", "100", "--login-timeout", "0"}));
    EXPECT_TRUE(logShows(server, "at most 100 connections (the descriptor limit 40 is enough for about 6)", 1, 5s));
    EXPECT_EQ(logCount(server, "at most 100 connections (the descriptor limit 40 is enough for about 6)"), 1);

    std::vector<RawClient> held;
    int refused = 0;
    // Sixty attempts are more than the 40 descriptors, so refusals must come before the loop ends.
    // Five of them show that the server goes on answering while it has none left.
    for (int i = 0; i < 60 && refused < 5; ++i) {
        RawClient c;
        ASSERT_TRUE(c.connectTo(server.port));
        receiveTimeout(c, 5);
        auto first = c.readPayload();
        ASSERT_TRUE(first) << "client " << i << " was left waiting without an answer";
        // A greeting means the client was accepted. It stays open in held to tie up the server's
        // descriptors.
        if (first->rfind("0:6:", 0) == 0) {
            held.push_back(c);
            continue;
        }
        EXPECT_EQ(*first, "-1:Server out of file descriptors, try again later\n");
        EXPECT_FALSE(c.readPayload()) << "then closed";
        c.close();
        ++refused;
    }
    ASSERT_EQ(refused, 5);
    // Clients that have not logged in need fewer than four descriptors each, so far more than the
    // estimated six get in.
    EXPECT_GT(held.size(), 20u);

    // Nobody waits now, and the accept loop sits still.
    double before = serverCpuSeconds(server);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A loop that retried accept without a pause would use close to a full second of CPU in this
    // second.
    EXPECT_LT(serverCpuSeconds(server) - before, 0.3) << "the server burns CPU while out of descriptors";
    // Five clients were refused, but the log gets one line for the whole shortage and not one for
    // each client.
    EXPECT_EQ(logCount(server, "cannot accept connections: Too many open files"), 1) << "logged once";

    // Descriptors come back when clients leave.
    for (size_t i = 0; i < 4; ++i)
        held[i].close();
    // The server needs a moment to notice that clients have left, so the login is tried up to 500
    // times with 20 ms between, about 10 s in all.
    bool back = false;
    for (int i = 0; i < 500 && !back; ++i) {
        RawClient c;
        ASSERT_TRUE(c.connectTo(server.port));
        std::string err;
        // A greeting alone would not do: the client must log in and get the list of databases,
        // which takes more descriptors than being accepted.
        back = c.login(myName(), &err) && c.listCommand(4, "", 1).ok;
        c.close();
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(logCount(server, "accepting connections again"), 1);
    // The first four were closed above to make room.
    for (size_t i = 4; i < held.size(); ++i)
        held[i].close();
}

// --- login names -------------------------------------------------------------

struct ServerLoginNames : ServerTest {
    std::string aclPath;
    bool trustLoginNames() override { return false; }
    // Derived fixtures override this to start with another access list; serverArgs writes whatever
    // it returns.
    virtual std::string aclText() { return "deny *\n"; }
    std::vector<std::string> serverArgs() override
    {
        aclPath = makeTempDir("acl") + "/acl";
        // The unnamed stream is closed at the end of this statement, so the whole text is in the
        // file before the server starts and reads it.
        std::ofstream(aclPath) << aclText();
        return {"--acl", aclPath};
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        // The list lies alone in a temporary directory of its own, so its parent is what has to
        // go, after the server has stopped.
        removeTree(fs::path(aclPath).parent_path().string());
    }
};

TEST_F(ServerLoginNames, ALocalPeerMustLogInUnderItsOwnName)
{
    RawClient c;
    ASSERT_TRUE(c.connectTo(server.port));
    std::string err;
    // The name is compared with the owner of the connecting socket, so a made-up name fails before
    // the access list matters: the text speaks of the connection, not of the list.
    EXPECT_FALSE(c.login("someone_else", &err));
    EXPECT_EQ(err, "Access to server denied: this connection belongs to \"" + myName() + "\", not \"someone_else\"");
    EXPECT_FALSE(c.readPayload()) << "closed after the refusal";
    // The owner's own name is the admin's here, which "deny *" does not bar.
    RawClient mine = client();
    EXPECT_TRUE(mine.command(7, "shop").ok);
}

TEST_F(ServerLoginNames, AnotherUserClaimingTheAdminsNameIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to own a socket as another user";
    const int port = server.port;
    const std::string admin = myName();
    // The two refusals differ in their reason. With the admin's name, nobody fails because the
    // socket is not the admin's; under its own name it gets past that and is stopped by the list.
    struct Case {
        std::string claimed, want;
    } cases[] = {
        {admin, "login: Access to server denied: this connection belongs to \"nobody\", not \"" + admin + "\""},
        {"nobody", "login: Access to server denied for \"nobody\""},  // deny *
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.claimed);
        EXPECT_EQ(asNobody([&] { return loginAndRun(port, k.claimed, {{7, "stolen"}}); }), k.want);
    }
    // Looks at what is stored and not only at the replies: no database may have been made on the
    // way to a refusal.
    EXPECT_FALSE(databaseStored(server, "stolen"));
}

// Test rigs may claim any name; the admin's name still needs the kernel.
struct ServerTrustedLoginNames : ServerLoginNames {
    bool trustLoginNames() override { return true; }
    // Alice may log in, "deny *" bars the others, and shop is hers alone. The admin is not named
    // and still gets in from a socket of its own.
    std::string aclText() override { return "allow alice\ndeny *\ndatabase shop alice\n"; }
};

TEST_F(ServerTrustedLoginNames, TheAdminsNameEarnsNothingWithoutTheKernel)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to own a socket as another user";
    {
        RawClient admin = clientOn("shop");
        ASSERT_TRUE(admin.query("create table t (a int)").ok);
        ASSERT_TRUE(admin.command(7, "other").ok);
    }
    const int port = server.port;
    const std::string admin = myName();
    // Under "deny *" the claimed admin is nobody in particular.
    EXPECT_EQ(asNobody([&] { return loginAndRun(port, admin, {}); }),
              "login: Access to server denied for \"" + admin + "\"");
    // Without a "deny" line everybody may log in, and other, which no line names, is open to all.
    // Command 9 makes the running server read the new list.
    std::ofstream(aclPath) << "database shop alice\n";
    ASSERT_TRUE(client().command(9).ok);
    EXPECT_EQ(asNobody([&] {
                  // Shop is alice's, so it is denied, while other can be selected. The drop then
                  // looks for t in other, where there is none. Command 8 would drop a database,
                  // which is kept for the admin, and the claimed name is no proof of that.
                  return loginAndRun(port, admin, {{2, "shop"}, {2, "other"}, {3, "drop table t"}, {8, "other"}});
              }),
              "logged in\n"
              "Access to database \"shop\" denied\n"
              "OK\n"
              "Unknown table \"t\"\n"
              "Permission denied: cannot verify that this connection belongs to \"" +
                  admin + "\"");
    RawClient alice = client("alice");
    ASSERT_TRUE(alice.command(2, "shop").ok);
    EXPECT_TRUE(alice.query("select * from t").ok) << "the table is still there";
    // Neither the drop of the table nor that of the database had any effect.
    EXPECT_TRUE(databaseStored(server, "other"));
}

// --- access list changes reach open sessions ---------------------------------

struct ServerAclReload : ServerLoginNames {
    // Lets the tester's own process log in as "writer", "alice" and so on. The admin is still
    // known by the owner of its socket.
    bool trustLoginNames() override { return true; }
    std::string aclText() override { return "database shop writer\ndatabase books writer\n"; }
    // Replaces the whole list and then reloads it, in that order. Opening the stream empties the
    // file, so databases left out of text are no longer restricted.
    void rewrite(const std::string &text, RawClient &admin)
    {
        std::ofstream(aclPath) << text;
        RawReply r = admin.command(9);
        ASSERT_TRUE(r.ok) << r.error;
    }
};

TEST_F(ServerAclReload, WithdrawnAccessIsRefusedOnTheNextStatement)
{
    RawClient admin = clientOn("shop");
    ASSERT_TRUE(admin.query("create table t (a int)").ok);
    ASSERT_TRUE(admin.command(7, "books").ok);
    // This session is opened once and kept through all the changes below, so each new list has to
    // reach a client that has already logged in and selected its database.
    RawClient writer = client("writer");
    ASSERT_TRUE(writer.command(2, "shop").ok);
    ASSERT_TRUE(writer.query("insert into t values (1)").ok);

    // Read-only: selects go on, changes are refused.
    rewrite("readonly shop writer\n", admin);
    EXPECT_EQ(writer.query("insert into t values (2)").error, "Write access to database \"shop\" denied");
    // Only the first row: the insert of 2 was refused and left nothing.
    EXPECT_EQ(writer.query("select a from t").rows, (std::vector<RawRow>{{"1"}}));

    // Gone: every command on the database is refused, the session stays.
    rewrite("database shop someone\n", admin);
    // Statements, the list of tables (5), the list of fields (6) and selecting again (2) must all
    // give this one text, so none of them is a way round the list.
    const std::string denied = "Access to database \"shop\" denied";
    EXPECT_EQ(writer.query("select a from t").error, denied);
    EXPECT_EQ(writer.query("insert into t values (3)").error, denied);
    EXPECT_EQ(writer.listCommand(5, "", 1).error, denied);
    EXPECT_EQ(writer.listCommand(6, "t", 6).error, denied);
    EXPECT_EQ(writer.command(2, "shop").error, denied);
    // The new list does not mention books, and a database that no line names is open to everyone.
    // From here on books is the selected one.
    EXPECT_TRUE(writer.command(2, "books").ok) << "other databases are still open to it";

    // Given back, the same session may write again.
    rewrite("database shop writer\n", admin);
    // Needed because the session moved to books; the insert would otherwise look for t there.
    ASSERT_TRUE(writer.command(2, "shop").ok);
    EXPECT_TRUE(writer.query("insert into t values (4)").ok);

    // No longer allowed to log in: refused, and the connection closed.
    rewrite("deny writer\n", admin);
    // The error is sent as the reply to the statement first, and the connection is closed after
    // it.
    EXPECT_EQ(writer.query("select a from t").error, "Access to server denied for \"writer\"");
    EXPECT_FALSE(writer.readPayload());
    // Rows 1 and 4 were written while writer had access; 2 and 3 fell into the times when it had
    // not.
    EXPECT_EQ(admin.query("select a from t order by a").rows, (std::vector<RawRow>{{"1"}, {"4"}}))
        << "the admin keeps everything";
}

TEST_F(ServerAclReload, TheDatabaseListShowsOnlyWhatTheUserMaySelect)
{
    RawClient admin = client();
    for (const char *db : {"books", "open", "secret", "shop"})
        ASSERT_TRUE(admin.command(7, db).ok) << db;
    // Each of three databases is given to one user, and open is left out so that everyone may
    // select it.
    rewrite("database shop alice\nreadonly books bob\ndatabase secret carol\n", admin);
    // A read-only grant is enough to be listed, as for bob and books. The stranger sees only what
    // no line restricts, and secret shows up for none of the three.
    const struct {
        const char *user;
        std::vector<std::string> dbs;
    } cases[] = {
        {"alice", {"open", "shop"}},
        {"bob", {"books", "open"}},
        {"stranger", {"open"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.user);
        RawClient c = client(k.user);
        RawReply r = c.listCommand(4, "", 1);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(firstValues(r.rows), k.dbs);
        // The list and the check on selecting must agree, so each listed name is tried.
        for (const std::string &db : k.dbs)
            EXPECT_TRUE(c.command(2, db).ok) << db << ": every listed database can be selected";
    }
    EXPECT_EQ(firstValues(admin.listCommand(4, "", 1).rows),
              (std::vector<std::string>{"books", "open", "secret", "shop"}));
}

// --- only mSQL's own tables, fields, names and numbers -----------------------

using ServerNamesAndNumbers = ServerTest;

TEST_F(ServerNamesAndNumbers, SqlitesOwnTablesAndHiddenColumnsAreUnknown)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (a int, b char(10))").ok);
    ASSERT_TRUE(c.query("create table u (a int, c real)").ok);
    ASSERT_TRUE(c.query("insert into t values (1, 'x')").ok);
    ASSERT_TRUE(c.query("insert into u values (1, 2.5)").ok);
    // First come tables that SQLite provides by itself, then its hidden row number under the names
    // rowid, oid and _rowid_ in each place a field can stand. The last four are ordinary mistakes:
    // a field of another table, a table's own name after it was given an alias, and a field that
    // two tables share.
    const std::pair<std::string, std::string> refused[] = {
        {"select * from pragma_database_list", "Unknown table \"pragma_database_list\""},
        {"select * from pragma_table_info", "Unknown table \"pragma_table_info\""},
        {"select * from dbstat", "Unknown table \"dbstat\""},
        {"select * from json_each", "Unknown table \"json_each\""},
        {"select * from generate_series", "Unknown table \"generate_series\""},
        {"select * from t, pragma_function_list", "Unknown table \"pragma_function_list\""},
        {"select name from pragma_database_list where seq = 0", "Unknown table \"pragma_database_list\""},
        {"delete from pragma_database_list", "Unknown table \"pragma_database_list\""},
        {"drop table dbstat", "Unknown table \"dbstat\""},
        {"select rowid from t", "Unknown field \"rowid\""},
        {"select t.oid from t", "Unknown field \"t.oid\""},
        {"select _rowid_, a from t", "Unknown field \"_rowid_\""},
        {"select a from t where rowid = 1", "Unknown field \"rowid\""},
        {"select a from t order by oid", "Unknown field \"oid\""},
        {"select count(rowid) from t", "Unknown field \"rowid\""},
        {"update t set a = 2 where _rowid_ = 1", "Unknown field \"_rowid_\""},
        {"delete from t where rowid > 0", "Unknown field \"rowid\""},
        {"insert into t (rowid, a) values (5, 5)", "Unknown field \"t.rowid\""},
        {"select c from t", "Unknown field \"c\""},
        {"select u.b from t, u", "Unknown field \"u.b\""},
        {"select t.a from t x", "Unknown field \"t.a\""},
        {"select a from t, u", "Ambiguous field \"a\""},
    };
    for (const auto &[sql, error] : refused) {
        SCOPED_TRACE(sql);
        RawReply r = c.query(sql);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, error);
    }
    // Command 6 names a table without any SQL, so it needs the same refusal as the statements.
    for (const char *table : {"pragma_database_list", "dbstat", "json_each", "pragma_table_info"}) {
        RawReply r = c.listCommand(6, table, 6);
        EXPECT_EQ(r.error, std::string("Unknown table \"") + table + "\"");
    }
    // What the grammar offers still works.
    RawReply r = c.query("select x.a, u.c, b from t x, u where x.a = u.a or x.a = 1 order by x.a");
    EXPECT_TRUE(r.ok) << r.error;
    // One row in each table gives one pair. The bare b is accepted because only t has such a
    // field.
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"1", "2.5", "x"}}));
    EXPECT_EQ(c.query("select count(*) from t where a = 1").rows, (std::vector<RawRow>{{"1"}}));
    EXPECT_EQ(c.query("select A, T.B from T").rows, (std::vector<RawRow>{{"1", "x"}})) << "names ignore case";
    // No row has a = 7; a delete that finds nothing still succeeds.
    EXPECT_TRUE(c.query("delete from t where t.a = 7").ok);
}

// A database "foreign" with a table "plain", to which the sqlite3 tool then
// adds what no statement of the server can make.
struct ServerForeignFile : ServerTest {
    void plant(const std::string &sql)
    {
        // GTEST_SKIP returns from plant only, so the tests that call it have to ask IsSkipped
        // themselves.
        if (!haveSqliteTool())
            GTEST_SKIP() << "no sqlite3 tool";
        ASSERT_TRUE(clientOn("foreign").query("create table plain (a int)").ok);
        // The tool changes the database file directly, so the server is stopped first and started
        // again on the changed file.
        stopServer(server);
        ASSERT_TRUE(runSqliteTool(server.dataDir + "/foreign.db", sql));
        server.port = 0;
        ASSERT_TRUE(start());
    }
};

TEST_F(ServerForeignFile, AVirtualTableIsNotOffered)
{
    SKIP_ON_POSTGRES("a file made elsewhere");
    // Ends the test if plant failed. A skip is not a failure and passes through here, hence the
    // check that follows.
    ASSERT_NO_FATAL_FAILURE(plant("CREATE VIRTUAL TABLE pages USING dbstat"));
    if (IsSkipped())
        return;
    RawClient c = clientOn("foreign", false);
    EXPECT_EQ(firstValues(c.listCommand(5, "", 1).rows), (std::vector<std::string>{"plain"}));
    EXPECT_EQ(c.listCommand(6, "pages", 6).error, "Unknown table \"pages\"");
    EXPECT_EQ(c.query("select * from pages").error, "Unknown table \"pages\"");
    // Naming a column explicitly must not get further than the star does.
    EXPECT_EQ(c.query("select name from pages").error, "Unknown table \"pages\"");
}

TEST_F(ServerForeignFile, OverlongNamesAreNotOffered)
{
    SKIP_ON_POSTGRES("a file made elsewhere");
    // Both are over the 64 characters the server allows: the table's name by far, the field's by
    // 36.
    const std::string longTable(30000, 't'), longField(100, 'f');
    ASSERT_NO_FATAL_FAILURE(
        plant("CREATE TABLE " + longTable + " (a int); CREATE TABLE wide (a int, " + longField + " int)"));
    if (IsSkipped())
        return;
    // No reply may carry a packet past the limit: the raw client would
    // count it as a lost connection.
    RawClient c = clientOn("foreign", false);
    RawReply r = c.listCommand(5, "", 1);
    ASSERT_TRUE(r.ok) << r.error;
    // The long name is left out of the list. Wide has a fitting name and is listed, but its field
    // makes it unknown to everything that would need its description.
    EXPECT_EQ(firstValues(r.rows), (std::vector<std::string>{"plain", "wide"}));
    EXPECT_EQ(c.listCommand(6, "wide", 6).error, "Unknown table \"wide\"");
    EXPECT_EQ(c.query("select * from wide").error, "Unknown table \"wide\"");
    EXPECT_TRUE(c.query("select * from plain").ok);
}

TEST_F(ServerNamesAndNumbers, NamesLongerThanSixtyFourCharactersAreRefused)
{
    RawClient c = clientOn("shop");
    // The last length that fits, the first that does not, and one far beyond, to show that the
    // size of the name does not change the answer.
    const std::string fits(64, 't'), over(65, 't'), huge(30000, 'n');
    // The message quotes only the first 64 characters, so even the name of 30000 gives a short
    // error.
    auto tooLong = [](const std::string &name) {
        return "Name \"" + name.substr(0, 64) + "...\" is too long (at most 64 characters)";
    };
    ASSERT_TRUE(c.query("create table " + fits + " (" + std::string(64, 'f') + " int)").ok);
    RawReply r = c.listCommand(6, fits, 6);
    ASSERT_TRUE(r.ok) << r.error;
    // Both names come back uncut at the full 64 characters, followed by the type, the length 4 of
    // an int and two flags that are not set.
    EXPECT_EQ(r.fields, (std::vector<RawRow>{{fits, std::string(64, 'f'), "1", "4", "N", "N"}}));
    EXPECT_TRUE(c.query("select " + std::string(64, 'f') + " from " + fits).ok);

    // The length is checked wherever a name can stand, aliases included, and before the name is
    // looked up: a missing table with 65 characters is "too long" and not "unknown".
    const std::pair<std::string, std::string> refused[] = {
        {"create table " + over + " (a int)", tooLong(over)},
        {"create table " + huge + " (a int)", tooLong(huge)},
        {"create table x (" + over + " int)", tooLong(over)},
        {"select * from " + over, tooLong(over)},
        {"select " + over + " from " + fits, tooLong(over)},
        {"select * from " + fits + " " + over, tooLong(over)},
        {"insert into " + over + " values (1)", tooLong(over)},
        {"update " + fits + " set " + over + " = 1", tooLong(over)},
        {"drop table " + over, tooLong(over)},
    };
    for (const auto &[sql, error] : refused) {
        SCOPED_TRACE(sql.substr(0, 100));
        EXPECT_EQ(c.query(sql).error, error);
    }
    EXPECT_EQ(c.listCommand(6, over, 6).error, tooLong(over));
    EXPECT_EQ(c.listCommand(6, huge, 6).error, tooLong(huge));
    // Only the table whose name fits exists, so the refused creates left nothing.
    EXPECT_EQ(firstValues(c.listCommand(5, "", 1).rows), (std::vector<std::string>{fits}));
}

// What each store would answer in a way of its own is refused by both with
// the same text.
TEST_F(ServerNamesAndNumbers, OtherKindsComparedAndDistinctOrderedByAHiddenFieldAreRefused)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (name char(10), n int, r real)").ok);
    // The three values would be equal after conversion, so the refusals below depend on the kinds
    // of the fields and not on what they hold.
    ASSERT_TRUE(c.query("insert into t values ('7', 7, 7.0)").ok);
    EXPECT_EQ(c.query("select * from t where name = n").error,
              "Cannot compare field \"name\" (char) with field \"n\" (int)");
    EXPECT_EQ(c.query("delete from t where r > name").error,
              "Cannot compare field \"r\" (real) with field \"name\" (char)");
    EXPECT_EQ(c.query("select distinct name from t order by n").error,
              "Field \"n\" of ORDER BY must be selected too with SELECT DISTINCT");
    // Int and real are both numbers and may be compared. The row is still there, so the refused
    // delete did nothing.
    EXPECT_EQ(c.query("select n from t where n = r").rows, (std::vector<RawRow>{{"7"}}));
    // With n among the selected fields the same order is allowed.
    EXPECT_EQ(c.query("select distinct name, n from t order by n").rows, (std::vector<RawRow>{{"7", "7"}}));
}

TEST_F(ServerNamesAndNumbers, NumbersOutsideTheRealRangeAreRefused)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (r real, i int)").ok);
    // A one and 400 zeros, the same value as 1e400 written out. Messages quote its first 40
    // characters only.
    const std::string digits400 = "1" + std::string(400, '0');
    // The largest double is about 1.798e308, so 1.8e308 is just outside. The number itself is
    // checked, whichever field it is meant for, and quoted as it was typed. The last LIMIT is well
    // inside the real range but too large for a 64-bit integer, so it gets another text.
    const std::pair<std::string, std::string> refused[] = {
        {"insert into t values (1e400, 1)", "Number 1e400 is out of range"},
        {"insert into t values (-1e400, 1)", "Number -1e400 is out of range"},
        {"insert into t values (1.8e308, 1)", "Number 1.8e308 is out of range"},
        {"insert into t values (" + digits400 + ", 1)", "Number " + digits400.substr(0, 40) + "... is out of range"},
        {"insert into t values (1, 1e400)", "Number 1e400 is out of range"},
        {"update t set r = 1E999", "Number 1E999 is out of range"},
        {"select * from t where r < -1e400", "Number -1e400 is out of range"},
        {"select * from t limit " + digits400, "Number " + digits400.substr(0, 40) + "... is out of range"},
        {"select * from t limit 99999999999999999999", "LIMIT needs a whole number"},
    };
    for (const auto &[sql, error] : refused) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(c.query(sql).error, error);
    }
    // The edges of the range are kept exactly.
    ASSERT_TRUE(c.query("insert into t values (1.7976931348623157e308, 1)").ok);
    ASSERT_TRUE(c.query("insert into t values (-1.7976931348623157e308, 2)").ok);
    // This is the smallest double above zero. It comes back as 5e-324, since one digit is enough
    // to name the same value.
    ASSERT_TRUE(c.query("insert into t values (4.9e-324, 3)").ok);
    RawReply r = c.query("select r from t order by i");
    // Exactly three rows, which also shows that none of the refused inserts stored anything.
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"1.7976931348623157e+308"}, {"-1.7976931348623157e+308"}, {"5e-324"}}));
}
