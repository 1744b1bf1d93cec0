// Statements sent ahead of their answers (msqlQueryBatch) to the real
// server, which runs consecutive changes as one group commit.
#include "client/msql.h"
#include "tests/server/fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>

namespace {

struct Pipelined : ServerTest {
    bool trustLoginNames() override { return false; }  // the library sends the tester's own name
};

std::string insertOf(int id)
{
    return "insert into t values (" + std::to_string(id) + ", 'row " + std::to_string(id) + "')";
}

// Sends texts as one batch; the outcomes, their result sets freed.
std::vector<msqlOutcome> batch(int sock, const std::vector<std::string> &texts, int *result = nullptr)
{
    std::vector<const char *> ptrs;
    for (const std::string &t : texts)
        ptrs.push_back(t.c_str());
    std::vector<msqlOutcome> out(texts.size());
    int r = msqlQueryBatch(sock, ptrs.data(), int(ptrs.size()), out.data());
    if (result)
        *result = r;
    for (msqlOutcome &o : out) {
        msqlFreeResult(o.result);  // the tests here look at outcomes only
        o.result = nullptr;
    }
    return out;
}

}  // namespace

TEST_F(Pipelined, EachStatementOfABatchHasItsOwnOutcome)
{
    std::string err;
    ASSERT_TRUE(runSql(server, "p", {"create table t (id int primary key, name char(10))"}, true, &err)) << err;
    int sock = connectTo("p");
    ASSERT_GE(sock, 0) << msqlErrorText;
    EXPECT_EQ(msqlServerPipelines(), 1);
    struct Step {
        std::string sql;
        bool done;
        const char *error;  // part of the error text
    } steps[] = {
        {insertOf(1), true, ""},
        {insertOf(2), true, ""},
        {insertOf(1), false, "unique"},  // refused: takes back only itself
        {"insert into nosuch values (3, 'x')", false, "nosuch"},
        {insertOf(4), true, ""},
        {"select id from t", true, ""},  // a result set, read and dropped
        {"update t set name = 'four' where id = 4", true, ""},
        {"insert into t values (5, 'far too long a name')", false, ""},
        {"delete from t where id = 2", true, ""},
        {"insert into t values (" + std::string(40000, '6') + ", 'x')", false, "Command too long"},
        {insertOf(7), true, ""},
    };
    std::vector<std::string> texts;
    for (const Step &s : steps)
        texts.push_back(s.sql);
    int result = -2;
    std::vector<msqlOutcome> out = batch(sock, texts, &result);
    EXPECT_EQ(result, 0) << msqlErrorText;
    for (size_t i = 0; i < out.size(); i++) {
        SCOPED_TRACE(steps[i].sql.substr(0, 60));
        EXPECT_EQ(out[i].status, steps[i].done ? MSQL_BATCH_DONE : MSQL_BATCH_FAILED) << out[i].errorText;
        if (steps[i].done)
            EXPECT_STREQ(out[i].errorText, "");
        else
            EXPECT_NE(std::strstr(out[i].errorText, steps[i].error), nullptr) << out[i].errorText;
    }
    // The connection goes on as before, one statement at a time too.
    ASSERT_EQ(msqlQuery(sock, "select name from t where id = 4"), 0) << msqlErrorText;
    msqlResult *r = msqlStoreResult();
    ASSERT_NE(r, nullptr);
    msqlRow row = msqlFetchRow(r);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[0], "four");
    msqlFreeResult(r);
    msqlClose(sock);
    EXPECT_EQ(idsOn("p", "t"), (std::set<int>{1, 4, 7}));
}

TEST_F(Pipelined, TwoClientsPipelineIntoOneTableAtOnce)
{
    std::string err;
    ASSERT_TRUE(runSql(server, "p", {"create table t (id int primary key, name char(10))"}, true, &err)) << err;
    constexpr int perClient = 3000, perBatch = 250;
    auto load = [](int first, int *done, std::string *why) {
        int sock = connectTo("p");
        if (sock < 0) {
            *why = msqlErrorText;
            return;
        }
        for (int from = 0; from < perClient; from += perBatch) {
            std::vector<std::string> texts;
            for (int i = from; i < from + perBatch; i++)
                texts.push_back(insertOf(first + i));
            int result = 0;
            for (const msqlOutcome &o : batch(sock, texts, &result)) {
                if (o.status == MSQL_BATCH_DONE)
                    ++*done;
                else if (why->empty())
                    *why = o.errorText;
            }
        }
        msqlClose(sock);
    };
    // The library serves one connection at a time: the other client is a
    // process of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int done = 0;
        std::string why;
        load(100000, &done, &why);
        _exit(done == perClient ? 0 : 1);
    }
    int done = 0;
    std::string why;
    load(0, &done, &why);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(done, perClient) << why;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other client's inserts did not all go in";
    std::set<int> found = idsOn("p", "t");
    EXPECT_EQ(found.size(), size_t(2 * perClient));
}

TEST_F(Pipelined, KilledDuringAPipelinedImportKeepsEveryAnsweredStatement)
{
    std::string err;
    ASSERT_TRUE(runSql(server, "p", {"create table t (id int primary key, name char(10))"}, true, &err)) << err;
    std::set<int> done, unsure, refused;
    int next = 0;
    // The first kill comes early, the others once this round has had that
    // many answers, a few milliseconds into the next batch: on a slow
    // machine too, the kills land among answered and unanswered statements.
    for (size_t killAfterAnswers : {size_t(0), size_t(100), size_t(600)}) {
        SCOPED_TRACE(killAfterAnswers);
        int sock = connectTo("p");
        ASSERT_GE(sock, 0) << msqlErrorText;
        pid_t pid = server.pid;
        std::atomic<size_t> answered{0};
        std::thread killer([pid, killAfterAnswers, &answered] {
            auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (answered < killAfterAnswers && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(pid, SIGKILL);
        });
        for (bool lost = false; !lost;) {
            std::vector<std::string> texts;
            std::vector<int> ids;
            for (int i = 0; i < 400; i++) {
                int id = next++;
                ids.push_back(id);
                // Every 50th is refused (its name is too long): never on disk.
                texts.push_back(id % 50 == 49
                                    ? "insert into t values (" + std::to_string(id) + ", 'far too long a name')"
                                    : insertOf(id));
            }
            int result = 0;
            std::vector<msqlOutcome> out = batch(sock, texts, &result);
            lost = result < 0;
            for (size_t i = 0; i < out.size(); i++) {
                switch (out[i].status) {
                case MSQL_BATCH_DONE:
                    done.insert(ids[i]);
                    answered++;
                    break;
                case MSQL_BATCH_UNCONFIRMED: unsure.insert(ids[i]); break;
                case MSQL_BATCH_FAILED: refused.insert(ids[i]); break;
                default: break;
                }
            }
            if (lost) {
                EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
            }
        }
        killer.join();
        msqlClose(sock);
        killServer(server);
        ASSERT_TRUE(start()) << "no restart on port " << server.port;
        std::set<int> found = idsOn("p", "t");
        for (int id : done)
            EXPECT_TRUE(found.count(id)) << "insert " << id << " answered as done is gone";
        for (int id : found)
            EXPECT_TRUE(done.count(id) || unsure.count(id)) << "insert " << id << " is there unconfirmed";
        for (int id : refused)
            EXPECT_FALSE(found.count(id)) << "insert " << id << " answered as failed is there";
    }
    EXPECT_GT(done.size(), 400u);
    EXPECT_GT(refused.size(), 8u);
    stopServer(server);
    if (testingOnPostgres())
        return;  // PostgreSQL keeps its own files sound
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open_v2((server.dataDir + "/p.db").c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(h);
}

// A client that sends an insert and a long delete and hangs up: the delete
// is stopped, SQLite takes the whole group's transaction back with it, and
// the insert before it is not kept either (nor answered as done).
TEST_F(Pipelined, AStatementThatTakesTheGroupWithItLeavesNothingKept)
{
    SKIP_ON_POSTGRES("fills the file behind the server's back");
    std::string err;
    ASSERT_TRUE(runSql(
        server, "p", {"create table t (id int primary key, name char(10))", "create table big (id int, pad char(40))"},
        true, &err))
        << err;
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open((server.dataDir + "/p.db").c_str(), &h), SQLITE_OK);
    sqlite3_busy_timeout(h, 10000);  // the server may still be checkpointing
    ASSERT_EQ(sqlite3_exec(h,
                           "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
                           "INSERT INTO big SELECT i, 'padding padding padding padding' FROM n; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(h);
    sqlite3_close(h);

    RawClient c = clientOn("p", false);
    auto packet = [](const std::string &payload) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; i++)
            out[size_t(i)] = char((payload.size() >> (8 * i)) & 0xff);
        return out + payload;
    };
    // A delete row by row (no where part would empty the table at once).
    std::string deleteAll = "3:delete from big where pad like '%padding%'\n";
    ASSERT_TRUE(c.sendRaw(packet("3:" + insertOf(1) + "\n") + packet(deleteAll)));
    c.close();
    for (int i = 0; i < 100 && logCount(server, "Not kept: a later statement of the same group failed") == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(logCount(server, "Not kept: a later statement of the same group failed"), 1);
    EXPECT_EQ(idsOn("p", "t"), std::set<int>());
    EXPECT_EQ(idsOn("p", "big").size(), 400000u);
}
