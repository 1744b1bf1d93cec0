// Deletes act only on a selection the user can see: one row or column at a
// time, drawn highlighted until a delete uses it or the rows and columns it
// names move; with none, the deletes say so and change nothing.
#include "tests/ui/test_matrix_fixture.h"

#include "grid/column_choice.h"
#include "shell/widgets.h"

namespace {

using MatrixSelection = matrixtest::MatrixUi;

// True when some cell of the grid is drawn as selected.
bool anythingDrawnSelected()
{
    for (int r = 0; r < XbaeMatrixNumRows(tableMW); r++)
        for (int c = 0; c < XbaeMatrixNumColumns(tableMW); c++)
            if (XbaeMatrixGetCellBackground(tableMW, r, c) == blackPixel)
                return true;
    return false;
}

std::vector<std::string> partsRow(int r)
{
    return {std::to_string(r), "n" + std::to_string(r), std::to_string(20 + r)};
}

struct Clearing {
    const char *what;
    std::function<void()> select;  // a label click
    std::function<void()> then;    // what moves it or uses it up
};

TEST_F(MatrixSelection, WithTheSelectionGoneDeletesChangeNothing)
{
    const Clearing cases[] = {
        {"Add a Column after a column click", [this] { clickColumnLabel(1); },
         [this] {
             menu(3);
             typeLabel("new");
             pressOk();
         }},
        {"Add a tail-Column", [this] { clickColumnLabel(1); },
         [this] {
             menu(4);
             typeLabel("new");
             pressOk();
         }},
        {"a Delete a Column", [this] { clickColumnLabel(2); }, [this] { menu(12); }},
        {"a Delete a Row", [this] { clickRowLabel(3); }, [this] { menu(11); }},
        {"Relabel Rows", [this] { clickRowLabel(3); }, [this] { menu(5); }},
        {"a row click after a column click", [this] { clickColumnLabel(1); }, [this] { clickRowLabel(3); }},
        {"a column click after a row click", [this] { clickRowLabel(3); }, [this] { clickColumnLabel(1); }},
        {"a new table", [this] { clickRowLabel(3); }, [this] { ASSERT_NO_FATAL_FAILURE(loadTable("parts")); }},
    };
    for (const Clearing &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
        c.select();
        ASSERT_TRUE(anythingDrawnSelected());
        c.then();
        bool rowShown = selectedRow >= 0, columnShown = selectedColumn >= 0;
        std::vector<std::vector<std::string>> before = gridRows();
        std::vector<std::string> labels = columnLabels();
        if (!rowShown) {
            menu(11);
            EXPECT_EQ(uiStatus(), clickRowFirst);
        }
        if (!columnShown) {
            menu(12);
            EXPECT_EQ(uiStatus(), clickColumnFirst);
        }
        EXPECT_EQ(gridRows(), before);
        EXPECT_EQ(columnLabels(), labels);
        // What is left selected is what is drawn so, and nothing else.
        EXPECT_EQ(anythingDrawnSelected(), rowShown || columnShown);
        EXPECT_FALSE(rowShown && columnShown);
    }
}

// Two cases seen in use: after Add a Column, Delete a Column deleted the
// first column; a second Delete a Row deleted another row.
TEST_F(MatrixSelection, NoDeleteTakesAColumnOrRowTheUserDidNotClick)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickColumnLabel(2);
    menu(3);
    typeLabel("qty");
    pressOk();
    menu(12);
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id", "name", "qty", "age"}));

    clickRowLabel(4);
    menu(11);
    ASSERT_EQ(rows(), 9);
    menu(11);
    EXPECT_EQ(rows(), 9);
    EXPECT_EQ(uiStatus(), clickRowFirst);
}

// Add a Row keeps the copied row selected, drawn where it has moved to.
TEST_F(MatrixSelection, TheCopiedRowStaysSelectedWhereItMoved)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    clickRowLabel(2);
    menu(1);
    ASSERT_EQ(selectedRow, 3);
    EXPECT_EQ(XbaeMatrixGetCellBackground(tableMW, 3, 0), blackPixel);
    EXPECT_NE(XbaeMatrixGetCellBackground(tableMW, 2, 0), blackPixel);
    menu(11);
    EXPECT_EQ(rows(), 10);
    EXPECT_EQ(gridRow(2), partsRow(2));
    EXPECT_EQ(gridRow(3), partsRow(3));
}

}  // namespace
