// kestrix-server killed (SIGKILL) in the middle of a user's action: a table
// pick of a big table, a save and an import. The program shows the client
// library's text and counts itself not connected; the dead server's data
// files pass SQLite's integrity check; after a restart the program connects
// and works again, and every statement the server acknowledged is there.
// Also a server that stops answering in the middle of a save.
#include "tests/ui/test_import_fixture.h"
#include "tests/ui/test_save_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>

#include <dirent.h>

#include <Xbae/Matrix.h>

#include "shell/widgets.h"
#include "tests/support/command_output.h"
#include "tests/support/socket_faults.h"
#include "tests/ui/cell_typing.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string goneAway = "MSQL server has gone away";

Rows firstRows(const Rows &rows, size_t n)
{
    return Rows(rows.begin(), rows.begin() + static_cast<long>(std::min(n, rows.size())));
}

class ServerFaults : public ImportUi {
protected:
    savetest::Proxy proxy;  // for the cuts in the middle of a reply

    void SetUp() override
    {
        if (!haveSqliteTool())
            GTEST_SKIP() << "no sqlite3 tool";
    }
    void TearDown() override
    {
        if (stopped)
            kill(server.pid, SIGCONT);
        unsetenv("MSQL_TIMEOUT");
        proxy.stop();
        ImportUi::TearDown();
    }
    bool stopped = false;  // the server is held with SIGSTOP

    // The program reaches the server itself, or through the proxy.
    void usePort(bool throughProxy)
    {
        setenv("MSQL_TCP_PORT", std::to_string(throughProxy ? proxy.port : server.port).c_str(), 1);
    }

    // Every database file of the dead server, as SQLite's own tool checks it.
    void expectDataFilesWhole()
    {
        ASSERT_EQ(server.pid, -1) << "the server still runs";
        DIR *d = opendir(server.dataDir.c_str());
        ASSERT_NE(d, nullptr) << server.dataDir;
        int files = 0;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 3, 3, ".db") != 0)
                continue;
            files++;
            int status;
            EXPECT_EQ(runCommand("sqlite3 '" + server.dataDir + "/" + name + "' 'PRAGMA integrity_check'", &status),
                      "ok\n")
                << name;
        }
        closedir(d);
        EXPECT_GT(files, 0);
    }

    // Started again on its port and data, and the program connected to it
    // with shop chosen.
    void restartAndReconnect(bool throughProxy = false)
    {
        ASSERT_TRUE(startServer(server)) << "kestrix-server did not start again";
        usePort(throughProxy);
        ASSERT_NO_FATAL_FAILURE(connectShop());
    }

    // After the kill: the library's text, not connected, the socket closed.
    void expectLost(int programSocket)
    {
        EXPECT_EQ(serverSocket, -1) << uiStatus();
        EXPECT_EQ(fcntl(programSocket, F_GETFD), -1) << "the lost connection's socket is still open";
    }
};

// The pick of a table of 20,000 rows, with the server killed as its select
// goes out (the server works on the reply) and after the first 256 KB of
// its rows have arrived.
TEST_F(ServerFaults, KilledInTheMiddleOfATablePick)
{
    const int rows = 20000;
    ASSERT_NO_FATAL_FAILURE(
        startServerWith({"create table t1 (id int, name char(10))", "insert into t1 values (1, 'one')"}));
    // Made in the data file directly: 20,000 inserts through the server
    // would take long.
    stopServer(server);
    std::string fill = "CREATE TABLE big (id int, name char(40), note char(60)); "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(rows) + ") INSERT INTO big SELECT i, 'name ' || i, printf('%060d', i) FROM n;";
    ASSERT_TRUE(runSqliteTool(server.dataDir + "/shop.db", fill));
    ASSERT_TRUE(startServer(server));
    ASSERT_TRUE(proxy.start(server.port));
    startUi();

    struct Case {
        const char *what;
        bool throughProxy;  // cut by the proxy inside the rows; else killed as the select is written
    };
    const Case cases[] = {{"as the select goes out", false}, {"inside its rows", true}};
    int acknowledged = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        usePort(c.throughProxy);
        ASSERT_NO_FATAL_FAILURE(connectShop());
        // Acknowledged just before the pick: it must outlive the kill.
        acknowledged++;
        uiEnterCommand("insert into t1 values (" + std::to_string(acknowledged) + ", 'acked')");
        ASSERT_EQ(uiStatus(), "Query OK !");
        ASSERT_NO_FATAL_FAILURE(pickTable("t1"));
        const Rows shown = gridRows();
        int programSocket = serverSocket;

        if (c.throughProxy) {
            proxy.setReplyHook([&](size_t forwarded) {
                if (forwarded < 256 * 1024)
                    return true;
                killServer(server);
                return false;
            });
            pickTable("big");
            proxy.setReplyHook(nullptr);
        } else {
            // The pick writes the field listing, then the select.
            armSocketAction(SocketOp::write, 2, [&] { killServer(server); });
            pickTable("big");
            EXPECT_TRUE(disarmSocketFault()) << "the pick wrote no select";
        }
        EXPECT_EQ(uiStatus(), goneAway);
        expectLost(programSocket);
        EXPECT_EQ(gridRows(), shown) << "the failed pick changed the grid";
        EXPECT_EQ(shownTable.name, "t1");
        ASSERT_NO_FATAL_FAILURE(expectDataFilesWhole());

        ASSERT_NO_FATAL_FAILURE(restartAndReconnect(c.throughProxy));
        Rows t1;
        ASSERT_TRUE(querySql(server, "shop", "select id from t1 where name = 'acked'", &t1));
        EXPECT_EQ(t1.size(), size_t(acknowledged - 1)) << "an acknowledged insert is lost";
        usePort(c.throughProxy);
    }
    // The table that was being fetched arrives whole now.
    pickTable("big");
    EXPECT_EQ(uiStatus(), "Retrieved 20000 rows. Processing...");
    EXPECT_EQ(XbaeMatrixNumRows(tableMW), rows);
    EXPECT_STREQ(XbaeMatrixGetCell(tableMW, rows - 1, 1), ("name " + std::to_string(rows)).c_str());
}

// The 200 rows of t200, made on the server by its own statements.
std::vector<std::string> t200Statements()
{
    std::vector<std::string> make = {"create table t200 (id int, name char(12), price real)"};
    for (int i = 1; i <= 200; i++) {
        std::string n = std::to_string(i);
        make.push_back("insert into t200 values (" + n + ", 'row " + n + "', " + n + ".5)");
    }
    return make;
}

// Where in a save or an import the server is killed: right after the nth
// statement has been written, while the server works on it. (Should the
// server still answer it before it dies, the loss comes one statement
// later.)
struct KillPoint {
    const char *what;
    int statement;  // 1 the read before the drop, 2 the drop, 3 the create, 4 and on the rows
};
const KillPoint killPoints[] = {{"at the check", 1}, {"at the drop", 2}, {"at the create", 3}, {"at row 100", 103}};

// A save of 200 rows with an edited cell; after the restart the save runs
// again and the table is the grid.
TEST_F(ServerFaults, KilledInTheMiddleOfASave)
{
    const std::vector<std::string> make = t200Statements();
    ASSERT_NO_FATAL_FAILURE(startServerWith(make));
    startUi();
    ASSERT_NO_FATAL_FAILURE(connectShop());
    ASSERT_NO_FATAL_FAILURE(pickTable("t200"));
    const Rows original = gridRows();
    ASSERT_EQ(original.size(), 200u);

    for (const KillPoint &k : killPoints) {
        SCOPED_TRACE(k.what);
        runSql(server, "shop", {"drop table t200"}, false);
        std::string error;
        ASSERT_TRUE(runSql(server, "shop", make, false, &error)) << error;
        usePort(false);
        ASSERT_NO_FATAL_FAILURE(connectShop());  // the table list as it is now
        ASSERT_NO_FATAL_FAILURE(pickTable("t200"));
        ASSERT_EQ(gridRows(), original);
        ASSERT_NO_FATAL_FAILURE(typeIntoCell(0, 1, k.what));
        XbaeMatrixCommitEdit(tableMW, True);
        Rows saved = original;
        saved[0][1] = k.what;
        int programSocket = serverSocket;

        armSocketAction(SocketOp::write, k.statement, [&] { killServer(server); });
        menu("Save");
        EXPECT_TRUE(disarmSocketFault()) << "the save wrote fewer statements";
        std::string status = uiStatus();
        EXPECT_NE(status.find(goneAway), std::string::npos) << status;
        expectLost(programSocket);
        EXPECT_EQ(gridRows(), saved) << "the grid lost rows";
        ASSERT_NO_FATAL_FAILURE(expectDataFilesWhole());

        ASSERT_NO_FATAL_FAILURE(restartAndReconnect());
        Rows now;
        bool exists = querySql(server, "shop", "select * from t200", &now);
        std::smatch m;
        static const std::regex afterRows("Lost the connection after saving ([0-9]+) of 200 rows to t200"
                                          "(?: \\((?:row ([0-9]+)|rows ([0-9]+) to ([0-9]+)) unconfirmed\\))?: "
                                          "MSQL server has gone away");
        if (std::regex_match(status, m, afterRows)) {
            // Every row counted as saved is there; of the unconfirmed ones
            // (sent ahead of their answers) any first part may be.
            size_t written = std::stoul(m[1]);
            size_t first = m[2].matched ? std::stoul(m[2]) : m[3].matched ? std::stoul(m[3]) : written + 1;
            size_t last = m[4].matched ? std::stoul(m[4]) : first;
            EXPECT_EQ(first, written + 1) << status;
            EXPECT_LE(written + 4, size_t(k.statement)) << status;
            bool prefix = false;
            for (size_t n = written; n <= last && !prefix; n++)
                prefix = now == firstRows(saved, n);
            EXPECT_TRUE(prefix) << status << ": " << now.size() << " rows";
        } else if (status == "Not saved: " + goneAway) {
            EXPECT_EQ(k.statement, 1) << status;
            EXPECT_EQ(now, original);
        } else if (status == "Lost the connection before any row reached t200; it may have been dropped: " + goneAway) {
            EXPECT_LE(k.statement, 2) << status;
            EXPECT_TRUE(!exists || now == original) << now.size() << " rows";
        } else if (status == "Lost the connection before any row reached t200, which was dropped: " + goneAway) {
            EXPECT_LE(k.statement, 3) << status;
            EXPECT_TRUE(!exists || now.empty()) << now.size() << " rows";
        } else {
            ADD_FAILURE() << "not a lost save's text: " << status;
        }

        usePort(false);
        menu("Save");
        EXPECT_EQ(uiStatus(), "Saved 200 rows to t200");
        ASSERT_TRUE(querySql(server, "shop", "select * from t200", &now));
        EXPECT_EQ(now, saved);
    }
}

// The server stops (SIGSTOP) while it works on row 100's insert: after the
// reply time limit the save gives up as on a lost connection. Once the
// server goes on, the rows counted as saved are there, row 100 perhaps,
// and no other; a new connection saves the table whole.
TEST_F(ServerFaults, StoppedInTheMiddleOfASave)
{
    ASSERT_NO_FATAL_FAILURE(startServerWith(t200Statements()));
    startUi();
    setenv("MSQL_TIMEOUT", "1", 1);  // read at each connect
    ASSERT_NO_FATAL_FAILURE(connectShop());
    ASSERT_NO_FATAL_FAILURE(pickTable("t200"));
    const Rows grid = gridRows();
    ASSERT_EQ(grid.size(), 200u);
    int programSocket = serverSocket;

    armSocketAction(SocketOp::write, 103, [&] {  // the read, the drop, the create, 99 rows
        stopped = true;
        EXPECT_TRUE(pauseServer(server));
    });
    menu("Save");
    EXPECT_TRUE(disarmSocketFault());
    // The inserts go out ahead of their answers: the server may have
    // answered some of them before it stopped, and the rest are a range
    // of unconfirmed rows.
    std::smatch m;
    std::string status = uiStatus();
    ASSERT_TRUE(std::regex_match(status, m,
                                 std::regex("Lost the connection after saving ([0-9]+) of 200 rows to t200 "
                                            "\\((?:row ([0-9]+)|rows ([0-9]+) to ([0-9]+)) unconfirmed\\): "
                                            "MSQL server did not answer in time")))
        << status;
    const size_t written = std::stoul(m[1]);
    const size_t last = m[4].matched ? std::stoul(m[4]) : std::stoul(m[2]);
    EXPECT_EQ(m[2].matched ? std::stoul(m[2]) : std::stoul(m[3]), written + 1) << status;
    EXPECT_LE(written, 100u);
    expectLost(programSocket);
    EXPECT_EQ(gridRows(), grid);

    kill(server.pid, SIGCONT);
    stopped = false;
    Rows now;
    ASSERT_TRUE(querySql(server, "shop", "select * from t200", &now));
    bool prefix = false;
    for (size_t n = written; n <= last && !prefix; n++)
        prefix = now == firstRows(grid, n);
    EXPECT_TRUE(prefix) << now.size() << " rows";
    ASSERT_NO_FATAL_FAILURE(connectShop());
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 200 rows to t200");
    ASSERT_TRUE(querySql(server, "shop", "select * from t200", &now));
    EXPECT_EQ(now, grid);
}

// An import of 200 records while parts is on show; after the restart the
// import runs again and the table holds every record.
TEST_F(ServerFaults, KilledInTheMiddleOfAnImport)
{
    ASSERT_NO_FATAL_FAILURE(
        startServerWith({"create table parts (id int, name char(20))", "insert into parts values (1, 'nut')"}));
    startUi();
    std::vector<std::string> records;
    for (int i = 1; i <= 200; i++)
        records.push_back(custRecord(' ', "NAME " + std::to_string(i), std::to_string(i % 1000), "2.25"));
    std::string path = writeDbf("c200.dbf", dbfbytes::bytes(custFile(records)));
    ASSERT_NO_FATAL_FAILURE(connectShop());
    ASSERT_NO_FATAL_FAILURE(pickTable("parts"));
    const Rows parts = gridRows();
    importThroughDialog(path);
    ASSERT_EQ(uiStatus(), "Imported 200 records into c200; 0 failed");
    const Rows all = readBack("c200").rows;
    ASSERT_EQ(all.size(), 200u);

    // Before the drop the question whether to replace c200 lists the
    // tables and counts its rows.
    const int asked = 2;
    for (const KillPoint &k : killPoints) {
        SCOPED_TRACE(k.what);
        int programSocket = serverSocket;
        armSocketAction(SocketOp::write, k.statement + asked, [&] { killServer(server); });
        importThroughDialog(path);
        EXPECT_TRUE(disarmSocketFault()) << "the import wrote fewer statements";
        std::string status = uiStatus();
        expectLost(programSocket);
        EXPECT_EQ(gridRows(), parts);
        EXPECT_EQ(currentTableName, "parts");
        ASSERT_NO_FATAL_FAILURE(expectDataFilesWhole());

        ASSERT_NO_FATAL_FAILURE(restartAndReconnect());
        TableDump now = readBack("c200");
        std::smatch m;
        static const std::regex afterRecords(
            "MSQL server has gone away: imported ([0-9]+) records into c200; 0 failed; "
            "(?:record ([0-9]+)|records ([0-9]+) to ([0-9]+)) unconfirmed");
        if (std::regex_match(status, m, afterRecords)) {
            // Of the records sent ahead of their answers, any first part
            // may be in.
            size_t imported = std::stoul(m[1]);
            size_t first = m[2].matched ? std::stoul(m[2]) : std::stoul(m[3]);
            size_t last = m[4].matched ? std::stoul(m[4]) : first;
            EXPECT_EQ(first, imported + 1) << status;
            EXPECT_LE(imported + 3, size_t(k.statement)) << status;
            bool prefix = false;
            for (size_t n = imported; n <= last && !prefix; n++)
                prefix = now.rows == firstRows(all, n);
            EXPECT_TRUE(prefix) << status << ": " << now.rows.size() << " rows";
        } else if (status == goneAway + ": imported 0 records into c200; 0 failed") {
            // At the drop the old table may stand; at the create none or an empty one.
            EXPECT_LE(k.statement, 2);
            EXPECT_TRUE(!now.ok || now.rows.empty() || (k.statement == 1 && now.rows == all)) << now.rows.size();
        } else {
            ADD_FAILURE() << "not a lost import's text: " << status;
        }

        importThroughDialog(path);
        EXPECT_EQ(uiStatus(), "Imported 200 records into c200; 0 failed");
        EXPECT_EQ(readBack("c200").rows, all);
        EXPECT_EQ(gridRows(), parts);
    }
}

}  // namespace
