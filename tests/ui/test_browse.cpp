// Connecting, choosing a database and a table, and what the grid shows,
// against a real kestrix-server.
#include "tests/ui/test_browse_fixture.h"

#include <fcntl.h>

#include "browse/callbacks.h"
#include "browse/connect.h"
#include "grid/cells.h"
#include "browse/fetch.h"
#include "grid/column_choice.h"
#include "grid/load.h"
#include "shell/combo.h"
#include "shell/widgets.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

// The server's own database list, on a connection of the test's.
Texts serverDatabases()
{
    // A failed connect or listing gives an empty list, which the caller's size check turns into a
    // failure. The names are copied before msqlFreeResult releases the rows.
    Texts names;
    int sock = msqlConnect("127.0.0.1");
    if (sock < 0)
        return names;
    if (msqlResult *result = msqlListDBs(sock)) {
        while (msqlRow row = msqlFetchRow(result))
            names.push_back(row[0]);
        msqlFreeResult(result);
    }
    msqlClose(sock);
    return names;
}

TEST_F(BrowseUi, ConnectListsTheDatabasesInServerOrder)
{
    // The expected list is fetched before the UI starts, so the combo box, dbNames and dbCount are
    // held against something the UI did not produce. It takes at least two names for an order to
    // show.
    startServerWithShop();
    Texts expected = serverDatabases();
    ASSERT_GE(expected.size(), 2u);
    startUi();
    connect();
    // The list is compared as a whole, so a text that is missing, added or out of order fails.
    EXPECT_EQ(uiStatuses(),
              (Texts{"Connecting to localhost:" + std::to_string(server.port) + " ...",
                     "Connect Msql OK ! Choose DB Now !!", "Clear DB !", "Successfully connected to msql-Server."}));
    EXPECT_EQ(comboItems(dbaseCombo), expected);
    EXPECT_EQ(dbNames, expected);
    EXPECT_EQ(dbCount, static_cast<int>(expected.size()));
}

TEST_F(BrowseUi, ConnectingTwiceListsOnceAndClosesTheFirstConnection)
{
    startServerWithShop();
    startUi();
    connect();
    // Kept to tell the two connections apart after the second connect.
    int first = serverSocket;
    Texts once = comboItems(dbaseCombo);
    menu("Remote Server");  // the prompt; empty host: this machine
    Widget prompt = uiFind("mainW.hostPrompt_popup.hostPrompt");
    ASSERT_NE(prompt, nullptr);
    uiActivate(XtNameToWidget(prompt, "OK"));
    ASSERT_GE(serverSocket, 0) << uiStatus();
    // Descriptors are reused from the lowest free number, so different numbers suggest that the
    // new socket was opened before the old one was closed.
    EXPECT_NE(serverSocket, first);
    // fcntl gives -1 for a descriptor that is not open.
    EXPECT_EQ(fcntl(first, F_GETFD), -1);  // closed
    EXPECT_EQ(comboItems(dbaseCombo), once);
    EXPECT_EQ(uiStatus(), "Successfully connected to msql-Server.");
}

// The start-up resources open a table by name, as scripts/demo does; a
// name that is not there is said.
TEST_F(BrowseUi, StartUpResourcesOpenATableByName)
{
    startServerWithShop();
    // Started directly, to hand over the two resources; the status recorder can be added only
    // after this, once the status line exists.
    uiStart({"-xrm", "*startDatabase: shop", "-xrm", "*startTable: t2"});
    uiRecordStatuses();
    openAtStart();
    uiPump();
    EXPECT_EQ(connectedDb, "shop");
    EXPECT_TRUE(shownTable.picked);
    EXPECT_EQ(shownTable.name, "t2");
    // Combo positions count from 1, tableNames from 0.
    EXPECT_EQ(tableNames[comboSelectedPos(tableCombo) - 1], "t2");
    EXPECT_EQ(uiStatus(), "Retrieved 2 rows. Processing...");

    // The UI starts once per process, so the later cases change settings in place and call
    // openAtStart again.
    settings.startTable = "nosuch";
    openAtStart();
    EXPECT_EQ(uiStatus(), "No table nosuch in database shop");
    // startTable still names a missing table, yet the status speaks of the database: that is
    // looked up first.
    settings.startDatabase = "nowhere";
    openAtStart();
    EXPECT_EQ(uiStatus(), "No database nowhere on this server");
    EXPECT_EQ(shownTable.name, "t2");  // the grid keeps what it showed
}

// A Remote Server connect that fails names where it tried and says that
// the connection before it is still open; the program goes on using it.
TEST_F(BrowseUi, AFailedRemoteConnectSaysTheEarlierConnectionStaysOpen)
{
    startServerWithShop();
    startUi();
    show("shop", "parts");
    int first = serverSocket;
    // show leaves texts of its own; without this, front() would not be the first text of the
    // failed connect.
    uiStatuses().clear();
    menu("Remote Server");
    Widget prompt = uiFind("mainW.hostPrompt_popup.hostPrompt");
    ASSERT_NE(prompt, nullptr);
    // Port 1 is one where no server is expected, so the connect fails.
    XmTextFieldSetString(XtNameToWidget(prompt, "Text"), const_cast<char *>("127.0.0.1:1"));
    uiActivate(XtNameToWidget(prompt, "OK"));
    ASSERT_FALSE(uiStatuses().empty());
    EXPECT_EQ(uiStatuses().front(), "Connecting to 127.0.0.1:1 ...");
    EXPECT_EQ(uiStatus(), "Can't connect to MSQL server on 127.0.0.1 (127.0.0.1:1); still connected to localhost:" +
                              std::to_string(server.port));
    EXPECT_EQ(serverSocket, first);
    // The same socket number alone would not prove that the connection works, so a table is
    // fetched over it.
    pickTable("t2");
    EXPECT_EQ(uiStatus(), "Retrieved 2 rows. Processing...");
}

TEST_F(BrowseUi, RemoteServerConnectsToTheTypedHostAndPortAndKeepsIt)
{
    startServerWithShop();
    startUi();
    unsetenv("MSQL_TCP_PORT");  // only the typed port can reach the server
    // The port is the test server's own, so a connect that succeeds must have used what was typed.
    std::string typed = "127.0.0.1:" + std::to_string(server.port);
    menu("Remote Server");
    Widget prompt = uiFind("mainW.hostPrompt_popup.hostPrompt");
    ASSERT_NE(prompt, nullptr);
    XmTextFieldSetString(XtNameToWidget(prompt, "Text"), const_cast<char *>(typed.c_str()));
    uiActivate(XtNameToWidget(prompt, "OK"));
    ASSERT_GE(serverSocket, 0) << uiStatus();
    EXPECT_EQ(uiStatus(), "Successfully connected to msql-Server.");
    EXPECT_EQ(getenv("MSQL_TCP_PORT"), nullptr);  // restored
    EXPECT_EQ(lastRemoteHost(), typed);

    menu("Remote Server");  // the prompt comes back with the last host
    prompt = uiFind("mainW.hostPrompt_popup.hostPrompt");
    ASSERT_NE(prompt, nullptr);
    // The field returns an allocated copy, which the test has to free.
    char *shown = XmTextFieldGetString(XtNameToWidget(prompt, "Text"));
    EXPECT_EQ(std::string(shown), typed);
    XtFree(shown);
    uiActivate(XtNameToWidget(prompt, "Cancel"));

    // Shows that the typed port is not carried over to a later local connect.
    menu("Local Server");  // no MSQL_TCP_PORT: the default port, no server
    // rfind with position 0 can match at the very start alone, so this tests for a prefix; the
    // rest of the text depends on the default port.
    EXPECT_EQ(uiStatus().rfind("Can't connect to MSQL server", 0), 0u) << uiStatus();
}

TEST_F(BrowseUi, RemoteServerRefusesABadPort)
{
    // No server is needed, as the address itself is at fault: 70000 is above 65535, the highest
    // TCP port.
    startUi();
    menu("Remote Server");
    Widget prompt = uiFind("mainW.hostPrompt_popup.hostPrompt");
    ASSERT_NE(prompt, nullptr);
    XmTextFieldSetString(XtNameToWidget(prompt, "Text"), const_cast<char *>("localhost:70000"));
    uiActivate(XtNameToWidget(prompt, "OK"));
    EXPECT_EQ(uiStatus(), "Invalid server address: localhost:70000");
    EXPECT_EQ(serverSocket, -1);
}

TEST_F(BrowseUi, NoServerGivesTheLibraryTextAndStaysUnconnected)
{
    startServerWithShop();
    // Starting a server and stopping it leaves a port number on which nothing answers, and the
    // message can be checked against it.
    stopServer(server);
    startUi();
    for (const char *entry : {"Local Server", "Remote Server"}) {
        SCOPED_TRACE(entry);
        menu(entry);
        // Lets one loop body serve both entries: Local Server connects without a prompt, Remote
        // Server waits for OK.
        if (Widget prompt = uiFind("mainW.hostPrompt_popup.hostPrompt"))
            uiActivate(XtNameToWidget(prompt, "OK"));
        // The library's text, where it tried, and how to start a server.
        EXPECT_EQ(uiStatus(), "Can't connect to MSQL server on localhost (localhost:" + std::to_string(server.port) +
                                  "); to start a server here: kestrix-server --data DIR, or scripts/demo");
        EXPECT_EQ(serverSocket, -1);
        EXPECT_TRUE(comboItems(dbaseCombo).empty());
    }
}

TEST_F(BrowseUi, DatabasePickFillsTable)
{
    startServerWithShop();
    startUi();
    connect();
    uiStatuses().clear();
    pickDb("shop");
    Texts tables = comboItems(tableCombo);
    EXPECT_EQ(tables, tableNames);
    // This count and the one in the status text below follow the tables that startServerWithShop
    // makes; a table added there changes both.
    EXPECT_EQ(tables.size(), 7u);
    EXPECT_EQ(positionOf(tables, "parts") > 0 && positionOf(tables, "w9two") > 0, true);
    EXPECT_EQ(uiStatuses(),
              (Texts{"Clear Tables !", "7 Tables Got! Choose Table Now!", "Database selected & Table Updated."}));
    // positionOf counts from 1 and currentDb from 0, so the third name has currentDb 2.
    EXPECT_EQ(currentDb, positionOf(dbNames, "shop") - 1);

    // Picked after shop, so that there are table names to clear.
    pickDb("attic");  // no tables: "Table" empties
    EXPECT_TRUE(comboItems(tableCombo).empty());
    EXPECT_EQ(uiStatus(), "Database selected & Table Updated.");
}

TEST_F(BrowseUi, PicksWhileNotConnected)
{
    startUi();
    // The functions are called directly, since an unconnected UI has no items to pick. The silence
    // of selectDatabase is checked before selectTable adds its text.
    selectDatabase(1);
    EXPECT_TRUE(uiStatuses().empty());
    selectTable(1);
    EXPECT_EQ(uiStatus(), "Not tableSelected.");
}

TEST_F(BrowseUi, TablePickShowsTheTable)
{
    startServerWithShop();
    startUi();
    show("shop", "parts");
    EXPECT_EQ(uiStatus(), "Retrieved 3 rows. Processing...");
    EXPECT_EQ(gridLabels(XmNrowLabels, 3), (Texts{"1", "2", "3"}));
    EXPECT_EQ(gridLabels(XmNcolumnLabels, 3), (Texts{"id", "description", "price"}));
    // Each width here is the length of the column's name, which is longer than its values: "price"
    // has 5 characters, "2.75" has 4.
    EXPECT_EQ(columnWidths(), (std::vector<int>{2, 11, 5}));
    EXPECT_EQ(gridRows(), (Rows{{"1", "nut", "0.25"}, {"2", "bolt", "1.5"}, {"3", "", "2.75"}}));
    EXPECT_EQ(fixedCells(), (Fixed{0, 0, 0, 0}));
    EXPECT_EQ(fldsCount, 3);
    EXPECT_EQ(currentTableName, "parts");
    EXPECT_EQ(currentTable, positionOf(tableNames, "parts") - 1);
    EXPECT_EQ(selectedRow, -1);
    // A fresh table has neither a row nor a column selected, which -1 stands for, as 0 is a valid
    // index.
    EXPECT_EQ(selectedColumn, -1);
    EXPECT_EQ(commandTexts(), (Texts{"SELECT * FROM parts"}));
    // front() is evaluated just on failure, when the list has at least one entry.
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

TEST_F(BrowseUi, FieldListLengthsAndTypes)
{
    startServerWithShop();
    startUi();
    show("shop", "parts");
    struct Column {
        std::string name;
        int type, length;
    };
    std::vector<Column> seen;
    // The field list is a ring read through the shared flistCursor. It has to be rewound first,
    // and the loop counts by fldsCount because no null pointer marks the end.
    flistRewind();
    for (int i = 0; i < fldsCount; i++, flistCursor = flistCursor->next)
        seen.push_back({flistCursor->name, flistCursor->type, flistCursor->length});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "id");
    EXPECT_EQ(seen[0].type, 'N');
    EXPECT_EQ(seen[0].length, 2);
    EXPECT_EQ(seen[1].name, "description");
    EXPECT_EQ(seen[1].type, 'C');
    EXPECT_EQ(seen[1].length, 11);
    EXPECT_EQ(seen[2].type, 'R');
}

TEST_F(BrowseUi, ShortTablesGetFillerRows)
{
    struct Case {
        const char *table;
        Rows rows;
    };
    // Tables of no or one row are padded to five rows, while two rows stay two. The padding is a
    // blank and not "", which tells it from an empty value.
    const Case cases[] = {
        {"t0", Rows(5, {" ", " "})},
        {"t1", {{"1", "one"}, {" ", " "}, {" ", " "}, {" ", " "}, {" ", " "}}},
        {"t2", {{"1", "one"}, {"2", "two"}}},
    };
    startServerWithShop();
    startUi();
    connect();
    pickDb("shop");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        pickTable(c.table);
        EXPECT_EQ(gridRows(), c.rows);
        int n = static_cast<int>(c.rows.size());
        EXPECT_EQ(rowsCount(), n);
        // Filler rows are numbered like real ones: t1 has one row of data, but its last label is
        // "5".
        EXPECT_EQ(gridLabels(XmNrowLabels, n).back(), std::to_string(n));
    }
}

TEST_F(BrowseUi, FixedCellsOnlyPastEightColumnsAndTheyStay)
{
    struct Step {
        const char *table;
        Fixed fixed;
    };
    // The order matters, as the setting carries over from pick to pick: w9 turns it on, parts
    // keeps it with three columns, w9two has too few rows to fix any, and w8, unfixed at first,
    // ends up fixed.
    const Step steps[] = {
        {"w8", {0, 0, 0, 0}},    {"w9", {1, 1, 1, 1}},
        {"parts", {1, 1, 1, 1}}, {"w9two", {0, 1, 0, 1}},  // two rows: none may be fixed
        {"w8", {1, 1, 1, 1}},
    };
    startServerWithShop();
    startUi();
    connect();
    pickDb("shop");
    for (const Step &s : steps) {
        SCOPED_TRACE(s.table);
        pickTable(s.table);
        EXPECT_EQ(fixedCells(), s.fixed);
        EXPECT_EQ(fldsCount, XbaeMatrixNumColumns(tableMW));
    }
    Rows w8 = gridRows();
    ASSERT_EQ(w8.size(), 7u);
    // The text is the row followed by the column. This is the last cell, in both the trailing
    // fixed row and column, so it shows that fixed cells still draw their own data.
    EXPECT_EQ(w8[6][7], "67");
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

TEST_F(BrowseUi, TablePickWritesItsDebugLinesInOrder)
{
    startServerWithShop();
    startUi();
    connect();
    pickDb("shop");
    // Picked while debugging is still off, so that the log starts with the parts pick and shows it
    // removing the fields of t2, the last one first.
    pickTable("t2");
    menu("Debug Kestrix ON");
    EXPECT_EQ(uiStatus(), "On Debugging Kestrix!");
    pickTable("parts");
    menu("Debug Kestrix OFF");
    EXPECT_EQ(uiStatus(), "Off Debugging Kestrix!");
    // Read after the switch is off and the log closed. The numbers in brackets are type letters:
    // 67 is 'C' and 78 is 'N'.
    EXPECT_EQ(fileText(logPath), "Enter Fields Connect for Table\n"
                                 "Fields Connect for Table: parts !\n"
                                 "Enter countField\n"
                                 "Flist Removing name(67)\n"
                                 "Flist Removing id(78)\n"
                                 "Total 3 Fields Saw !\n"
                                 "countField : id 2\n"
                                 "countField : description 11\n"
                                 "countField : price 5\n"
                                 "Sending SELECT query...\n"
                                 "Leaving DumpTable !\n"
                                 "After dumpTable\n"
                                 "Enter LoadMatrix\n"
                                 "fldsCount : 3\n"
                                 "rowsCount : 3\n"
                                 "Flist Rewinding description(67)\n"
                                 "Flist Rewinding id(78)\n"
                                 "id 2\n"
                                 "description 11\n"
                                 "price 5\n"
                                 "After loadMatrix\n");
}

TEST_F(BrowseUi, DebugSwitchOnAnUnwritableLogFileStaysOff)
{
    // The folder itself is missing, so the file cannot be opened even by a user whom permissions
    // do not stop.
    const std::string path = "/nonexistent-kestrix-dir/kestrix.log";
    startUi(path);
    menu("Debug Kestrix ON");
    // A failed open must leave both the flag and the stream off, so that the two agree.
    EXPECT_EQ(debugMode, 0);
    EXPECT_EQ(debugLog, nullptr);
    EXPECT_NE(uiStatus().find(path), std::string::npos) << uiStatus();
    EXPECT_EQ(uiStatus().rfind("Cannot open log file ", 0), 0u) << uiStatus();
}

TEST_F(BrowseUi, DebugSwitchOnTwiceStartsANewLog)
{
    startUi();
    menu("Debug Kestrix ON");
    debugLine("first\n");
    menu("Debug Kestrix ON");
    debugLine("second\n");
    menu("Debug Kestrix OFF");
    // The second ON empties the file, so the line written before it is gone.
    EXPECT_EQ(fileText(logPath), "second\n");
    EXPECT_EQ(debugLog, nullptr);
    menu("Debug Kestrix OFF");  // while off: only the flag and the text
    EXPECT_EQ(uiStatus(), "Off Debugging Kestrix!");
}

TEST_F(BrowseUi, RefusedFetchKeepsTheGridAndRecordsTheStatement)
{
    startServerWithShop();
    startUi();
    show("shop", "parts");
    Rows shown = gridRows();
    std::string error;
    // Dropped behind the UI's back: its lists still name parts, so the next SELECT is sent and
    // refused.
    ASSERT_TRUE(runSql(server, "shop", {"drop table parts"}, false, &error)) << error;
    // Called directly, because a pick would already fail at listing the fields and never reach the
    // SELECT.
    DumpTable(currentTable);
    EXPECT_EQ(uiStatus(), "SELECT * FROM parts Failed!");
    EXPECT_TRUE(cellRows.empty());
    // With no rows fetched, loading must leave the grid as it was instead of emptying it.
    LoadMatrix(tableMW);
    EXPECT_EQ(gridRows(), shown);
    EXPECT_EQ(rowsCount(), 3);
    // One entry comes from show and one from the refused fetch: a statement is recorded even when
    // it fails.
    EXPECT_EQ(commandTexts(), (Texts{"SELECT * FROM parts", "SELECT * FROM parts"}));
}

TEST_F(BrowseUi, FailedFieldListingLeavesTheTableOnShow)
{
    startServerWithShop();
    startUi();
    connect();
    pickDb("shop");
    pickTable("t2");
    // This local hides the global of the same name for the rest of the test.
    int shownTable = currentTable;
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", {"drop table parts"}, false, &error)) << error;
    pickTable("parts");
    EXPECT_EQ(uiStatus(), "Fields Connect Fail !");
    // The pick fails before any rows are fetched, so the current table, the rows and the field
    // count must all still be those of t2.
    EXPECT_EQ(currentTable, shownTable);
    EXPECT_EQ(gridRows(), (Rows{{"1", "one"}, {"2", "two"}}));
    EXPECT_EQ(fldsCount, 2);
}

TEST_F(BrowseUi, RefusedFetchOnAPickPutsTheShownColumnsBack)
{
    // A failed ASSERT or a skip inside a helper leaves just the helper, so both are checked here
    // to end the test itself.
    ASSERT_NO_FATAL_FAILURE(serveShopWithRefusedTable());
    if (IsSkipped())
        return;
    pickTable("t2");
    // The name is an SQL keyword: its fields can be listed, but the SELECT is refused. The pick
    // thus fails one step later than for a dropped table.
    pickTable("where");
    EXPECT_EQ(uiStatus(), "SELECT * FROM where Failed!");
    EXPECT_EQ(currentTableName, "t2");
    EXPECT_EQ(tableNames[currentTable], "t2");
    EXPECT_EQ(gridRows(), (Rows{{"1", "one"}, {"2", "two"}}));
    EXPECT_EQ(fldsCount, 2);
    // The field list must describe t2 again, in order, with indexes from 0 and the ring closed
    // after two fields; otherwise the grid's columns would be matched with another table's fields.
    flistRewind();
    EXPECT_EQ(flistCursor->name, "id");
    EXPECT_EQ(flistCursor->index, 0);
    EXPECT_EQ(flistCursor->next->name, "name");
    EXPECT_EQ(flistCursor->next->next, flistHead);
}

}  // namespace

namespace {

// The same refusal on the first pick: the start-up grid's lone column has
// no field, and the column entries must go on saying so.
TEST_F(BrowseUi, RefusedFirstFetchLeavesNoFieldForTheStartUpColumn)
{
    ASSERT_NO_FATAL_FAILURE(serveShopWithRefusedTable());
    if (IsSkipped())
        return;
    pickTable("where");
    EXPECT_EQ(uiStatus(), "SELECT * FROM where Failed!");
    // A head that points to itself is an empty ring: nothing of the refused table stays behind.
    EXPECT_EQ(flistHead->next, flistHead);
    EXPECT_EQ(fldsCount, 0);
    // With no fields there is nothing to choose from, so the entry must answer with a status text
    // and create no dialog.
    menu("Add a Column");
    EXPECT_EQ(uiStatus(), loadTableFirst);
    EXPECT_EQ(choiceDialog, nullptr);
}

}  // namespace
