/*
 * Turns grid text into drop, create and insert statements, finds what would make a save fail, and
 * words the status line. For a replace, createdColumns first widens the character columns, and its
 * result is what replaceProblem checks and createStatement defines. replaceProblem builds each
 * row's insert through buildInsert and appendCellValue, so it measures real statements rather than
 * estimates, and leaves the key column to keyProblem at the end. Checks hand back the first
 * problem they meet as a SaveProblem. The functions keep no state between calls and send nothing
 * themselves.
 */
#include "transfer/save_sql.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "grid/update_sql.h"
#include "transfer/failure_log.h"
#include "transfer/sql_text.h"

namespace {

// Blank means spaces and tabs, as trimBlanks has it; a cell holding a line break is not blank.
bool onlyBlanks(std::string_view text)
{
    return trimBlanks(text).empty();
}

std::string rowsText(int n)
{
    return std::to_string(n) + (n == 1 ? " row" : " rows");
}

// Bytes one value of the column may take in a row the server sends back
// ("length:value"), as the server reckons it when it creates the table.
long rowBytes(const SaveColumn &column)
{
    // A character column counts its length, the digits of that length and the colon: char(255)
    // takes 255 + 3 + 1 = 259 bytes. replaceProblem adds these up over the columns.
    switch (column.type) {
    case 'N': return 14;
    case 'R': return 30;
    default: return column.length + static_cast<long>(std::to_string(column.length).size()) + 1;
    }
}

// A numeric cell must hold nothing or a number; any text suits a character one.
bool holdsValue(const SaveColumn &column, std::string_view text)
{
    // Blank numeric cells pass because appendCellValue writes 0 for them.
    bool numeric = column.type == 'N' || column.type == 'R';
    return !numeric || onlyBlanks(text) || isNumberText(text);
}

// Why a numeric text cannot stand in an int column of a new table, which
// holds whole numbers of 32 bits; "" when it can (blanks count as 0).
std::string intProblem(std::string_view text)
{
    std::string_view digits = trimBlanks(text);
    if (digits.empty())
        return std::string();
    // The sign is noted before it is stripped, since the negative range reaches one further than
    // the positive one.
    bool negative = digits[0] == '-';
    if (digits[0] == '-' || digits[0] == '+')
        digits.remove_prefix(1);
    // A lone "-" or "+" has no digits left here and is refused, as are "1.5" and "1e3".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "is not a whole number";
    // Leading zeros go so that the digit count below reflects the size of the number; the last
    // digit stays, so "000" becomes "0".
    while (digits.size() > 1 && digits[0] == '0')
        digits.remove_prefix(1);
    // More than ten digits are replaced by 2^40, which is past both limits, so stoll gets at most
    // 9999999999 and cannot overflow.
    long long value = digits.size() > 10 ? 1LL << 40 : std::stoll(std::string(digits));
    // "-2147483648" passes, while "2147483648" is out of range.
    if (value > (negative ? 2147483648LL : 2147483647LL))
        return "is out of the int range";
    return std::string();
}

// The key a cell holds, as the server compares keys: numbers by value,
// texts as they are; "" for none.
std::string trimmedKey(std::string_view text)
{
    // Serves the message of keyProblem, which shows the key without surrounding blanks; the
    // comparison itself goes by keyOf.
    return std::string(trimBlanks(text));
}

// Gives equal strings for equal keys, so that keyProblem can find duplicates in a map. In a
// numeric column "7", " 07" and "7.0" all become "7"; in a character column they stay three
// different keys.
std::string keyOf(const SaveColumn &column, std::string_view text)
{
    // Blanks belong to a character key, so a cell of one space does hold a key there, while in a
    // numeric column it holds none.
    std::string_view t = column.type == 'C' ? text : trimBlanks(text);
    if (t.empty())
        return std::string();
    if (column.type == 'N' || column.type == 'R') {
        char *end = nullptr;
        // strtod needs a terminated string, which a view does not promise.
        std::string s(t);
        double value = strtod(s.c_str(), &end);
        // The number counts only when strtod consumed the whole text; otherwise the trimmed text
        // itself is the key.
        if (end && *end == '\0') {
            char buffer[64];
            // Seventeen significant digits keep different doubles apart, and the test for zero
            // makes "-0" and "0" the same key.
            snprintf(buffer, sizeof buffer, "%.17g", value == 0 ? 0.0 : value);
            return buffer;
        }
    }
    return std::string(t);
}

// The column stays -1 when the problem concerns the table or a whole row rather than one column.
SaveProblem problem(std::string text, int column = -1)
{
    SaveProblem p;
    p.text = std::move(text);
    p.column = column;
    return p;
}

}  // namespace

// The leading space is part of the definition: createStatement yields "create table parts( id int
// primary key, name char(20))". An unknown type returns before the flags are looked at, so no
// stray " not null" is left without a column.
std::string columnDefinition(const SaveColumn &column)
{
    std::string definition;
    switch (column.type) {
    case 'N': definition = " " + column.name + " int"; break;
    case 'R': definition = " " + column.name + " real"; break;
    case 'C': definition = " " + column.name + " char(" + std::to_string(column.length) + ")"; break;
    default: return std::string();
    }
    if (column.flags & MSQL_NOT_NULL_FLAG)
        definition += " not null";
    if (column.flags & MSQL_PRI_KEY_FLAG)
        definition += " primary key";
    return definition;
}

std::string dropStatement(std::string_view table)
{
    return dropTableStatement(table);
}

std::string createStatement(std::string_view table, const std::vector<SaveColumn> &columns)
{
    std::vector<std::string> definitions;
    for (const SaveColumn &column : columns)
        definitions.push_back(columnDefinition(column));
    return createTableStatement(table, definitions);
}

bool appendCellValue(std::string &out, const SaveColumn &column, std::string_view text)
{
    switch (column.type) {
    case 'C':
        // An empty character cell is written as the quoted marker '!n', not as ''. A cell of
        // blanks is not empty here and keeps its blanks.
        if (text.empty())
            out += "'!n'";
        else
            appendQuotedValue(out, text);
        return true;
    case 'N':
    case 'R':
        // A cell the user sees empty is empty, blanks or not.
        if (onlyBlanks(text)) {
            out += '0';
            return true;
        }
        // The text goes out with its own blanks and without quotes, so a false result means that
        // the statement must not be sent.
        out += text;
        return holdsValue(column, text);
    default: return true;
    }
}

// The statement names no columns, so values go by position: columns must stand in the order of the
// table's own and match the grid's, because grid.at checks no bounds. out is overwritten, which
// lets a caller reuse one buffer for many rows.
bool buildInsert(std::string &out, std::string_view table, const std::vector<SaveColumn> &columns, const SaveGrid &grid,
                 int row)
{
    out.assign("insert into ");
    out += table;
    out += " values(";
    bool numbers = true;
    for (size_t j = 0; j < columns.size(); j++) {
        if (j > 0)
            out += ',';
        // A bad number does not end the loop; the statement is completed and the result tells of
        // it.
        if (!appendCellValue(out, columns[j], grid.at(row, static_cast<int>(j))))
            numbers = false;
    }
    out += ')';
    return numbers;
}

bool isFillerRow(const SaveGrid &grid, int row)
{
    // A filler list that is empty or shorter than the grid marks the remaining rows as real.
    return row >= 0 && static_cast<size_t>(row) < grid.filler.size() && grid.filler[row];
}

// A column of length 10 whose longest text has 14 bytes becomes char(14); one whose texts are
// shorter keeps its 10. Numeric columns pass through unchanged.
std::vector<SaveColumn> createdColumns(const std::vector<SaveColumn> &columns, const SaveGrid &grid)
{
    std::vector<SaveColumn> out = columns;
    for (size_t j = 0; j < out.size() && static_cast<int>(j) < grid.columns; j++) {
        SaveColumn &c = out[j];
        if (c.type != 'C')
            continue;
        // A length of 0 or less is raised to 1, so that an empty column still gets a valid width.
        size_t widest = static_cast<size_t>(std::max(c.length, 1));
        for (int r = 0; r < grid.rows; r++)
            widest = std::max(widest, grid.at(r, static_cast<int>(j)).size());
        // The cap keeps the cast to int in range; a text beyond it could not go out in one
        // statement anyway.
        c.length = static_cast<int>(std::min<size_t>(widest, maxStatementLength));
    }
    return out;
}

// Compares the count first, then the labels, then the types. A save that passes can index grid
// columns and fields by the same position.
SaveProblem columnsProblem(const std::vector<SaveColumn> &columns, int gridColumns,
                           const std::vector<std::string> &labels)
{
    const std::string stale = "the field list no longer describes the grid (";
    if (static_cast<int>(columns.size()) != gridColumns)
        return problem(stale + std::to_string(columns.size()) + " fields, " + std::to_string(gridColumns) +
                       " columns)");
    for (size_t j = 0; j < labels.size() && j < columns.size(); j++)
        if (labels[j] != columns[j].name)
            return problem(stale + "column " + std::to_string(j + 1) + " shows \"" + labels[j] + "\", its field is \"" +
                               columns[j].name + "\")",
                           static_cast<int>(j));
    for (size_t j = 0; j < columns.size(); j++) {
        int type = columns[j].type;
        if (type != 'C' && type != 'N' && type != 'R') {
            // A type code that does not print is shown as its number.
            std::string letter = std::isprint(type) ? std::string(1, static_cast<char>(type)) : std::to_string(type);
            SaveProblem p = problem("column \"" + columns[j].name + "\" has the type " + letter +
                                        ", which a table cannot hold",
                                    static_cast<int>(j));
            // Lets the caller tell this case from a stale field list without reading the text.
            p.unknownType = true;
            return p;
        }
    }
    return SaveProblem();
}

// Returns at the first problem, cheap checks on names and widths before the pass over the rows. It
// has to run before the drop, since afterwards the old table is gone.
SaveProblem replaceProblem(std::string_view table, const std::vector<SaveColumn> &columns, const SaveGrid &grid)
{
    std::string bad = nameProblem(table, "table");
    if (!bad.empty())
        return problem(bad);
    if (columns.empty())
        return problem("the grid has no columns");
    std::set<std::string> seen;
    long widest = 0;
    for (size_t j = 0; j < columns.size(); j++) {
        bad = nameProblem(columns[j].name, "column");
        if (!bad.empty())
            return problem(bad, static_cast<int>(j));
        // Names are compared in lower case, so "Id" and "ID" count as the same column.
        if (!seen.insert(lowered(columns[j].name)).second)
            return problem("column name \"" + columns[j].name + "\" stands twice", static_cast<int>(j));
        widest += rowBytes(columns[j]);
    }
    if (widest > MSQL_MAX_PAYLOAD)
        return problem("a row of table " + std::string(table) + " would not fit in one packet (" +
                       std::to_string(widest) + " bytes, at most " + std::to_string(MSQL_MAX_PAYLOAD) + ")");
    // Position of the key column, -1 while none is found; a second flagged column ends the check.
    int key = -1;
    for (size_t j = 0; j < columns.size(); j++) {
        if (!(columns[j].flags & MSQL_PRI_KEY_FLAG))
            continue;
        if (key >= 0)
            return problem("columns " + columns[key].name + " and " + columns[j].name +
                               " are both keys, and a table has one",
                           static_cast<int>(j));
        key = static_cast<int>(j);
    }

    std::string statement;
    for (int r = 0; r < grid.rows; r++) {
        if (isFillerRow(grid, r))
            continue;
        // The real insert is built, quotes included, because its length is what the limit applies
        // to.
        bool numbers = buildInsert(statement, table, columns, grid, r);
        for (size_t j = 0; j < columns.size(); j++) {
            const std::string &text = grid.at(r, static_cast<int>(j));
            // When the whole row had good numbers, the number test is not repeated per cell. An
            // int column needs the second test as well: "3000000000" is a number but does not fit.
            std::string why = !numbers && !holdsValue(columns[j], text) ? "is not a number"
                              : columns[j].type == 'N'                  ? intProblem(text)
                                                                        : std::string();
            if (!why.empty())
                return problem("row " + std::to_string(r + 1) + ", column " + columns[j].name + ": \"" + text + "\" " +
                                   why,
                               static_cast<int>(j));
        }
        // Comes after the cells, so a bad number is reported before an excessive length.
        if (statement.size() > maxStatementLength)
            return problem("row " + std::to_string(r + 1) + " is too long for one statement (" +
                           std::to_string(statement.size()) + " bytes, at most " + std::to_string(maxStatementLength) +
                           ")");
    }
    return key >= 0 ? keyProblem(columns[key], key, grid) : SaveProblem();
}

SaveProblem keyProblem(const SaveColumn &column, int j, const SaveGrid &grid)
{
    // The table is made again with its key: every row must keep it, or a
    // row would be refused after the drop.
    std::map<std::string, int> seen;
    for (int r = 0; r < grid.rows; r++) {
        // Padding is not written, so its empty key does no harm. Row numbers in the messages still
        // count it, matching the rows as the grid shows them.
        if (isFillerRow(grid, r))
            continue;
        const std::string &text = grid.at(r, j);
        std::string k = keyOf(column, text);
        if (k.empty())
            return problem("row " + std::to_string(r + 1) + " has no " + column.name + ", the table's key", j);
        // emplace leaves an existing entry alone, so at->second is the first row with this key and
        // the message can name both rows.
        auto [at, fresh] = seen.emplace(k, r);
        if (!fresh)
            return problem("rows " + std::to_string(at->second + 1) + " and " + std::to_string(r + 1) +
                               " hold the same " + column.name + " " + trimmedKey(text) + ", the table's key",
                           j);
    }
    return SaveProblem();
}

// "; 2 failed (first: Too few values)": the first reason tells the user
// what to mend without opening the failure log.
static std::string failedText(const SaveCounts &counts, std::string_view firstFailure)
{
    std::string text = "; " + std::to_string(counts.failed) + " failed";
    if (!firstFailure.empty())
        text += " (first: " + std::string(firstFailure) + ")";
    return text;
}

std::string saveOutcomeText(std::string_view table, const SaveCounts &counts, std::string_view firstFailure)
{
    std::string text = counts.mode == saveAppend ? "Appended " : "Saved ";
    // The total appears only after failures: 298 written and 2 failed of 300 reads "Saved 298 of
    // 300 rows", a full success "Saved 300 rows".
    if (counts.failed > 0)
        text += std::to_string(counts.written) + " of " + rowsText(counts.rows);
    else
        text += rowsText(counts.written);
    text += " to " + std::string(table);
    if (counts.failed > 0) {
        text += failedText(counts, firstFailure) + ", ";
        text += counts.logWritten ? std::string("see ") + failureLogName
                                  : std::string(failureLogName) + " could not be written";
    }
    if (counts.skipped > 0)
        text += "; " + rowsText(counts.skipped) + " left out as blank";
    return text;
}

std::string saveLostText(std::string_view table, const SaveCounts &counts, int unconfirmedRow, std::string_view why,
                         std::string_view firstFailure, int lastUnconfirmedRow)
{
    std::string text = "Lost the connection after ";
    text += counts.mode == saveAppend ? "appending " : "saving ";
    text += std::to_string(counts.written) + " of " + rowsText(counts.rows) + " to " + std::string(table);
    // A range needs a last row past the first one. With the default 0, or both equal, the single
    // row is named, and unconfirmedRow 0 leaves the remark out.
    if (unconfirmedRow > 0 && lastUnconfirmedRow > unconfirmedRow)
        text += " (rows " + std::to_string(unconfirmedRow) + " to " + std::to_string(lastUnconfirmedRow) +
                " unconfirmed)";
    else if (unconfirmedRow > 0)
        text += " (row " + std::to_string(unconfirmedRow) + " unconfirmed)";
    text += ": ";
    text += why;
    if (counts.failed > 0)
        text += failedText(counts, firstFailure) + ", see " + failureLogName;
    return text;
}

std::string replaceTableQuestion(std::string_view table, int rows, int columns, int gridRows)
{
    return "Table " + std::string(table) + " exists with " + rowsText(rows) + " and " + std::to_string(columns) +
           (columns == 1 ? " column" : " columns") + ". Replace it with the grid's " + rowsText(gridRows) + "?";
}

// Uses the same filler test as replaceProblem and keyProblem, so the count agrees with the rows
// they check.
int savedRowCount(const SaveGrid &grid)
{
    int n = 0;
    for (int r = 0; r < grid.rows; r++)
        n += isFillerRow(grid, r) ? 0 : 1;
    return n;
}

// Singular or plural follows the total, not the rows done: "Saving parts: 0 of 1 row".
std::string saveProgressText(std::string_view table, int mode, int done, int total)
{
    std::string text = mode == saveAppend ? "Appending to " : "Saving ";
    return text + std::string(table) + ": " + std::to_string(done) + " of " + rowsText(total);
}
