// What the grid draws and what its cells take is whole: every column as
// wide as its label and its widest value (within a bound), and a cell's
// editor takes any length, typed in as keystrokes are.
#include "tests/ui/test_save_fixture.h"

#include <algorithm>

#include "grid/matrix_rules.h"
#include "shell/widgets.h"

namespace {

using savetest::Rows;
using SaveUi = savetest::SaveUi;

class WholeUi : public SaveUi {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SaveUi::SetUp());
        std::string error;
        // Labels shorter than their values, and a text longer than any column is drawn.
        ASSERT_TRUE(runSql(server, "shop",
                           {"create table stock (id int, price real, qty int, note char(90))",
                            "insert into stock values (290, 835.25, 7, 'short')",
                            "insert into stock values (1001, 86547.5, 998, '" + std::string(75, 'x') + "')",
                            "insert into stock values (3, 0.5, 12, '')"},
                           false, &error))
            << error;
    }
};

TEST_F(WholeUi, EveryColumnIsDrawnAsWideAsItsLabelAndWidestValue)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "stock"));
    EXPECT_EQ(columnWidths(), (std::vector<int>{4, 7, 3, maxDrawnWidth}));
    // Every value that fits the bound is drawn whole.
    std::vector<int> widths = columnWidths();
    for (int r = 0; r < XbaeMatrixNumRows(tableMW); r++) {
        for (int c = 0; c < XbaeMatrixNumColumns(tableMW); c++) {
            std::string text = cell(r, c);
            if (text.size() <= static_cast<size_t>(maxDrawnWidth)) {
                EXPECT_GE(widths[c], static_cast<int>(text.size())) << r << "," << c << ": " << text;
            }
        }
    }
    Boolean arrows = False;
    XtVaGetValues(tableMW, XmNshowArrows, &arrows, nullptr);
    EXPECT_TRUE(arrows) << "a cut value shows where it is cut";
    // A short table: as wide as the labels and the declared lengths.
    ASSERT_NO_FATAL_FAILURE(pickTable("t1"));
    EXPECT_EQ(columnWidths(), (std::vector<int>{2, 10}));
}

TEST_F(WholeUi, WhatIsTypedIntoACellReachesTheServerWhole)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "stock"));
    const std::string longNote(85, 'n');
    ASSERT_NO_FATAL_FAILURE(typeKeysIntoCell(2, 1, "111.11"));
    ASSERT_NO_FATAL_FAILURE(typeKeysIntoCell(2, 2, "12345"));
    ASSERT_NO_FATAL_FAILURE(typeKeysIntoCell(2, 3, longNote.c_str()));
    ASSERT_NO_FATAL_FAILURE(typeKeysIntoCell(0, 1, "1234.56"));
    XbaeMatrixCommitEdit(tableMW, True);
    uiPump();
    EXPECT_EQ(gridRow(2), (std::vector<std::string>{"3", "111.11", "12345", longNote}));
    EXPECT_EQ(cell(0, 1), "1234.56");
    // Columns grow to show what was typed whole.
    EXPECT_EQ(columnWidths(), (std::vector<int>{4, 7, 5, maxDrawnWidth}));

    // A column added afterwards takes any length too.
    clickLabel(-1, 0);
    menu("Add a tail-Column");
    Widget ok = XtNameToWidget(choiceDialog, "*OK");
    ASSERT_NE(ok, nullptr);
    XmTextFieldSetString(columnChoice->labelField, const_cast<char *>("memo"));
    uiActivate(ok);
    ASSERT_NO_FATAL_FAILURE(typeKeysIntoCell(1, 1, "a memo longer than three"));
    XbaeMatrixCommitEdit(tableMW, True);
    uiPump();
    EXPECT_EQ(cell(1, 1), "a memo longer than three");
    ASSERT_EQ(columnLabels()[1], "memo");
    clickLabel(-1, 1);
    menu("Delete a Column");

    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to stock");
    Rows rows = serverRows("shop", "stock");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "1234.56");
    EXPECT_EQ(rows[2], (std::vector<std::string>{"3", "111.11", "12345", longNote}));
}

}  // namespace
