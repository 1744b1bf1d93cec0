// Transaction mode: the update statements that entering and leaving grid
// cells print on standard output.
#include "tests/ui/commands_fixture.h"
#include "shell/widgets.h"

#include <cstdio>

namespace {

// Runs the grid's enter-cell and leave-cell callbacks and compares the text they print with the
// exact update statement expected. Most tests call the callbacks directly through crossCell, while
// moveGridCursor makes the real grid move its edit cursor. Both wrap the action in a capture of
// standard output, so a test sees just what that action printed. SetUp puts the parts table in the
// grid, and the tests then share that grid, the column list and the mode flags, which they change
// through the menu.
class TransactionUi : public CommandsUi {
protected:
    void SetUp() override
    {
        startServerWithParts();
        startUi();
        choose("shop", "parts");
        // The expected strings below are built on row 2 holding key 7 and name bolt. A fatal
        // failure here keeps the test body from running.
        ASSERT_EQ(cell(2, 0), "7");
        ASSERT_EQ(cell(2, 1), "bolt");
    }

    // Runs the grid's enter-cell (or leave-cell) callbacks for one cell and
    // returns what they printed on standard output.
    static std::string crossCell(bool enter, int row, int column, const char *leftWith = nullptr)
    {
        // Capturing redirects the descriptor under stdout, so text still buffered from earlier
        // steps has to go out first or it could count as the callbacks' output.
        fflush(stdout);
        testing::internal::CaptureStdout();
        if (enter) {
            XbaeMatrixEnterCellCallbackStruct data{};
            data.reason = XbaeEnterCellReason;
            data.row = row;
            data.column = column;
            data.doit = True;
            // Calling the list directly leaves the edit cursor where it is, so a test can name any
            // cell, and enter without a leave before it.
            XtCallCallbacks(tableMW, XmNenterCellCallback, &data);
        } else {
            XbaeMatrixLeaveCellCallbackStruct data{};
            data.reason = XbaeLeaveCellReason;
            data.row = row;
            data.column = column;
            // The grid passes the text the cell is left with: its own text
            // unless it was edited.
            std::string current = leftWith ? leftWith : XbaeMatrixGetCell(tableMW, row, column);
            // The struct takes a writable char pointer, so it gets a local copy, which lives until
            // the callbacks have returned.
            data.value = current.data();
            data.doit = True;
            XtCallCallbacks(tableMW, XmNleaveCellCallback, &data);
        }
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    static std::string enter(int row, int column) { return crossCell(true, row, column); }
    // Moves the real grid's edit cursor and returns what that printed.
    static std::string moveGridCursor(int row, int column)
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
        XbaeMatrixEditCell(tableMW, row, column);
        // Events are handled before the capture ends, so that lines printed from them are
        // included.
        uiPump();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    static std::string leave(int row, int column, const char *leftWith = nullptr)
    {
        return crossCell(false, row, column, leftWith);
    }

    // The Flist entry of a column.
    static FlistEntry *field(int column)
    {
        // The list is circular and flistHead is no column: column 0 is the entry after it. With
        // two columns, field(2) steps back round to flistHead and returns that.
        FlistEntry *e = flistHead->next;
        for (int i = 0; i < column && e != flistHead; i++)
            e = e->next;
        return e;
    }
};

TEST_F(TransactionUi, NothingIsPrintedWithTheModeOff)
{
    EXPECT_EQ(enter(2, 1), "");
    EXPECT_EQ(leave(2, 1), "");
}

TEST_F(TransactionUi, OnPrintsEnterAndLeaveLinesOffStopsThem)
{
    menu("Transaction ON");
    EXPECT_EQ(transactionMode, 1);
    EXPECT_EQ(enter(2, 1), "Enter : update parts set name = 'bolt' where id = 7 \n");
    EXPECT_EQ(leave(2, 1), "Leave : update parts set name = 'bolt' where id = 7 \n");
    // In the first column the cell is its own key, so the same value stands in both the set and
    // the where part.
    EXPECT_EQ(enter(2, 0), "Enter : update parts set id = 7 where id = 7 \n");
    EXPECT_EQ(leave(0, 1), "Leave : update parts set name = 'nut' where id = 1 \n");

    menu("Commit Transaction");
    EXPECT_EQ(transactionMode, 1);
    EXPECT_EQ(enter(1, 1), "Enter : update parts set name = 'washer' where id = 4 \n");

    menu("Transaction OFF");
    EXPECT_EQ(transactionMode, 0);
    EXPECT_EQ(enter(2, 1), "");
    EXPECT_EQ(leave(2, 1), "");
    // A commit does not touch the mode: it stayed on above and stays off here.
    menu("Commit Transaction");
    EXPECT_EQ(transactionMode, 0);
}

TEST_F(TransactionUi, StatementsAreOnlyPrintedNeverSent)
{
    menu("Transaction ON");
    // This changes the grid's copy alone. The select below refills the grid from the server, where
    // row 7 must still be bolt.
    XbaeMatrixSetCell(tableMW, 2, 1, const_cast<char *>("screw"));
    EXPECT_EQ(enter(2, 1), "Enter : update parts set name = 'screw' where id = 7 \n");
    type("select name from parts where id = 7");
    EXPECT_EQ(cell(0, 0), "bolt");
}

TEST_F(TransactionUi, QuotesAndBackslashesInTextAreEscaped)
{
    menu("Transaction ON");
    XbaeMatrixSetCell(tableMW, 2, 1, const_cast<char *>("O'BRIEN"));
    EXPECT_EQ(enter(2, 1), "Enter : update parts set name = 'O\\'BRIEN' where id = 7 \n");
    XbaeMatrixSetCell(tableMW, 2, 1, const_cast<char *>("C:\\bolts\\"));
    EXPECT_EQ(leave(2, 1), "Leave : update parts set name = 'C:\\\\bolts\\\\' where id = 7 \n");
}

TEST_F(TransactionUi, TextThatIsNoNumberIsMarked)
{
    menu("Transaction ON");
    XbaeMatrixSetCell(tableMW, 2, 0, const_cast<char *>("7 or 1=1"));
    // Numbers are printed unquoted, so a bad key shows as it stands. The mark comes once per line,
    // even when both parts hold the bad text, as in the next check.
    EXPECT_EQ(enter(2, 1), "Enter : update parts set name = 'bolt' where id = 7 or 1=1  (not a number)\n");
    EXPECT_EQ(enter(2, 0), "Enter : update parts set id = 7 or 1=1 where id = 7 or 1=1  (not a number)\n");
}

TEST_F(TransactionUi, OtherTypeCodesLeaveTheirPartOut)
{
    menu("Transaction ON");
    // The type is read when the callback runs. An unhandled type on the edited column drops the
    // set part, and on the key column, further down, the where part.
    field(1)->type = 'D';
    EXPECT_EQ(enter(2, 1), "Enter : where id = 7 \n");
    field(1)->type = 'C';
    field(0)->type = 'L';
    EXPECT_EQ(enter(2, 1), "Enter : update parts set name = 'bolt' \n");
}

TEST_F(TransactionUi, CommandResultsKeepTheChosenTableName)
{
    menu("Transaction ON");
    type("select name, id from parts where id = 4");
    ASSERT_EQ(cell(0, 0), "washer");
    // The where part uses the first column of the rows on show, which is now name, while the table
    // is still the one picked before.
    EXPECT_EQ(enter(0, 1), "Enter : update parts set id = 4 where name = 'washer' \n");
}

TEST_F(TransactionUi, DebugLogGetsEnterAndLeaveLinesInEitherMode)
{
    menu("Debug Kestrix ON");
    ASSERT_EQ(debugMode, 1);
    EXPECT_EQ(enter(2, 1), "");
    EXPECT_EQ(leave(2, 1), "");
    menu("Debug Kestrix OFF");
    // The log is read after debug mode is switched off. Searching for both lines as one string
    // also checks their order and that nothing stands between them.
    const std::string log = fileText(logPath);
    EXPECT_NE(log.find("Enter row: 2\tcol: 1\nLeave row: 2\tcol: 1\n"), std::string::npos) << log;
}

// The real grid reports its cursor moves through the same callbacks.
TEST_F(TransactionUi, MovingTheGridCursorPrintsTheLines)
{
    menu("Transaction ON");
    // Places the cursor outside the capture, so that the captured move is the one that leaves this
    // cell.
    XbaeMatrixEditCell(tableMW, 2, 1);
    uiPump();
    std::string out = moveGridCursor(2, 0);
    EXPECT_NE(out.find("Leave : update parts set name = 'bolt' where id = 7 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Enter : update parts set id = 7 where id = 7 \n"), std::string::npos) << out;
}

// The grid takes an edited text only after its leave callback: the line
// names the text the cell is left with, and the row's key as stored.
TEST_F(TransactionUi, LeavingAnEditedCellPrintsTheNewText)
{
    menu("Transaction ON");
    EXPECT_EQ(leave(2, 1, "screw"), "Leave : update parts set name = 'screw' where id = 7 \n");
    // Editing the key shows the two sources apart: 8 comes from the callback's value, 7 from the
    // grid.
    EXPECT_EQ(leave(2, 0, "8"), "Leave : update parts set id = 8 where id = 7 \n");
    // The texts passed to leave were never stored in the grid, so entering still prints bolt.
    EXPECT_EQ(enter(2, 1), "Enter : update parts set name = 'bolt' where id = 7 \n");
}

TEST_F(TransactionUi, EditingInTheRealGridPrintsTheEditedText)
{
    menu("Transaction ON");
    XbaeMatrixEditCell(tableMW, 2, 1);
    uiPump();
    Widget editor = XtNameToWidget(tableMW, "textField");
    ASSERT_NE(editor, nullptr);
    // Only the editor's text changes here; the cell takes it over when the cursor moves away,
    // which the last check confirms.
    XmTextSetString(editor, const_cast<char *>("screw"));
    std::string out = moveGridCursor(2, 0);
    EXPECT_NE(out.find("Leave : update parts set name = 'screw' where id = 7 \n"), std::string::npos) << out;
    EXPECT_STREQ(XbaeMatrixGetCell(tableMW, 2, 1), "screw");
}

}  // namespace
