// The grid's keys, pressed on the cell editor: the arrows, Return, Tab and
// Shift+Tab, Page Up and Page Down, Ctrl+Home and Ctrl+End, Escape, and
// Shift with an arrow marking a block.
#include "tests/ui/test_matrix_fixture.h"

#include <X11/keysym.h>
#include <Xm/Text.h>

#include "grid/cells.h"
#include "grid/keys.h"
#include "shell/widgets.h"
#include "tests/ui/cell_typing.h"

namespace {

// Calls nextCell directly, with no window, so the edges can be checked apart from key handling.
// The grid is 10 rows by 3 columns with a page of 5: page down from row 2 gives 7, while from row
// 6 it would give 11 and is held at 9.
TEST(GridMoves, StayInsideTheGrid)
{
    struct Case {
        Move move;
        int row, column, toRow, toColumn;
    };
    const Case cases[] = {
        {Move::up, 0, 1, 0, 1},     {Move::down, 9, 1, 9, 1},     {Move::left, 3, 0, 3, 0},
        {Move::right, 3, 2, 3, 2},  {Move::pageDown, 2, 1, 7, 1}, {Move::pageDown, 6, 1, 9, 1},
        {Move::pageUp, 6, 1, 1, 1}, {Move::first, 7, 2, 0, 0},    {Move::last, 0, 0, 9, 2},
        {Move::down, 4, 1, 5, 1},
    };
    for (const Case &c : cases) {
        // nextCell writes the new position into its last two arguments, so it gets copies and the
        // case keeps its start for the message.
        int row = c.row, column = c.column;
        nextCell(c.move, 10, 3, 5, row, column);
        EXPECT_EQ(std::make_pair(row, column), std::make_pair(c.toRow, c.toColumn))
            << static_cast<int>(c.move) << " from " << c.row << "," << c.column;
    }
}

class KeysUi : public matrixtest::MatrixUi {
protected:
    static Widget editor() { return XtNameToWidget(tableMW, "textField"); }
    // A key pressed on the open cell editor, through the toolkit's own
    // dispatch (so that its translations decide).
    static void press(KeySym sym, unsigned int modifiers = 0)
    {
        Widget e = editor();
        // A failed assertion here returns from press alone; the calling test goes on.
        ASSERT_NE(e, nullptr);
        XKeyEvent key{};
        key.type = KeyPress;
        key.display = XtDisplay(e);
        // Xt finds the widget to handle an event by its display and window, so both must be the
        // editor's own.
        key.window = XtWindow(e);
        key.root = DefaultRootWindow(key.display);
        key.state = modifiers;
        // A key event carries a keycode, not a keysym. Shift+Tab is therefore the Tab keycode with
        // ShiftMask in the state, and the translations tell the two apart.
        key.keycode = XKeysymToKeycode(key.display, sym);
        key.same_screen = True;
        key.time = CurrentTime;
        XtDispatchEvent(reinterpret_cast<XEvent *>(&key));
        uiPump();
    }
    static std::pair<int, int> current()
    {
        int r = -1, c = -1;
        XbaeMatrixGetCurrentCell(tableMW, &r, &c);
        return {r, c};
    }
};

TEST_F(KeysUi, MoveTheCurrentCellAsASpreadsheetDoes)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    XbaeMatrixEditCell(tableMW, 1, 1);
    uiPump();
    // The loop below runs over expected, so it presses the first six keys here. From (1,1) they go
    // down, right, up, left, then Tab to (1,2) and Shift+Tab back to (1,1).
    const std::pair<KeySym, unsigned> keys[] = {
        {XK_Down, 0},        {XK_Right, 0}, {XK_Up, 0},    {XK_Left, 0},          {XK_Tab, 0},
        {XK_Tab, ShiftMask}, {XK_Next, 0},  {XK_Prior, 0}, {XK_End, ControlMask}, {XK_Home, ControlMask}};
    const std::pair<int, int> expected[] = {{2, 1}, {2, 2}, {1, 2}, {1, 1}, {1, 2}, {1, 1}};
    for (size_t i = 0; i < std::size(expected); i++) {
        press(keys[i].first, keys[i].second);
        EXPECT_EQ(current(), expected[i]) << "key " << i;
    }
    press(XK_Next);
    // The exact row is left open; what counts is that the page goes further than one Down from row
    // 1 would, and that the new cell is scrolled into view.
    int paged = current().first;
    EXPECT_GT(paged, 2);
    EXPECT_TRUE(XbaeMatrixIsCellVisible(tableMW, paged, 1));
    press(XK_Prior);
    EXPECT_LT(current().first, paged);
    press(XK_End, ControlMask);
    EXPECT_EQ(current(), std::make_pair(9, 2));
    press(XK_Home, ControlMask);
    EXPECT_EQ(current(), std::make_pair(0, 0));
}

TEST_F(KeysUi, ReturnCommitsAndMovesDownWithTheInsertionPointAtTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    typeIntoCell(2, 1, "typed");
    press(XK_Return);
    EXPECT_EQ(cell(2, 1), "typed");
    EXPECT_EQ(current(), std::make_pair(3, 1));
    // The next key goes behind the text of the cell now open, not in front.
    EXPECT_EQ(XmTextGetInsertionPosition(editor()), XmTextGetLastPosition(editor()));
    // An arrow leaves an edit as a click elsewhere does.
    XmTextSetString(editor(), const_cast<char *>("arrowed"));
    // Up commits the edit in row 3 and opens (2,1), which is why the Escape check further down
    // looks at that cell and expects its earlier text.
    press(XK_Up);
    EXPECT_EQ(cell(3, 1), "arrowed");
    // Escape cancels an open edit.
    XmTextSetString(editor(), const_cast<char *>("dropped"));
    press(XK_Escape);
    uiPump();
    EXPECT_EQ(cell(2, 1), "typed");
}

TEST_F(KeysUi, ShiftWithArrowsMarksABlock)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("parts"));
    XbaeMatrixEditCell(tableMW, 0, 0);
    uiPump();
    press(XK_Down, ShiftMask);
    press(XK_Down, ShiftMask);
    press(XK_Right, ShiftMask);
    // The anchor stays where the first Shift+arrow started, and the other corner follows the keys:
    // (1,0), (2,0), (2,1).
    ASSERT_TRUE(gridBlock.active);
    EXPECT_EQ(std::make_pair(gridBlock.anchorRow, gridBlock.anchorColumn), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(gridBlock.row, gridBlock.column), std::make_pair(2, 1));
    EXPECT_TRUE(XbaeMatrixIsCellSelected(tableMW, 2, 1));
    // An arrow without Shift ends the block and must also clear the selection drawn in the grid,
    // not just the flag.
    press(XK_Down);
    EXPECT_FALSE(gridBlock.active);
    EXPECT_FALSE(XbaeMatrixIsCellSelected(tableMW, 2, 1));
}

}  // namespace
