// Find over the grid model: one pass counts and finds the next match.
#include "grid/find.h"

#include <array>
#include <cstring>

namespace {

// Latin-1 lower case, so that an accented capital finds its small letter.
const std::array<unsigned char, 256> &lowerTable()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; c++) {
            int l = c;
            if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
                l = c + 32;
            t[c] = static_cast<unsigned char>(l);
        }
        return t;
    }();
    return table;
}

bool equalFolded(const unsigned char *a, const unsigned char *b, size_t n, const std::array<unsigned char, 256> &low)
{
    for (size_t i = 0; i < n; i++)
        if (low[a[i]] != b[i])
            return false;
    return true;
}

// needle is already folded when !matchCase.
bool matches(const char *cell, size_t length, const std::string &needle, const FindOptions &o)
{
    size_t n = needle.size();
    if (n == 0 || length < n || (o.wholeCell && length != n))
        return false;
    if (o.matchCase) {
        if (o.wholeCell)
            return memcmp(cell, needle.data(), n) == 0;
        return memmem(cell, length, needle.data(), n) != nullptr;
    }
    const auto &low = lowerTable();
    auto *h = reinterpret_cast<const unsigned char *>(cell);
    auto *p = reinterpret_cast<const unsigned char *>(needle.data());
    if (o.wholeCell)
        return equalFolded(h, p, n, low);
    unsigned char first = p[0];
    for (size_t i = 0; i + n <= length; i++)
        if (low[h[i]] == first && equalFolded(h + i + 1, p + 1, n - 1, low))
            return true;
    return false;
}

std::string folded(const FindOptions &o)
{
    if (o.matchCase)
        return o.text;
    std::string t = o.text;
    for (char &c : t)
        c = static_cast<char>(lowerTable()[static_cast<unsigned char>(c)]);
    return t;
}

}  // namespace

bool cellMatches(std::string_view cell, const FindOptions &options)
{
    return matches(cell.data(), cell.size(), folded(options), options);
}

FindResult findInModel(const GridModel &m, const FindOptions &options, int fromRow, int fromColumn)
{
    FindResult result;
    std::string needle = folded(options);
    if (needle.empty())
        return result;
    int rows = modelRowCount(m);
    int columns = modelColumnCount(m);
    int firstRow = -1, firstColumn = -1;
    // Column by column, so that each column's own way of holding its
    // texts is looked at once; the reading order is kept by comparing
    // positions.
    for (int j = 0; j < columns; j++) {
        const GridColumn &c = *m.columns[j];
        bool plain = c.edits.empty() && c.source >= 0;
        bool fillMatches = c.source < 0 && matches(c.fill.data(), c.fill.size(), needle, options);
        for (int r = 0; r < rows; r++) {
            bool hit;
            if (plain) {
                const char *v = m.rows[r].values ? m.rows[r].values[c.source] : nullptr;
                hit = v && matches(v, strlen(v), needle, options);
            } else if (c.source < 0 && c.edits.empty()) {
                hit = fillMatches;
            } else {
                const char *v = modelCell(m, r, j);
                hit = matches(v, strlen(v), needle, options);
            }
            if (!hit)
                continue;
            result.count++;
            bool after = r > fromRow || (r == fromRow && j > fromColumn);
            if (after && (result.row < 0 || r < result.row || (r == result.row && j < result.column))) {
                result.row = r;
                result.column = j;
            }
            if (firstRow < 0 || r < firstRow || (r == firstRow && j < firstColumn)) {
                firstRow = r;
                firstColumn = j;
            }
        }
    }
    if (result.row < 0) {   // past the end: from the top again
        result.row = firstRow;
        result.column = firstColumn;
    }
    return result;
}

std::string matchCountText(int64_t count)
{
    if (count == 0)
        return "No cell matches";
    if (count == 1)
        return "1 cell matches";
    return std::to_string(count) + " cells match";
}
