// Find over the grid model: one pass counts and finds the next match.
#include "grid/find.h"

#include <array>
#include <cstring>
#include <vector>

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

// A NUL-terminated cell; needle is already folded when !matchCase. No
// length is taken first: the scan stops at the terminator, which matches
// no character of a needle.
bool matchesText(const char *cell, const std::string &needle, const FindOptions &o)
{
    size_t n = needle.size();
    if (n == 0)
        return false;
    auto *p = reinterpret_cast<const unsigned char *>(needle.data());
    auto *h = reinterpret_cast<const unsigned char *>(cell);
    if (o.matchCase) {
        if (o.wholeCell)
            return strcmp(cell, needle.c_str()) == 0;
        return strstr(cell, needle.c_str()) != nullptr;
    }
    const auto &low = lowerTable();
    if (o.wholeCell)
        return equalFolded(h, p, n, low) && h[n] == 0;
    unsigned char first = p[0];
    for (; *h; h++)
        if (low[*h] == first && equalFolded(h + 1, p + 1, n - 1, low))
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
    std::string text(cell);  // a cell holds no NUL
    return matchesText(text.c_str(), folded(options), options);
}

FindResult findInModel(const GridModel &m, const FindOptions &options, int fromRow, int fromColumn)
{
    FindResult result;
    std::string needle = folded(options);
    if (needle.empty())
        return result;
    int rows = modelRowCount(m);
    int columns = modelColumnCount(m);
    // How each column holds its texts, looked at once: a fetched value
    // read in place, one text in every row, or a text of its own per row.
    struct Way {
        int source;
        bool plain;
        bool fillMatches;
    };
    std::vector<Way> ways;
    for (int j = 0; j < columns; j++) {
        const GridColumn &c = *m.columns[j];
        ways.push_back({c.source, c.edits.empty(), c.source < 0 && matchesText(c.fill.c_str(), needle, options)});
    }
    int firstRow = -1, firstColumn = -1;
    // Row by row: a row's values lie together in memory.
    for (int r = 0; r < rows; r++) {
        char *const *values = m.rows[r].values;
        for (int j = 0; j < columns; j++) {
            const Way &way = ways[j];
            bool hit;
            if (!way.plain) {
                hit = matchesText(modelCell(m, r, j), needle, options);
            } else if (way.source < 0) {
                hit = way.fillMatches;
            } else {
                const char *v = values ? values[way.source] : nullptr;
                hit = v && matchesText(v, needle, options);
            }
            if (!hit)
                continue;
            result.count++;
            if (firstRow < 0) {
                firstRow = r;
                firstColumn = j;
            }
            if (result.row < 0 && (r > fromRow || (r == fromRow && j > fromColumn))) {
                result.row = r;
                result.column = j;
            }
        }
    }
    if (result.row < 0) {  // past the end: from the top again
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
