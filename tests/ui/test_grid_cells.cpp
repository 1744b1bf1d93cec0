// The grid's cells as the grid draws them (XbaeMatrixGetCell asks the
// draw-cell callback) and as the program reads them (the grid seam), through
// real edits, the Matrix entries, refused fetches, fixed rows and columns
// and a large table. cell() and gridRows() fail on any difference between
// the two.
#include "tests/ui/test_browse_fixture.h"
#include "tests/ui/test_matrix_fixture.h"

#include <cstdlib>

#include <Xm/Text.h>

#include "browse/fetch.h"
#include "grid/cell_edit.h"
#include "grid/cells.h"
#include "shell/widgets.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Types text into a cell through the grid's own edit field and commits it
// as leaving the cell would.
void typeInto(int row, int column, const char *text)
{
    XbaeMatrixEditCell(tableMW, row, column);
    uiPump();
    Widget editor = XtNameToWidget(tableMW, "textField");
    ASSERT_NE(editor, nullptr);
    XmTextSetString(editor, const_cast<char *>(text));
    XbaeMatrixCommitEdit(tableMW, True);
    uiPump();
}

// A click on a row label.
void clickRow(int row)
{
    XbaeMatrixLabelActivateCallbackStruct data{};
    data.reason = XbaeLabelActivateReason;
    data.row = row;
    data.column = -1;
    data.row_label = True;
    XtCallCallbacks(tableMW, XmNlabelActivateCallback, &data);
    uiPump();
}

// True once Xbae holds records of its own for every cell (colours, texts).
bool xbaeHoldsCells()
{
    return reinterpret_cast<XbaeMatrixWidget>(tableMW)->matrix.per_cell != nullptr;
}

using GridEdits = matrixtest::MatrixUi;

// parts: row i holds i, n<i>, 20+i. One edited cell is followed through
// every entry that moves rows and columns, against the table expected.
TEST_F(GridEdits, AnEditStaysWithItsCellThroughTheMatrixEntries)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    Rows expected;
    for (int i = 0; i < 10; i++)
        expected.push_back({std::to_string(i), "n" + std::to_string(i), std::to_string(20 + i)});
    ASSERT_EQ(gridRows(), expected);

    ASSERT_NO_FATAL_FAILURE(typeInto(5, 1, "edited"));
    expected[5][1] = "edited";
    EXPECT_EQ(gridRows(), expected) << "edit";

    clickRowLabel(2);
    menu(2);  // five copies of row 2 above it
    expected.insert(expected.begin() + 2, 5, expected[2]);
    EXPECT_EQ(gridRows(), expected) << "Add Rows";
    EXPECT_EQ(cell(10, 1), "edited");

    ASSERT_EQ(selectedRow, 7);
    menu(11);  // the copied row, now at 7
    expected.erase(expected.begin() + 7);
    EXPECT_EQ(gridRows(), expected) << "Delete a Row";

    clickColumnLabel(0);
    menu(3);
    typeLabel("flag");
    typeData("x");
    pressOk();
    for (auto &row : expected)
        row.insert(row.begin(), "x");
    EXPECT_EQ(gridRows(), expected) << "Add a Column";

    clickColumnLabel(3);
    menu(9);
    typeData("n/a");
    pressOk();
    for (auto &row : expected)
        row[3] = "n/a";
    EXPECT_EQ(gridRows(), expected) << "Set Column Data";

    clickColumnLabel(0);
    menu(12);
    for (auto &row : expected)
        row.erase(row.begin());
    EXPECT_EQ(gridRows(), expected) << "Delete a Column";
    ASSERT_EQ(expected[9][1], "edited");

    clickRowLabel(9);
    menu(1);  // a copy of the edited row above it
    expected.insert(expected.begin() + 9, expected[9]);
    ASSERT_NO_FATAL_FAILURE(typeInto(9, 1, "copy"));
    expected[9][1] = "copy";
    EXPECT_EQ(gridRows(), expected) << "edited copy";

    // The cell reactions read the same texts.
    std::string statement;
    buildUpdate(10, 1, statement);
    EXPECT_EQ(statement, "update parts set name = 'edited' where id = 5 ");
    statement.clear();
    buildUpdate(11, 2, statement);
    EXPECT_EQ(statement, "update parts set age = n/a where id = 6 ");
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

// Rows added at a row that is gone are empty in every column, a filled one
// too; the start-up grid's single cell takes an edit like any other.
TEST_F(GridEdits, EmptyRowsAndTheStartUpGridTakeEdits)
{
    ASSERT_NO_FATAL_FAILURE(typeInto(0, 0, "first"));
    EXPECT_EQ(gridRows(), (Rows{{"first"}}));
    menu(1);
    EXPECT_EQ(gridRows(), (Rows{{"first"}, {"first"}}));

    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    EXPECT_EQ(gridRows(), (Rows{{"1", "alpha", "a1"}, {"2", "beta", "b2"}, {"3", "gamma", "c3"}}));
    clickColumnLabel(2);
    menu(4);
    typeLabel("note");
    typeData("same");
    pressOk();
    clickRowLabel(2);
    menu(11);         // the last row goes
    selectedRow = 2;  // an index that names no row
    menu(1);
    EXPECT_EQ(gridRows(), (Rows{{"1", "alpha", "a1", "same"}, {"2", "beta", "b2", "same"}, {"", "", "", ""}}));
    ASSERT_NO_FATAL_FAILURE(typeInto(2, 3, "typed"));
    EXPECT_EQ(gridRow(2), (std::vector<std::string>{"", "", "", "typed"}));
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

using GridCells = BrowseUi;

TEST_F(GridCells, NullCellsReadEmptyAndTakeEdits)
{
    startServerWithShop();
    startUi();
    show("shop", "parts");
    Rows shown = {{"1", "nut", "0.25"}, {"2", "bolt", "1.5"}, {"3", "", "2.75"}};
    EXPECT_EQ(gridRows(), shown);
    ASSERT_NO_FATAL_FAILURE(typeInto(2, 1, "washer"));
    shown[2][1] = "washer";
    EXPECT_EQ(gridRows(), shown);
    EXPECT_EQ(gridCellText(2, 1), "washer");
    // Emptied again: the NULL and an empty text look alike.
    ASSERT_NO_FATAL_FAILURE(typeInto(0, 1, ""));
    EXPECT_EQ(cell(0, 1), "");
}

TEST_F(GridCells, ARefusedFetchLeavesTheGridWithItsEdits)
{
    ASSERT_NO_FATAL_FAILURE(serveShopWithRefusedTable());
    if (IsSkipped())
        return;
    pickTable("t2");
    ASSERT_NO_FATAL_FAILURE(typeInto(1, 1, "edited"));
    const Rows shown = {{"1", "one"}, {"2", "edited"}};
    ASSERT_EQ(gridRows(), shown);

    pickTable("where");
    EXPECT_EQ(uiStatus(), "SELECT * FROM where Failed!");
    EXPECT_EQ(gridRows(), shown);
    // The pick released the results it made; the grid's rows are its own.
    pickDb("shop");
    EXPECT_EQ(gridRows(), shown);

    // A command result replaces the grid; the next pick replaces that.
    menu("Debug Kestrix ON");
    XmTextFieldSetString(tf, const_cast<char *>("select name from t1"));
    XtCallCallbacks(tf, XmNactivateCallback, nullptr);
    uiPump();
    uiDiscardIfAsked();
    EXPECT_EQ(gridRows(), (Rows{{"one"}, {" "}, {" "}, {" "}, {" "}}));
    pickTable("t2");
    EXPECT_EQ(gridRows(), (Rows{{"1", "one"}, {"2", "two"}}));
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

// Fixed rows and columns are drawn from the same cells; edits in them and
// rows and columns moving around them keep every cell in its place.
TEST_F(GridCells, FixedRowsAndColumnsOfANineColumnTable)
{
    startServerWithShop();
    startUi();
    show("shop", "w9");
    ASSERT_EQ(fixedCells(), (Fixed{1, 1, 1, 1}));
    Rows expected;
    for (int r = 0; r < 7; r++) {
        auto &row = expected.emplace_back();
        for (int j = 0; j < 9; j++)
            row.push_back(std::to_string(r * 10 + j));
    }
    EXPECT_EQ(gridRows(), expected);

    ASSERT_NO_FATAL_FAILURE(typeInto(0, 0, "top"));
    ASSERT_NO_FATAL_FAILURE(typeInto(6, 8, "corner"));
    ASSERT_NO_FATAL_FAILURE(typeInto(3, 4, "middle"));
    expected[0][0] = "top";
    expected[6][8] = "corner";
    expected[3][4] = "middle";
    EXPECT_EQ(gridRows(), expected);

    selectedRow = 2;
    menu("Delete a Row");
    expected.erase(expected.begin() + 2);
    EXPECT_EQ(gridRows(), expected);
    selectedColumn = 3;
    menu("Delete a Column");
    for (auto &row : expected)
        row.erase(row.begin() + 3);
    EXPECT_EQ(gridRows(), expected);
    selectedRow = 5;
    menu("Add a Row");
    expected.insert(expected.begin() + 5, expected[5]);
    EXPECT_EQ(gridRows(), expected);
    EXPECT_EQ(cell(6, 7), "corner");
    EXPECT_EQ(fixedCells(), (Fixed{1, 1, 1, 1}));
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

// A table planted straight into the server's file: no statement per row.
class LargeGrid : public BrowseUi {
protected:
    static constexpr int rows = 200000;

    void SetUp() override
    {
        if (!haveSqliteTool())
            GTEST_SKIP() << "no sqlite3 tool";
        ASSERT_NO_FATAL_FAILURE(startServerWithShop());
        std::string error;
        ASSERT_TRUE(
            runSql(server, "shop", {"create table big (id int, name char(12), qty int, price real)"}, false, &error))
            << error;
        stopServer(server);
        std::string fill = "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                           std::to_string(rows - 1) +
                           ") INSERT INTO big SELECT x, 'row ' || x, x % 7, CASE WHEN x % 5 = 0 THEN NULL "
                           "ELSE x + 0.5 END FROM n;";
        ASSERT_TRUE(runSqliteTool(server.dataDir + "/shop.db", fill));
        ASSERT_TRUE(startServer(server));
        startUi();
        show("shop", "big");
    }

    static std::vector<std::string> rowOf(int r)
    {
        return {std::to_string(r), "row " + std::to_string(r), std::to_string(r % 7),
                r % 5 == 0 ? "" : std::to_string(r) + ".5"};
    }
};

TEST_F(LargeGrid, ShownWholeWithoutACopyInTheGrid)
{
    EXPECT_EQ(uiStatus(), "Retrieved 200000 rows. Processing...");
    ASSERT_EQ(XbaeMatrixNumRows(tableMW), rows);
    for (int r : {0, 1, 99999, 100000, rows - 1})
        EXPECT_EQ(gridRow(r), rowOf(r)) << "row " << r;
    EXPECT_EQ(rowLabels().back(), "200000");
    // The grid draws from the fetched rows: Xbae keeps no record per cell.
    EXPECT_FALSE(xbaeHoldsCells());

    ASSERT_NO_FATAL_FAILURE(typeInto(rows - 1, 1, "last"));
    clickRow(150000);
    menu("Add a Row");
    EXPECT_EQ(XbaeMatrixNumRows(tableMW), rows + 1);
    EXPECT_EQ(gridRow(150001), rowOf(150000));
    EXPECT_EQ(cell(rows, 1), "last");
    EXPECT_EQ(gridCellText(rows, 0), std::to_string(rows - 1));
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

// The colours and edits Xbae recorded for every cell go with the table.
TEST_F(LargeGrid, ANewPickDropsWhatXbaeRecordedForTheOldTable)
{
    clickRow(3);
    ASSERT_NO_FATAL_FAILURE(typeInto(4, 1, "edited"));
    ASSERT_TRUE(xbaeHoldsCells());
    pickTable("big");
    EXPECT_FALSE(xbaeHoldsCells());
    EXPECT_EQ(gridRow(4), rowOf(4));
    EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, 3, 0), XbaeMatrixGetCellBackground(tableMW, 5, 0));
    pickTable("w9");
    EXPECT_EQ(gridRow(6), (std::vector<std::string>{"60", "61", "62", "63", "64", "65", "66", "67", "68"}));
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

}  // namespace
