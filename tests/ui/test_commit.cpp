// Commit Transaction against a real kestrix-server: cell edits made with
// Transaction ON are collected, and sent only by the commit, each after a
// check that its where part names exactly one row.
#include "tests/ui/commands_fixture.h"

#include <algorithm>

#include "commands/transaction.h"
#include "grid/cells.h"
#include "grid/column_choice.h"
#include "shell/status.h"
#include "shell/widgets.h"
#include "tests/support/server_proc.h"
#include "tests/ui/cell_typing.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class CommitUi : public CommandsUi {
protected:
    void SetUp() override
    {
        startServerWithParts();
        startUi();
        choose("shop", "parts");
        ASSERT_EQ(gridRow(2), (std::vector<std::string>{"7", "bolt"}));
    }

    // Types text into the cell through the grid's own editor and leaves the
    // cell, as a user does.
    static void edit(int row, int column, const char *text)
    {
        ASSERT_NO_FATAL_FAILURE(typeIntoCell(row, column, text));
        XbaeMatrixCommitEdit(tableMW, False);
        uiPump();
        ASSERT_EQ(cell(row, column), text);
    }

    // TransList oldest first.
    static std::vector<std::string> collected()
    {
        std::vector<std::string> texts;
        for (CommandEntry *e = transList->newer; e != transList; e = e->newer)
            texts.push_back(e->text);
        EXPECT_EQ(static_cast<int>(texts.size()), transCount);
        return texts;
    }

    // The table as the server has it, through a typed statement.
    Rows serverRows(const char *statement = "select id, name from parts")
    {
        type(statement);
        Rows rows = gridRows();
        // A result of one row or none comes with blank filler rows.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [](const std::vector<std::string> &r) { return r[0] == " " || r[0].empty(); }),
                   rows.end());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    const Rows original = {{"1", "nut"}, {"4", "washer"}, {"7", "bolt"}};
};

TEST_F(CommitUi, ThreeEditsAreSentOnlyByTheCommitAndReadBack)
{
    menu("Transaction ON");
    edit(0, 1, "hex nut");
    edit(1, 1, "O'Brien's \\ washer");
    edit(2, 0, "8");
    EXPECT_EQ(collected(), (std::vector<std::string>{
                               "update parts set name = 'hex nut' where id = 1 ",
                               "update parts set name = 'O\\'Brien\\'s \\\\ washer' where id = 4 ",
                               "update parts set id = 8 where id = 7 ",
                           }));
    EXPECT_EQ(serverRows(), original);  // nothing sent yet

    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "3 updates committed, 0 skipped");
    EXPECT_EQ(transCount, 0);
    EXPECT_EQ(collected(), std::vector<std::string>{});
    EXPECT_EQ(serverRows(), (Rows{{"1", "hex nut"}, {"4", "O'Brien's \\ washer"}, {"8", "bolt"}}));
    // Sent statements are in the command list like any other.
    std::vector<std::string> sent = commandTexts();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "update parts set id = 8 where id = 7 "), sent.end());

    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "0 updates committed, 0 skipped");
}

// Updates go in edit order, so the second edit of a row finds it under the
// key the first one gave it.
TEST_F(CommitUi, AKeyEditThenAnotherEditOfTheSameRow)
{
    menu("Transaction ON");
    edit(2, 0, "8");
    edit(2, 1, "screw");
    EXPECT_EQ(collected(), (std::vector<std::string>{"update parts set id = 8 where id = 7 ",
                                                     "update parts set name = 'screw' where id = 8 "}));
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "2 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), (Rows{{"1", "nut"}, {"4", "washer"}, {"8", "screw"}}));
}

// The server knows a row by the key it was fetched with: a key edited while
// the mode was off changes nothing there, so it must not steer an update.
TEST_F(CommitUi, AKeyEditedWithTheModeOffStillNamesTheFetchedRow)
{
    edit(2, 0, "4");  // mode off: the grid now shows two rows with key 4
    menu("Transaction ON");
    edit(2, 1, "screw");
    EXPECT_EQ(collected(), (std::vector<std::string>{"update parts set name = 'screw' where id = 7 "}));
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "1 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), (Rows{{"1", "nut"}, {"4", "washer"}, {"7", "screw"}}));
}

// A copy of a row is not on the server: its key names the row it was
// copied from, which an update of the copy must not touch.
TEST_F(CommitUi, EditsOfACopiedRowAreNotCollected)
{
    uiClickLabel(2, -1);
    menu("Add a Row");  // the copy stands at row 2, the original moves to 3
    ASSERT_EQ(gridRow(2), (std::vector<std::string>{"7", "bolt"}));
    menu("Transaction ON");
    edit(2, 1, "copy of bolt");
    edit(3, 1, "screw");
    EXPECT_EQ(collected(), (std::vector<std::string>{"update parts set name = 'screw' where id = 7 "}));
    menu("Commit Transaction");
    EXPECT_EQ(serverRows(), (Rows{{"1", "nut"}, {"4", "washer"}, {"7", "screw"}}));
}

TEST_F(CommitUi, OnlyChangedCellsOfTheTableOnShowWithTheModeOnAreCollected)
{
    edit(0, 1, "off edit");  // mode off
    menu("Transaction ON");
    XbaeMatrixEditCell(tableMW, 1, 1);  // entered and left unchanged
    uiPump();
    XbaeMatrixEditCell(tableMW, 1, 0);
    uiPump();
    XbaeMatrixCommitEdit(tableMW, False);
    uiPump();
    EXPECT_EQ(collected(), std::vector<std::string>{});

    type("select name, id from parts where id = 4");  // a statement's rows: no table on show
    ASSERT_EQ(cell(0, 0), "washer");
    edit(0, 0, "changed");
    EXPECT_EQ(collected(), std::vector<std::string>{});
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "0 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), original);
}

TEST_F(CommitUi, UpdatesThatNameNoSingleRowAreSkippedAndLogged)
{
    menu("Debug Kestrix ON");
    menu("Transaction ON");
    edit(0, 1, "left alone");  // row id 1: deleted on the server below
    edit(1, 1, "kept");
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", {"delete from parts where id = 1"}, false, &error)) << error;

    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "1 updates committed, 1 skipped");
    menu("Debug Kestrix OFF");
    EXPECT_NE(
        fileText(logPath).find("Skipped update (no row matches): update parts set name = 'left alone' where id = 1 \n"),
        std::string::npos)
        << fileText(logPath);
    EXPECT_EQ(serverRows(), (Rows{{"4", "kept"}, {"7", "bolt"}}));
}

TEST_F(CommitUi, AnUpdateOnAKeyThatIsNotUniqueIsSkipped)
{
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", {"insert into parts values (4, 'spring')"}, false, &error)) << error;
    choose("shop", "parts");
    ASSERT_EQ(gridRow(3), (std::vector<std::string>{"4", "spring"}));
    menu("Debug Kestrix ON");
    menu("Transaction ON");
    edit(3, 1, "coil");
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "0 updates committed, 1 skipped");
    menu("Debug Kestrix OFF");
    EXPECT_NE(fileText(logPath).find("Skipped update (2 rows match): update parts set name = 'coil' where id = 4 \n"),
              std::string::npos)
        << fileText(logPath);
    EXPECT_EQ(serverRows(), (Rows{{"1", "nut"}, {"4", "spring"}, {"4", "washer"}, {"7", "bolt"}}));
}

TEST_F(CommitUi, ANumericTextThatIsNoNumberIsNeverSent)
{
    menu("Debug Kestrix ON");
    menu("Transaction ON");
    edit(0, 0, "1 or 1=1");
    edit(1, 0, "five");
    edit(2, 1, "bolt 2");
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "1 updates committed, 2 skipped");
    menu("Debug Kestrix OFF");
    std::string log = fileText(logPath);
    EXPECT_NE(log.find("Skipped update (not a number): update parts set id = 1 or 1=1 where id = 1 \n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Skipped update (not a number): update parts set id = five where id = 4 \n"), std::string::npos)
        << log;
    std::vector<std::string> sent = commandTexts();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string &s) { return s.find("1=1") != s.npos; }), 0);
    EXPECT_EQ(serverRows(), (Rows{{"1", "nut"}, {"4", "washer"}, {"7", "bolt 2"}}));
}

TEST_F(CommitUi, TransactionOffDiscardsWhatWasCollected)
{
    menu("Transaction ON");
    edit(0, 1, "a");
    edit(1, 1, "b");
    menu("Transaction OFF");
    EXPECT_EQ(uiStatus(), "2 updates discarded; the grid keeps the edits, not saved");
    EXPECT_EQ(transCount, 0);
    EXPECT_EQ(gridRows(), (Rows{{"1", "a"}, {"4", "b"}, {"7", "bolt"}}));
    // The edits kept are unsaved changes, asked about before they go.
    EXPECT_EQ(modelChanges(gridModel).cells, 2);
    menu("Transaction ON");
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "0 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), original);

    // Nothing collected: OFF says nothing.
    showStatus("before");
    menu("Transaction OFF");
    EXPECT_EQ(uiStatus(), "before");
}

std::string windowTitleNow()
{
    char *title = nullptr;
    XtVaGetValues(XtParent(mainW), XmNtitle, &title, nullptr);
    return title ? title : "";
}

// While the mode is on, the title shows it with the updates not committed;
// it names the table on show, marked while the grid holds unsaved edits.
TEST_F(CommitUi, TheTitleShowsTransactionModeAndTheUpdatesCollected)
{
    const std::string base = windowTitleNow();
    EXPECT_EQ(base, "Kestrix - " + shownTable.name + " in " + shownTable.db + " on " + shownTable.server);
    const std::string marked = "*" + base;
    menu("Transaction ON");
    EXPECT_EQ(uiStatus(), "Transaction ON: edits of the table on show are collected until Commit Transaction");
    EXPECT_EQ(windowTitleNow(), base + " - Transaction ON, 0 updates not committed");
    edit(0, 1, "a");
    EXPECT_EQ(windowTitleNow(), marked + " - Transaction ON, 1 update not committed");
    edit(1, 1, "b");
    EXPECT_EQ(windowTitleNow(), marked + " - Transaction ON, 2 updates not committed");
    menu("Commit Transaction");
    EXPECT_EQ(windowTitleNow(), marked + " - Transaction ON, 0 updates not committed");
    edit(2, 1, "c");
    menu("Transaction OFF");
    EXPECT_EQ(windowTitleNow(), marked);
    menu("Undo");
    menu("Undo");
    menu("Undo");
    EXPECT_EQ(windowTitleNow(), base);
}

// A commit picked while a cell is still being edited takes that edit too.
TEST_F(CommitUi, AnOpenEditIsCollectedByTheCommit)
{
    menu("Transaction ON");
    typeIntoCell(2, 1, "still typing");
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "1 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), (Rows{{"1", "nut"}, {"4", "washer"}, {"7", "still typing"}}));
}

TEST_F(CommitUi, ALostConnectionStopsTheCommitAndKeepsWhatWasNotSent)
{
    menu("Transaction ON");
    edit(0, 1, "first");
    edit(1, 1, "second");
    killServer(server);
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "MSQL server has gone away: 0 updates committed, 0 skipped, 2 not sent");
    EXPECT_EQ(serverSocket, -1);
    EXPECT_EQ(transCount, 2);

    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "Not connected: 2 updates of database shop not sent");
    EXPECT_EQ(transCount, 2);

    // Back on the same server and database, the commit goes through.
    ASSERT_TRUE(startServer(server));
    uiActivate(uiFind("*Local Server"));
    ASSERT_GE(serverSocket, 0) << uiStatus();
    uiPickComboItem(dbaseCombo, positionOf(dbNames, "shop"));
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "2 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), (Rows{{"1", "first"}, {"4", "second"}, {"7", "bolt"}}));
}

// Updates belong to the database they were made on.
TEST_F(CommitUi, UpdatesAreCommittedOnlyOnTheirOwnDatabase)
{
    std::string error;
    ASSERT_TRUE(runSql(server, "other",
                       {"create table parts (id int, name char(20))", "insert into parts values (1, 'other nut')"},
                       true, &error))
        << error;
    menu("Transaction ON");
    edit(0, 1, "shop nut");
    choose("other", "parts");
    ASSERT_EQ(gridRow(0), (std::vector<std::string>{"1", "other nut"}));
    edit(0, 1, "never");
    EXPECT_EQ(uiStatus(), "Edit not collected: first commit or discard the 1 update of database shop");
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "Connected elsewhere: 1 update of database shop not sent");
    EXPECT_EQ(transCount, 1);

    choose("shop", "parts");
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "1 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), (Rows{{"1", "shop nut"}, {"4", "washer"}, {"7", "bolt"}}));
}

}  // namespace

namespace {

// Padding rows stand for no row of the server's: nothing typed into them
// is collected.
TEST_F(CommitUi, EditsOfPaddingRowsAreNotCollected)
{
    type("delete from parts where id > 1");
    uiPickComboItem(tableCombo, positionOf(tableNames, "parts"));
    ASSERT_EQ(gridRowCount(), 5);
    menu("Transaction ON");
    edit(0, 1, "hex nut");
    edit(2, 1, "ghost");
    edit(3, 0, "12");
    EXPECT_EQ(collected(), (std::vector<std::string>{"update parts set name = 'hex nut' where id = 1 "}));
}

}  // namespace

namespace {

// When a row's key update is skipped or refused at the commit, the row
// keeps its old key, and the later updates of it that were built with the
// new key must not land on whichever row holds that key.
TEST_F(CommitUi, UpdatesBuiltWithASkippedKeyAreSkippedToo)
{
    struct Case {
        const char *what;
        std::vector<std::string> table;
        Rows after;
    } cases[] = {
        {"the key update names two rows",
         {"drop table parts", "create table parts (id int, name char(20))", "insert into parts values (1, 'nut')",
          "insert into parts values (1, 'screw')", "insert into parts values (4, 'washer')",
          "insert into parts values (7, 'bolt')"},
         {{"1", "nut"}, {"1", "screw"}, {"4", "washer"}, {"7", "bolt"}}},
        {"the server refuses the key update",
         {"drop table parts", "create table parts (id int not null primary key, name char(20))",
          "insert into parts values (1, 'nut')", "insert into parts values (4, 'washer')",
          "insert into parts values (7, 'bolt')"},
         {{"1", "nut"}, {"4", "washer"}, {"7", "bolt"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        ASSERT_TRUE(runSql(server, "shop", c.table, false, &error)) << error;
        uiPickComboItem(tableCombo, positionOf(tableNames, "parts"));
        menu("Debug Kestrix ON");
        menu("Transaction ON");
        edit(0, 0, "7");
        edit(0, 1, "hex nut");
        EXPECT_EQ(collected(), (std::vector<std::string>{"update parts set id = 7 where id = 1 ",
                                                         "update parts set name = 'hex nut' where id = 7 "}));
        menu("Commit Transaction");
        EXPECT_EQ(uiStatus(), "0 updates committed, 2 skipped");
        Rows now;
        querySql(server, "shop", "select id, name from parts", &now, nullptr, "NULL");
        std::sort(now.begin(), now.end());
        EXPECT_EQ(now, c.after);
        menu("Debug Kestrix OFF");  // the log is whole once closed
        EXPECT_NE(fileText(logPath).find("Skipped update (its row's key update was skipped): "
                                         "update parts set name = 'hex nut' where id = 7 "),
                  std::string::npos);
        // The row keeps its old key: a new edit finds it by that.
        edit(0, 1, "hex nut");
        EXPECT_EQ(collected(), (std::vector<std::string>{}));
        edit(0, 1, "nut M8");
        EXPECT_EQ(collected(), (std::vector<std::string>{"update parts set name = 'nut M8' where id = 1 "}));
        menu("Transaction OFF");
    }
}

// A collected update names the column as the server knows it, whatever
// the grid's label says since.
TEST_F(CommitUi, UpdatesNameTheServersColumnsWhateverTheLabelsSay)
{
    menu("Upcase Column Labels");
    ASSERT_EQ(columnLabels(), (std::vector<std::string>{"ID", "NAME"}));
    uiClickLabel(-1, 1);
    menu("Set Column Name");
    XmTextFieldSetString(XtNameToWidget(choiceDialog, "*tf"), const_cast<char *>("title"));
    uiActivate(XtNameToWidget(choiceDialog, "*OK"));
    ASSERT_EQ(columnLabels(), (std::vector<std::string>{"ID", "title"}));
    menu("Transaction ON");
    edit(1, 1, "spring washer");
    edit(2, 0, "9");
    EXPECT_EQ(collected(), (std::vector<std::string>{"update parts set name = 'spring washer' where id = 4 ",
                                                     "update parts set id = 9 where id = 7 "}));
    menu("Commit Transaction");
    EXPECT_EQ(uiStatus(), "2 updates committed, 0 skipped");
    EXPECT_EQ(serverRows(), (Rows{{"1", "nut"}, {"4", "spring washer"}, {"9", "bolt"}}));
}

}  // namespace
