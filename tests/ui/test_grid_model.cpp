// The grid model without a display: fetched values shown in place, edits,
// inserted and deleted rows and columns, filled columns. Checked against a
// plain table of texts that every operation changes the obvious way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "grid/grid_model.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

// Value arrays as a fetch hands them over; nullptr is SQL NULL.
struct Fetched {
    // Owns the characters that arrays and rows point to. A model loaded from rows uses these texts
    // in place, so a Fetched must outlive the use of its model.
    std::vector<std::string> texts;
    std::vector<std::vector<char *>> arrays;
    std::vector<char **> rows;

    Fetched(int rowCount, int columns, bool withNulls)
    {
        // Room for every text is taken first: if the vector grew, its strings would move, and the
        // pointers kept from data() would no longer hold, as short strings store their characters
        // inside the object. NULLs only lower the number of texts, so rowCount * columns is
        // enough.
        texts.reserve(static_cast<size_t>(rowCount) * columns);
        for (int r = 0; r < rowCount; r++) {
            std::vector<char *> &values = arrays.emplace_back();
            for (int j = 0; j < columns; j++) {
                // The NULLs run diagonally: (0, 0), (1, 3), (2, 2), (3, 1) and so on, so they fall
                // in different columns from row to row.
                if (withNulls && (r + j) % 4 == 0) {
                    values.push_back(nullptr);
                    continue;
                }
                texts.push_back("v" + std::to_string(r) + "." + std::to_string(j));
                values.push_back(texts.back().data());
            }
        }
        // Row pointers are gathered in a second pass because push_back may still move a row's
        // buffer while that row is being filled.
        for (auto &values : arrays)
            rows.push_back(values.data());
    }

    // What the grid must show right after loading.
    Table shown(int columns) const
    {
        Table t;
        for (const auto &values : arrays) {
            auto &row = t.emplace_back();
            // columns may be smaller than the number of values fetched, which gives the table
            // expected from a narrower grid, but it must not be larger.
            for (int j = 0; j < columns; j++)
                row.push_back(values[j] ? values[j] : "");
        }
        return t;
    }
};

// Copies out every cell through modelCell, so a comparison covers what a reader of the model would
// see and not how it is stored. A model without rows gives an empty table whatever its column
// count.
Table cells(const GridModel &m)
{
    Table t;
    for (int r = 0; r < modelRowCount(m); r++) {
        auto &row = t.emplace_back();
        for (int j = 0; j < modelColumnCount(m); j++)
            row.push_back(modelCell(m, r, j));
    }
    return t;
}

// The reference: every operation on a plain table.
struct Reference {
    Table t;
    // Kept apart from t because a table whose rows are all deleted still has columns, and the next
    // row inserted needs their number.
    int columns;

    bool namesRow(int r) const { return r >= 0 && r < static_cast<int>(t.size()); }
    void set(int r, int j, const std::string &text)
    {
        if (namesRow(r) && j >= 0 && j < columns)
            t[r][j] = text;
    }
    void insertRow(int position, int of)
    {
        // A position equal to the row count appends; anything beyond it is refused.
        if (position < 0 || position > static_cast<int>(t.size()))
            return;
        // The source row is copied before the insert moves rows about. An index that names no row
        // gives empty cells in every column, even in a column that was filled earlier.
        std::vector<std::string> row = namesRow(of) ? t[of] : std::vector<std::string>(columns);
        t.insert(t.begin() + position, row);
    }
    void deleteRows(int position, int count)
    {
        // A range that runs over the end deletes nothing; it is not cut short. With 3 rows,
        // position 2 and count 2 leave all 3 in place.
        if (count > 0 && position >= 0 && position + count <= static_cast<int>(t.size()))
            t.erase(t.begin() + position, t.begin() + position + count);
    }
    void insertColumn(int position, const std::string &text)
    {
        if (position < 0 || position > columns)
            return;
        for (auto &row : t)
            row.insert(row.begin() + position, text);
        // Counted even when there are no rows to widen.
        columns++;
    }
    void deleteColumns(int position, int count)
    {
        if (count <= 0 || position < 0 || position + count > columns)
            return;
        for (auto &row : t)
            row.erase(row.begin() + position, row.begin() + position + count);
        columns -= count;
    }
    void fill(int j, const std::string &text)
    {
        // Only the rows present now get the text; a blank row inserted later does not inherit it.
        if (j >= 0 && j < columns)
            for (auto &row : t)
                row[j] = text;
    }
};

TEST(GridModel, LoadedRowsShowTheirValuesAndNullsReadEmpty)
{
    Fetched fetched(6, 4, true);
    GridModel m;
    modelLoad(m, fetched.rows, 4, nullptr, {});
    EXPECT_EQ(cells(m), fetched.shown(4));
    EXPECT_STREQ(modelCell(m, 0, 0), "");  // a NULL
    // Nothing copied: a cell is the fetched text itself.
    EXPECT_EQ(modelCell(m, 0, 1), fetched.arrays[0][1]);
    // Fewer grid columns than values: the rest is not shown.
    modelLoad(m, fetched.rows, 2, nullptr, {});
    EXPECT_EQ(modelColumnCount(m), 2);
    EXPECT_EQ(cells(m), fetched.shown(2));
}

TEST(GridModel, PositionsOutsideTheGridReadEmptyAndChangeNothing)
{
    Fetched fetched(3, 2, false);
    GridModel m;
    modelLoad(m, fetched.rows, 2, nullptr, {});
    const Table before = cells(m);
    // With 3 rows and 2 columns, row 3 and column 2 are the first positions outside, next to
    // negative and far-off ones.
    for (auto [r, j] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}, {99, 99}}) {
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(j));
        EXPECT_STREQ(modelCell(m, r, j), "");
        modelSetCell(m, r, j, "x");
    }
    // Each call misses by a little: row position 4 when 3 still appends, two rows deleted from the
    // last row, a count of zero, column position 3 when 2 still appends.
    modelInsertRow(m, -1, 0);
    modelInsertRow(m, 4, 0);
    modelDeleteRows(m, 2, 2);
    modelDeleteRows(m, -1, 1);
    modelDeleteRows(m, 0, 0);
    modelInsertColumn(m, 3, "x");
    modelDeleteColumns(m, 1, 2);
    modelFillColumn(m, 2, "x");
    EXPECT_EQ(cells(m), before);
}

TEST(GridModel, EditsStayWithTheirCellWhileRowsAndColumnsMove)
{
    struct Step {
        const char *what;
        void (*apply)(GridModel &);
        int row, column;  // where the edited cell is afterwards (-1: gone)
    };
    // Every step starts from 5 rows and 3 columns with the edit at (2, 1). A row inserted at 0
    // pushes it to row 3, and two rows deleted from 0 pull it up to row 0. The inserted rows copy
    // row 3 or nothing, never the edited row, so the text must not appear twice.
    const Step steps[] = {
        {"row inserted above", [](GridModel &m) { modelInsertRow(m, 0, 3); }, 3, 1},
        {"row inserted below", [](GridModel &m) { modelInsertRow(m, 4, -1); }, 2, 1},
        {"row deleted above", [](GridModel &m) { modelDeleteRows(m, 0, 2); }, 0, 1},
        {"row deleted below", [](GridModel &m) { modelDeleteRows(m, 3, 2); }, 2, 1},
        {"the row itself deleted", [](GridModel &m) { modelDeleteRows(m, 2, 1); }, -1, -1},
        {"column inserted in front", [](GridModel &m) { modelInsertColumn(m, 0, "n"); }, 2, 2},
        {"column inserted behind", [](GridModel &m) { modelInsertColumn(m, 2, "n"); }, 2, 1},
        {"column deleted in front", [](GridModel &m) { modelDeleteColumns(m, 0, 1); }, 2, 0},
        {"the column itself deleted", [](GridModel &m) { modelDeleteColumns(m, 1, 1); }, -1, -1},
        {"the column filled", [](GridModel &m) { modelFillColumn(m, 1, "all"); }, -1, -1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // A fresh grid for each step keeps one step's moves out of the next one's expected
        // position.
        Fetched fetched(5, 3, false);
        GridModel m;
        modelLoad(m, fetched.rows, 3, nullptr, {});
        modelSetCell(m, 2, 1, "edited");
        s.apply(m);
        int shown = 0;
        for (int r = 0; r < modelRowCount(m); r++)
            for (int j = 0; j < modelColumnCount(m); j++)
                if (std::string(modelCell(m, r, j)) == "edited") {
                    EXPECT_EQ(r, s.row);
                    EXPECT_EQ(j, s.column);
                    shown++;
                }
        // The count catches an edit that was lost or doubled, which the position checks in the
        // loop cannot see.
        EXPECT_EQ(shown, s.row == -1 ? 0 : 1);
    }
}

TEST(GridModel, CopiedRowsCarryTheirEditsAndRowsOfEmptyCellsStayEmpty)
{
    Fetched fetched(3, 2, true);
    GridModel m;
    modelLoad(m, fetched.rows, 2, nullptr, {});
    modelInsertColumn(m, 2, "filled");
    modelSetCell(m, 1, 0, "mine");
    // The copy takes the edited "mine", the fetched "v1.1" and the filled text alike, so all three
    // kinds of cell must survive copying.
    modelInsertRow(m, 1, 1);   // a copy above row 1
    modelInsertRow(m, 4, -1);  // empty cells at the end, the filled column too
    EXPECT_EQ(cells(m), (Table{{"", "v0.1", "filled"},
                               {"mine", "v1.1", "filled"},
                               {"mine", "v1.1", "filled"},
                               {"v2.0", "v2.1", "filled"},
                               {"", "", ""}}));
    // The copy is a cell of its own.
    modelSetCell(m, 1, 0, "copy");
    // The insert moved the original to row 2; an edit stored jointly for both rows would show
    // "copy" here.
    EXPECT_STREQ(modelCell(m, 2, 0), "mine");
    // Filling a column reaches every row, the empty ones too.
    modelFillColumn(m, 2, "n/a");
    for (int r = 0; r < 5; r++)
        EXPECT_STREQ(modelCell(m, r, 2), "n/a") << "row " << r;
}

TEST(GridModel, WritingBackTheShownTextKeepsNoCopy)
{
    Fetched fetched(2, 2, false);
    GridModel m;
    modelLoad(m, fetched.rows, 2, nullptr, {});
    modelSetCell(m, 0, 1, "v0.1");  // the grid writes back every cell it edited
    // Writing the text that is already shown must not be stored as an edit, or merely visiting
    // cells would use up memory.
    EXPECT_TRUE(m.columns[1]->edits.empty());
    modelSetCell(m, 0, 1, "new");
    modelSetCell(m, 0, 1, "v0.1");  // changed back
    EXPECT_TRUE(m.columns[1]->edits.empty());
    // The address again: after changing back, the cell is the fetched text itself once more.
    EXPECT_EQ(modelCell(m, 0, 1), fetched.arrays[0][1]);
}

TEST(GridModel, BlankGridOfTheStartUp)
{
    GridModel m;
    // A blank model has no fetched values behind it, yet it must take inserts and edits like a
    // loaded one. The row inserted at 0 pushes the original to row 1, which then gets the "x".
    modelBlank(m, 1, 1);
    EXPECT_EQ(cells(m), (Table{{""}}));
    modelInsertRow(m, 0, 0);
    modelSetCell(m, 1, 0, "x");
    EXPECT_EQ(cells(m), (Table{{""}, {"x"}}));
}

// Long random runs of every operation, compared cell by cell.
TEST(GridModel, AgreesWithAPlainTableThroughRandomOperations)
{
    // The seed decides the run, so the seed and step in a failure message lead back to it.
    for (unsigned seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](int below) {
            // The table can lose all its rows or columns on the way, and a remainder by zero is
            // undefined, so an empty range gives 0.
            return below <= 0 ? 0 : static_cast<int>(random() % static_cast<unsigned>(below));
        };
        int rows = 1 + pick(8), columns = 1 + pick(5);
        Fetched fetched(rows, columns, true);
        GridModel m;
        modelLoad(m, fetched.rows, columns, nullptr, {});
        Reference ref{fetched.shown(columns), columns};
        for (int step = 0; step < 300; step++) {
            int n = static_cast<int>(ref.t.size());
            std::string text = "t" + std::to_string(step);
            // Values 0 to 5 each choose an operation and 6 falls to the default, which writes a
            // cell back unchanged.
            switch (pick(7)) {
            case 0: {
                // The row runs from -1 to n and the column up to one past the last, so some edits
                // miss the grid and must be ignored by both sides.
                int r = pick(n + 1) - (pick(10) == 0), j = pick(ref.columns + 1);
                modelSetCell(m, r, j, text);
                ref.set(r, j, text);
                break;
            }
            case 1: {
                // The position may be n + 1, which is refused, and the source may be -1 or n,
                // which name no row and give empty cells.
                int position = pick(n + 2), of = pick(n + 2) - 1;
                modelInsertRow(m, position, of);
                ref.insertRow(position, of);
                break;
            }
            case 2: {
                int position = pick(n + 1), count = 1 + pick(3);
                modelDeleteRows(m, position, count);
                ref.deleteRows(position, count);
                break;
            }
            case 3: {
                // No insert above 6 columns, so the table never grows past 7 and the full
                // comparison after each step stays cheap.
                if (ref.columns > 6)
                    break;
                int position = pick(ref.columns + 2);
                std::string fill = pick(3) == 0 ? "" : text;
                modelInsertColumn(m, position, fill);
                ref.insertColumn(position, fill);
                break;
            }
            case 4: {
                int position = pick(ref.columns + 1), count = 1 + pick(2);
                modelDeleteColumns(m, position, count);
                ref.deleteColumns(position, count);
                break;
            }
            case 5: {
                int j = pick(ref.columns + 1);
                modelFillColumn(m, j, text);
                ref.fill(j, text);
                break;
            }
            default: {
                // The same text again, as the grid writes back a cell left unchanged.
                int r = pick(n), j = pick(ref.columns);
                // With no rows or no columns, pick still returns 0, which names no cell then.
                if (ref.namesRow(r) && j < ref.columns) {
                    // Copied first, because the pointer from modelCell may lead into storage that
                    // modelSetCell changes.
                    std::string same = modelCell(m, r, j);
                    modelSetCell(m, r, j, same);
                }
                break;
            }
            }
            // Checked apart from the cells, since a table without rows looks the same with any
            // number of columns. ASSERT ends the run at the first difference, as every later step
            // would only repeat it.
            ASSERT_EQ(modelColumnCount(m), ref.columns) << "step " << step;
            ASSERT_EQ(cells(m), ref.t) << "step " << step;
        }
    }
}

}  // namespace
