// Display-free rules of the Matrix menu and the column choice dialog.
#include <gtest/gtest.h>

#include <string>

#include "grid/matrix_rules.h"

namespace {

TEST(MatrixRowLabels, WidthIsTheDigitCountCappedAtFive)
{
    struct Case {
        int rows;
        int width;
    };
    const Case cases[] = {
        {0, 1},   {1, 1},    {9, 1},    {10, 2},    {99, 2},    {100, 3},    {120, 3},
        {999, 3}, {1000, 4}, {9999, 4}, {10000, 5}, {20480, 5}, {100000, 5}, {2000000000, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rowLabelWidth(c.rows), c.width) << c.rows << " rows";
}

TEST(MatrixRowLabels, RunFromOneToTheRowCount)
{
    EXPECT_TRUE(rowLabelTexts(0).empty());
    auto labels = rowLabelTexts(120);
    ASSERT_EQ(labels.size(), 120u);
    EXPECT_EQ(labels.front(), "1");
    EXPECT_EQ(labels[9], "10");
    EXPECT_EQ(labels.back(), "120");
    EXPECT_EQ(rowLabelTexts(100000).back(), "100000");
}

TEST(MatrixChoosers, TypePositionsGiveServerTypeCodes)
{
    const FieldType character = FieldType::character, integer = FieldType::integer, real = FieldType::real;
    struct Case {
        int position;
        FieldType current;
        FieldType type;
    };
    const Case cases[] = {
        {1, integer, character},  // Char
        {2, character, integer},  // Integer
        {3, character, real},     // Real
        {0, integer, integer},    // nothing picked: the choice stays
        {4, real, real},         {-1, character, character},
    };
    for (const Case &c : cases)
        EXPECT_EQ(typeForPosition(c.position, c.current), c.type) << "position " << c.position;
    // The codes are the server's own.
    EXPECT_EQ(static_cast<int>(integer), 1);
    EXPECT_EQ(static_cast<int>(character), 2);
    EXPECT_EQ(static_cast<int>(real), 3);
}

TEST(MatrixChoosers, LengthPositionsGiveLengthsAndTwoOtherwise)
{
    const short expected[] = {2, 3, 5, 6, 8, 12, 20, 2};
    for (int position = 0; position <= 7; position++)
        EXPECT_EQ(lengthForPosition(position), expected[position]) << "position " << position;
    EXPECT_EQ(lengthForPosition(-5), 2);
}

TEST(MatrixChoosers, TypeCodesBecomeFieldListLetters)
{
    EXPECT_EQ(typeLetter(FieldType::character), 'C');
    EXPECT_EQ(typeLetter(FieldType::integer), 'N');
    EXPECT_EQ(typeLetter(FieldType::real), 'R');
    EXPECT_EQ(typeLetter(static_cast<FieldType>(4)), 'C');  // anything else
    // The chooser gives only these; start-up default type 2 is character.
    EXPECT_EQ(typeLetter(typeForPosition(0, FieldType::character)), 'C');
}

TEST(MatrixColumnLabels, CaseConversionTouchesLettersOnly)
{
    EXPECT_EQ(upcaseLabel("qty_2b"), "QTY_2B");
    EXPECT_EQ(lowercaseLabel("Cust.ID 7"), "cust.id 7");
    EXPECT_EQ(upcaseLabel(""), "");
    // Bytes above 127 are left alone rather than mangled by a signed toupper.
    EXPECT_EQ(upcaseLabel("\xe9t\xe9"), "\xe9T\xe9");
}

TEST(MatrixPositions, AddColumnInsertsAtOrBehindTheSelection)
{
    const MatrixCode front = MatrixCode::addColumn, behind = MatrixCode::addTailColumn;
    struct Case {
        int selected;
        MatrixCode mode;
        int columns;
        int position;
    };
    const Case cases[] = {
        {2, front, 5, 2},    // in front of column 2
        {2, behind, 5, 3},   // behind column 2
        {4, behind, 5, 5},   // behind the last: appends
        {-1, front, 5, 0},   // no selection: in front of column 0
        {-1, behind, 5, 1},  // no selection: behind column 0
        {0, front, 0, 0},    // empty grid
        {0, behind, 0, 0},   // empty grid: nothing to stand behind
        {5, front, 5, 5},    // stale selection after deleting the last column
        {5, behind, 5, 5},   // ... never past the end
        {9, front, 3, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(addColumnPosition(c.selected, c.mode, c.columns), c.position)
            << "selected " << c.selected << " mode " << static_cast<int>(c.mode) << " columns " << c.columns;
}

TEST(MatrixPositions, RowInsertCopiesAnExistingRowOrAppendsEmptyRows)
{
    struct Case {
        int selected, rows, copies;
        RowInsertPlan plan;
    };
    const Case cases[] = {
        {3, 10, 5, {3, true, 8}},                                 // Add Rows with row 3 selected
        {3, 10, 1, {3, true, 4}},     {-1, 10, 1, {0, true, 1}},  // no row selected: row 0
        {9, 10, 1, {9, true, 10}},                                // last row
        {10, 10, 1, {10, false, 10}},                             // index left behind after deleting the last row
        {10, 10, 5, {10, false, 10}}, {-1, 0, 1, {0, false, 0}},  // empty grid
        {4, 0, 5, {0, false, 4}},
    };
    for (const Case &c : cases) {
        RowInsertPlan plan = planRowInsert(c.selected, c.rows, c.copies);
        EXPECT_EQ(plan.position, c.plan.position) << "selected " << c.selected << " rows " << c.rows;
        EXPECT_EQ(plan.copySelected, c.plan.copySelected) << "selected " << c.selected;
        EXPECT_EQ(plan.selectedAfter, c.plan.selectedAfter) << "selected " << c.selected;
    }
}

TEST(MatrixPositions, DeletingStopsAtTheFixedRowsAndColumns)
{
    struct Case {
        int count, fixed, trailing;
        bool can;
    };
    const Case cases[] = {
        {3, 0, 0, true},  {1, 0, 0, true}, {0, 0, 0, false}, {3, 1, 1, true},
        {2, 1, 1, false}, {2, 1, 0, true}, {1, 1, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canDeleteOne(c.count, c.fixed, c.trailing), c.can)
            << c.count << " with " << c.fixed << "+" << c.trailing << " fixed";
}

TEST(MatrixPositions, NamesPositionOnlyInsideTheGrid)
{
    EXPECT_TRUE(namesPosition(0, 1));
    EXPECT_TRUE(namesPosition(2, 3));
    EXPECT_FALSE(namesPosition(3, 3));
    EXPECT_FALSE(namesPosition(-1, 3));
    EXPECT_FALSE(namesPosition(0, 0));
}

}  // namespace
