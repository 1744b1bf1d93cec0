// The grid's cells as the tab-separated text spreadsheets, terminals and
// editors exchange through the clipboard: one line a row, a tab between
// cells; a cell holding a tab, a line break or a leading quote is quoted
// as spreadsheets do ("a""b"). The grid holds Latin-1 bytes; the clipboard
// speaks UTF-8. No display is needed here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

using CellBlock = std::vector<std::vector<std::string>>;

std::string latin1ToUtf8(std::string_view text);
// The Latin-1 bytes of a UTF-8 text; false, with the first character it
// cannot hold (or the bad bytes) in why, when it has any.
bool utf8ToLatin1(std::string_view text, std::string &out, std::string &why);

// The cells as text, each row ending in a line break.
std::string buildTabText(const CellBlock &cells);
// The rows of a text (CR LF and a last line break taken as spreadsheets
// write them; an empty text is no row).
CellBlock parseTabText(std::string_view text);

// Where a paste of a block of rows x columns at (row, column) of a grid of
// gridColumns columns stands: refused (with the status text) when it needs
// more columns than the grid has from there on.
struct PastePlan {
    bool ok = false;
    int addRows = 0;  // rows the grid grows by
    std::string refusal;
};
PastePlan planPaste(const CellBlock &cells, int row, int column, int gridRows, int gridColumns);
