// Whole user actions against a real server with the connection cut at
// every byte in turn (each read, then each write, failing by countdown).
// Whatever the byte: no crash, the status line names the failure, the
// program counts itself not connected, and what the window shows agrees
// with itself and with the server.
#include "tests/ui/test_browse_fixture.h"

#include <cstdio>

#include <fcntl.h>

#include "shell/combo.h"
#include "tests/support/socket_faults.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

class SocketFaults : public BrowseUi {
protected:
    const Rows t2 = {{"1", "one"}, {"2", "two"}};

    // The program connected, "shop" chosen and t2 on show.
    void showT2()
    {
        if (serverSocket == -1) {
            ASSERT_NO_FATAL_FAILURE(connect());
        }
        ASSERT_NO_FATAL_FAILURE(pickDb("shop"));
        ASSERT_NO_FATAL_FAILURE(pickTable("t2"));
        ASSERT_EQ(gridRows(), t2) << uiStatus();
        shownSocket = serverSocket;
    }
    int shownSocket = -1;

    static Names flistNames()
    {
        Names names;
        FlistEntry *e = flistHead->next;
        for (int i = 0; i < fldsCount && e != flistHead; i++, e = e->next)
            names.push_back(e->name);
        return names;
    }

    // After a cut connection: not connected, and t2 still shown whole,
    // its columns in Flist and its name in the chooser.
    void expectT2StillShown()
    {
        EXPECT_EQ(serverSocket, -1);
        EXPECT_EQ(fcntl(shownSocket, F_GETFD), -1) << "the cut connection's socket is still open";
        EXPECT_EQ(gridRows(), t2);
        EXPECT_EQ(columnLabels(), (Names{"id", "name"}));
        EXPECT_EQ(flistNames(), columnLabels());
        EXPECT_EQ(fldsCount, 2);
        EXPECT_EQ(comboSelectedPos(tableCombo), positionOf(comboItems(tableCombo), "t2"));
        EXPECT_EQ(::shownTable.name, "t2");
    }

};

TEST_F(SocketFaults, ATablePick)
{
    startServerWithShop();
    startUi();
    ASSERT_NO_FATAL_FAILURE(showT2());
    pickTable("parts");
    const Rows parts = gridRows();
    ASSERT_EQ(parts.size(), 3u);

    int steps = countdownSocketFaults(
        [&] { showT2(); },
        [&] { pickTable("parts"); },
        [&](const SocketFaultStep &step) {
            if (!step.fired) {
                EXPECT_EQ(uiStatus(), "Retrieved 3 rows. Processing...");
                EXPECT_GE(serverSocket, 0);
                EXPECT_EQ(gridRows(), parts);
                EXPECT_EQ(columnLabels(), (Names{"id", "description", "price"}));
                EXPECT_EQ(flistNames(), columnLabels());
                EXPECT_EQ(comboSelectedPos(tableCombo), positionOf(comboItems(tableCombo), "parts"));
                return;
            }
            EXPECT_EQ(uiStatus(), "MSQL server has gone away");
            expectT2StillShown();
        });
    std::printf("table pick: %d steps\n", steps);
}

// A select replaces the grid only when all of its rows came.
TEST_F(SocketFaults, ATypedSelect)
{
    const Rows selected = {{"2", "bolt"}, {"3", ""}};
    startServerWithShop();
    startUi();
    int steps = countdownSocketFaults(
        [&] { showT2(); },
        [&] { uiEnterCommand("select id, description from parts where id > 1"); },
        [&](const SocketFaultStep &step) {
            if (!step.fired) {
                EXPECT_EQ(uiStatus(), "Retrieved 2 rows. Processing...");
                EXPECT_GE(serverSocket, 0);
                EXPECT_EQ(gridRows(), selected);
                EXPECT_EQ(flistNames(), (Names{"id", "description"}));
                return;
            }
            EXPECT_EQ(uiStatus(), "Query Failed !");
            expectT2StillShown();
        });
    std::printf("typed select: %d steps\n", steps);
}

// An insert reported done is on the server once; one cut on its way there
// never runs. (When only the reply is lost the server has the statement
// whole and may have run it: the program cannot know, and says it failed.)
// Each step inserts a value of its own, of the same width.
TEST_F(SocketFaults, ATypedInsert)
{
    startServerWithShop();
    startUi();
    int value = 100000;
    std::vector<int> cutOnTheWay;
    auto copies = [&](int v) {
        Rows rows;
        std::string error;
        EXPECT_TRUE(querySql(server, "shop", "select id from t1 where id = " + std::to_string(v), &rows, &error))
            << error;
        return static_cast<int>(rows.size());
    };
    int steps = countdownSocketFaults(
        [&] {
            showT2();
            value++;
        },
        [&] { uiEnterCommand("insert into t1 values (" + std::to_string(value) + ", 'step')"); },
        [&](const SocketFaultStep &step) {
            if (step.fired)
                expectT2StillShown();   // before a connection of the test's own
            int found = copies(value);
            if (!step.fired) {
                EXPECT_EQ(uiStatus(), "Query OK !");
                EXPECT_GE(serverSocket, 0);
                EXPECT_EQ(gridRows(), t2);
                EXPECT_EQ(found, 1);
                return;
            }
            EXPECT_EQ(uiStatus(), "Query Failed !");
            EXPECT_LE(found, 1);
            if (step.op == SocketOp::write) {
                EXPECT_EQ(found, 0) << "a statement cut on its way ran";
                cutOnTheWay.push_back(value);
            }
        });
    for (int v : cutOnTheWay)
        EXPECT_EQ(copies(v), 0) << "the statement cut on its way with " << v << " ran later";
    std::printf("typed insert: %d steps\n", steps);
}

}  // namespace
