// What only the PostgreSQL store has: moving SQLite databases in, a
// PostgreSQL that goes away and comes back, a hot standby. Each test that
// stops PostgreSQL has a cluster of its own.
#include "tests/server/fixture.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A private cluster in a folder of its own (tests/server/pg_cluster).
struct PrivateCluster {
    std::string dir;
    bool up = false;

    bool run(const std::string &cmd, const std::string &extra = "")
    {
        std::string line = std::string(KESTRIX_PG_CLUSTER_SCRIPT) + " " + cmd + " " + dir +
                           (extra.empty() ? "" : " " + extra) + " >/dev/null";
        return std::system(line.c_str()) == 0;
    }
    bool start()
    {
        dir = "/tmp/kxpg-" + std::to_string(getpid()) + "-" + std::to_string(counter()++);
        return up = run("start");
    }
    bool replicaOf(const PrivateCluster &primary)
    {
        dir = "/tmp/kxpg-" + std::to_string(getpid()) + "-" + std::to_string(counter()++);
        std::string line = std::string(KESTRIX_PG_CLUSTER_SCRIPT) + " replica " + primary.dir + " " + dir +
                           " >/dev/null";
        return up = std::system(line.c_str()) == 0;
    }
    std::string conninfo() const { return "host=" + dir + " port=5432 user=kx dbname=postgres"; }
    ~PrivateCluster()
    {
        if (!dir.empty())
            run("stop");
    }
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
                for (const auto &v : row)
                    line += " [" + v.value_or("<null>") + "]";
                out.push_back(line);
            }
        }
    }
    return out;
}

struct PgStore : ::testing::Test {
    void SetUp() override
    {
        if (!testingOnPostgres())
            GTEST_SKIP() << "runs with the PostgreSQL store's tests";
    }
};

} // namespace

TEST_F(PgStore, ImportCopiesEveryRowAndDescriptionAndRefusesANameThatExists)
{
    ServerProcess lite;
    lite.sqliteStore = true;
    ASSERT_TRUE(startServer(lite, {"--demo"}));
    std::string err;
    ASSERT_TRUE(runSql(lite, "shop",
                       {"create table parts (id int primary key, name char(12) not null, price real, note char(300))",
                        "insert into parts values (1, 'bolt', 0.1, NULL)",
                        "insert into parts values (2, 'it\\'s \\\\ odd', -2.5e300, '" + std::string(300, 'x') + "')",
                        "insert into parts (id, name) values (3, '')", "create table Empty (a int)"},
                       true, &err))
        << err;
    std::vector<std::string> before = everything(lite.port);
    stopServer(lite);

    std::string pgDb = makeTestPgDatabase(&err);
    ASSERT_FALSE(pgDb.empty()) << err;
    std::vector<std::string> import = {"--store", "postgresql", "--pg", testPgConninfo(pgDb),
                                       "--import-sqlite", lite.dataDir};
    ASSERT_EQ(runServerToEnd(import, 30000), 0);

    ServerProcess pg;
    pg.pgDatabase = pgDb;
    ASSERT_TRUE(startServer(pg));
    EXPECT_EQ(everything(pg.port), before);
    EXPECT_GT(before.size(), 20u);

    // Once more: "shop" exists now, so nothing at all is copied.
    ASSERT_TRUE(runSql(pg, "shop", {"delete from parts where id = 3"}, false, &err)) << err;
    std::vector<std::string> now = everything(pg.port);
    EXPECT_EQ(runServerToEnd(import, 30000), 1);
    EXPECT_EQ(everything(pg.port), now);
    stopServer(pg);
    removeTree(lite.dataDir);
    removeTree(pg.dataDir);
}

TEST_F(PgStore, PostgresGoingAwayGivesErrorRepliesAndTheServerReconnects)
{
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.start());
    ServerProcess server;
    server.pgConninfo = cluster.conninfo();
    ASSERT_TRUE(startServer(server, {"--statement-timeout", "5"}));
    RawClient c;
    ASSERT_TRUE(c.connectTo(server.port) && c.login(myName()));
    ASSERT_TRUE(c.command(7, "live").ok);
    ASSERT_TRUE(c.command(2, "live").ok);
    ASSERT_TRUE(c.query("create table t (id int)").ok);
    ASSERT_TRUE(c.query("insert into t values (1)").ok);

    ASSERT_TRUE(cluster.run("halt"));
    auto t0 = Clock::now();
    RawReply r = c.query("insert into t values (2)");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(r.error.rfind("The database store (PostgreSQL) is not reachable", 0), 0u) << r.error;
    r = c.query("select id from t");
    EXPECT_EQ(r.error.rfind("The database store (PostgreSQL) is not reachable", 0), 0u) << r.error;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);

    ASSERT_TRUE(cluster.run("resume"));
    // The same client, no restart of kestrix-server.
    r = c.query("insert into t values (3)");
    EXPECT_TRUE(r.ok) << r.error;
    r = c.query("select id from t order by id");
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"1"}, {"3"}}));
    stopServer(server);
    removeTree(server.dataDir);
}

TEST_F(PgStore, AReplicaServesReadsAndRefusesChanges)
{
    PrivateCluster primary, standby;
    ASSERT_TRUE(primary.start());
    ServerProcess writer;
    writer.pgConninfo = primary.conninfo();
    ASSERT_TRUE(startServer(writer));
    std::string err;
    ASSERT_TRUE(runSql(writer, "sales", {"create table orders (id int primary key, who char(10))",
                                         "insert into orders values (1, 'anna')"},
                       true, &err))
        << err;
    ASSERT_TRUE(standby.replicaOf(primary));
    ServerProcess reader;
    reader.pgConninfo = standby.conninfo();
    ASSERT_TRUE(startServer(reader));
    ASSERT_TRUE(runSql(writer, "sales", {"insert into orders values (2, 'bert')"}, false, &err)) << err;

    RawClient c;
    ASSERT_TRUE(c.connectTo(reader.port) && c.login(myName()));
    ASSERT_TRUE(c.command(2, "sales").ok);
    RawReply r;
    for (auto t0 = Clock::now(); Clock::now() - t0 < 10s; std::this_thread::sleep_for(50ms)) {
        r = c.query("select id, who from orders order by id");
        if (r.rows.size() == 2)
            break;
    }
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"1", "anna"}, {"2", "bert"}}));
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
