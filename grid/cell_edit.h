// Reactions to the grid's cursor entering and leaving cells.
#pragma once

#include <string>

// Composes the update statement for the grid cell (row, column) into
// buffer (appended; the caller empties it first), from the grid's current
// texts and Flist. Returns false when a numeric column's text or the key's
// text is not a number. editedText, when given, is the text the cell is
// being left with: the grid takes it only after its leave callback, so the
// set part uses it, while the where part keeps the row's key as stored.
bool buildUpdate(int row, int column, std::string &buffer, const char *editedText = nullptr);
