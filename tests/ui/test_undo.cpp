// Undo and Redo of every kind of grid step, back to the fetch and forward
// again: cells, labels, widths and the field list as they were each time.
#include "tests/ui/test_matrix_fixture.h"

#include <functional>

#include "grid/cells.h"
#include "grid/undo_grid.h"
#include "shell/widgets.h"
#include "tests/ui/cell_typing.h"

namespace {

using matrixtest::Field;

// All that a step may change and an undo must bring back.
struct View {
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> columnLabels, rowLabels;
    std::vector<int> widths;
    std::vector<Field> fields;
    // Part of the comparison, so a step undone to the fetched cells must also leave the grid
    // counted as unchanged.
    bool unsaved;
    // Compares member by member, so a member added here is checked by every test that compares
    // views.
    bool operator==(const View &) const = default;
};

class UndoUi : public matrixtest::MatrixUi {
protected:
    // The values fill View by position: their order must match its members. The two label lists
    // share a type, so swapping them would still compile.
    View view() { return {gridRows(), columnLabels(), rowLabels(), columnWidths(), fields(), gridChanges().any()}; }
    // Static, so that steps which capture nothing can call it.
    static void edit(int row, int column, const char *text)
    {
        typeIntoCell(row, column, text);
        // Typing leaves the cell's editor open; the commit is what ends the edit and makes it one
        // step.
        XbaeMatrixCommitEdit(tableMW, True);
        uiPump();
    }
    // fill runs between the opening of the dialog and OK, so it can set only what the open dialog
    // offers. A failed assertion here leaves this function alone, not the test that called it.
    void dialog(int code, const std::function<void()> &fill)
    {
        menu(code);
        ASSERT_NE(choiceDialog, nullptr);
        fill();
        pressOk();
    }
};

TEST_F(UndoUi, EveryStepGoesBackToTheFetchAndComesAgain)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    struct Step {
        const char *what;
        std::function<void()> run;
    };
    // Order matters: each step works on the grid the earlier ones left, so its row and column
    // numbers count in that grid. The second edit of cell 1,1 must undo to "BETA", not to the
    // fetched text.
    const Step steps[] = {
        {"a cell edit", [] { edit(1, 1, "BETA"); }},
        {"a second edit of the same cell", [] { edit(1, 1, "Beta2"); }},
        {"Add a Row",
         [this] {
             clickRowLabel(0);
             menu(1);
         }},
        {"Add Rows",
         [this] {
             clickRowLabel(2);
             menu(2);
         }},
        {"Add a Column",
         [this] {
             clickColumnLabel(1);
             dialog(3, [this] {
                 pickType(2);
                 typeLabel("qty");
                 typeData("5");
             });
         }},
        {"Add a tail-Column",
         [this] {
             clickColumnLabel(3);
             dialog(4, [this] {
                 typeLabel("tail");
                 typeData("t");
             });
         }},
        {"Relabel Rows", [this] { menu(5); }},
        {"Upcase Column Labels", [this] { menu(6); }},
        {"Lowercase Column Labels", [this] { menu(7); }},
        {"Set Column Width",
         [this] {
             clickColumnLabel(0);
             dialog(8, [this] { pickLength(6); });
         }},
        {"Set Column Data",
         [this] {
             clickColumnLabel(2);
             dialog(9, [this] { typeData("n/a"); });
         }},
        {"Set Column Name",
         [this] {
             clickColumnLabel(0);
             dialog(10, [this] {
                 pickType(1);
                 typeLabel("key");
             });
         }},
        {"Delete a Row",
         [this] {
             clickRowLabel(3);
             menu(11);
         }},
        {"Delete a Column",
         [this] {
             clickColumnLabel(1);
             menu(12);
         }},
    };
    std::vector<View> before;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // before[i] is the view ahead of step i, and so also the view after step i - 1.
        before.push_back(view());
        s.run();
        uiPump();
        // A step without effect would let its undo and redo checks pass without proving anything.
        ASSERT_NE(view(), before.back()) << "the step changed nothing";
    }
    // The view after the final step has no entry in before, yet the last redo needs it.
    View last = view();
    // The test comes before the decrement, so the body sees 13 down to 0 for the 14 steps and the
    // unsigned index never wraps inside it.
    for (size_t i = std::size(steps); i-- > 0;) {
        SCOPED_TRACE(steps[i].what);
        ASSERT_TRUE(undoStep());
        EXPECT_EQ(uiStatus().rfind("Undid: ", 0), 0u) << uiStatus();
        EXPECT_EQ(view(), before[i]);
    }
    EXPECT_FALSE(before[0].unsaved);
    // With the history used up, a further undo returns false and says so in the status line.
    EXPECT_FALSE(undoStep());
    EXPECT_EQ(uiStatus(), nothingToUndo);
    for (size_t i = 1; i <= std::size(steps); i++) {
        SCOPED_TRACE(steps[i - 1].what);
        ASSERT_TRUE(redoStep());
        // After i redos the grid stands ahead of step i: one redo gives before[1], while the 14th
        // has no before[14] and is compared with last.
        EXPECT_EQ(view(), i < std::size(steps) ? before[i] : last);
    }
    EXPECT_FALSE(redoStep());
    // Back to the fetch once more through the menu entry.
    for (size_t i = 0; i < std::size(steps); i++)
        KestrixUi::menu("Undo");
    EXPECT_EQ(view(), before[0]);
}

TEST_F(UndoUi, TheStatusNamesTheCellAndANewStepEndsRedo)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    edit(9, 1, "bolt");  // row 10, "name"
    ASSERT_EQ(cell(9, 1), "bolt");
    KestrixUi::menu("Undo");
    EXPECT_EQ(uiStatus(), "Undid: edit of parts row 10, name");
    EXPECT_EQ(cell(9, 1), "n9");
    KestrixUi::menu("Redo");
    EXPECT_EQ(uiStatus(), "Redid: edit of parts row 10, name");
    EXPECT_EQ(cell(9, 1), "bolt");
    // Leaves one step to redo, so the edit that follows has something to drop.
    KestrixUi::menu("Undo");
    edit(0, 1, "x");
    EXPECT_FALSE(redoStep());
    EXPECT_EQ(uiStatus(), nothingToRedo);
}

TEST_F(UndoUi, AnotherFetchStartsANewHistory)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    edit(0, 1, "x");
    uiDiscardsUnsaved = true;
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    EXPECT_FALSE(undoStep());
    // "n0" is the new table's own text; an undo reaching into the old history would have put back
    // "alpha" from widths.
    EXPECT_EQ(cell(0, 1), "n0");
}

TEST_F(UndoUi, AnUndoneTransactionEditLeavesTheList)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    KestrixUi::menu("Transaction ON");
    edit(0, 1, "one");
    edit(1, 1, "two");
    ASSERT_EQ(transCount, 2);
    KestrixUi::menu("Undo");
    EXPECT_EQ(transCount, 1);
    // older leads from transList to the newest statement: 'one' while one is left, 'two' again
    // after the redo.
    EXPECT_EQ(transList->older->text.find("'one'") != std::string::npos, true) << transList->older->text;
    KestrixUi::menu("Redo");
    EXPECT_EQ(transCount, 2);
    EXPECT_NE(transList->older->text.find("'two'"), std::string::npos) << transList->older->text;
    KestrixUi::menu("Undo");
    KestrixUi::menu("Undo");
    EXPECT_EQ(transCount, 0);
    EXPECT_EQ(cell(0, 1), "alpha");
    KestrixUi::menu("Transaction OFF");
}

}  // namespace
