// The statements that write the grid to a server table, and the checks a
// save passes before anything is sent. Plain values in, texts out: nothing
// here needs a display or a connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/msql.h"

// How saveTable treats the table: replace drops and creates it first,
// append only inserts into the one that is there.
enum SaveMode { saveReplace = 1, saveAppend = 2 };

// The longest statement the client library sends: its command line
// "3:" + statement + "\n" must fit one packet.
inline constexpr size_t maxStatementLength = MSQL_MAX_PAYLOAD - 3;

// One column as the save writes it: a field list entry's name, type
// letter ('C', 'N' or 'R') and length.
struct SaveColumn {
    std::string name;
    int type = 0;
    int length = 0;
    int flags = 0;  // MSQL_NOT_NULL_FLAG, MSQL_PRI_KEY_FLAG: kept when the table is made again
};

// The grid's texts as the save reads them, row-major.
struct SaveGrid {
    int rows = 0;
    int columns = 0;
    std::vector<std::string> cells;  // rows x columns
    std::vector<bool> filler;        // by row: the fetch's padding (none when empty)

    const std::string &at(int row, int column) const { return cells[static_cast<size_t>(row) * columns + column]; }
};

// " name int", " name real", " name char(length)", with " not null" and
// " primary key" after it as the flags say; "" for another type.
std::string columnDefinition(const SaveColumn &column);
// "drop table NAME".
std::string dropStatement(std::string_view table);
// "create table NAME(" with the definitions, "," between them and ")"
// after the last.
std::string createStatement(std::string_view table, const std::vector<SaveColumn> &columns);

// Appends one cell's value: a character cell between quotes ('!n' when it
// is empty), a numeric one as its text stands (0 when it holds nothing or
// only blanks). false when a numeric text is not a number; the text is
// appended all the same.
bool appendCellValue(std::string &out, const SaveColumn &column, std::string_view text);
// Makes out "insert into NAME values(v1,v2,...)" for row of grid. false
// when a numeric cell is not a number (such a statement is not sent).
bool buildInsert(std::string &out, std::string_view table, const std::vector<SaveColumn> &columns, const SaveGrid &grid,
                 int row);

// True for a row that only pads the grid (the grid marks them): such rows
// are not saved. A real row is saved whatever it holds.
bool isFillerRow(const SaveGrid &grid, int row);

// The columns a replace creates: each character column at least as wide as
// the longest text it holds, so that no row is refused for its length.
std::vector<SaveColumn> createdColumns(const std::vector<SaveColumn> &columns, const SaveGrid &grid);

// What stops a save before anything is sent.
struct SaveProblem {
    std::string text;  // "" when there is none
    int column = -1;   // the column concerned, when there is one
    bool unknownType = false;

    bool found() const { return !text.empty(); }
};

// Why the field list cannot stand for the grid's columns: a different
// count, a label the grid shows for a column that its entry does not name
// (labels empty: not compared), or a column of a type a table cannot hold.
SaveProblem columnsProblem(const std::vector<SaveColumn> &columns, int gridColumns,
                           const std::vector<std::string> &labels);
// The checks of a replace, in this order: the table name, at least one
// column, every column name (identifier, no keyword, unique ignoring case),
// the widest row of the new table within one packet, then row by row every
// numeric cell empty or a number (for an int column a whole number of 32
// bits) and every statement within one packet, then the key column (at
// most one) holding a key in every row, each once.
// columns are the created ones; filler rows are passed over.
SaveProblem replaceProblem(std::string_view table, const std::vector<SaveColumn> &columns, const SaveGrid &grid);

// Why the rows cannot keep the key column column (position j) of a table
// made again: a row without a key, or two rows with the same one.
SaveProblem keyProblem(const SaveColumn &column, int j, const SaveGrid &grid);

// The texts of the status line.
// "Saved 300 rows to parts", "Saved 298 of 300 rows to parts; 2 failed
// (first: Too few values), see kestrix.log", "Appended ..."; skipped filler
// rows are mentioned.
struct SaveCounts {
    int mode = saveReplace;
    int rows = 0;  // rows meant to be written
    int written = 0;
    int failed = 0;
    int skipped = 0;         // filler rows left out
    bool logWritten = true;  // the failure log could be created
};
// firstFailure: why the first failed row failed ("" leaves it untold).
std::string saveOutcomeText(std::string_view table, const SaveCounts &counts, std::string_view firstFailure = {});
// "Lost the connection after saving 120 of 300 rows to parts (row 121
// unconfirmed): <why>". The row (grid row number, from 1) is the one whose
// insert was sent when the answer failed to come: the server may have run
// it, and no client can tell.
// With lastUnconfirmedRow past unconfirmedRow, the statements of a whole
// range of rows were sent and not answered: "(rows 2001 to 2064
// unconfirmed)".
std::string saveLostText(std::string_view table, const SaveCounts &counts, int unconfirmedRow, std::string_view why,
                         std::string_view firstFailure = {}, int lastUnconfirmedRow = 0);
// "Table contacts exists with 40 rows and 5 columns. Replace it with the
// grid's 300 rows?"
std::string replaceTableQuestion(std::string_view table, int rows, int columns, int gridRows);
// The rows of grid a save writes: all but the padding.
int savedRowCount(const SaveGrid &grid);
// "Saving parts: 1200 of 20480 rows" / "Appending to parts: ...".
std::string saveProgressText(std::string_view table, int mode, int done, int total);
