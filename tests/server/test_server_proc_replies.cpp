// Large replies: rows past the server's memory mark go through a
// temporary file and still arrive whole; a reply past --max-reply-bytes
// and a statement that runs out of memory fail alone, with a clear text,
// and the server goes on serving everyone.
#include "tests/server/fixture.h"

#include "client/msql.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>

namespace {

using Rows = std::vector<RawRow>;

// The bytes a reply took on the wire, worked out from what was parsed.
size_t wireBytes(const RawReply &r)
{
    auto packet = [](const RawRow &values) {
        size_t n = 4;
        for (const RawValue &v : values)
            n += v ? std::to_string(v->size()).size() + 1 + v->size() : 3;
        return n;
    };
    size_t n = 4 + r.status.size();
    for (const RawRow &row : r.rows)
        n += packet(row);
    for (const RawRow &f : r.fields)
        n += packet(f);
    return n + 2 * (4 + 6);  // the two "-100:\n" ends
}

// n rows of (id, a value of width characters that tells its row).
void fillWide(RawClient &c, int n, int width)
{
    ASSERT_TRUE(c.query("create table w (id int, v char(" + std::to_string(width) + "))").ok);
    for (int i = 0; i < n; ++i) {
        std::string v = std::to_string(i) + ":";
        v += std::string(size_t(width) - v.size(), char('a' + i % 26));
        ASSERT_TRUE(c.query("insert into w values (" + std::to_string(i) + ", '" + v + "')").ok);
    }
}

}  // namespace

struct ServerReplies : ServerTest {
    std::vector<std::string> args = {"--sync", "normal"};
    std::vector<std::string> serverArgs() override { return args; }
};

// Descriptors the server has open.
size_t openFiles(const ServerProcess &server)
{
    std::error_code ec;
    auto dir = std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid) + "/fd", ec);
    return size_t(std::distance(dir, std::filesystem::directory_iterator()));
}

// About 12 MB of rows: several times the part kept in memory.
TEST_F(ServerReplies, ALargeResultArrivesWholeAndInOrder)
{
    RawClient c = clientOn("shop");
    fillWide(c, 110, 1000);
    const size_t files = openFiles(server);
    RawReply r = c.query("select a.id, b.id, a.v from w a, w b order by a.id, b.id");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.status, "12100:3\n");
    ASSERT_EQ(r.rows.size(), 12100u);
    for (size_t k = 0; k < r.rows.size(); ++k) {
        const RawRow &row = r.rows[k];
        ASSERT_EQ(row[0], std::to_string(k / 110)) << k;
        ASSERT_EQ(row[1], std::to_string(k % 110)) << k;
        ASSERT_TRUE(row[2] && row[2]->size() == 1000 && row[2]->rfind(*row[0] + ":", 0) == 0) << k;
    }
    EXPECT_EQ(
        r.fields,
        (Rows{{"w", "id", "1", "4", "N", "N"}, {"w", "id", "1", "4", "N", "N"}, {"w", "v", "2", "1000", "N", "N"}}));
    // Sent, the rows' file is gone (the server may still be finishing the
    // send when the last bytes arrive here).
    for (int wait = 0; wait < 100 && openFiles(server) != files; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openFiles(server), files);
    // The next reply is a small one again, and right.
    EXPECT_EQ(c.query("select count(*) from w").rows, (Rows{{"110"}}));

    // The same through the client library.
    setenv("MSQL_TCP_PORT", std::to_string(server.port).c_str(), 1);
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0) << msqlErrorText;
    ASSERT_EQ(msqlSelectDB(sock, "shop"), 0) << msqlErrorText;
    ASSERT_EQ(msqlQuery(sock, "select a.v, b.id from w a, w b"), 0) << msqlErrorText;
    msqlResult *res = msqlStoreResult();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(msqlNumRows(res), 12100);
    std::set<std::string> pairs;
    while (msqlRow row = msqlFetchRow(res))
        pairs.insert(std::string(row[0]).substr(0, 4) + "/" + row[1]);
    EXPECT_EQ(pairs.size(), 12100u) << "every pair once";
    msqlFreeResult(res);
    msqlClose(sock);
}

TEST_F(ServerReplies, AReplyPastTheLimitIsRefusedAndOneAtItPasses)
{
    {
        RawClient c = clientOn("shop");
        fillWide(c, 40, 100);
    }
    const std::string sql = "select * from w a, w b where a.id < 20";
    RawReply full = clientOn("shop", false).query(sql);
    ASSERT_TRUE(full.ok) << full.error;
    ASSERT_EQ(full.rows.size(), 800u);
    const size_t size = wireBytes(full);

    const std::pair<size_t, bool> cases[] = {{size, true}, {size - 1, false}, {size / 3, false}};
    for (const auto &[limit, passes] : cases) {
        SCOPED_TRACE(limit);
        args = {"--sync", "normal", "--max-reply-bytes", std::to_string(limit)};
        ASSERT_TRUE(restart(false));
        RawClient c = clientOn("shop", false);
        RawReply r = c.query(sql);
        if (passes) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.rows, full.rows);
            EXPECT_EQ(r.fields, full.fields);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.lost);
            EXPECT_EQ(r.error,
                      "Result too large: it would pass the server's limit of " + std::to_string(limit) + " bytes");
        }
        EXPECT_EQ(logCount(server, "Query failed: Result too large"), passes ? 0 : 1);
        // The connection goes on, with replies under the limit.
        EXPECT_EQ(c.query("select count(*) from w").rows, (Rows{{"40"}}));
    }
}

// A three-way join of a thousand rows would be a billion rows: it stops
// at the limit, and another client is served meanwhile and after.
TEST_F(ServerReplies, AJoinThatWouldFillTheMachineStopsAtTheLimit)
{
    args = {"--sync", "normal", "--max-reply-bytes", "2000000"};
    ASSERT_TRUE(restart(false));
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (id int, name char(10))").ok);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(c.query("insert into t values (" + std::to_string(i) + ", 'name')").ok);
    RawClient other = clientOn("shop", false);
    RawReply r = c.query("select * from t a, t b, t c");
    EXPECT_EQ(r.error, "Result too large: it would pass the server's limit of 2000000 bytes");
    EXPECT_EQ(other.query("select count(*) from t").rows, (Rows{{"1000"}}));
    EXPECT_EQ(c.query("select id from t where id = 999").rows, (Rows{{"999"}}));
}

// Default and no limit: the option parses; 0 turns the limit off.
TEST_F(ServerReplies, NoLimitLetsABigReplyThrough)
{
    args = {"--sync", "normal", "--max-reply-bytes", "0"};
    ASSERT_TRUE(restart(false));
    RawClient c = clientOn("shop");
    fillWide(c, 60, 1000);
    RawReply r = c.query("select * from w a, w b");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows.size(), 3600u);
}

// The server's memory is capped from outside while two clients are on it:
// the statement that needs more fails alone, both clients go on.
TEST_F(ServerReplies, RunningOutOfMemoryFailsOnlyThatStatement)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitized server's runtime maps memory for itself too; under the
    // cap that fails and the runtime aborts the server, whatever it runs.
    GTEST_SKIP() << "AddressSanitizer's own mappings do not fit under a data cap";
#endif
    RawClient a = clientOn("shop");
    fillWide(a, 1500, 2000);
    RawClient b = clientOn("shop", false);
    // Pages and statements of both are in place before the cap.
    ASSERT_TRUE(a.query("select id from w where id = 1").ok);
    ASSERT_TRUE(b.query("select id from w where id = 2").ok);
    long dataKb = serverStatusKb(server, "VmData:");
    ASSERT_GT(dataKb, 0);
    rlimit cap{rlim_t(dataKb + 256) * 1024, RLIM_INFINITY};
    ASSERT_EQ(prlimit(server.pid, RLIMIT_DATA, &cap, nullptr), 0);

    RawReply r = a.query("select * from w");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.lost) << "the server must stay up";
    EXPECT_NE(r.error.find("memory"), std::string::npos) << r.error;
    EXPECT_EQ(a.query("select id from w where id = 1").rows, (Rows{{"1"}}));
    EXPECT_EQ(b.query("select id from w where id = 2").rows, (Rows{{"2"}}));

    rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(server.pid, RLIMIT_DATA, &open, nullptr), 0);
    EXPECT_EQ(a.query("select * from w").rows.size(), 1500u);
    EXPECT_EQ(clientOn("shop", false).query("select count(*) from w").rows, (Rows{{"1500"}}));
}

// A file size cap stands in for a full disk: the rows that no longer fit
// in memory cannot be written, and only that statement fails.
TEST_F(ServerReplies, AFullDiskFailsOnlyTheLargeResult)
{
    RawClient c = clientOn("shop");
    fillWide(c, 110, 1000);
    rlimit cap{1 << 20, RLIM_INFINITY};
    ASSERT_EQ(prlimit(server.pid, RLIMIT_FSIZE, &cap, nullptr), 0);
    const std::string big = "select a.id, b.id, a.v from w a, w b";
    RawReply r = c.query(big);
    EXPECT_FALSE(r.lost) << "the server must stay up";
    EXPECT_EQ(r.error, "Cannot write the result to a temporary file: File too large");
    EXPECT_EQ(c.query("select count(*) from w").rows, (Rows{{"110"}}));
    rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(server.pid, RLIMIT_FSIZE, &open, nullptr), 0);
    EXPECT_EQ(c.query(big).rows.size(), 12100u);
}

// A client that does not read its large reply holds nothing of the
// database: others write, and the log can be checkpointed to the end.
TEST_F(ServerReplies, ASlowReaderOfALargeResultHoldsNoDatabaseLock)
{
    RawClient slow = clientOn("shop");
    fillWide(slow, 110, 1000);
    ASSERT_TRUE(slow.sendPayload("3:select a.id, b.id, a.v from w a, w b\n"));
    // Long enough for the server to have made the reply and to be stuck
    // sending it to a client whose socket is full.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    RawClient other = clientOn("shop", false);
    ASSERT_TRUE(other.query("insert into w values (999, 'new')").ok);
    EXPECT_EQ(other.query("select count(*) from w").rows, (Rows{{"111"}}));
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open((server.dataDir + "/shop.db").c_str(), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0) << "a reader still holds an old snapshot";
    sqlite3_finalize(st);
    sqlite3_close(h);

    // The slow client gets the rows as they were when it asked.
    std::optional<std::string> status = slow.readPayload();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "12100:3\n");
    int rows = 0;
    while (std::optional<std::string> p = slow.readPayload()) {
        if (p->rfind("-100:", 0) == 0)
            break;
        ++rows;
    }
    EXPECT_EQ(rows, 12100);
}
