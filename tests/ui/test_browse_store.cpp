// The display-free core of browsing: field list from descriptions, the
// cell store, server addresses and the grid's fixed shape.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "browse/connect.h"
#include "browse/fetch.h"
#include "grid/cells.h"
#include "grid/field_list.h"
#include "grid/load.h"
#include "shell/state.h"
#include "tests/support/debug_log.h"

namespace {

// A result handle built by hand; nullptr in a row's values is SQL NULL.
struct FakeResult {
    std::vector<std::string> names;
    std::vector<int> types, lengths;
    std::vector<std::vector<const char *>> rows;

    // The storage build() fills from the lists above. The handle points into these vectors and
    // into names, so the object must stay alive, uncopied and unchanged while a result built from
    // it is in use.
    std::vector<msqlField> fields;
    std::vector<msqlRowNode> nodes;
    std::vector<std::vector<char *>> values;
    msqlResult result{};

    FakeResult() = default;
    FakeResult(std::vector<std::string> n, std::vector<int> t, std::vector<int> l,
               std::vector<std::vector<const char *>> r)
        : names(std::move(n)), types(std::move(t)), lengths(std::move(l)), rows(std::move(r))
    {
    }

    // Links fields and rows into the chains a msqlResult carries and returns a pointer to the
    // member, not to a new allocation. Call it once per object: values are appended, so a second
    // call would double each row.
    msqlResult *build()
    {
        // Sized in full before the loop takes addresses of elements; growing the vector afterwards
        // could move them and leave the next pointers dangling. The same holds for nodes below.
        fields.resize(names.size());
        for (size_t i = 0; i < names.size(); i++) {
            fields[i] = msqlField{};
            fields[i].name = names[i].data();
            fields[i].type = types[i];
            fields[i].length = lengths[i];
            fields[i].next = i + 1 < names.size() ? &fields[i + 1] : nullptr;
        }
        values.resize(rows.size());
        nodes.resize(rows.size());
        for (size_t r = 0; r < rows.size(); r++) {
            for (const char *v : rows[r])
                values[r].push_back(const_cast<char *>(v));
            // The row's own count, not the field count, so a test can build a row that is too
            // short: {"nut"} under two fields gives 1.
            nodes[r].valueCount = static_cast<int>(values[r].size());
            nodes[r].values = values[r].data();
            nodes[r].next = r + 1 < rows.size() ? &nodes[r + 1] : nullptr;
        }
        result.firstRow = rows.empty() ? nullptr : nodes.data();
        // Both read positions start at the first element, as nothing has been read from the handle
        // yet.
        result.nextRow = result.firstRow;
        result.firstField = names.empty() ? nullptr : fields.data();
        result.nextField = result.firstField;
        result.rowCount = static_cast<int>(rows.size());
        result.fieldCount = static_cast<int>(names.size());
        return &result;
    }
};

class BrowseStore : public ::testing::Test {
protected:
    FlistEntry head;
    CommandEntry commands;

    void SetUp() override
    {
        // The field list, its cursor and the rest set here are globals shared by the tests in this
        // program, so each test starts by pointing them at its own list head and clearing what an
        // earlier one left.
        head.index = -1;
        flistHead = flistCursor = &head;
        commandList = &commands;
        fldsCount = commandCount = 0;
        currentResult = nullptr;
        debugMode = 0;
        debugLog = nullptr;
        cellRows.clear();
        cellStore = CellStore{};
    }
    void TearDown() override
    {
        // The fakes are locals of the test body and are already destroyed here. release() only
        // forgets the pointer, where letting the handle free it would hand memory that was never
        // allocated for it to the deleter.
        currentResult = nullptr;  // the fake results own themselves
        (void)cellStore.result.release();
        // Has to run while flistHead still points at the live head member, which goes away with
        // the fixture.
        emptyFlds();  // countField's entries
        debugOff();
    }
    // Shows result as the command line does: Flist from it, then the rows.
    void fetch(FakeResult &fake)
    {
        (void)cellStore.result.release();  // the fake before it owns itself
        // The handle passes into cellStore, but the texts stay in the fake, so the caller's object
        // must outlive any reading of the cells.
        DumpTable(commandResultTable, ResultHandle(fake.build()));
    }
    // Joins a row's cells as "[1][a]", so an empty cell "[]" and a blank filler "[ ]" stay
    // distinct. A null from cellAt becomes a message in the returned text, which then shows up in
    // the failed comparison.
    std::string row(int r)
    {
        std::string out;
        for (int j = 0; j < fldsCount; j++) {
            const char *cell = cellAt(r, j);
            if (!cell)
                return "row " + std::to_string(r) + " has no column " + std::to_string(j);
            out += std::string("[") + cell + "]";
        }
        return out;
    }
};

TEST_F(BrowseStore, FillerRowsForShortTables)
{
    struct Case {
        int rows;
        std::vector<std::string> shown;
    };
    // Zero or one row is filled up to five with cells of a single space, so one row gets four
    // fillers; two rows or more stay as they are.
    const Case cases[] = {
        {0, {"[ ][ ]", "[ ][ ]", "[ ][ ]", "[ ][ ]", "[ ][ ]"}},
        {1, {"[1][a]", "[ ][ ]", "[ ][ ]", "[ ][ ]", "[ ][ ]"}},
        {2, {"[1][a]", "[2][b]"}},
        {3, {"[1][a]", "[2][b]", "[3][c]"}},
    };
    const char *ids[] = {"1", "2", "3"}, *names[] = {"a", "b", "c"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        FakeResult fake{{"id", "name"}, {MSQL_INT_TYPE, MSQL_CHAR_TYPE}, {4, 10}, {}};
        for (int r = 0; r < c.rows; r++)
            fake.rows.push_back({ids[r], names[r]});
        fetch(fake);
        ASSERT_EQ(rowsCount(), static_cast<int>(c.shown.size()));
        ASSERT_EQ(cellRows.size(), c.shown.size());
        for (int r = 0; r < rowsCount(); r++)
            EXPECT_EQ(row(r), c.shown[r]);
    }
}

TEST_F(BrowseStore, NullAndMissingValuesAreEmptyCells)
{
    // Three kinds of nothing read as "": a NULL, a value the row lacks and an empty text. Row 1
    // has only two values for three columns and gives "[][7][]". With three rows no filler comes
    // in.
    FakeResult fake{{"a", "b", "c"},
                    {MSQL_CHAR_TYPE, MSQL_INT_TYPE, MSQL_REAL_TYPE},
                    {5, 4, 8},
                    {{"x", nullptr, "1.5"}, {nullptr, "7"}, {"", "8", nullptr}}};
    fetch(fake);
    ASSERT_EQ(rowsCount(), 3);
    EXPECT_EQ(row(0), "[x][][1.5]");
    EXPECT_EQ(row(1), "[][7][]");
    EXPECT_EQ(row(2), "[][8][]");
}

// Nothing is copied: the rows show the result's own texts, which the grid
// takes over with the result.
TEST_F(BrowseStore, RowsShowTheResultsOwnTexts)
{
    FakeResult fake{{"name", "qty"}, {MSQL_CHAR_TYPE, MSQL_INT_TYPE}, {10, 4}, {{"bolt", "3"}, {"nut"}}};
    fetch(fake);
    EXPECT_EQ(cellStore.result.get(), currentResult);
    // On char pointers EXPECT_EQ compares addresses, so this fails for a copy with equal text;
    // EXPECT_STREQ would not notice one.
    EXPECT_EQ(cellAt(0, 0), fake.values[0][0]);
    EXPECT_EQ(cellAt(0, 1), fake.values[0][1]);
    // A row short of a value reads it as empty, its texts still the result's.
    EXPECT_EQ(cellAt(1, 0), fake.values[1][0]);
    EXPECT_STREQ(cellAt(1, 1), "");
}

TEST_F(BrowseStore, TablesBeyondTheOldFixedSizeArriveWhole)
{
    const int rows = 20481, columns = 101;
    FakeResult fake;
    std::vector<std::string> texts;
    for (int j = 0; j < columns; j++) {
        fake.names.push_back("c" + std::to_string(j));
        fake.types.push_back(MSQL_CHAR_TYPE);
        fake.lengths.push_back(12);
    }
    // Needed because the rows keep c_str() pointers into texts. Without room for the 2,068,581
    // strings up front, push_back would move them, and short strings carry their characters inside
    // the moved object.
    texts.reserve(static_cast<size_t>(rows) * columns);
    fake.rows.resize(rows);
    for (int r = 0; r < rows; r++)
        for (int j = 0; j < columns; j++) {
            texts.push_back(std::to_string(r) + "/" + std::to_string(j));
            fake.rows[r].push_back(texts.back().c_str());
        }
    fetch(fake);
    ASSERT_EQ(fldsCount, columns);
    ASSERT_EQ(rowsCount(), rows);
    ASSERT_EQ(cellRows.size(), static_cast<size_t>(rows));
    for (int r : {0, 1, 20479, 20480})
        for (int j : {0, 99, 100})
            EXPECT_EQ(std::string(cellRows[r][j]), std::to_string(r) + "/" + std::to_string(j));
    // An index one past the last row or column gives nullptr, unlike a missing value inside the
    // table, which gives "".
    EXPECT_EQ(cellAt(rows, 0), nullptr);
    EXPECT_EQ(cellAt(0, columns), nullptr);
}

TEST_F(BrowseStore, ANewFetchReplacesEveryValue)
{
    FakeResult first{{"a", "b", "c"},
                     {MSQL_CHAR_TYPE, MSQL_CHAR_TYPE, MSQL_CHAR_TYPE},
                     {2, 2, 2},
                     {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}};
    fetch(first);
    // Smaller than the first in both directions, 2 by 1 after 3 by 3, so a leftover row or column
    // would show.
    FakeResult second{{"z"}, {MSQL_CHAR_TYPE}, {2}, {{"q"}, {"r"}}};
    fetch(second);
    EXPECT_EQ(rowsCount(), 2);
    EXPECT_EQ(cellStore.columns, 1);
    EXPECT_EQ(row(0), "[q]");
    EXPECT_EQ(cellAt(2, 0), nullptr);  // nothing of the older table is left
}

TEST_F(BrowseStore, WithoutAResultNothingChanges)
{
    FakeResult fake{{"a"}, {MSQL_CHAR_TYPE}, {2}, {{"1"}, {"2"}}};
    fetch(fake);
    // The grid takes the rows, as LoadMatrix does (the fake owns itself).
    modelLoad(gridModel, cellRows, fldsCount, nullptr, std::move(cellStore.extraRows));
    cellRows.clear();
    currentResult = nullptr;
    // With neither a handle passed nor a current result, cellRows stays empty while the row count
    // and the model's cells keep the earlier table.
    DumpTable(commandResultTable);
    EXPECT_TRUE(cellRows.empty());
    EXPECT_EQ(rowsCount(), 2);
    EXPECT_STREQ(modelCell(gridModel, 1, 0), "2");
    // SetUp does not reset gridModel, so it is released here, before the fake whose texts it shows
    // is destroyed.
    modelRelease(gridModel);
}

TEST_F(BrowseStore, FieldListFromDescriptions)
{
    struct Case {
        const char *name;
        int type, length;
        int flistType, flistLength;
    };
    // A char field takes the larger of its declared length and its name's: description is 8 wide
    // but has 11 letters, so 11, while name keeps 20. The int and real fields come out at their
    // name's length, 2 and 5, whatever the 4 and 8 declared.
    const Case cases[] = {
        {"description", MSQL_CHAR_TYPE, 8, 'C', 11},
        {"id", MSQL_INT_TYPE, 4, 'N', 2},
        {"name", MSQL_CHAR_TYPE, 20, 'C', 20},
        {"price", MSQL_REAL_TYPE, 8, 'R', 5},
    };
    FakeResult fake;
    for (const Case &c : cases) {
        fake.names.push_back(c.name);
        fake.types.push_back(c.type);
        fake.lengths.push_back(c.length);
    }
    // countField reads the fields from currentResult, so it is set by hand here and no rows are
    // fetched.
    currentResult = fake.build();
    countField();
    ASSERT_EQ(fldsCount, 4);
    flistRewind();
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(flistCursor->name, cases[i].name);
        EXPECT_EQ(flistCursor->index, i);
        EXPECT_EQ(flistCursor->type, cases[i].flistType);
        EXPECT_EQ(flistCursor->length, cases[i].flistLength);
        flistCursor = flistCursor->next;
    }
    // The list is a ring: the step after the fourth entry lands on the head again, which also
    // proves that no fifth entry exists.
    EXPECT_EQ(flistCursor, &head);
}

TEST_F(BrowseStore, FetchTraceLinesInOrder)
{
    FakeResult old{{"x"}, {MSQL_INT_TYPE}, {4}, {{"1"}, {"2"}}};
    // Fetched before tracing starts, so its own lines stay out of the log; it leaves the entry x
    // that the traced fetch must remove before it counts the new fields.
    fetch(old);
    FakeResult fake{{"id", "name"}, {MSQL_INT_TYPE, MSQL_CHAR_TYPE}, {4, 6}, {{"1", "a"}, {"2", "b"}}};
    debugOn();
    fetch(fake);
    EXPECT_EQ(logText(), "Sending SELECT query...\n"
                         "Enter countField\n"
                         "Flist Removing x(78)\n"
                         "Total 2 Fields Saw !\n"
                         "countField : id 2\n"
                         "countField : name 6\n"
                         "Leaving DumpTable !\n");
}

TEST_F(BrowseStore, ServerAddresses)
{
    struct Case {
        const char *text;
        bool ok;
        const char *host, *port;
    };
    // Blank text is accepted and leaves both parts empty, outer spaces are dropped and the host
    // may be missing before a port. A colon must be followed by digits alone, above 0 and below
    // 65536; the twenty-digit port is too large even for 64 bits. Text with several colons, such
    // as "::1", is refused.
    const Case cases[] = {
        {"", true, "", ""},
        {"  ", true, "", ""},
        {"db.example.org", true, "db.example.org", ""},
        {"127.0.0.1:4333", true, "127.0.0.1", "4333"},
        {" localhost:1112 ", true, "localhost", "1112"},
        {":2000", true, "", "2000"},
        {"host:", false, "", ""},
        {"host:0", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:12a", false, "", ""},
        {"host:99999999999999999999", false, "", ""},
        {"::1", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ServerAddress address;
        std::string error;
        ASSERT_EQ(parseServerAddress(c.text, &address, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
        } else {
            EXPECT_NE(error.find("Invalid server address"), std::string::npos);
        }
    }
}

TEST(GridShape, FixedCellsOnlyWhereTheGridKeepsAScrollingRowOrColumn)
{
    struct Case {
        int rows, columns;
        bool edges;
        int fixedRows, fixedColumns;
    };
    // With edges on, a row is fixed from three rows up and a column from three columns up, each
    // judged by itself: 2x9 gives 0 and 1, 7x2 gives 1 and 0, and 3x3 is the smallest with both.
    // With edges off nothing is fixed, even at 7x9.
    const Case cases[] = {
        {7, 9, true, 1, 1}, {7, 3, true, 1, 1}, {2, 9, true, 0, 1},
        {7, 2, true, 1, 0}, {3, 3, true, 1, 1}, {7, 9, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
        FixedShape shape = fixedShape(c.rows, c.columns, c.edges);
        EXPECT_EQ(shape.rows, c.fixedRows);
        EXPECT_EQ(shape.columns, c.fixedColumns);
    }
}

}  // namespace
