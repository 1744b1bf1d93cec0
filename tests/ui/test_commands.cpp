// The command line and its history on the real window against a real
// kestrix-server.
#include "tests/ui/commands_fixture.h"

#include "shell/combo.h"
#include "shell/widgets.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Entries = std::vector<std::pair<std::string, int>>;

// The select names a column twice and in another order than the table has, so the labels and
// fldsCount must follow the statement's result: 3 columns, although parts has 2. The filter id > 2
// leaves the rows 4 and 7.
TEST_F(CommandsUi, TypedSelectReplacesTheGridAndClearsTheSelection)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    ASSERT_EQ(columnLabels(), (std::vector<std::string>{"id", "name"}));
    // Set by hand so that the -1 checks below prove a reset and not just an untouched start value.
    selectedRow = 1;
    selectedColumn = 1;

    type("select name, id, name from parts where id > 2");

    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"name", "id", "name"}));
    EXPECT_EQ(gridRows(), (Rows{{"washer", "4", "washer"}, {"bolt", "7", "bolt"}}));
    EXPECT_EQ(fldsCount, 3);
    EXPECT_EQ(selectedRow, -1);
    EXPECT_EQ(selectedColumn, -1);
    EXPECT_EQ(uiStatus(), "Retrieved 2 rows. Processing...");
    EXPECT_EQ(currentTableName, "parts");
    EXPECT_TRUE(commandText.empty());
}

// An insert brings back no rows to show, so the grid and the selection stay as they were. The
// select afterwards is what proves that the row reached the server.
TEST_F(CommandsUi, InsertIsReportedAsDoneAndItsRowIsOnTheServer)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    const Rows before = gridRows();
    selectedRow = 0;
    selectedColumn = 1;

    type("insert into parts values (9, 'nut')");

    EXPECT_EQ(uiStatus(), "Query OK !");
    EXPECT_EQ(gridRows(), before);
    EXPECT_EQ(selectedRow, 0);
    EXPECT_EQ(selectedColumn, 1);

    type("select id, name from parts where id = 9");
    EXPECT_EQ(uiStatus(), "Retrieved 1 rows. Processing...");
    // Stops the test here if the grid is empty, before cell(0, 0) is read.
    ASSERT_GE(XbaeMatrixNumRows(tableMW), 1);
    EXPECT_EQ(cell(0, 0), "9");
    EXPECT_EQ(cell(0, 1), "nut");
}

TEST_F(CommandsUi, RefusedStatementFailsAndLeavesTheGrid)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    const Rows before = gridRows();
    const std::vector<std::string> labels = columnLabels();

    // The server's reason follows the fixed text.
    type("select nosuchcolumn from parts");
    EXPECT_EQ(uiStatus(), "Query Failed ! Unknown field \"nosuchcolumn\"");
    type("this is not sql");
    EXPECT_EQ(uiStatus(), "Query Failed ! Unsupported statement \"this\"");

    EXPECT_EQ(gridRows(), before);
    EXPECT_EQ(columnLabels(), labels);
    // Refused statements are recorded like any other, each with its length. The first entry was
    // not typed: choosing the table ran it, and its 19 is the length of "SELECT * FROM parts".
    EXPECT_EQ(commandEntries(),
              (Entries{{"SELECT * FROM parts", 19}, {"select nosuchcolumn from parts", 30}, {"this is not sql", 15}}));
}

// A typed create or drop table lists the tables anew; other statements
// leave the chooser alone.
TEST_F(CommandsUi, ATypedCreateOrDropTableListsTheTablesAgain)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    // Capitals and a double space check that the statement is recognised whatever its case and
    // spacing.
    type("CREATE  TABLE fresh (id int)");
    EXPECT_EQ(uiStatus(), "Query OK !");
    EXPECT_GT(positionOf(comboItems(tableCombo), "fresh"), 0);
    EXPECT_EQ(comboItems(tableCombo), tableNames);
    // The combo counts from 1 and tableNames from 0, hence the - 1. The name is compared, not the
    // position, because a new table in the list can shift the others.
    EXPECT_EQ(tableNames[comboSelectedPos(tableCombo) - 1], "parts");  // still the table on show
    type("drop table fresh");
    EXPECT_EQ(uiStatus(), "Query OK !");
    EXPECT_EQ(positionOf(comboItems(tableCombo), "fresh"), 0);
    EXPECT_EQ(tableNames[comboSelectedPos(tableCombo) - 1], "parts");
    // The second drop has to fail: the server no longer knows the table, so the first one really
    // removed it.
    type("drop table fresh");
    EXPECT_EQ(uiStatus(), "Query Failed ! Unknown table \"fresh\"");
}

// What a new user types wrongly first: the reason tells what to mend.
TEST_F(CommandsUi, TypingMistakesShowTheServersReason)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    type("selct * frm parts");
    EXPECT_EQ(uiStatus(), "Query Failed ! Unsupported statement \"selct\"");
    type("select * from nosuchtable");
    EXPECT_EQ(uiStatus(), "Query Failed ! Unknown table \"nosuchtable\"");
}

TEST_F(CommandsUi, WithoutConnectionTheStatementIsRecordedAndFails)
{
    // Nothing connects in this test, so the statement fails before any result exists and
    // currentResult stays null.
    startUi();
    type("select * from parts");
    EXPECT_EQ(uiStatus(), "Query Failed ! Not connected to a server");
    EXPECT_EQ(commandEntries(), (Entries{{"select * from parts", 19}}));
    EXPECT_EQ(currentResult, nullptr);
}

TEST_F(CommandsUi, LostConnectionFailsAndIsNotUsedAgain)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    killServer(server);
    serverStarted = false;

    // The first statement finds the connection dead and sets serverSocket to -1. The second then
    // gets the other message, because it no longer tries the lost socket.
    type("select * from parts");
    EXPECT_EQ(uiStatus(), "Query Failed ! MSQL server has gone away");
    EXPECT_EQ(serverSocket, -1);
    type("select * from parts");
    EXPECT_EQ(uiStatus(), "Query Failed ! Not connected to a server");
    // One statement from choosing the table plus the two typed ones; failures count as well.
    EXPECT_EQ(commandCount, 3);
}

// An empty statement gets no special treatment: it is recorded with length 0, and the message is
// about the missing connection, not about the empty text.
TEST_F(CommandsUi, EmptyStatementIsRecordedWithLengthZero)
{
    startUi();
    type("");
    EXPECT_EQ(commandEntries(), (Entries{{"", 0}}));
    EXPECT_EQ(commandCount, 1);
    EXPECT_EQ(uiStatus(), "Query Failed ! Not connected to a server");
}

TEST_F(CommandsUi, HistoryListsEveryStatementInOrderAndRunsAChoiceAgain)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    type("select name from parts");
    type("select id from parts where id = 4");
    type("select name from parts");

    // The repeated select is listed twice, since duplicates are not merged, and the oldest
    // statement comes first.
    const std::vector<std::string> expected = {"SELECT * FROM parts", "select name from parts",
                                               "select id from parts where id = 4", "select name from parts"};
    EXPECT_EQ(openHistory(), expected);
    EXPECT_TRUE(XtIsManaged(CommandHistory));

    // Click the third item, then OK.
    Widget list = XmSelectionBoxGetChild(CommandHistory, XmDIALOG_LIST);
    // True makes the list call its selection callback, as a click would; that is how the item gets
    // into the dialog's text before OK is pressed.
    XmListSelectPos(list, 3, True);
    uiActivate(XmSelectionBoxGetChild(CommandHistory, XmDIALOG_OK_BUTTON));

    // XmTextFieldGetString returns a copy that the caller must release with XtFree.
    char *field = XmTextFieldGetString(tf);
    EXPECT_STREQ(field, "select id from parts where id = 4");
    XtFree(field);
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id"}));
    EXPECT_EQ(cell(0, 0), "4");
    // One from choosing the table, three typed and one run again from the history.
    EXPECT_EQ(commandCount, 5);

    // The statement run again is added at the end; its earlier entry keeps its place.
    std::vector<std::string> again = expected;
    again.push_back("select id from parts where id = 4");
    EXPECT_EQ(openHistory(), again);
}

TEST_F(CommandsUi, HistoryTakesWhatIsTypedIntoTheDialog)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    openHistory();

    Widget text = XmSelectionBoxGetChild(CommandHistory, XmDIALOG_TEXT);
    // No list item is selected here, so OK has to take the statement from the text field.
    XmTextFieldSetString(text, const_cast<char *>("select name from parts where id = 7"));
    uiActivate(XmSelectionBoxGetChild(CommandHistory, XmDIALOG_OK_BUTTON));

    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"name"}));
    EXPECT_EQ(cell(0, 0), "bolt");
    EXPECT_EQ(commandEntries().back(), (std::pair<std::string, int>{"select name from parts where id = 7", 35}));
}

TEST_F(CommandsUi, HistoryTracesItsWalkAndTheChoiceInTheDebugLog)
{
    startUi();
    // Both are typed before debugging goes on, so the log holds only the walk and the choice.
    // Their lengths differ, which shows that the number in brackets belongs to its own entry.
    type("a");
    type("bb");
    menu("Debug Kestrix ON");
    ASSERT_EQ(debugMode, 1);

    EXPECT_EQ(openHistory(), (std::vector<std::string>{"a", "bb"}));
    XmListSelectPos(XmSelectionBoxGetChild(CommandHistory, XmDIALOG_LIST), 1, True);
    uiActivate(XmSelectionBoxGetChild(CommandHistory, XmDIALOG_OK_BUTTON));
    menu("Debug Kestrix OFF");

    // The walk runs from the newest entry back to the oldest, bb before a, although the dialog
    // lists them the other way round.
    EXPECT_EQ(fileText(logPath), "CmList Rewinding bb(2)\n"
                                 "CmList Rewinding a(1)\n"
                                 "Selection : a\n");
    EXPECT_EQ(commandEntries(), (Entries{{"a", 1}, {"bb", 2}, {"a", 1}}));
}

// With nothing recorded the dialog must still open, just with an empty list.
TEST_F(CommandsUi, EmptyHistoryOpensWithNoItems)
{
    startUi();
    EXPECT_TRUE(openHistory().empty());
    EXPECT_TRUE(XtIsManaged(CommandHistory));
}

}  // namespace
