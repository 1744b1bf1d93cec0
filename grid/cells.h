// The grid's cells as the user sees them. Every module that reads or
// writes what the grid holds (the cell reactions, the Matrix entries, the
// saves and the file writers) goes through these, so that how the grid
// keeps its texts is one module's business.
#pragma once

#include <string>

// The grid's shape.
int gridRowCount();
int gridColumnCount();
// The text of a cell; "" outside the grid and for a cell that holds none.
std::string gridCellText(int row, int column);
// An edit still open in a cell becomes the cell's text, as if the user had
// left the cell; nothing happens when no cell is being edited.
void gridCommitEdit();
