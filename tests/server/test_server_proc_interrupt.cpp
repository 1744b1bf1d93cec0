// A statement stops when its client hangs up and when it passes the
// server's time limit; nothing else is disturbed.
#include "tests/server/fixture.h"

#include <chrono>
#include <thread>

namespace {

using Rows = std::vector<RawRow>;
using namespace std::chrono_literals;

}  // namespace

// The command line is a field so that a test can change it and then restart the server with other
// options.
struct ServerInterrupt : ServerTest {
    std::vector<std::string> args = {"--sync", "normal"};
    std::vector<std::string> serverArgs() override { return args; }

    // t: a thousand rows, so that t a, t b, t c is a billion.
    void fillT(RawClient &c)
    {
        ASSERT_TRUE(c.query("create table t (id int, name char(10))").ok);
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(c.query("insert into t values (" + std::to_string(i) + ", 'name')").ok);
    }
};

TEST_F(ServerInterrupt, JoinsWhoseClientsLeftStopAtOnce)
{
    RawClient setup = clientOn("shop");
    fillT(setup);
    const std::string stopped = "Statement stopped: the client closed the connection";
    // Rows and no rows: the first makes a reply, the second only works.
    for (const char *sql : {"select * from t a, t b, t c",
                            "select count(*) from t a, t b, t c where a.id < b.id and b.id < c.id and c.id < a.id"}) {
        // No ids can meet a.id < b.id < c.id < a.id, so the second join works on without ever
        // having a row to send.
        SCOPED_TRACE(sql);
        // The log runs on through both passes of the loop, so the four new lines are counted from
        // here.
        int before = logCount(server, stopped);
        std::vector<RawClient> gone;
        for (int k = 0; k < 4; ++k) {
            gone.push_back(clientOn("shop", false));
            // Sent raw and not through query, which would wait for the reply: these clients must
            // leave while the server is still working.
            ASSERT_TRUE(gone.back().sendPayload(std::string("3:") + sql + "\n"));
        }
        std::this_thread::sleep_for(300ms);
        for (RawClient &c : gone)
            c.close();
        EXPECT_TRUE(logShows(server, stopped, before + 4, 5s)) << logCount(server, stopped) - before << " stopped";
        // Four runaway joins would burn more than a second of CPU here.
        double cpu = serverCpuSeconds(server);
        std::this_thread::sleep_for(300ms);
        // A single join left running would use about 0.3 s of a core in this window, twice what is
        // allowed.
        EXPECT_LT(serverCpuSeconds(server) - cpu, 0.15);
    }
    EXPECT_EQ(setup.query("select count(*) from t").rows, (Rows{{"1000"}}));
}

TEST_F(ServerInterrupt, AStatementPastTheTimeLimitStopsWithAClearText)
{
    args = {"--sync", "normal", "--statement-timeout", "1"};
    ASSERT_TRUE(restart(false));
    RawClient c = clientOn("shop");
    fillT(c);
    RawClient other = clientOn("shop", false);
    for (const char *sql : {"select count(*) from t a, t b, t c",
                            "select * from t a, t b, t c where a.id < b.id and b.id < c.id and c.id < a.id"}) {
        SCOPED_TRACE(sql);
        auto start = std::chrono::steady_clock::now();
        RawReply r = c.query(sql);
        // The stop has to arrive as an ordinary error reply on a connection that stays open. The
        // 20 s below leave a slow machine wide room over the 1 s limit.
        EXPECT_FALSE(r.lost);
        EXPECT_EQ(r.error, "Statement stopped: it ran longer than the server's limit of 1 second");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        // The same connection and the others go on.
        EXPECT_EQ(c.query("select id from t where id = 7").rows, (Rows{{"7"}}));
        EXPECT_TRUE(c.query("insert into t values (1000, 'more')").ok);
        // Takes out the row just added, so that the count is 1000 here and again in the second
        // pass.
        EXPECT_TRUE(c.query("delete from t where id = 1000").ok);
        EXPECT_EQ(other.query("select count(*) from t").rows, (Rows{{"1000"}}));
    }
    EXPECT_EQ(logCount(server, "Query failed: Statement stopped: it ran longer"), 2);
}

TEST(ServerLimitOptions, BadValuesExitWithStatusTwoAndGoodOnesStart)
{
    std::string dir = makeTempDir("opts");
    for (const char *option : {"--max-reply-bytes", "--statement-timeout"}) {
        SCOPED_TRACE(option);
        // The long number has 20 digits and fits no 64-bit integer. The empty text and the leading
        // blank are refused as well.
        for (const char *bad : {"-1", "x", "", "1.5", "10MB", "99999999999999999999", " 5"})
            EXPECT_EQ(runServerToEnd({"--data", dir, option, bad}), 2) << bad;
        EXPECT_EQ(runServerToEnd({"--data", dir, option}), 2);
        for (const char *good : {"0", "1", "3600"}) {
            ServerProcess s;
            s.dataDir = dir;
            EXPECT_TRUE(startServer(s, {option, good})) << good;
            stopServer(s);
        }
    }
    // This still fits a signed 32-bit integer (up to 2147483647), yet it is refused as a time
    // limit.
    EXPECT_EQ(runServerToEnd({"--data", dir, "--statement-timeout", "2000000000"}), 2);
    removeTree(dir);
}
