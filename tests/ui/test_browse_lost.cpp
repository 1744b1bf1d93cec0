// A connection lost under Kestrix: the server is killed while connected.
#include "tests/ui/test_browse_fixture.h"

#include <fcntl.h>

#include "browse/connect.h"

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
    EXPECT_EQ(fcntl(lostSocket, F_GETFD), -1);   // the library closed it
    int devNull = open("/dev/null", O_RDONLY);
    int reuse = devNull == lostSocket ? devNull : dup2(devNull, lostSocket);
    if (devNull != reuse)
        close(devNull);
    ASSERT_EQ(reuse, lostSocket);
    pickTable("t2");
    EXPECT_EQ(uiStatus(), "Not tableSelected.");
    EXPECT_NE(fcntl(reuse, F_GETFD), -1);   // still ours, untouched
    close(reuse);

    ASSERT_TRUE(startServer(server));   // same port, same data
    uiStatuses().clear();
    connect();
    EXPECT_EQ(uiStatuses().back(), "Successfully connected to msql-Server. Database shop chosen again, 7 tables listed.");
    pickDb("shop");
    pickTable("parts");
    EXPECT_EQ(uiStatus(), "Retrieved 3 rows. Processing...");
    EXPECT_EQ(gridRows().size(), 3u);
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
