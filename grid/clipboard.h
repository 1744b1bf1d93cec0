// Edit > "Cut", "Copy" and "Paste" (Ctrl+X, Ctrl+C, Ctrl+V) on the X
// CLIPBOARD, as tab-separated text (grid/clipboard_text.h).
#pragma once

#include <string>

#include "grid/clipboard_text.h"

// The cells Copy takes: the marked block, else the selected row or
// column, else the current cell; (firstRow, firstColumn) is its corner.
CellBlock cellsToCopy(int &firstRow, int &firstColumn);
// What Kestrix offers on the CLIPBOARD now (Latin-1, as the grid holds it).
const std::string &offeredText();
// Puts text (UTF-8) into the grid at its current cell as a paste does,
// one undoable step; false, with a status text, when it is refused.
bool pasteText(const std::string &utf8);
