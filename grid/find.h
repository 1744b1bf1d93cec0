// Finding a text in the grid's cells, in reading order (row by row, left
// to right). No display is needed; grid/find_dialog.cpp is the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "grid/grid_model.h"

struct FindOptions {
    std::string text;
    bool matchCase = false;  // case-insensitive by default
    bool wholeCell = false;  // the cell's whole text, not a part of it
};

// Whether one cell's text matches.
bool cellMatches(std::string_view cell, const FindOptions &options);

struct FindResult {
    int64_t count = 0;  // cells that match, in the whole grid
    int row = -1;       // the first match after (fromRow, fromColumn),
    int column = -1;    // from the top again past the end; -1: none
};
// Counts the matching cells and finds the next one after the cell
// (fromRow, fromColumn); fromRow -1 starts before the first cell. An
// empty text matches nothing.
FindResult findInModel(const GridModel &m, const FindOptions &options, int fromRow, int fromColumn);

// "3 cells match", "1 cell matches", "No cell matches".
std::string matchCountText(int64_t count);
