// Column entries of the Matrix menu and the column choice dialog, on
// tables loaded from kestrix-server.
#include "tests/ui/test_matrix_fixture.h"

#include "shell/combo.h"
#include "grid/cells.h"
#include "shell/widgets.h"
#include "tests/ui/cell_typing.h"

#include <X11/IntrinsicP.h>

namespace {

using MatrixColumns = matrixtest::MatrixUi;
using matrixtest::Field;

// Column choice dialogs standing under the main window.
int choiceDialogs()
{
    int count = 0;
    // Xt destroys widgets in two phases, so a dialog already closed can still be in the popup
    // list. Those marked being_destroyed are left out of the count.
    for (Cardinal i = 0; i < mainW->core.num_popups; i++)
        if (std::string(XtName(mainW->core.popup_list[i])) == "Column Choice_popup" &&
            !mainW->core.popup_list[i]->core.being_destroyed)
            count++;
    return count;
}

// The labels of the parts table in column order, for the tests that expect them unchanged or
// restored.
const std::vector<std::string> partsLabels = {"id", "name", "age"};

TEST_F(MatrixColumns, DeleteAColumnRemovesItsFieldAndRenumbers)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(0);
    // Entry 12 deletes the selected column. With column 0 gone, name moves from 1 to 0 and age
    // from 2 to 1, so row 4 reads n4, 24. The grid, fldsCount and the indexes in the field list
    // must all shift together.
    menu(12);
    EXPECT_EQ(columns(), 2);
    EXPECT_EQ(fldsCount, 2);
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"name", "age"}));
    EXPECT_EQ(cell(4, 0), "n4");
    EXPECT_EQ(cell(4, 1), "24");
    std::vector<Field> f = fields();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].name, "name");
    EXPECT_EQ(f[0].index, 0);
    EXPECT_EQ(f[1].name, "age");
    EXPECT_EQ(f[1].index, 1);
    EXPECT_EQ(selectedColumn, -1);  // used up
    EXPECT_EQ(rowsCount(), 10);
}

TEST_F(MatrixColumns, AddAColumnInFrontOfTheSelectedOne)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(2);
    // Entry 3 inserts at the selected index: the new column takes index 2 and age moves to 3. The
    // pick calls that follow take list positions counted from 1.
    menu(3);
    ASSERT_NE(choiceDialog, nullptr);
    pickType(2);    // Integer
    pickLength(2);  // 5
    typeLabel("qty");
    typeData("0");
    pressOk();

    EXPECT_EQ(choiceDialog, nullptr);
    EXPECT_EQ(columns(), 4);
    EXPECT_EQ(fldsCount, 4);
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id", "name", "qty", "age"}));
    EXPECT_EQ(columnWidths()[2], 5);
    // The typed data goes into each row of the new column, and the ages, 20 + r in row r, must
    // have moved along with their label.
    for (int r = 0; r < rows(); r++) {
        EXPECT_EQ(cell(r, 2), "0") << "row " << r;
        EXPECT_EQ(cell(r, 3), std::to_string(20 + r)) << "row " << r;
    }
    std::vector<Field> f = fields();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[2], (Field{"qty", 2, 'N', 5}));
    EXPECT_EQ(f[3].name, "age");
    EXPECT_EQ(f[3].index, 3);
    EXPECT_EQ(selectedColumn, -1);  // the columns moved: no selection until the next click
    EXPECT_EQ(rowsCount(), 10);
}

TEST_F(MatrixColumns, AddATailColumnBehindTheLastComesLast)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(2);
    // Entry 4 inserts behind the selected column, here 2 + 1 = 3, which is the end of the table.
    menu(4);
    pickType(3);    // Real
    pickLength(6);  // 20
    typeLabel("price");
    typeData("1.5");
    pressOk();
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id", "name", "age", "price"}));
    EXPECT_EQ(columnWidths()[3], 20);
    EXPECT_EQ(cell(9, 3), "1.5");
    EXPECT_EQ(cell(9, 2), "29");
    std::vector<Field> f = fields();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[3], (Field{"price", 3, 'R', 20}));
    // The prev link of the list head leads to the last field, so an insert at the tail has to
    // update it as well.
    EXPECT_EQ(flistHead->prev->name, "price");
    EXPECT_EQ(selectedColumn, -1);
}

TEST_F(MatrixColumns, AddWithNoColumnSelectedGoesAtOrBehindColumnZero)
{
    struct Case {
        int mode;
        std::vector<std::string> labels;
        int selected;
    };
    // With nothing selected, both entries count from column 0: entry 3 puts the new column at
    // index 0, entry 4 at index 1. The selection is still -1 afterwards.
    const Case cases[] = {
        {3, {"new", "id", "name", "age"}, -1},
        {4, {"id", "new", "name", "age"}, -1},
    };
    for (const Case &c : cases) {
        // Loading again gives the second case the original three columns and no selection.
        ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
        ASSERT_EQ(selectedColumn, -1);
        menu(c.mode);
        typeLabel("new");
        pressOk();
        EXPECT_EQ(columnLabels(), c.labels) << "mode " << c.mode;
        EXPECT_EQ(fieldNames(), c.labels) << "mode " << c.mode;
        std::vector<Field> f = fields();
        for (size_t i = 0; i < f.size(); i++)
            EXPECT_EQ(f[i].index, static_cast<int>(i)) << "mode " << c.mode;
        EXPECT_EQ(selectedColumn, c.selected) << "mode " << c.mode;
    }
}

TEST_F(MatrixColumns, UntouchedChoosersGiveCharOfLengthThree)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(0);
    menu(3);
    ASSERT_NE(columnChoice, nullptr);
    // The choice already holds its defaults when the dialog opens, so OK works without a touch on
    // either chooser. With no data typed, the new cells are empty.
    EXPECT_EQ(columnChoice->type, FieldType::character);
    EXPECT_EQ(columnChoice->length, 3);
    typeLabel("memo");
    pressOk();
    EXPECT_EQ(fields()[0], (Field{"memo", 0, 'C', 3}));
    EXPECT_EQ(columnWidths()[0], 3);
    EXPECT_EQ(cell(0, 0), "");
}

// Set Column Width starts at the column's width and offers widths up to
// its widest text (which the editor takes whole, however narrow the column).
TEST_F(MatrixColumns, SetColumnWidthOffersTheCurrentWidthUpToTheWidestText)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    ASSERT_EQ(columnWidths(), (std::vector<int>{2, 20, 8}));
    // A text longer than a column is drawn at (which the column grows to).
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(1, 2, std::string(70, 'c').c_str()));
    // The typed text has to be committed before the column grows. Its 70 characters take the width
    // from 8 to 60, not to 70.
    XbaeMatrixCommitEdit(tableMW, True);
    ASSERT_EQ(columnWidths()[2], 60);
    struct Case {
        int column;
        std::vector<std::string> offered;
        int lengthPos;  // 0: as the dialog starts
        int width;
    };
    // The cases run in order on the same table and build on each other. The second sets column 2
    // to 70, so in the third the current width equals the widest text and a single width is
    // offered.
    const Case cases[] = {
        {2, {"60", "70"}, 0, 60},
        {2, {"60", "70"}, 2, 70},
        {2, {"70"}, 0, 70},
        {1, {"20"}, 0, 20},  // no text wider than the column
    };
    for (const Case &c : cases) {
        clickColumnLabel(c.column);
        menu(8);
        ASSERT_NE(choiceDialog, nullptr);
        EXPECT_EQ(dialogPart("*TYPE"), nullptr);
        EXPECT_EQ(comboItems(dialogPart("*COLLEN")), c.offered) << "column " << c.column;
        // The current width is the first entry and preselected, so OK without a pick keeps the
        // width.
        EXPECT_EQ(comboSelectedPos(dialogPart("*COLLEN")), 1);
        if (c.lengthPos)
            pickLength(c.lengthPos);
        pressOk();
        EXPECT_EQ(columnWidths()[c.column], c.width) << "column " << c.column;
        Field f = fields()[c.column];
        // Setting the width also writes the field: its type becomes 'C' and its length the width
        // chosen.
        EXPECT_EQ(f.type, 'C') << "column " << c.column;
        EXPECT_EQ(f.length, c.width) << "column " << c.column;
    }
    // The integer column takes 'C' too when its length is set.
    clickColumnLabel(0);
    menu(8);
    pressOk();
    EXPECT_EQ(fields()[0], (Field{"id", 0, 'C', 2}));
    EXPECT_EQ(columnWidths()[0], 2);
}

TEST_F(MatrixColumns, SetColumnDataFillsEveryRowOfTheColumn)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    std::vector<Field> before = fields();
    // Taken before the fill, to show that filling a column adds no command to the count.
    int commands = commandCount;
    clickColumnLabel(1);
    menu(9);
    EXPECT_EQ(dialogPart("*TYPE"), nullptr);
    EXPECT_EQ(dialogPart("*COLLEN"), nullptr);
    // This dialog asks for data alone. Type, length and label have no widgets, and the fields must
    // come out equal to the copy taken before.
    EXPECT_EQ(columnChoice->labelField, nullptr);
    typeData("n/a");
    pressOk();
    for (int r = 0; r < rows(); r++) {
        EXPECT_EQ(cell(r, 1), "n/a") << "row " << r;
        EXPECT_EQ(cell(r, 0), std::to_string(r)) << "row " << r;
    }
    EXPECT_EQ(fields(), before);
    EXPECT_EQ(commandCount, commands);
    // The fill changes the grid and not the table on the server, where row 0 still holds n0.
    std::vector<std::vector<std::string>> held = serverRows("parts");
    ASSERT_EQ(held.size(), 10u);
    EXPECT_EQ(held[0][1], "n0");
}

TEST_F(MatrixColumns, EnterInATextFieldOnlyStoresItsText)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    std::string logPath = dir + "/debug.log";
    debugLog = fopen(logPath.c_str(), "w");
    ASSERT_NE(debugLog, nullptr);
    // The log file and this flag are set before the dialog opens, so that the traces of the dialog
    // and of the insert can be looked for afterwards.
    debugMode = 1;
    clickColumnLabel(0);
    menu(3);
    typeLabel("qty");
    // Runs the callbacks that Enter in the text field would. They store the text in columnChoice
    // but must neither close the dialog nor add the column; that waits for OK.
    XtCallCallbacks(columnChoice->labelField, XmNactivateCallback, nullptr);
    typeData("7");
    XtCallCallbacks(columnChoice->dataField, XmNactivateCallback, nullptr);
    uiPump();
    EXPECT_EQ(columnChoice->label, "qty");
    EXPECT_EQ(columnChoice->data, "7");
    EXPECT_NE(choiceDialog, nullptr);
    EXPECT_EQ(columns(), 3);
    pressOk();
    // Closing flushes the buffered lines, so the file can be read back below. The pointer and the
    // flag are then reset, so that nothing later writes to a closed file.
    fclose(debugLog);
    debugLog = nullptr;
    debugMode = 0;

    FILE *log = fopen(logPath.c_str(), "r");
    ASSERT_NE(log, nullptr);
    std::string text;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, log))
        text.append(buffer, n);
    fclose(log);
    // Each line is searched for on its own, so their order is not checked. The 4 in "qty(4)"
    // matches the three fields of parts plus the new one.
    for (const char *line : {"ColLabel is : qty\n", "ColData is : 7\n", "Not SetColumnLen!\n", "Not updateColumData\n",
                             "Start do AddColumn pos: 0\n", "Enter okChoiceCB2 4\n", "After Add Flds: qty(4)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(MatrixColumns, CancelChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    std::vector<Field> before = fields();
    clickColumnLabel(1);
    for (int mode : {3, 4, 8, 9, 10}) {
        menu(mode);
        ASSERT_NE(choiceDialog, nullptr) << "mode " << mode;
        // Not all of these dialogs have both text fields: the one of mode 9 has no label field and
        // the one of mode 10 no data field. Typing happens just where the field exists.
        if (columnChoice->labelField)
            typeLabel("zzz");
        if (columnChoice->dataField)
            typeData("zzz");
        pressCancel();
        EXPECT_EQ(choiceDialog, nullptr) << "mode " << mode;
        EXPECT_EQ(columnLabels(), partsLabels) << "mode " << mode;
        EXPECT_EQ(columnWidths(), (std::vector<int>{2, 12, 3})) << "mode " << mode;
        EXPECT_EQ(cell(0, 1), "n0") << "mode " << mode;
        EXPECT_EQ(fields(), before) << "mode " << mode;
        // Cancel keeps the selection, which is why one click before the loop serves all five
        // modes.
        EXPECT_EQ(selectedColumn, 1) << "mode " << mode;
    }
}

TEST_F(MatrixColumns, SetColumnNameRenamesRetypesAndKeepsTheCells)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(1);
    // Entry 10 changes label, type and length of the selected column but offers no data field, so
    // the cells must keep their text.
    menu(10);
    EXPECT_NE(dialogPart("*TYPE"), nullptr);
    EXPECT_NE(dialogPart("*COLLEN"), nullptr);
    EXPECT_EQ(columnChoice->dataField, nullptr);
    pickType(1);
    pickLength(4);  // 8
    typeLabel("title");
    pressOk();
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id", "title", "age"}));
    EXPECT_EQ(fields()[1], (Field{"title", 1, 'C', 8}));
    EXPECT_EQ(columns(), 3);
    EXPECT_EQ(fldsCount, 3);
    for (int r = 0; r < rows(); r++)
        EXPECT_EQ(cell(r, 1), "n" + std::to_string(r)) << "row " << r;
    // No column has moved, so the index still names the same column and the selection stays,
    // unlike after an insert or a delete.
    EXPECT_EQ(selectedColumn, 1);
}

TEST_F(MatrixColumns, SetColumnNameWithAnEmptyLabelAsksForAName)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    std::vector<Field> before = fields();
    clickColumnLabel(2);
    menu(10);
    // The type is changed too, so that a refusal coming after a partial update would show up as a
    // difference in the fields.
    pickType(2);
    pressOk();
    EXPECT_EQ(uiStatus(), columnNameNeeded);
    EXPECT_EQ(columnLabels(), partsLabels);
    EXPECT_EQ(fields(), before);
}

TEST_F(MatrixColumns, CaseEntriesConvertLabelsAndFieldNames)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    // Entry 6 turns the grid labels and the names in the field list to upper case, and entry 7
    // turns both to lower case. Cells and widths must not change.
    menu(6);
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"ID", "NAME", "AGE"}));
    EXPECT_EQ(fieldNames(), (std::vector<std::string>{"ID", "NAME", "AGE"}));
    EXPECT_EQ(cell(3, 1), "n3");
    EXPECT_EQ(columnWidths(), (std::vector<int>{2, 12, 3}));
    menu(7);
    EXPECT_EQ(columnLabels(), partsLabels);
    EXPECT_EQ(fieldNames(), partsLabels);
    for (const Field &f : fields())
        EXPECT_EQ(f.index, f.name == "id" ? 0 : f.name == "name" ? 1 : 2);
}

TEST_F(MatrixColumns, EntriesThatNeedAColumnAskForALabelClick)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    std::vector<Field> before = fields();
    struct Case {
        const char *what;
        int selected;
    };
    // These four entries work on an existing column. Valid indexes of parts are 0 to 2, so -1, 3
    // and 77 cover none, the first one past the end and one far outside.
    for (int code : {8, 9, 10, 12}) {
        for (const Case &c : {Case{"none selected", -1}, Case{"past the end", 3}, Case{"far", 77}}) {
            selectedColumn = c.selected;
            // Overwrites the status, so that the message of an earlier round cannot pass for this
            // one.
            showStatus("before");
            menu(code);
            EXPECT_EQ(uiStatus(), clickColumnFirst) << "code " << code << ", " << c.what;
            EXPECT_EQ(choiceDialog, nullptr) << "code " << code << ", " << c.what;
            EXPECT_EQ(columnLabels(), partsLabels) << "code " << code;
            EXPECT_EQ(fields(), before) << "code " << code;
            EXPECT_EQ(fldsCount, 3);
            EXPECT_EQ(selectedColumn, c.selected);
        }
    }
    // The part after << is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

TEST_F(MatrixColumns, TheColumnGoneWhileTheDialogWasOpenIsRefusedAtOk)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    // The column exists when the dialog opens and is deleted before OK, so OK has to check it
    // again instead of relying on the check made at opening.
    for (int mode : {8, 9, 10}) {
        clickColumnLabel(2);
        menu(mode);
        ASSERT_NE(choiceDialog, nullptr);
        if (columnChoice->labelField)
            typeLabel("late");
        if (columnChoice->dataField)
            typeData("late");
        menu(12);  // column 2 goes; selectedColumn 2 names nothing now
        ASSERT_EQ(columns(), 2);
        showStatus("before");
        pressOk();
        EXPECT_EQ(uiStatus(), clickColumnFirst) << "mode " << mode;
        EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id", "name"})) << "mode " << mode;
        EXPECT_EQ(cell(0, 1), "n0");
        // The deletion left two columns; the next mode needs column 2 back for its click.
        ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    }
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

TEST_F(MatrixColumns, AStaleSelectionAfterTheLastColumnWentAppends)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(2);
    menu(12);
    ASSERT_EQ(selectedColumn, -1);
    // Set by hand, since the delete has just cleared it. Behind index 2 would be position 3, but
    // two columns are left, so the new one must land at index 2.
    selectedColumn = 2;  // an index that names no column any more
    menu(4);             // behind a column that is gone: at the end
    typeLabel("tail");
    pressOk();
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id", "name", "tail"}));
    EXPECT_EQ(fieldNames(), (std::vector<std::string>{"id", "name", "tail"}));
    EXPECT_EQ(fields()[2].index, 2);
    EXPECT_EQ(selectedColumn, -1);
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

TEST_F(MatrixColumns, ASecondDialogReplacesTheFirst)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(0);
    menu(3);
    // Opens the second dialog while the first is still up. The first must go without inserting
    // anything: after OK there are still three columns, and column 0 is filled with x.
    menu(9);
    EXPECT_NE(choiceDialog, nullptr);
    EXPECT_EQ(choiceDialogs(), 1);
    typeData("x");
    pressOk();
    EXPECT_EQ(choiceDialog, nullptr);
    EXPECT_EQ(columns(), 3);
    EXPECT_EQ(cell(5, 0), "x");
}

TEST_F(MatrixColumns, DeletingStopsAtTheFixedRowsAndColumnsOfAWideTable)
{
    // Nine columns and three rows, so that deleting can go on until just the fixed ones are left.
    std::vector<std::string> sql = {
        "create table wide (a int, b int, c int, d int, e int, f int, g int, h int, i int)"};
    for (int r = 0; r < 3; r++)
        sql.push_back("insert into wide values (" + std::to_string(r) + ", 1, 2, 3, 4, 5, 6, 7, 8)");
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", sql, false, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(loadTable("wide"));

    clickRowLabel(1);
    // Entry 11 deletes the clicked row. The first delete takes the rows from three to two; the
    // next is refused with a status message and the counts stay.
    menu(11);
    ASSERT_EQ(rows(), 2);
    clickRowLabel(0);
    menu(11);  // both rows left are fixed ones
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(rowsCount(), 2);
    EXPECT_EQ(uiStatus(), fixedRowsStay);

    // Nine columns less seven leaves two. Column 0 is the one deleted each time, so a to g go and
    // h and i remain. The click is repeated because a delete clears the selection.
    for (int k = 0; k < 7; k++) {
        clickColumnLabel(0);
        menu(12);
    }
    ASSERT_EQ(columns(), 2);
    EXPECT_EQ(fieldNames(), (std::vector<std::string>{"h", "i"}));
    clickColumnLabel(0);
    // Refused like the row above: the grid, fldsCount and the field list must all still have both
    // columns, with i at index 1.
    menu(12);
    EXPECT_EQ(uiStatus(), fixedColumnsStay);
    EXPECT_EQ(columns(), 2);
    EXPECT_EQ(fldsCount, 2);
    EXPECT_EQ(fieldNames(), (std::vector<std::string>{"h", "i"}));
    EXPECT_EQ(fields()[1].index, 1);
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

}  // namespace
