// What only the PostgreSQL store has: moving SQLite databases in, a
// PostgreSQL that goes away and comes back, a hot standby. Each test that
// stops PostgreSQL has a cluster of its own.
#include "client/msql.h"
#include "tests/server/fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A private cluster in a folder of its own (tests/server/pg_cluster).
struct PrivateCluster {
    // Empty until start() or replicaOf() picks a folder; the destructor uses that to tell whether
    // there is anything to stop.
    std::string dir;
    bool up = false;

    // Builds "script command folder extra" for the shell and returns true when it exits with 0.
    // Standard output is dropped, while error output still reaches the test log.
    bool run(const std::string &cmd, const std::string &extra = "")
    {
        std::string line = std::string(KESTRIX_PG_CLUSTER_SCRIPT) + " " + cmd + " " + dir +
                           (extra.empty() ? "" : " " + extra) + " >/dev/null";
        return std::system(line.c_str()) == 0;
    }
    bool start()
    {
        // The process id keeps parallel test programs apart and the counter keeps clusters within
        // one program apart. The folder is set before the script runs, so a start that fails
        // halfway is still stopped by the destructor.
        dir = "/tmp/kxpg-" + std::to_string(getpid()) + "-" + std::to_string(counter()++);
        return up = run("start");
    }
    // Goes round run() because the script wants the primary's folder ahead of the new one. The
    // primary must have been started first, or its folder is empty and the arguments shift.
    bool replicaOf(const PrivateCluster &primary)
    {
        dir = "/tmp/kxpg-" + std::to_string(getpid()) + "-" + std::to_string(counter()++);
        std::string line = std::string(KESTRIX_PG_CLUSTER_SCRIPT) + " replica " + primary.dir + " " + dir +
                           " >/dev/null";
        return up = std::system(line.c_str()) == 0;
    }
    // A host that begins with a slash is a Unix socket folder to libpq. The port is then part of
    // the socket's file name in that folder, so several clusters can use the same number.
    std::string conninfo() const { return "host=" + dir + " port=5432 user=kx dbname=postgres"; }
    // Also runs when a failed ASSERT leaves the test early. Pass clusters by reference: a copy
    // would stop the cluster as soon as the copy ended.
    ~PrivateCluster()
    {
        if (!dir.empty())
            run("stop");
    }
    // One number shared by all clusters in the process, so a primary and its standby get different
    // folders.
    static int &counter()
    {
        static int n = 0;
        return n;
    }
};

// Everything a client can read of a server's databases: the lists, every
// field description and every row, in the server's own words.
std::vector<std::string> everything(int port)
{
    std::vector<std::string> out;
    RawClient c;
    // The marker line keeps a failed login from looking like a server with no databases. Two
    // failed logins would still compare equal, so a caller should also check the size.
    if (!c.connectTo(port) || !c.login(myName()))
        return {"no login"};
    RawReply dbs = c.listCommand(4, "", 1);
    for (const RawRow &db : dbs.rows) {
        out.push_back("database " + db[0].value_or("?"));
        EXPECT_TRUE(c.command(2, *db[0]).ok);
        RawReply tables = c.listCommand(5, "", 1);
        for (const RawRow &t : tables.rows) {
            out.push_back("table " + *t[0]);
            for (const RawRow &f : c.listCommand(6, *t[0], 6).rows) {
                std::string line = "field";
                for (const auto &v : f)
                    line += " " + v.value_or("<null>");
                out.push_back(line);
            }
            // There is no order by, so rows are recorded as the server returns them and a changed
            // order counts as a difference.
            RawReply r = c.query("select * from " + *t[0]);
            EXPECT_TRUE(r.ok) << r.error;
            out.push_back("status " + r.status);
            for (const RawRow &f : r.fields) {
                std::string line = "desc";
                for (const auto &v : f)
                    line += " " + v.value_or("<null>");
                out.push_back(line);
            }
            for (const RawRow &row : r.rows) {
                std::string line = "row";
                // The brackets keep an empty string and a NULL apart: the row (3, '') of the
                // import test reads "row [3] [] [<null>] [<null>]".
                for (const auto &v : row)
                    line += " [" + v.value_or("<null>") + "]";
                out.push_back(line);
            }
        }
    }
    return out;
}

// Skipping in SetUp keeps the test body from running at all. The tests start their own servers,
// since most need special flags, several front-ends or a cluster that can be stopped.
struct PgStore : ::testing::Test {
    void SetUp() override
    {
        if (!testingOnPostgres())
            GTEST_SKIP() << "runs with the PostgreSQL store's tests";
    }
};

}  // namespace

TEST_F(PgStore, ImportCopiesEveryRowAndDescriptionAndRefusesANameThatExists)
{
    // Set explicitly, because the tests here otherwise run on the PostgreSQL store and the import
    // needs a SQLite folder as its source.
    ServerProcess lite;
    lite.sqliteStore = true;
    ASSERT_TRUE(startServer(lite, {"--demo"}));
    std::string err;
    // The values are ones a copy could easily change: a NULL, 0.1 with no exact binary form, an
    // escaped quote and backslash, a very large real, a text filling all 300 characters and an
    // empty string in a not null field. Empty has a capital letter in its name and no rows.
    ASSERT_TRUE(runSql(lite, "shop",
                       {"create table parts (id int primary key, name char(12) not null, price real, note char(300))",
                        "insert into parts values (1, 'bolt', 0.1, NULL)",
                        "insert into parts values (2, 'it\\'s \\\\ odd', -2.5e300, '" + std::string(300, 'x') + "')",
                        "insert into parts (id, name) values (3, '')", "create table Empty (a int)"},
                       true, &err))
        << err;
    // The snapshot needs the server running, while the import reads its folder afterwards, so the
    // server is stopped in between.
    std::vector<std::string> before = everything(lite.port);
    stopServer(lite);

    std::string pgDb = makeTestPgDatabase(&err);
    ASSERT_FALSE(pgDb.empty()) << err;
    std::vector<std::string> import = {"--store",         "postgresql", "--pg", testPgConninfo(pgDb),
                                       "--import-sqlite", lite.dataDir};
    ASSERT_EQ(runServerToEnd(import, 30000), 0);

    ServerProcess pg;
    pg.pgDatabase = pgDb;
    ASSERT_TRUE(startServer(pg));
    EXPECT_EQ(everything(pg.port), before);
    // Guards the comparison above, which would also hold if both snapshots were just "no login".
    EXPECT_GT(before.size(), 20u);

    // Once more: "shop" exists now, so nothing at all is copied.
    ASSERT_TRUE(runSql(pg, "shop", {"delete from parts where id = 3"}, false, &err)) << err;
    // With row 3 deleted the store differs from its SQLite source, so an import that refilled or
    // replaced "shop" would bring the row back and change the snapshot.
    std::vector<std::string> now = everything(pg.port);
    EXPECT_EQ(runServerToEnd(import, 30000), 1);
    EXPECT_EQ(everything(pg.port), now);
    stopServer(pg);
    removeTree(lite.dataDir);
    removeTree(pg.dataDir);
}

// A group goes to PostgreSQL as one pipeline: a failed change is taken
// back alone and the ones after it are sent again, also when the table
// was dropped and made again through another front-end meanwhile.
TEST_F(PgStore, APipelinedGroupGoesOnPastFailuresAndATableMadeAgainElsewhere)
{
    ServerProcess a, b;
    ASSERT_TRUE(startServer(a));
    // Taken after a has started, so that both front-ends work on the same PostgreSQL database.
    b.pgDatabase = a.pgDatabase;
    ASSERT_TRUE(startServer(b));
    std::string err;
    ASSERT_TRUE(runSql(a, "p", {"create table t (id int primary key, name char(10))"}, true, &err)) << err;
    // A failed ASSERT in the lambda returns from the lambda only, so the servers are still stopped
    // and their folders removed below.
    withOwnConnection(b, [&](int sock) {
        ASSERT_GE(sock, 0) << msqlErrorText;
        ASSERT_EQ(msqlSelectDB(sock, "p"), 0) << msqlErrorText;
        ASSERT_EQ(msqlQuery(sock, "select id from t"), 0) << msqlErrorText;  // b knows t now
        msqlFreeResult(msqlStoreResult());
        ASSERT_TRUE(runSql(a, "p", {"drop table t", "create table t (id int primary key, name char(10))"}, false, &err))
            << err;
        std::vector<std::string> texts;
        std::set<int> kept;
        const std::string unknownField = "insert into t (nosuch) values (1)";
        // The limit of 300 matters to the pattern. i = 6 repeats id 5 and i = 49 names the unknown
        // field, and below 300 no repeat follows an unknown-field statement. At i = 300 the
        // repeated id would be 299, which was never inserted, so that insert would succeed. As it
        // stands 42 repeats and 6 unknown fields are refused and 252 rows stay.
        for (int i = 0; i < 300; i++) {
            // Every seventh repeats the id before it; every 50th names a
            // field that does not exist (refused before PostgreSQL sees it).
            int id = i % 7 == 6 ? i - 1 : i;
            if (i % 50 == 49)
                texts.push_back(unknownField);
            else
                texts.push_back("insert into t values (" + std::to_string(id) + ", 'r" + std::to_string(i) + "')");
        }
        // The pointers refer to the strings in texts, which must stay unchanged until the batch
        // has been sent.
        std::vector<const char *> ptrs;
        for (const std::string &t : texts)
            ptrs.push_back(t.c_str());
        std::vector<msqlOutcome> out(texts.size());
        // The call itself succeeds although 48 statements fail; each statement's own result is in
        // out, at the same index as its text.
        ASSERT_EQ(msqlQueryBatch(sock, ptrs.data(), int(ptrs.size()), out.data()), 0) << msqlErrorText;
        for (int i = 0; i < 300; i++) {
            SCOPED_TRACE(texts[size_t(i)]);
            msqlFreeResult(out[size_t(i)].result);
            // The same two conditions as when the texts were built; change them together.
            bool refused = i % 7 == 6 || i % 50 == 49;
            EXPECT_EQ(out[size_t(i)].status, refused ? MSQL_BATCH_FAILED : MSQL_BATCH_DONE) << out[size_t(i)].errorText;
            if (i % 50 == 49)
                EXPECT_NE(std::strstr(out[size_t(i)].errorText, "nosuch"), nullptr) << out[size_t(i)].errorText;
            else if (refused)
                EXPECT_STREQ(out[size_t(i)].errorText, "Non unique value for unique index (t.id)");
            else
                kept.insert(i);
        }
        std::vector<std::vector<std::string>> rows;
        // Read through the other front-end, so the rows must really be in the shared store and not
        // just known to b.
        ASSERT_TRUE(querySql(a, "p", "select id from t", &rows, &err)) << err;
        std::set<int> found;
        for (const auto &row : rows)
            found.insert(std::atoi(row[0].c_str()));
        EXPECT_EQ(found, kept);
    });
    stopServer(a);
    stopServer(b);
    removeTree(a.dataDir);
    removeTree(b.dataDir);
}

// In a pipelined group each change has the time limit to itself:
// PostgreSQL stops the slow one, which is taken back alone, and the quick
// ones around it are kept.
TEST_F(PgStore, AChangePastTheTimeLimitInAPipelinedGroupStopsAlone)
{
    ServerProcess server;
    ASSERT_TRUE(startServer(server, {"--statement-timeout", "2"}));
    std::string err;
    std::vector<std::string> setup = {"create table big (v char(32000))", "create table other (a int)"};
    for (int i = 0; i < 40; ++i)
        setup.push_back("insert into big values ('" + std::string(32000, 'a') + "')");
    ASSERT_TRUE(runSql(server, "p", setup, true, &err)) << err;
    // PostgreSQL's LIKE backtracks over this for most of a second a row.
    const std::string slow = "'%" + std::string(15998, 'a') + "_b%'";
    // The pattern needs a b and the rows hold nothing but a's, so no row matches and each is
    // searched to the end. Forty rows at most of a second each go far past the limit of 2 seconds.
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i)
        texts.push_back("insert into other values (" + std::to_string(i) + ")");
    // Twenty quick inserts now come before the delete and thirty after it, so the test covers both
    // changes already made when it is stopped and changes still to come. Its index, 20, is used
    // again in the check below.
    texts.insert(texts.begin() + 20, "delete from big where v like " + slow);
    withOwnConnection(server, [&](int sock) {
        ASSERT_GE(sock, 0) << msqlErrorText;
        ASSERT_EQ(msqlSelectDB(sock, "p"), 0) << msqlErrorText;
        std::vector<const char *> ptrs;
        for (const std::string &t : texts)
            ptrs.push_back(t.c_str());
        std::vector<msqlOutcome> out(texts.size());
        auto t0 = Clock::now();
        ASSERT_EQ(msqlQueryBatch(sock, ptrs.data(), int(ptrs.size()), out.data()), 0) << msqlErrorText;
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        for (size_t i = 0; i < out.size(); ++i) {
            msqlFreeResult(out[i].result);
            if (i == 20)
                EXPECT_STREQ(out[i].errorText, "Statement stopped: it ran longer than the server's limit of 2 seconds");
            else
                EXPECT_EQ(out[i].status, MSQL_BATCH_DONE) << i << ": " << out[i].errorText;
        }
        // The delete may use its 2 seconds and the inserts need little. Left to run over all forty
        // rows it would take far longer than 6.
        EXPECT_LT(took, 6.0);
    });
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(querySql(server, "p", "select count(*) from other", &rows, &err)) << err;
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"50"}}));
    ASSERT_TRUE(querySql(server, "p", "select count(*) from big", &rows, &err)) << err;
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"40"}}));
    stopServer(server);
    removeTree(server.dataDir);
}

TEST_F(PgStore, PostgresGoingAwayGivesErrorRepliesAndTheServerReconnects)
{
    // Declared before the server and the client, so it is destroyed after them.
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.start());
    ServerProcess server;
    server.pgConninfo = cluster.conninfo();
    ASSERT_TRUE(startServer(server, {"--statement-timeout", "5"}));
    // This one connection is kept through the whole outage; the database it selected must still be
    // in force after PostgreSQL returns.
    RawClient c;
    ASSERT_TRUE(c.connectTo(server.port) && c.login(myName()));
    ASSERT_TRUE(c.command(7, "live").ok);
    ASSERT_TRUE(c.command(2, "live").ok);
    ASSERT_TRUE(c.query("create table t (id int)").ok);
    ASSERT_TRUE(c.query("insert into t values (1)").ok);

    ASSERT_TRUE(cluster.run("halt"));
    auto t0 = Clock::now();
    // The reply has to be an error on a connection that stays open: r.lost would mean the server
    // dropped its client along with PostgreSQL.
    RawReply r = c.query("insert into t values (2)");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.lost);
    // rfind with position 0 tests for a prefix, so any detail after it may vary.
    EXPECT_EQ(r.error.rfind("The database store (PostgreSQL) is not reachable", 0), 0u) << r.error;
    r = c.query("select id from t");
    EXPECT_EQ(r.error.rfind("The database store (PostgreSQL) is not reachable", 0), 0u) << r.error;
    // Both failures together must take less than the statement limit of 5 seconds, so the server
    // may not simply wait for that to run out.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);

    ASSERT_TRUE(cluster.run("resume"));
    // The same client, no restart of kestrix-server.
    r = c.query("insert into t values (3)");
    EXPECT_TRUE(r.ok) << r.error;
    r = c.query("select id from t order by id");
    // Row 1 outlived the halt, and row 2 is absent because its insert was answered with an error.
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"1"}, {"3"}}));
    stopServer(server);
    removeTree(server.dataDir);
}

TEST_F(PgStore, AReplicaServesReadsAndRefusesChanges)
{
    // Destroyed in reverse order, so the standby stops before the primary it follows.
    PrivateCluster primary, standby;
    ASSERT_TRUE(primary.start());
    ServerProcess writer;
    writer.pgConninfo = primary.conninfo();
    ASSERT_TRUE(startServer(writer));
    std::string err;
    ASSERT_TRUE(
        runSql(writer, "sales",
               {"create table orders (id int primary key, who char(10))", "insert into orders values (1, 'anna')"},
               true, &err))
        << err;
    // The standby is made when row 1 exists and row 2 is inserted later through the writer, so row
    // 2 can reach the reader only by replication.
    ASSERT_TRUE(standby.replicaOf(primary));
    ServerProcess reader;
    reader.pgConninfo = standby.conninfo();
    ASSERT_TRUE(startServer(reader));
    ASSERT_TRUE(runSql(writer, "sales", {"insert into orders values (2, 'bert')"}, false, &err)) << err;

    RawClient c;
    ASSERT_TRUE(c.connectTo(reader.port) && c.login(myName()));
    ASSERT_TRUE(c.command(2, "sales").ok);
    RawReply r;
    // The standby may lag behind the primary, so the read is repeated every 50 ms for up to 10
    // seconds. The last reply is kept in r, and the check after the loop shows what was there if
    // the row never came.
    for (auto t0 = Clock::now(); Clock::now() - t0 < 10s; std::this_thread::sleep_for(50ms)) {
        r = c.query("select id, who from orders order by id");
        if (r.rows.size() == 2)
            break;
    }
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"1", "anna"}, {"2", "bert"}}));
    // Both a change of rows and a change of tables must be refused with the server's own text, not
    // PostgreSQL's.
    EXPECT_EQ(c.query("insert into orders values (3, 'clara')").error,
              "Write access to database \"sales\" denied: the store is a read-only replica");
    EXPECT_EQ(c.query("create table more (a int)").error,
              "Write access to database \"sales\" denied: the store is a read-only replica");
    EXPECT_FALSE(c.command(7, "other").ok);
    stopServer(reader);
    stopServer(writer);
    removeTree(reader.dataDir);
    removeTree(writer.dataDir);
}

// Three front-ends on one PostgreSQL, 64 clients of mixed statements,
// while front-ends are killed with kill -9 and started again and
// PostgreSQL itself stops at once and comes back: every insert answered
// as done is there, every client goes on after reconnecting, and the
// front-ends were never restarted for PostgreSQL's sake. (Shorter than a
// soak; bench_pg runs the longer load.)
TEST_F(PgStore, ThreeFrontEndsLoseNothingThroughKillsAndARestart)
{
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.start());
    std::vector<ServerProcess> fronts(3);
    for (ServerProcess &f : fronts) {
        f.pgConninfo = cluster.conninfo();
        ASSERT_TRUE(startServer(f, {"--trust-login-names", "--statement-timeout", "5"}));
    }
    std::string err;
    ASSERT_TRUE(runSql(fronts[0], "load", {"create table shared (id int primary key, n int)"}, true, &err)) << err;
    // Copied once so that client threads never read the ServerProcess objects, which the main
    // thread changes while it kills and restarts them. A restarted front-end is found again only
    // if it comes back on its old port.
    std::vector<int> ports;
    for (const ServerProcess &f : fronts)
        ports.push_back(f.port);

    constexpr int kClients = 64;
    std::atomic<bool> stop{false};
    // Each client thread writes its own tally. Only waiting is atomic, because the main thread
    // reads it during the load; the other fields are read after the join.
    struct Tally {
        std::set<int> acknowledged;
        int errors = 0, afterTrouble = 0;
        std::string badError;
        std::atomic<bool> waiting{false};  // met an error, not yet gone on
    };
    // The atomic member makes a Tally impossible to copy or move, so the vector is built at its
    // full size and cannot grow.
    std::vector<Tally> tallies(kClients);
    auto clientLoop = [&](int k) {
        Tally &t = tallies[size_t(k)];
        RawClient c;
        size_t front = size_t(k) % 3;
        bool trouble = false;
        // Tries until a front-end accepts the login and the database, and returns false only when
        // the test is stopping. It begins with the current front-end and then moves on in a
        // circle: client 4 tries 1, 2, 0 and 1 again.
        auto connect = [&] {
            for (;;) {
                // A new client object, so nothing half read from the broken connection is carried
                // over.
                c.close();
                c = RawClient();
                if (c.connectTo(ports[front]) && c.login("client" + std::to_string(k)) && c.command(2, "load").ok)
                    return true;
                if (stop)
                    return false;
                front = (front + 1) % 3;
                std::this_thread::sleep_for(50ms);
            }
        };
        if (!connect())
            return;
        std::string own = "own" + std::to_string(k);
        for (int i = 0; !stop; ++i) {
            // Each client has a range of 100000 ids, so client 63 in round 5 uses 6300005. Ids
            // never clash as long as a client stays under 100000 rounds.
            int id = k * 100000 + i;
            // Every tenth round creates and drops a table of the client's own, so the kills can
            // also fall into changes of tables. The other rounds read instead.
            const std::string stmts[] = {
                "insert into shared values (" + std::to_string(id) + ", " + std::to_string(i) + ")",
                "update shared set n = " + std::to_string(i + 1) + " where id = " + std::to_string(id),
                "select n from shared where id = " + std::to_string(id),
                i % 10 == 0 ? "create table " + own + " (a int)" : "select count(*) from shared",
                i % 10 == 0 ? "drop table " + own : "select id from shared where id = " + std::to_string(id),
            };
            for (const std::string &s : stmts) {
                RawReply r = c.query(s);
                if (r.ok) {
                    // Compares addresses to pick out the insert, which works because s refers to
                    // the array element itself. Only this reply promises a row that must be found
                    // later.
                    if (&s == &stmts[0])
                        t.acknowledged.insert(id);
                    // The flag is never cleared, so this counts all successes since the first
                    // error; one is enough to show that the client went on.
                    if (trouble)
                        ++t.afterTrouble;
                    t.waiting = false;
                    continue;
                }
                // A table of its own left behind by a statement cut short.
                if (r.error.find("exists") != std::string::npos || r.error.find("Unknown table") != std::string::npos)
                    continue;
                ++t.errors;
                trouble = true;
                t.waiting = true;
                if (!r.lost && r.error.empty())
                    t.badError = "an error reply without a text";
                // Other errors, such as a statement stopped by the time limit, leave the
                // connection usable and need no new login.
                if (r.lost || r.error.find("not reachable") != std::string::npos) {
                    if (!connect())
                        return;
                }
                // The rest of the round depends on a row that may not exist. The next round takes
                // a new id instead of repeating the insert, since a change whose reply was lost
                // may have been made all the same.
                break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < kClients; ++k)
        threads.emplace_back(clientLoop, k);

        // A minute of load (a quarter of it in the sanitizers' slower build):
        // each front-end killed and started again in turn, and PostgreSQL
        // restarted once in immediate mode halfway.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr auto kLoad = 15s;
#else
    constexpr auto kLoad = 60s;
#endif
    const auto begun = Clock::now();
    // Times are shares of the load counted from its start, so a slow restart does not push back
    // later events. 0.45 is 27 seconds into a minute, or 6.75 in the 15 second build.
    auto at = [&](double share) {
        std::this_thread::sleep_until(begun + std::chrono::duration_cast<Clock::duration>(kLoad * share));
    };
    // The same flags as at the first start; without trusted login names the clients could be
    // refused by a restarted front-end.
    const std::vector<std::string> args = {"--trust-login-names", "--statement-timeout", "5"};
    // Keep the times rising: the loop sleeps until each in turn, and one already past would fire
    // at once.
    const struct {
        double when;
        int front;  // -1: PostgreSQL
    } events[] = {{0.12, 1}, {0.27, 2}, {0.45, -1}, {0.62, 0}, {0.8, 1}};
    // Failures are noted here instead of asserted, because leaving the test with threads still
    // running would end the whole process through std::terminate.
    bool staged = true;  // every kill and restart done (checked once the clients have stopped)
    for (const auto &e : events) {
        at(e.when);
        if (e.front < 0) {
            // A checkpoint first keeps the crash recovery short on a busy
            // machine; the minute's changes after it are replayed.
            staged = cluster.run("checkpoint") && staged;
            // The call stands before "&& staged" so that it runs even after an earlier failure;
            // the other way round, resume could be skipped and PostgreSQL would stay down.
            staged = cluster.run("halt") && staged;
            // Half a second without PostgreSQL gives running clients time to meet the outage.
            std::this_thread::sleep_for(500ms);
            staged = cluster.run("resume") && staged;
            continue;
        }
        killServer(fronts[size_t(e.front)]);
        staged = startServer(fronts[size_t(e.front)], args) && staged;
    }
    at(1.0);
    // On a loaded machine a client may need longer to go on after the last
    // kill: give each that met an error the time to show it does.
    auto anyWaiting = [&] {
        return std::any_of(tallies.begin(), tallies.end(), [](const Tally &t) { return t.waiting.load(); });
    };
    // Ends at once when nobody is waiting. The clients must still be running here, so stop is set
    // only afterwards.
    for (auto until = std::chrono::steady_clock::now() + 20s; anyWaiting() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(100ms);
    stop = true;
    // A client looks at stop between rounds and while reconnecting, so it first finishes the round
    // it is in. After the join the plain fields of the tallies can be read.
    for (std::thread &t : threads)
        t.join();
    ASSERT_TRUE(staged) << "a front-end or PostgreSQL did not start again";

    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(querySql(fronts[0], "load", "select id from shared", &rows, &err)) << err;
    std::set<int> stored;
    for (const auto &row : rows)
        stored.insert(std::atoi(row[0].c_str()));
    size_t acknowledged = 0, lost = 0, withTrouble = 0, wentOn = 0;
    for (const Tally &t : tallies) {
        EXPECT_EQ(t.badError, "");
        acknowledged += t.acknowledged.size();
        // Checked in one direction only. A stored id that was not acknowledged is allowed: the
        // insert may have been done just before the kill that swallowed its reply.
        for (int id : t.acknowledged)
            lost += stored.count(id) == 0;
        if (t.errors) {
            ++withTrouble;
            wentOn += t.afterTrouble > 0;
        }
    }
    EXPECT_EQ(lost, 0u) << "of " << acknowledged << " inserts answered as done";
    // These two floors keep the test from passing on nothing: enough inserts must have been
    // answered, and at least one client must have met an error.
    EXPECT_GT(acknowledged, 1000u);
    EXPECT_GT(withTrouble, 0u);
    EXPECT_EQ(wentOn, withTrouble) << "clients that did not go on after an error";
    std::printf("%zu inserts answered as done, all kept; %zu of %d clients met errors and went on\n", acknowledged,
                withTrouble, kClients);
    for (ServerProcess &f : fronts) {
        stopServer(f);
        removeTree(f.dataDir);
    }
}
