// kestrix-server killed (SIGKILL) in the middle of work, as the client
// library sees it: the call in flight fails with the library's text, a new
// connection works once the server is back on its port, the files are
// sound and every acknowledged statement is still there.
#include "client/msql.h"
#include "tests/server/fixture.h"

#include <chrono>
#include <set>
#include <sqlite3.h>
#include <thread>

namespace {

struct ServerKilled : ServerTest {
    bool trustLoginNames() override { return false; }  // the library sends the tester's own name

    // Kills the server after ms milliseconds, from another thread.
    std::thread killLater(int ms)
    {
        pid_t pid = server.pid;
        return std::thread([pid, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            kill(pid, SIGKILL);
        });
    }

    // Reaps the killed server and starts it again on the same port.
    void restartOnSamePort()
    {
        killServer(server);  // already dead: only reaps it
        ASSERT_TRUE(start()) << "no restart on port " << server.port;
    }

    // PRAGMA integrity_check of every database file, with the server stopped.
    void expectSoundFiles(const std::vector<std::string> &dbs)
    {
        stopServer(server);
        if (testingOnPostgres())
            return;  // PostgreSQL keeps its own files sound
        for (const std::string &db : dbs) {
            sqlite3 *h = nullptr;
            ASSERT_EQ(sqlite3_open_v2((server.dataDir + "/" + db + ".db").c_str(), &h, SQLITE_OPEN_READWRITE, nullptr),
                      SQLITE_OK);
            sqlite3_stmt *st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") << db;
            sqlite3_finalize(st);
            sqlite3_close(h);
        }
    }
};

}  // namespace

TEST_F(ServerKilled, InTheMiddleOfALongSelect)
{
    std::vector<std::string> setup = {"create table t (id int, v char(20))"};
    for (int i = 0; i < 60; ++i)
        setup.push_back("insert into t values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
    std::string err;
    ASSERT_TRUE(runSql(server, "big", setup, true, &err)) << err;

    int sock = connectTo("big");
    ASSERT_GE(sock, 0) << msqlErrorText;
    std::thread killer = killLater(300);
    // Sixty rows to the fifth power: far longer than the kill takes.
    int rc = msqlQuery(sock, "select count(*) from t a, t b, t c, t d, t e");
    killer.join();
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
    msqlClose(sock);

    ASSERT_NO_FATAL_FAILURE(restartOnSamePort());
    EXPECT_EQ(idsOn("big", "t").size(), 60u);
    sock = connectTo("big");
    ASSERT_GE(sock, 0) << msqlErrorText;
    EXPECT_EQ(msqlQuery(sock, "insert into t values (60, 'after')"), 0) << msqlErrorText;
    msqlClose(sock);
    expectSoundFiles({"big"});
}

TEST_F(ServerKilled, InTheMiddleOfAStreamOfInserts)
{
    std::string err;
    ASSERT_TRUE(runSql(server, "log", {"create table entries (id int primary key, note char(40))"}, true, &err)) << err;
    std::set<int> acknowledged;
    std::set<int> unsure;  // sent when the server died: either outcome is right
    int next = 0;
    // Killed at different points of the stream, each time restarted.
    for (int killAfterMs : {5, 60, 200}) {
        SCOPED_TRACE(killAfterMs);
        int sock = connectTo("log");
        ASSERT_GE(sock, 0) << msqlErrorText;
        std::thread killer = killLater(killAfterMs);
        for (;;) {
            int id = next++;
            std::string sql = "insert into entries values (" + std::to_string(id) + ", 'note " + std::to_string(id) +
                              " " + std::string(20, 'n') + "')";
            if (msqlQuery(sock, sql.c_str()) < 0) {
                EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
                unsure.insert(id);
                break;
            }
            acknowledged.insert(id);
        }
        killer.join();
        msqlClose(sock);
        ASSERT_NO_FATAL_FAILURE(restartOnSamePort());

        std::set<int> found = idsOn("log", "entries");
        for (int id : acknowledged)
            EXPECT_TRUE(found.count(id)) << "acknowledged insert " << id << " is gone";
        for (int id : found)
            EXPECT_TRUE(acknowledged.count(id) || unsure.count(id)) << "insert " << id << " was never sent";
    }
    EXPECT_GT(acknowledged.size(), 3u);
    expectSoundFiles({"log"});
}
