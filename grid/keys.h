// The grid's keyboard, as spreadsheet users expect it: the arrows move the
// current cell (leaving an edit as a click elsewhere does), Return commits
// and moves down, Tab and Shift+Tab right and left, Page Up and Page Down
// by a screen, Ctrl+Home and Ctrl+End to the first and last cell, Escape
// cancels an open edit; Shift with an arrow, or a Shift+click, marks a
// block of cells for Copy and Cut.
#pragma once

#include <X11/Intrinsic.h>

// Installs the keys on the grid's cell editor (and Shift+click on the grid).
void installGridKeys(Widget matrix);

// A marked block: the cells between the anchor and the far corner.
struct CellBlockMark {
    bool active = false;
    int anchorRow = 0, anchorColumn = 0;
    int row = 0, column = 0;
};
extern CellBlockMark gridBlock;
// Marks (and draws) the block between two cells; unmark drops it.
void markBlock(int anchorRow, int anchorColumn, int row, int column);
void unmarkBlock();

// The next cell for a move key from (row, column) in a grid of rows x
// columns with page rows on a screen: what the keys do, without a display.
enum class Move { up, down, left, right, pageUp, pageDown, first, last };
void nextCell(Move move, int rows, int columns, int page, int &row, int &column);
