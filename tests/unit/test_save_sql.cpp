// The statements a save writes and the checks it passes before sending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/state.h"
#include "tests/unit/test_save_grid.h"
#include "transfer/save_sql.h"

namespace {

// Checks the text functions behind a save without a server. Cells become SQL values through
// appendCellValue, buildInsert joins these into a row's statement, and createdColumns widens the
// fields before createStatement writes them. replaceProblem and columnsProblem return a
// SaveProblem whose text is empty when nothing is wrong, and the remaining functions word the
// status line. Most tests loop over a table of cases and compare complete texts, so a changed
// wording has to be changed here too.
const std::vector<SaveColumn> cust = {{"NAME", 'C', 20}, {"AGE", 'N', 3}, {"PRICE", 'R', 5}};

TEST(SaveStatements, TheExampleTable)
{
    EXPECT_EQ(dropStatement("cust"), "drop table cust");
    EXPECT_EQ(createStatement("cust", cust), "create table cust( NAME char(20), AGE int, PRICE real)");
    std::string insert;
    // The last argument is the row's index in the grid, counted from 0, while the messages to the
    // user count rows from 1.
    EXPECT_TRUE(buildInsert(insert, "cust", cust, gridOf(3, {{"JOHN SMITH", "42", "1.5"}}), 0));
    EXPECT_EQ(insert, "insert into cust values('JOHN SMITH',42,1.5)");
    EXPECT_EQ(createStatement("one", {{"a", 'N', 1}}), "create table one( a int)");
}

// The field number is the expected return value: false marks a numeric cell whose text is no
// number.
struct ValueCase {
    int type;
    const char *text;
    const char *value;
    bool number;
};

TEST(SaveStatements, EachCellsValue)
{
    // An empty character cell becomes '!n' but a blank one stays a blank, while for numbers both
    // mean 0. Numbers are copied as typed, blanks included, as " -7 " shows. Text that is no
    // number is written out as well, with false returned, so the caller can still show the
    // statement. Type D adds nothing and returns true; refusing such a field is left to
    // columnsProblem.
    const ValueCase cases[] = {
        {'C', "", "'!n'", true},
        {'C', " ", "' '", true},
        {'C', "O'BRIEN", "'O\\'BRIEN'", true},
        {'C', "C:\\dir\\", "'C:\\\\dir\\\\'", true},
        {'C', "x'); drop table cust; --", "'x\\'); drop table cust; --'", true},
        {'C', "42", "'42'", true},
        {'N', "", "0", true},
        {'N', "   ", "0", true},
        {'R', "\t", "0", true},
        {'N', "42", "42", true},
        {'N', " -7 ", " -7 ", true},
        {'R', "1.5e-3", "1.5e-3", true},
        {'R', ".5", ".5", true},
        {'N', "abc", "abc", false},
        {'N', "1,5", "1,5", false},
        {'R', "1); drop table cust", "1); drop table cust", false},
        {'D', "20240101", "", true},
    };
    for (const ValueCase &c : cases) {
        // The function appends to its argument, so each case needs an empty string to start from.
        std::string out;
        EXPECT_EQ(appendCellValue(out, {"x", c.type, 8}, c.text), c.number) << c.text;
        EXPECT_EQ(out, c.value) << "type " << char(c.type) << " text '" << c.text << "'";
    }
}

TEST(SaveStatements, ARowWithANonNumberIsMarked)
{
    std::string insert;
    // The return value is false, yet the statement is complete: a save logs this text as the
    // failed insert.
    EXPECT_FALSE(buildInsert(insert, "cust", cust, gridOf(3, {{"", "many", ""}}), 0));
    EXPECT_EQ(insert, "insert into cust values('!n',many,0)");
}

TEST(SaveRows, FillerRowsAreThoseTheGridMarksWhateverTheyHold)
{
    // Blank or empty cells make no filler row: a row of NULLs and blanks is a row.
    SaveGrid grid = gridOf(3, {{" ", " ", " "}, {"", " ", ""}, {" ", " ", " "}}, 1);
    EXPECT_FALSE(isFillerRow(grid, 0));
    EXPECT_FALSE(isFillerRow(grid, 1));
    EXPECT_TRUE(isFillerRow(grid, 2));
    // Row 3 is one past the end and must give false instead of reading beyond the marks.
    EXPECT_FALSE(isFillerRow(grid, 3)) << "outside the grid";
    EXPECT_FALSE(isFillerRow(gridOf(1, {{" "}}), 0)) << "no marks at all";
}

TEST(SaveRows, CharacterColumnsGrowToTheirLongestText)
{
    // One column for each way the width is decided: a text longer than the declared width (6 over
    // 3), a number with nine digits, a text shorter than the declared width, and a width of 0 with
    // no text at all.
    std::vector<SaveColumn> columns = {{"a", 'C', 3}, {"b", 'N', 1}, {"c", 'C', 10}, {"d", 'C', 0}};
    SaveGrid grid = gridOf(4, {{"abcdef", "123456789", "x", ""}, {"ab", "1", "y", ""}});
    std::vector<SaveColumn> made = createdColumns(columns, grid);
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0].length, 6);
    EXPECT_EQ(made[1].length, 1);   // only character columns have a width
    EXPECT_EQ(made[2].length, 10);  // never narrower than the field list says
    EXPECT_EQ(made[3].length, 1);   // char(0) is no column
    EXPECT_EQ(createStatement("t", made), "create table t( a char(6), b int, c char(10), d char(1))");
}

// The grid gets as many columns as the case has fields, so a mismatch between the two cannot hide
// the problem being tested.
struct ProblemCase {
    const char *what;
    std::string table;
    std::vector<SaveColumn> columns;
    std::vector<std::vector<std::string>> rows;
    std::string problem;  // "" for none
};

TEST(SaveChecks, TheFirstProblemOfAReplace)
{
    // The int cases probe both ends of the 32-bit range, where 2147483647 passes and 2147483648
    // does not. Cells are judged by value and not by digit count: 21 digits with leading zeros are
    // just 1, while 99999999999999999999 is too big even for 64 bits and must still be reported.
    // Where a name and a cell are both bad, the name is reported. Field names that differ only in
    // case count as the same.
    const std::vector<SaveColumn> two = {{"id", 'N', 2}, {"name", 'C', 8}};
    const ProblemCase cases[] = {
        {"clean", "parts", two, {{"1", "nut"}, {"", ""}}, ""},
        {"no rows", "parts", two, {}, ""},
        {"table name",
         "my parts",
         two,
         {{"1", "nut"}},
         "Bad table name \"my parts\": a letter, then letters, digits or _"},
        {"keyword", "select", two, {{"1", "nut"}}, "Bad table name \"select\": an SQL keyword"},
        {"empty name", "", two, {{"1", "nut"}}, "Empty table name"},
        {"no column", "parts", {}, {}, "the grid has no columns"},
        {"column name",
         "parts",
         {{"id", 'N', 2}, {"1st", 'C', 3}},
         {{"1", "a"}},
         "Bad column name \"1st\": a letter, then letters, digits or _"},
        {"empty column", "parts", {{"id", 'N', 2}, {"", 'C', 3}}, {{"1", "a"}}, "Empty column name"},
        {"twice", "parts", {{"id", 'N', 2}, {"ID", 'C', 3}}, {{"1", "a"}}, "column name \"ID\" stands twice"},
        {"names before cells",
         "parts",
         {{"id", 'N', 2}, {"from", 'C', 3}},
         {{"x", "a"}},
         "Bad column name \"from\": an SQL keyword"},
        {"not a number",
         "parts",
         two,
         {{"1", "nut"}, {"2", "bolt"}, {"3x", "nail"}},
         "row 3, column id: \"3x\" is not a number"},
        {"filler passed over", "parts", two, {{"1", "nut"}, {" ", " "}}, ""},
        {"a fraction for an int", "parts", two, {{"1.5", "nut"}}, "row 1, column id: \"1.5\" is not a whole number"},
        {"an exponent for an int", "parts", two, {{"1e3", "nut"}}, "row 1, column id: \"1e3\" is not a whole number"},
        {"int limits", "parts", two, {{" 2147483647 ", "a"}, {"-2147483648", "b"}, {"+007", "c"}}, ""},
        {"above the int range",
         "parts",
         two,
         {{"2147483648", "a"}},
         "row 1, column id: \"2147483648\" is out of the int range"},
        {"below the int range",
         "parts",
         two,
         {{"-2147483649", "a"}},
         "row 1, column id: \"-2147483649\" is out of the int range"},
        {"far out of range",
         "parts",
         two,
         {{"000000000000000000001", "a"}, {"99999999999999999999", "b"}},
         "row 2, column id: \"99999999999999999999\" is out of the int range"},
        {"a real takes fractions", "parts", {{"price", 'R', 5}}, {{"1.5e3"}, {"-0.25"}}, ""},
        {"blank numbers are empty", "parts", two, {{"  ", "nut"}}, ""},
        {"blank in a typed row", "parts", two, {{" ", "nut"}}, ""},
    };
    for (const ProblemCase &c : cases) {
        // No filler count is passed, so a row of blanks is checked like other rows and passes
        // because a blank number counts as empty.
        SaveProblem p = replaceProblem(c.table, c.columns, gridOf(static_cast<int>(c.columns.size()), c.rows));
        EXPECT_EQ(p.text, c.problem) << c.what;
    }
}

// A table made again keeps its key and not-null flags, so its rows must
// keep them: keys compared as the server compares them.
TEST(SaveChecks, TheKeyColumnHoldsOneKeyPerRow)
{
    // The fourth member holds the server's field flags, which createStatement turns into "not
    // null" and "primary key". A column may carry the key flag without the other, as code does.
    const SaveColumn id{"id", 'N', 2, MSQL_NOT_NULL_FLAG | MSQL_PRI_KEY_FLAG};
    const SaveColumn code{"code", 'C', 4, MSQL_PRI_KEY_FLAG};
    const SaveColumn name{"name", 'C', 8, MSQL_NOT_NULL_FLAG};
    EXPECT_EQ(createStatement("t", {id, name}), "create table t( id int not null primary key, name char(8) not null)");
    // Int keys are compared by value, so 7 and 07 collide, and the message quotes the later row's
    // text without the blanks around it. Character keys are compared byte for byte: "ab", "AB" and
    // "ab " are three keys. A blank int key is reported as missing, although a blank in an
    // ordinary int column is saved as 0.
    struct Case {
        SaveColumn key;
        std::vector<std::vector<std::string>> rows;
        int filler;
        std::string problem;
    } cases[] = {
        {id, {{"1", "a"}, {"2", "b"}}, 0, ""},
        {id, {{"1", "a"}, {" 1 ", "b"}}, 0, "rows 1 and 2 hold the same id 1, the table's key"},
        {id, {{"7", "a"}, {"2", "b"}, {"07", "c"}}, 0, "rows 1 and 3 hold the same id 07, the table's key"},
        {id, {{"1", "a"}, {"  ", "b"}}, 0, "row 2 has no id, the table's key"},
        {id, {{"1", "a"}, {" ", " "}, {" ", " "}}, 2, ""},        // padding needs no key
        {code, {{"ab", "a"}, {"AB", "b"}, {"ab ", "c"}}, 0, ""},  // texts as they are
        {code, {{"ab", "a"}, {"ab", "b"}}, 0, "rows 1 and 2 hold the same code ab, the table's key"},
    };
    for (const Case &c : cases) {
        SaveGrid grid = gridOf(2, c.rows, c.filler);
        EXPECT_EQ(replaceProblem("t", {c.key, name}, grid).text, c.problem) << c.rows.size() << " rows";
    }
    // The row itself is fine; two key flags in the field list are enough to refuse the table.
    EXPECT_EQ(replaceProblem("t", {id, code}, gridOf(2, {{"1", "a"}})).text,
              "columns id and code are both keys, and a table has one");
}

TEST(SaveChecks, EveryStatementFitsOnePacket)
{
    std::vector<SaveColumn> columns = {{"t", 'C', 1}};
    std::string start = "insert into p values('";
    // With the limit of 32765 and 22 bytes in start, room is 32765 - 22 - 2 = 32741. A text of
    // that size fills the statement exactly, and one byte more gives the 32766 of the message.
    size_t room = maxStatementLength - start.size() - 2;  // the quotes' end and ")"
    SaveGrid fits = gridOf(1, {{std::string(room, 'x')}});
    SaveGrid over = gridOf(1, {{"short"}, {std::string(room + 1, 'x')}});
    EXPECT_EQ(replaceProblem("p", createdColumns(columns, fits), fits).text, "");
    EXPECT_EQ(replaceProblem("p", createdColumns(columns, over), over).text,
              "row 2 is too long for one statement (32766 bytes, at most 32765)");

    // Quotes and backslashes count twice.
    SaveGrid quotes = gridOf(1, {{std::string(room / 2 + 1, '\'')}});
    // Half of room plus one is 16371 quotes, which take 32742 bytes once escaped, one more than
    // there is room for.
    EXPECT_NE(replaceProblem("p", createdColumns(columns, quotes), quotes).text, "");
}

TEST(SaveChecks, TheNewTablesWidestRowFitsOnePacket)
{
    // A char(n) value comes back as "n:" and n bytes: two of char(16378)
    // make 32768 bytes, one byte more does not fit.
    std::vector<SaveColumn> fits = {{"a", 'C', 16378}, {"b", 'C', 16378}};
    // The prefix "16378:" takes 6 bytes, so a column needs 16384 and two need 32768. The check
    // works on declared widths, which is why grids without rows are enough here.
    std::vector<SaveColumn> over = {{"a", 'C', 16378}, {"b", 'C', 16379}};
    EXPECT_EQ(replaceProblem("p", fits, gridOf(2, {})).text, "");
    EXPECT_EQ(replaceProblem("p", over, gridOf(2, {})).text,
              "a row of table p would not fit in one packet (32769 bytes, at most 32768)");
}

TEST(SaveChecks, TheFieldListMustDescribeTheGrid)
{
    EXPECT_EQ(columnsProblem(cust, 3, {"NAME", "AGE", "PRICE"}).text, "");
    // With no labels only the counts are compared; when labels are given they must equal the field
    // names position by position.
    EXPECT_EQ(columnsProblem(cust, 3, {}).text, "");
    EXPECT_EQ(columnsProblem(cust, 4, {}).text, "the field list no longer describes the grid (3 fields, 4 columns)");
    EXPECT_EQ(columnsProblem({}, 1, {}).text, "the field list no longer describes the grid (0 fields, 1 columns)");
    EXPECT_EQ(columnsProblem(cust, 3, {"NAME", "CITY", "PRICE"}).text,
              "the field list no longer describes the grid (column 2 shows \"CITY\", its field is \"AGE\")");
    SaveProblem date = columnsProblem({{"born", 'D', 8}}, 1, {});
    EXPECT_EQ(date.text, "column \"born\" has the type D, which a table cannot hold");
    // The flag lets a caller tell this problem from the others without reading the text. The
    // column index counts from 0, whereas the message about CITY above calls index 1 column 2.
    EXPECT_TRUE(date.unknownType);
    EXPECT_EQ(date.column, 0);
}

// The counts stand in this order: kind of save, rows to write, rows written, rows failed, rows
// left out as blank, and whether the log could be written.
struct OutcomeCase {
    SaveCounts counts;
    const char *text;
};

TEST(SaveTexts, TheOutcomeSaysWhatWasWritten)
{
    // No reason is set in these counts, so the texts lack the "(first: ...)" part that a real run
    // adds. A single row is worded "1 row", zero rows as "0 rows".
    const OutcomeCase cases[] = {
        {{saveReplace, 300, 300, 0, 0, true}, "Saved 300 rows to parts"},
        {{saveReplace, 300, 298, 2, 0, true}, "Saved 298 of 300 rows to parts; 2 failed, see kestrix.log"},
        {{saveAppend, 300, 300, 0, 0, true}, "Appended 300 rows to parts"},
        {{saveAppend, 3, 0, 3, 0, true}, "Appended 0 of 3 rows to parts; 3 failed, see kestrix.log"},
        {{saveReplace, 1, 1, 0, 4, true}, "Saved 1 row to parts; 4 rows left out as blank"},
        {{saveReplace, 0, 0, 0, 0, true}, "Saved 0 rows to parts"},
        {{saveReplace, 2, 1, 1, 0, false}, "Saved 1 of 2 rows to parts; 1 failed, kestrix.log could not be written"},
    };
    for (const OutcomeCase &c : cases)
        EXPECT_EQ(saveOutcomeText("parts", c.counts), c.text);
    // The number after the counts is the row whose insert was under way, counted from 1: 120 rows
    // are written, so row 121 is in doubt.
    EXPECT_EQ(saveLostText("parts", {saveReplace, 300, 120, 0, 0, true}, 121, "MSQL server has gone away"),
              "Lost the connection after saving 120 of 300 rows to parts (row 121 unconfirmed): "
              "MSQL server has gone away");
    EXPECT_EQ(saveLostText("parts", {saveAppend, 3, 1, 1, 0, true}, 3, "MSQL server has gone away"),
              "Lost the connection after appending 1 of 3 rows to parts (row 3 unconfirmed): "
              "MSQL server has gone away; 1 failed, see kestrix.log");
    // Row 0 stands for no insert under way, and the part about an unconfirmed row is left out.
    EXPECT_EQ(saveLostText("parts", {saveReplace, 300, 120, 0, 0, true}, 0, "MSQL server has gone away"),
              "Lost the connection after saving 120 of 300 rows to parts: MSQL server has gone away");
    EXPECT_EQ(saveProgressText("parts", saveReplace, 1200, 20480), "Saving parts: 1200 of 20480 rows");
    EXPECT_EQ(saveProgressText("parts", saveAppend, 5, 9), "Appending to parts: 5 of 9 rows");
}

}  // namespace
