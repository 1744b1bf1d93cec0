// A connection lost under Kestrix: the server is killed while connected.
#include "tests/ui/test_browse_fixture.h"

#include <fcntl.h>

#include "browse/connect.h"
#include "shell/combo.h"
#include "shell/widgets.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST_F(BrowseUi, ServerKilledWhileConnectedThenBackAgain)
{
    startServerWithShop();
    startUi();
    show("shop", "t2");
    Rows shown = gridRows();
    int lostSocket = serverSocket;

    killServer(server);
    pickTable("parts");
    EXPECT_EQ(uiStatus(), "MSQL server has gone away");
    EXPECT_EQ(serverSocket, -1);
    EXPECT_EQ(gridRows(), shown);

    // Not connected now: nothing reaches the old socket number, which may
    // belong to another file by now.
    EXPECT_EQ(fcntl(lostSocket, F_GETFD), -1);  // the library closed it
    int devNull = open("/dev/null", O_RDONLY);
    int reuse = devNull == lostSocket ? devNull : dup2(devNull, lostSocket);
    if (devNull != reuse)
        close(devNull);
    ASSERT_EQ(reuse, lostSocket);
    pickTable("t2");
    EXPECT_EQ(uiStatus(), "Not tableSelected.");
    EXPECT_NE(fcntl(reuse, F_GETFD), -1);  // still ours, untouched
    close(reuse);

    ASSERT_TRUE(startServer(server));  // same port, same data
    uiStatuses().clear();
    connect();
    EXPECT_EQ(uiStatuses().back(),
              "Successfully connected to msql-Server. Database shop chosen again, 7 tables listed.");
    pickDb("shop");
    pickTable("parts");
    EXPECT_EQ(uiStatus(), "Retrieved 3 rows. Processing...");
    EXPECT_EQ(gridRows().size(), 3u);
}

// Back on the server after a loss, the database of the table on show is
// chosen again with its tables listed, so that Save works at once.
TEST_F(BrowseUi, AfterAReconnectTheShownTablesDatabaseIsChosenAgainAndSaveWorks)
{
    startServerWithShop();
    startUi();
    show("shop", "t2");
    Rows shown = gridRows();
    killServer(server);
    pickTable("parts");
    ASSERT_EQ(serverSocket, -1);

    ASSERT_TRUE(startServer(server));
    connect();
    EXPECT_EQ(uiStatus(), "Successfully connected to msql-Server. Database shop chosen again, " +
                              std::to_string(tableNames.size()) + " tables listed.");
    EXPECT_EQ(connectedDb, "shop");
    EXPECT_EQ(dbNames[comboSelectedPos(dbaseCombo) - 1], "shop");
    EXPECT_EQ(comboItems(tableCombo), tableNames);
    ASSERT_GT(comboSelectedPos(tableCombo), 0);
    EXPECT_EQ(tableNames[comboSelectedPos(tableCombo) - 1], "t2");
    EXPECT_EQ(gridRows(), shown);

    menu("Save");
    EXPECT_EQ(uiStatus().rfind("Saved ", 0), 0u) << uiStatus();
    EXPECT_NE(uiStatus().find(" to t2"), std::string::npos) << uiStatus();
}

// A database that is gone by the reconnect is not chosen; the table
// chooser stays empty and the status line says why.
TEST_F(BrowseUi, AfterAReconnectAGoneDatabaseLeavesTheTableChooserEmpty)
{
    startServerWithShop();
    startUi();
    show("shop", "t2");
    ASSERT_FALSE(comboItems(tableCombo).empty());
    stopServer(server);
    ASSERT_EQ(rename((server.dataDir + "/shop.db").c_str(), (server.dataDir + "/gone.db").c_str()), 0);
    ASSERT_TRUE(startServer(server));
    connect();
    EXPECT_EQ(uiStatus(), "Successfully connected to msql-Server. Database shop is gone: no tables listed, "
                          "choose a database.");
    EXPECT_TRUE(comboItems(tableCombo).empty());
    EXPECT_EQ(comboSelectedPos(dbaseCombo), 0);
    EXPECT_EQ(connectedDb, "");
    menu("Save");
    EXPECT_EQ(uiStatus(), "Not saved: t2 is from database shop, none is chosen");
}

TEST_F(BrowseUi, ServerKilledBeforeADatabasePick)
{
    startServerWithShop();
    startUi();
    connect();
    killServer(server);
    pickDb("shop");
    EXPECT_EQ(uiStatus(), "MSQL server has gone away");
    EXPECT_EQ(serverSocket, -1);
    EXPECT_EQ(currentDb, -1);
}

TEST_F(BrowseUi, ALossSeenByACommandCountsForTheChoosersToo)
{
    startServerWithShop();
    startUi();
    show("shop", "t2");
    killServer(server);
    XmTextFieldSetString(tf, const_cast<char *>("select * from t2"));
    XmAnyCallbackStruct data{};
    data.reason = XmCR_ACTIVATE;
    XtCallCallbacks(tf, XmNactivateCallback, &data);
    uiPump();
    ASSERT_STREQ(msqlErrorText, "MSQL server has gone away");
    pickTable("parts");
    EXPECT_EQ(uiStatus(), "Not tableSelected.");
    EXPECT_EQ(serverSocket, -1);
}

}  // namespace
