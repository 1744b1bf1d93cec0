// Reactions to the grid's cursor entering and leaving cells.
#pragma once

#include <string>

// Composes the update statement for the grid cell (row, column) into
// buffer (appended; the caller empties it first), from the grid's current
// texts and Flist. Returns false when a numeric column's text or the key's
// text is not a number.
bool buildUpdate(int row, int column, std::string &buffer);
