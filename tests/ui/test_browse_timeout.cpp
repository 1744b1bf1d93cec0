// A server that stops answering: the time limits come from the X resources
// (the environment over them), and a call given up leaves Kestrix not
// connected, as a lost connection does.
#include "tests/ui/test_browse_fixture.h"

#include <csignal>
#include <cstdlib>

#include "client/msql.h"

namespace {

const char tooLate[] = "MSQL server did not answer in time";
using Rows = std::vector<std::vector<std::string>>;

class TimeoutUi : public BrowseUi {
protected:
    bool stopped = false;

    void TearDown() override
    {
        resume();
        unsetenv("MSQL_TIMEOUT");
        BrowseUi::TearDown();
    }

    void startUiWith(const std::vector<std::string> &resources)
    {
        dir = makeTempDir("browse-timeout");
        logPath = dir + "/kestrix.log";
        std::vector<std::string> args = {"-xrm", "*logFile: " + logPath};
        for (const std::string &r : resources) {
            args.push_back("-xrm");
            args.push_back(r);
        }
        uiStart(args);
        uiRecordStatuses();
        uiRecordWarnings(false);
    }

    // The server process stops: its connections stay open, nothing answers.
    void pause()
    {
        stopped = true;
        ASSERT_TRUE(pauseServer(server));
    }

    void resume()
    {
        if (stopped)
            kill(server.pid, SIGCONT);
        stopped = false;
    }
};

// Every test runs in a process of its own, so each starts the widget tree
// with its own resources.
TEST_F(TimeoutUi, DefaultLimits)
{
    startUiWith({});
    EXPECT_EQ(settings.connectTimeout, 5);
    EXPECT_EQ(settings.queryTimeout, 120);
}

TEST_F(TimeoutUi, LimitsFromTheResources)
{
    startUiWith({"*connectTimeout: 2", "*QueryTimeout: 600"});
    EXPECT_EQ(settings.connectTimeout, 2);
    EXPECT_EQ(settings.queryTimeout, 600);
}

TEST_F(TimeoutUi, ServerThatStopsAnsweringLeavesKestrixNotConnected)
{
    startServerWithShop();
    startUiWith({"*queryTimeout: 1"});
    show("shop", "t2");
    Rows shown = gridRows();
    pause();
    pickTable("parts");
    EXPECT_EQ(uiStatus(), tooLate);
    EXPECT_EQ(serverSocket, -1);
    EXPECT_EQ(gridRows(), shown);
    resume();
    // Not connected now: the choosers say so, a new connect works.
    pickTable("t2");
    EXPECT_EQ(uiStatus(), "Not tableSelected.");
    uiStatuses().clear();
    connect();
    // The same server again: the database on show is chosen again.
    EXPECT_EQ(uiStatuses().back(),
              "Successfully connected to msql-Server. Database shop chosen again, 7 tables listed.");
    pickDb("shop");
    pickTable("parts");
    EXPECT_EQ(gridRows().size(), 3u);
}

TEST_F(TimeoutUi, ServerThatNeverGreetsFailsTheConnect)
{
    startServerWithShop();
    startUiWith({"*connectTimeout: 1"});
    pause();
    menu("Local Server");
    EXPECT_EQ(uiStatus().rfind(tooLate + std::string(" (localhost:"), 0), 0u) << uiStatus();
    EXPECT_EQ(serverSocket, -1);
    resume();
    connect();
    EXPECT_EQ(uiStatus(), "Successfully connected to msql-Server.");
}

TEST_F(TimeoutUi, EnvironmentWinsOverTheResources)
{
    setenv("MSQL_TIMEOUT", "1", 1);
    startServerWithShop();
    startUiWith({"*queryTimeout: 0"});
    EXPECT_EQ(settings.queryTimeout, 0);
    connect();
    pause();
    pickDb("shop");
    EXPECT_EQ(uiStatus(), tooLate);
    EXPECT_EQ(serverSocket, -1);
    EXPECT_EQ(currentDb, -1);
}

}  // namespace
