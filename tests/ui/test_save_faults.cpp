// Saves that go wrong on the way: a create the server refuses after the
// drop, the server killed in the middle of a save, and the statements as
// the client library's query trace shows them.
#include "tests/ui/test_save_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

namespace {

using savetest::Proxy;
using savetest::Rows;
using SaveUi = savetest::SaveUi;

// The program reaches the server through the proxy.
class SaveThroughProxy : public SaveUi {
protected:
    Proxy proxy;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SaveUi::SetUp());
        ASSERT_TRUE(proxy.start(server.port));
        setenv("MSQL_TCP_PORT", std::to_string(proxy.port).c_str(), 1);
    }
    void TearDown() override
    {
        proxy.stop();
        SaveUi::TearDown();
    }
    static bool startsWith(const std::string &payload, const std::string &text) { return payload.rfind(text, 0) == 0; }
};

TEST_F(SaveThroughProxy, ACreateRefusedAfterTheDropKeepsTheGridForAnotherSave)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    editCell(0, 1, "anne");
    Rows grid = gridRows();
    proxy.setHook([](const std::string &payload) -> std::optional<std::string> {
        if (startsWith(payload, "3:create table"))
            return std::string("-1:Forced create failure\n");
        return std::nullopt;
    });
    menu("Save");
    EXPECT_EQ(uiStatus(),
              "Table cust was dropped and not created again: Forced create failure; the grid keeps every row");
    std::vector<std::string> tables = serverTables("shop");
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "cust"), 0);
    EXPECT_EQ(gridRows(), grid);
    EXPECT_NE(serverSocket, -1);  // a refusal is no loss

    proxy.setHook(nullptr);
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to cust");
    EXPECT_EQ(serverRows("shop", "cust"), (Rows{{"1", "anne", "10.5"}, {"2", "bob", "-3.0"}, {"3", "!n", "0.25"}}));
}

TEST_F(SaveThroughProxy, TheServerKilledInTheMiddleOfASave)
{
    const int rows = 3000, killedAt = 2000;
    std::vector<std::string> sql = {"create table big (id int, name char(12))"};
    for (int i = 0; i < rows; i++)
        sql.push_back("insert into big values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')");
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", sql, false, &error)) << error;
    setenv("MSQL_TCP_PORT", std::to_string(proxy.port).c_str(), 1);  // runSql took the server's
    ASSERT_NO_FATAL_FAILURE(show("shop", "big"));
    editCell(0, 1, "first");
    Rows grid = gridRows();
    ASSERT_EQ(grid.size(), size_t(rows));

    // The server dies as the 2000th row's insert passes: 1999 are in.
    int inserts = 0;
    proxy.setHook([&](const std::string &payload) -> std::optional<std::string> {
        if (startsWith(payload, "3:insert into big") && ++inserts == killedAt)
            killServer(server);
        // A slow link: the save lasts long enough for its progress to show.
        if (startsWith(payload, "3:insert into big"))
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        return std::nullopt;
    });
    uiStatuses().clear();
    menu("Save");
    // Rows go out a thousand at a time, ahead of their answers: all of
    // rows 1001 to 2000 were sent, and those the server had not committed
    // when it died were answered by nobody.
    std::smatch m;
    std::string status = uiStatus();
    ASSERT_TRUE(std::regex_match(status, m,
                                 std::regex("Lost the connection after saving ([0-9]+) of 3000 rows to big \\(rows "
                                            "([0-9]+) to 2000 unconfirmed\\): MSQL server has gone away")))
        << status;
    const size_t written = std::stoul(m[1]);
    EXPECT_GE(written, 1000u);
    EXPECT_EQ(std::stoul(m[2]), written + 1);
    EXPECT_EQ(serverSocket, -1);
    EXPECT_EQ(gridRows(), grid);
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();

    // On the way, the status line told how far the save had come.
    std::vector<int> shown;
    for (const std::string &text : uiStatuses()) {
        if (text.rfind("Saving big: ", 0) != 0)
            continue;
        shown.push_back(std::atoi(text.c_str() + 12));
        EXPECT_EQ(text, "Saving big: " + std::to_string(shown.back()) + " of 3000 rows");
    }
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    for (int n : shown)
        EXPECT_LT(n, killedAt);

    // Not connected now, as after any loss.
    menu("Save");
    EXPECT_EQ(uiStatus(), "Not saved: not connected");

    proxy.setHook(nullptr);
    ASSERT_TRUE(startServer(server));  // same port, same data
    setenv("MSQL_TCP_PORT", std::to_string(proxy.port).c_str(), 1);
    size_t kept = serverRows("shop", "big").size();
    EXPECT_TRUE(kept >= written && kept <= size_t(killedAt - 1)) << kept;
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(pickDb("shop"));
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 3000 rows to big");
    EXPECT_EQ(serverRows("shop", "big"), grid);
}

// The statements on the wire, as the client library traces them.
class SaveTraced : public SaveUi {
protected:
    void SetUp() override
    {
        setenv("REDEZAV_DEBUG", "msql_query", 1);  // read at the process's first connect
        ASSERT_NO_FATAL_FAILURE(SaveUi::SetUp());
    }
    void TearDown() override
    {
        unsetenv("REDEZAV_DEBUG");
        SaveUi::TearDown();
    }
};

TEST_F(SaveTraced, TheExampleTablesStatementsOnTheWire)
{
    std::string error;
    ASSERT_TRUE(runSql(server, "shop",
                       {"drop table cust", "create table cust (NAME char(20), AGE int, PRICE real)",
                        "insert into cust values ('JOHN SMITH', 42, 1.5)",
                        "insert into cust values ('O\\'BRIEN \\\\ co', 7, 0.25)"},
                       false, &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    fflush(stdout);
    testing::internal::CaptureStdout();
    menu("Save");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> queries;
    size_t at = 0;
    const std::string mark = "[libmsql] Query = ";
    while ((at = out.find(mark, at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        queries.push_back(out.substr(at + mark.size(), end - at - mark.size()));
        at = end;
    }
    // The table is read before the drop (has it changed since the fetch?)
    // and after the rows (what a later Save compares with).
    EXPECT_EQ(queries, (std::vector<std::string>{
                           "\"SELECT * FROM cust\"",
                           "\"drop table cust\"",
                           "\"create table cust( NAME char(20), AGE int, PRICE real)\"",
                           "\"insert into cust values('JOHN SMITH',42,1.5)\"",
                           "\"insert into cust values('O\\'BRIEN \\\\ co',7,0.25)\"",
                           "\"SELECT * FROM cust\"",
                       }))
        << out;
    EXPECT_EQ(uiStatus(), "Saved 2 rows to cust");
    EXPECT_EQ(serverRows("shop", "cust"), (Rows{{"JOHN SMITH", "42", "1.5"}, {"O'BRIEN \\ co", "7", "0.25"}}));
}

}  // namespace
