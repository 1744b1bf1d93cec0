// Database switches and session ends of one server: a database that is
// slow to open holds up only the session that opens it.
#include "tests/server/fixture.h"

#include <poll.h>
#include <sqlite3.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Whether a reply waits on c's socket, without reading it.
bool answered(const RawClient &c)
{
    pollfd p{c.fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// A command on the other sessions is answered at once; this is far
// below the 10 s that an open of a file locked by another process waits.
constexpr double kPrompt = 3.0;

}  // namespace

// Another process takes the file of "slow" for itself while a session
// opens it: the server's open waits on SQLite's busy timeout until the
// file is let go.
struct ServerDatabaseSwitch : ServerTest {
    sqlite3 *holder = nullptr;
    RawClient opener;

    void SetUp() override
    {
        ServerTest::SetUp();
        for (const char *db : {"slow", "one", "two", "third"}) {
            RawClient c = clientOn(db);
            c.close();
        }
    }
    void holdSlowOpen()
    {
        ASSERT_EQ(sqlite3_open((server.dataDir + "/slow.db").c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE held (a int)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        opener = client();
        ASSERT_TRUE(opener.sendPayload("2:slow\n"));
    }
    // Still waiting, then let go: the slow open goes through.
    void letGo()
    {
        EXPECT_FALSE(answered(opener)) << "the slow open was over before the others were served";
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        holder = nullptr;
        EXPECT_EQ(opener.readPayload(), "0:\n");
        EXPECT_NE(opener.query("select * from held").error.find("Unknown table"), std::string::npos)
            << "the holder's table was rolled back";
    }
    void TearDown() override
    {
        sqlite3_close(holder);
        ServerTest::TearDown();
    }
};

TEST_F(ServerDatabaseSwitch, ASlowOpenHoldsUpNoOtherSwitch)
{
    SKIP_ON_POSTGRES("another process holds a database file");
    holdSlowOpen();
    RawClient other = client();
    int switches = 0;
    for (auto t0 = Clock::now(); secondsSince(t0) < 0.5; ++switches) {
        auto s0 = Clock::now();
        RawReply r = other.command(2, switches % 2 ? "one" : "two");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_LT(secondsSince(s0), kPrompt) << "Init DB waited for the open of another database";
    }
    letGo();
    std::printf("%d switches while one open waited\n", switches);
}

TEST_F(ServerDatabaseSwitch, ASlowOpenHoldsUpNoSessionEnd)
{
    SKIP_ON_POSTGRES("another process holds a database file");
    RawClient third = clientOn("third", false);
    RawClient admin = client();
    holdSlowOpen();
    // The session's end lets its database go at once: a drop of it goes
    // through as soon as the end is done.
    third.close();
    auto t0 = Clock::now();
    RawReply drop;
    for (;;) {
        drop = admin.command(8, "third");
        if (drop.ok || drop.error.find("in use") == std::string::npos || secondsSince(t0) >= kPrompt)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(drop.ok) << drop.error;
    EXPECT_LT(secondsSince(t0), kPrompt) << "the session's end waited for the open of another database";
    letGo();
}
