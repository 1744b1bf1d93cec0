// Row entries of the Matrix menu and label activation, on a table loaded
// from kestrix-server.
#include "tests/ui/test_matrix_fixture.h"

#include "commands/command_line.h"
#include "grid/cells.h"
#include "shell/widgets.h"

namespace {

using MatrixRows = matrixtest::MatrixUi;

// Gives the row that insertsFor writes for index i, each cell as text: partsRow(4) is {"4", "n4",
// "24"}. Both the grid and the server's own copy are compared with it.
std::vector<std::string> partsRow(int i)
{
    return {std::to_string(i), "n" + std::to_string(i), std::to_string(20 + i)};
}

// With row 3 of ten selected, the five copies take rows 3 to 7 and the row itself moves down to 8.
// Rows below it shift by five, so row 9 holds partsRow(4) and row 14 holds partsRow(9).
TEST_F(MatrixRows, AddRowsPutsFiveCopiesAboveTheSelectedRow)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    ASSERT_EQ(rows(), 10);
    std::vector<std::string> labelsBefore = rowLabels();
    clickRowLabel(3);
    menu(2);

    EXPECT_EQ(rows(), 15);
    // rows() asks the widget and rowsCount() the program, and the two must agree after a change
    // made through the menu.
    EXPECT_EQ(rowsCount(), 15);
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(gridRow(r), partsRow(r)) << "row " << r;
    for (int r = 3; r <= 8; r++)
        EXPECT_EQ(gridRow(r), partsRow(3)) << "row " << r;
    for (int r = 9; r < 15; r++)
        EXPECT_EQ(gridRow(r), partsRow(r - 5)) << "row " << r;
    // The selection follows the row that was copied, 3 + 5 = 8, and does not stay on the first
    // copy.
    EXPECT_EQ(selectedRow, 8);
    // The old labels stay on their rows until "Relabel Rows".
    std::vector<std::string> labels = rowLabels();
    ASSERT_EQ(labels.size(), 15u);
    // Labels travel with their rows: the label once on row 3 is now on 8, and the one from row 9
    // is on 14. That is why row 14 does not read "15" until it is relabelled.
    EXPECT_EQ(labels[8], labelsBefore[3]);
    EXPECT_EQ(labels[14], labelsBefore[9]);
    EXPECT_NE(labels[14], "15");
    menu(5);
    labels = rowLabels();
    EXPECT_EQ(labels[3], "4");
    EXPECT_EQ(labels[14], "15");
    EXPECT_TRUE(uiWarnings().empty());
}

// With selectedRow at -1 the entry falls back to row 0. The copy goes in above it, so the original
// ends at row 1 and becomes the selected row.
TEST_F(MatrixRows, AddARowWithNoRowSelectedCopiesRowZero)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    ASSERT_EQ(selectedRow, -1);
    menu(1);
    EXPECT_EQ(rows(), 11);
    EXPECT_EQ(rowsCount(), 11);
    EXPECT_EQ(gridRow(0), partsRow(0));
    EXPECT_EQ(gridRow(1), partsRow(0));
    EXPECT_EQ(gridRow(2), partsRow(1));
    EXPECT_EQ(selectedRow, 1);
}

// Relabel writes each row's position plus one and sets the label column's width to suit. The row
// counts 9, 10 and 120 stand on both sides of the step from one digit to two, and at three.
TEST_F(MatrixRows, RelabelRowsNumbersEveryRowWithTheDigitWidth)
{
    std::vector<std::string> sql;
    for (const char *t : {"t9", "t10", "t120"})
        sql.push_back(std::string("create table ") + t + " (id int, name char(4), age int)");
    matrixtest::insertsFor("t9", 9, sql);
    matrixtest::insertsFor("t10", 10, sql);
    matrixtest::insertsFor("t120", 120, sql);
    std::string error;
    // The tables must exist before loadTable, which looks their names up in tableNames after
    // picking the database.
    ASSERT_TRUE(runSql(server, "shop", sql, false, &error)) << error;

    struct Case {
        const char *table;
        int rows;
        short width;
    };
    for (const Case &c : {Case{"t9", 9, 1}, Case{"t10", 10, 2}, Case{"t120", 120, 3}}) {
        ASSERT_NO_FATAL_FAILURE(loadTable(c.table));
        ASSERT_EQ(rows(), c.rows);
        // Deleting row 0 and then adding a row brings the count back to c.rows but leaves the
        // labels out of step, so Relabel has something to correct. The delete clears the
        // selection, so the add copies the row that is then first.
        clickRowLabel(0);
        menu(11);
        menu(1);  // the labels now run "", 2, 3, ...
        ASSERT_EQ(rows(), c.rows);
        ASSERT_NE(rowLabels()[0], "1");
        menu(5);
        std::vector<std::string> labels = rowLabels();
        ASSERT_EQ(labels.size(), static_cast<size_t>(c.rows)) << c.table;
        for (int r = 0; r < c.rows; r++)
            ASSERT_EQ(labels[r], std::to_string(r + 1)) << c.table << " row " << r;
        short width = 0;
        XtVaGetValues(tableMW, XmNrowLabelWidth, &width, nullptr);
        EXPECT_EQ(width, c.width) << c.table;
    }

    // More rows than a fetch can bring: grow the grid with empty rows.
    XbaeMatrixAddRows(tableMW, rows(), nullptr, nullptr, nullptr, 100000 - rows());
    // The loop ended on t120, so this call to Xbae appended 99880 rows at position 120, without
    // going through the menu.
    ASSERT_EQ(rows(), 100000);
    menu(5);
    short width = 0;
    XtVaGetValues(tableMW, XmNrowLabelWidth, &width, nullptr);
    EXPECT_EQ(width, 5);
    // Rows count from 0 and labels from 1, so row 99999 carries the label "100000".
    EXPECT_STREQ(XbaeMatrixGetRowLabel(tableMW, 99999), "100000");
    EXPECT_STREQ(XbaeMatrixGetRowLabel(tableMW, 9999), "10000");
    EXPECT_TRUE(uiWarnings().empty());
}

// After row 4 goes, the old row 5 moves up into its place. The selection drops to -1 and does not
// pass to that neighbour, and the field count stays at 3 because no column changed.
TEST_F(MatrixRows, DeleteARowRemovesTheSelectedRowAndUsesTheSelectionUp)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickRowLabel(4);
    menu(11);
    EXPECT_EQ(rows(), 9);
    EXPECT_EQ(rowsCount(), 9);
    EXPECT_EQ(gridRow(4), partsRow(5));
    EXPECT_EQ(selectedRow, -1);
    EXPECT_EQ(fldsCount, 3);
}

// An index outside 0 to 9 counts as no selection, whether it is -1, the first one past the end or
// far beyond. The delete then changes neither the grid nor selectedRow itself.
TEST_F(MatrixRows, DeleteARowWithNoRowNamedAsksForALabelClick)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    struct Case {
        const char *what;
        int selected;
    };
    for (const Case &c : {Case{"none selected", -1}, Case{"past the end", 10}, Case{"far out", 500}}) {
        selectedRow = c.selected;
        // Overwrites the status so that the message checked below must come from this delete and
        // not from the case before.
        showStatus("before");
        menu(11);
        EXPECT_EQ(rows(), 10) << c.what;
        EXPECT_EQ(rowsCount(), 10) << c.what;
        EXPECT_EQ(uiStatus(), clickRowFirst) << c.what;
        EXPECT_EQ(selectedRow, c.selected) << c.what;
    }
    // A second Delete after the last row went.
    clickRowLabel(9);
    // All ten rows are still there after the refusals, so this delete takes row 9 and uses up the
    // selection. The next one finds none.
    menu(11);
    ASSERT_EQ(rows(), 9);
    ASSERT_EQ(selectedRow, -1);
    menu(11);
    EXPECT_EQ(rows(), 9);
    EXPECT_EQ(uiStatus(), clickRowFirst);
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

// selectedRow is set to 9 by hand while the rows run from 0 to 8. There is nothing to copy, so the
// five new rows are blank and go in at the end, as rows 9 to 13.
TEST_F(MatrixRows, AddingAtARowThatIsGoneAppendsEmptyRows)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickRowLabel(9);
    menu(11);  // the last row goes
    ASSERT_EQ(rows(), 9);
    selectedRow = 9;  // an index that names no row
    menu(2);
    ASSERT_EQ(rows(), 14);
    EXPECT_EQ(rowsCount(), 14);
    for (int r = 0; r < 9; r++)
        EXPECT_EQ(gridRow(r), partsRow(r)) << "row " << r;
    for (int r = 9; r < 14; r++)
        EXPECT_EQ(gridRow(r), (std::vector<std::string>{"", "", ""})) << "row " << r;
    menu(1);
    EXPECT_EQ(rows(), 15);
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

// A selection is drawn in two ways that must change together: the cell colours, black behind green
// text, and the flag in Xbae's per-cell record. Only one row or one column may carry them at a
// time.
TEST_F(MatrixRows, RowLabelThenColumnLabelMovesTheHighlight)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickRowLabel(2);
    for (int j = 0; j < columns(); j++) {
        EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, 2, j), blackPixel);
        EXPECT_EQ(XbaeMatrixGetCellColor(tableMW, 2, j), greenPixel);
        EXPECT_TRUE(highlight(2, j) & HighlightRow);
    }
    EXPECT_EQ(selectedRow, 2);

    clickColumnLabel(1);
    for (int j = 0; j < columns(); j++) {
        // Cell (2, 1) lies in both the old row and the new column. It keeps the green text but
        // swaps the row flag for the column flag.
        EXPECT_EQ(XbaeMatrixGetCellColor(tableMW, 2, j), j == 1 ? greenPixel : blackPixel);
        EXPECT_FALSE(highlight(2, j) & HighlightRow);
    }
    EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, 2, 0), backgroundPixel);
    EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, 2, 2), backgroundPixel);
    for (int r = 0; r < rows(); r++) {
        EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, r, 1), blackPixel) << "row " << r;
        EXPECT_EQ(XbaeMatrixGetCellColor(tableMW, r, 1), greenPixel) << "row " << r;
        EXPECT_TRUE(highlight(r, 1) & HighlightColumn) << "row " << r;
    }
    // Only the selection drawn counts: the row is no longer selected.
    EXPECT_EQ(selectedRow, -1);
    EXPECT_EQ(selectedColumn, 1);

    // Back to a row: the column loses its colours and its selection.
    clickRowLabel(5);
    EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, 0, 1), backgroundPixel);
    EXPECT_FALSE(highlight(0, 1) & HighlightColumn);
    EXPECT_EQ(selectedColumn, -1);
    EXPECT_EQ(selectedRow, 5);
}

// Each label click first has to clear the previous selection's paint. Here that selection was row
// 9 of a grid that now has nine rows, and touching it would make Xbae warn.
TEST_F(MatrixRows, LabelClickAfterTheSelectedRowWentWarnsNothing)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickRowLabel(9);
    menu(11);
    clickColumnLabel(0);  // the row selection names no row now
    EXPECT_EQ(selectedColumn, 0);
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

TEST_F(MatrixRows, RowEntriesSendNothingToTheServer)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    // Taken after the load, so commands sent while connecting and picking the table are not
    // counted.
    int commands = commandCount;
    clickRowLabel(1);
    menu(2);
    menu(1);
    menu(5);
    menu(11);
    EXPECT_EQ(commandCount, commands);
    std::vector<std::vector<std::string>> held = serverRows("parts");
    ASSERT_EQ(held.size(), 10u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(held[i], partsRow(i));
}

}  // namespace

namespace {

// loadTable is not called here, so the grid is the one the window starts with.
TEST_F(MatrixRows, TheStartUpGridTakesRowEntriesAndRefusesColumnEntries)
{
    // Nothing loaded: Xbae's own single cell, no field, both indices 0.
    ASSERT_EQ(columns(), 1);
    ASSERT_EQ(fldsCount, 0);
    struct Case {
        int code;
        const char *status;
    };
    // Entries that add a column ask for a table first, and those that work on a column ask for a
    // click. None may open the dialog or put an entry into Flist, whose head still links to
    // itself.
    const Case cases[] = {
        {3, loadTableFirst},   {4, loadTableFirst},    {8, clickColumnFirst},
        {9, clickColumnFirst}, {10, clickColumnFirst}, {12, clickColumnFirst},
    };
    for (const Case &c : cases) {
        showStatus("before");
        menu(c.code);
        EXPECT_EQ(uiStatus(), c.status) << "code " << c.code;
        EXPECT_EQ(choiceDialog, nullptr) << "code " << c.code;
        EXPECT_EQ(columns(), 1) << "code " << c.code;
        EXPECT_EQ(flistHead->next, flistHead) << "code " << c.code;
    }
    // These three have no result to compare; the check for warnings at the end covers them.
    for (int code : {6, 7, 5})
        menu(code);
    // One row plus five makes six. Add Rows leaves a row selected, so the Delete below is accepted
    // without a click and leaves five.
    menu(2);
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(rowsCount(), 6);
    menu(11);
    EXPECT_EQ(rowsCount(), 5);
    EXPECT_EQ(rowsCount(), rows());
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

}  // namespace

namespace {

// Xbae keeps its per-cell colours when a table of the same shape replaces
// the one on show; the selection is gone, so must be its paint.
TEST_F(MatrixRows, ANewTableShowsNoRowOrColumnAsSelected)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    struct Case {
        const char *how;
        int row, column;
    };
    // In each case one index is -1, which makes it a click on a row label or on a column label.
    // Both kinds are tried with both ways of replacing the table.
    const Case cases[] = {
        {"table pick", 3, -1},
        {"table pick", -1, 1},
        {"typed select", 4, -1},
        {"typed select", -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.how) + " after a click on " + (c.row != -1 ? "a row" : "a column"));
        clickLabel(c.row, c.column);
        if (std::string(c.how) == "table pick")
            ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
        else
            enterCommand("select * from parts");
        ASSERT_EQ(rows(), 10);
        EXPECT_EQ(selectedRow, -1);
        EXPECT_EQ(selectedColumn, -1);
        for (int r = 0; r < rows(); r++)
            for (int j = 0; j < columns(); j++) {
                EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, r, j), backgroundPixel) << r << "," << j;
                EXPECT_EQ(XbaeMatrixGetCellColor(tableMW, r, j), blackPixel) << r << "," << j;
                EXPECT_EQ(highlight(r, j), HighlightNone) << r << "," << j;
            }
    }
    // The next click paints its own row only.
    clickRowLabel(5);
    // Paint left over from the four cases above would show here as a second green row.
    for (int r = 0; r < rows(); r++)
        EXPECT_EQ(XbaeMatrixGetCellColor(tableMW, r, 0), r == 5 ? greenPixel : blackPixel) << "row " << r;
}

}  // namespace
