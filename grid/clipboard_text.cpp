// Tab-separated text in and out of the grid.
#include "grid/clipboard_text.h"

#include <algorithm>
#include <cstdio>

// Converts blocks of cells to tab-separated text and back, and text between the grid's Latin-1
// bytes and UTF-8. buildTabText and parseTabText are a pair: what the one quotes the other
// unquotes, so a cell with tabs or line breaks survives the trip. The functions share no state,
// and planPaste only measures a parsed block against the grid's size without changing anything.
std::string latin1ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two bytes are enough for 0x80 to 0xFF: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
            // 0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// out is emptied first and on false keeps what came before the failing character, so it is
// complete only after true.
bool utf8ToLatin1(std::string_view text, std::string &out, std::string &why)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        int length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) {
            why = "bytes that are not UTF-8";
            return false;
        }
        // Drops the length marker of the lead byte: 0x7F >> 2 keeps five bits, 0x7F >> 3 four. For
        // C3 A9 code starts at 3 and becomes 3 << 6 | 0x29 = 0xE9.
        unsigned code = c & (0x7F >> length);
        for (int k = 1; k < length; k++) {
            unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) {
                why = "bytes that are not UTF-8";
                return false;
            }
            code = (code << 6) | (n & 0x3F);
        }
        if (code > 0xFF) {
            char name[16];
            snprintf(name, sizeof name, "U+%04X", code);
            why = "the character \"" + std::string(text.substr(i, length)) + "\" (" + name + ")";
            return false;
        }
        out += static_cast<char>(code);
        i += length;
    }
    return true;
}

// A quote further in needs no quoting, since parseTabText takes a quote as opening only while the
// cell is still empty.
static bool needsQuotes(const std::string &cell)
{
    return cell.find_first_of("\t\n\r") != std::string::npos || (!cell.empty() && cell[0] == '"');
}

std::string buildTabText(const CellBlock &cells)
{
    std::string out;
    for (const auto &row : cells) {
        for (size_t j = 0; j < row.size(); j++) {
            if (j > 0)
                out += '\t';
            const std::string &cell = row[j];
            if (!needsQuotes(cell)) {
                out += cell;
                continue;
            }
            out += '"';
            for (char c : cell) {
                if (c == '"')
                    out += '"';
                out += c;
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

CellBlock parseTabText(std::string_view text)
{
    CellBlock rows;
    std::vector<std::string> row;
    std::string cell;
    bool any = false;  // the line has begun
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' && cell.empty()) {
            // A quoted cell: up to the quote not doubled.
            size_t j = i + 1;
            std::string quoted;
            bool closed = false;
            while (j < text.size()) {
                if (text[j] == '"') {
                    if (j + 1 < text.size() && text[j + 1] == '"') {
                        quoted += '"';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    j++;
                    break;
                }
                quoted += text[j++];
            }
            // The closing quote must be followed by a separator or the end of the text. In "ab"c
            // it is not, so i stays at the opening quote and the cell is read again as plain text,
            // quotes included.
            if (closed && (j == text.size() || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) {
                cell = quoted;
                any = true;
                i = j;
                continue;
            }
            // Not a quoted cell after all: the quote is text.
        }
        if (c == '\t') {
            row.push_back(std::move(cell));
            cell.clear();
            any = true;
            i++;
        } else if (c == '\n' || c == '\r') {
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
            // CR LF is one break; taken singly, the LF would add a row with one empty cell.
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else {
            cell += c;
            any = true;
            i++;
        }
    }
    // Only a last line without a break is still pending here: "a\n" gives one row, "a\n\n" two,
    // the second with one empty cell.
    if (any) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

PastePlan planPaste(const CellBlock &cells, int row, int column, int gridRows, int gridColumns)
{
    PastePlan plan;
    if (cells.empty()) {
        plan.refusal = "Paste: the clipboard holds no text";
        return plan;
    }
    size_t width = 0;
    for (const auto &r : cells)
        width = std::max(width, r.size());
    int room = gridColumns - std::max(column, 0);
    if (static_cast<int>(width) > room) {
        plan.refusal = "Paste refused: the text has " + std::to_string(width) + " columns, the grid " +
                       std::to_string(room) + " from column " + std::to_string(column + 1) + " on";
        return plan;
    }
    plan.ok = true;
    // A row below 0 counts as 0. Five rows pasted at row 8 of a grid of 10 end at 13, so addRows
    // is 3; a block that fits gives 0.
    plan.addRows = std::max(0, std::max(row, 0) + static_cast<int>(cells.size()) - gridRows);
    return plan;
}
