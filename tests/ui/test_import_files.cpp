// Files that other writers made, and hand-made layouts, imported into a
// real server and read back value by value.
#include "tests/ui/test_import_fixture.h"

namespace {

using dbfbytes::Descriptor;
using dbfbytes::HandMade;

const std::vector<std::string> mixedColumns = {"NAME char(20)", "AGE int",      "PRICE real",  "BIG real",
                                               "RATE real",     "BORN char(8)", "MEMBER char(1)", "LONGNAME_1 char(5)"};
// What make_dbf.py writes: NULLs as blanks (a logical's as '?'), the last
// record deleted, which is imported like the others.
const std::vector<std::vector<std::string>> mixedRows = {
    {"JOHN SMITH", "42", "1.5", "123456789012.0", "2.25", "19991231", "T", "x"},
    {"O'BRIEN \\ IV", "-7", "0.25", "-5.0", "-0.125", "20240229", "F", "y"},
    {"lead", "0", "0.0", "0.0", "0.0", "!n", "?", "!n"},
    {"GONE", "1", "1.0", "1.0", "1.0", "20000101", "T", "z"},
};

TEST_F(ImportUi, FilesOfPythonDbf)
{
    startShop();
    startUi();
    connectShop();
    struct Case {
        const char *kind, *file;
    } cases[] = {
        {"mixed", "mixed.dbf"},     // dBASE III
        {"foxpro", "foxpro.dbf"},   // Visual FoxPro: 263 bytes after the 0x0D, no 0x1A
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        std::string path = pythonDbf(c.kind, work + "/" + c.file);
        importThroughDialog(path);
        std::string table = std::string(c.file).substr(0, std::string(c.file).find('.'));
        EXPECT_EQ(uiStatus(), "Imported 4 records into " + table + "; 0 failed");
        TableDump dump = readBack(table);
        ASSERT_TRUE(dump.ok) << dump.error;
        EXPECT_EQ(dump.columns, mixedColumns);
        EXPECT_EQ(dump.rows, mixedRows);
    }
}

TEST_F(ImportUi, FileOfShapelib)
{
    startShop();
    startUi();
    connectShop();
    std::string path = work + "/shapes.dbf";
    ASSERT_EQ(runTool({"dbfcreate", path, "-s", "NAME", "20", "-n", "AGE", "3", "0", "-n", "PRICE", "8", "2", "-n",
                       "big", "12", "0"}),
              0);
    // An empty value is NULL: blanks for text, '*' fill for numbers.
    ASSERT_EQ(runTool({"dbfadd", path, "JOHN SMITH", "42", "1.5", "123456789012"}), 0);
    ASSERT_EQ(runTool({"dbfadd", path, "O'BRIEN \\x", "", "", ""}), 0);
    ASSERT_EQ(runTool({"dbfadd", path, "", "-5", "2.25", "7"}), 0);
    importThroughDialog(path);
    EXPECT_EQ(uiStatus(), "Imported 3 records into shapes; 0 failed");
    TableDump dump = readBack("shapes");
    ASSERT_TRUE(dump.ok) << dump.error;
    EXPECT_EQ(dump.columns, (std::vector<std::string>{"NAME char(20)", "AGE int", "PRICE real", "big real"}));
    EXPECT_EQ(dump.rows, (Rows{{"JOHN SMITH", "42", "1.5", "123456789012.0"},
                               {"O'BRIEN \\x", "0", "0.0", "0.0"},
                               {"!n", "-5", "2.25", "7.0"}}));
}

TEST_F(ImportUi, HandMadeLayouts)
{
    startShop();
    startUi();
    connectShop();
    const std::vector<Descriptor> ab = {{"A", 'C', 3, 0}, {"B", 'N', 4, 1}};
    auto file = [](std::vector<Descriptor> fields, std::vector<std::string> records) {
        return dbfbytes::made(std::move(fields), std::move(records));
    };
    HandMade plain = file(ab, {" one 1.5", "*two 2.5"});
    HandMade gap = plain;
    gap.gap = std::string(263, '\0');
    gap.gap.replace(0, 9, "NOT A ROW");
    HandMade longer = file(ab, {" one 1.5pad", " two 2.5pad"});
    longer.recordLength = 1 + 7 + 3;
    HandMade noMarker = plain;
    noMarker.endMarker = false;
    HandMade cut = plain;
    cut.endMarker = false;
    HandMade zero = file({{"A", 'C', 3, 0}, {"Z", 'C', 0, 0}, {"B", 'N', 4, 1}}, {" one 1.5"});
    HandMade noRecords = file(ab, {});
    noRecords.endMarker = false;
    HandMade numbers = file({{"N", 'N', 5, 0}, {"R", 'N', 6, 2}},
                            {" 42   1.5   ", " *****      ", " +7   -.5   ", std::string(" 3\0\0\0 0.25\0", 12)});
    auto pad = [](std::string s, size_t n) { return s + std::string(n - s.size(), ' '); };
    HandMade text = file({{"T", 'C', 12, 0}}, {pad(" JOHN SMITH", 13), pad(" O'B \\ x", 13), pad(" (null)", 13), pad("   lead", 13),
                                              std::string(" AB\0CD\0\0\0\0\0\0\0", 13)});
    HandMade others = file({{"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {"I", 'I', 4, 0}},
                           {" 20240517T         7abc ", "         ?          d'\\ "});
    others.version = 0x83;   // dBASE III with memos, and no .dbt beside it
    HandMade longText = file({{"T", 'C', 300 & 0xff, 300 >> 8}, {"N", 'N', 2, 0}},
                             {" " + std::string(299, 'x') + "y 7"});
    longText.recordLength = 1 + 300 + 2;

    struct Case {
        const char *what;
        HandMade made;
        size_t cutTo;   // 0: whole
        std::vector<std::string> columns;
        Rows rows;
        std::string statusTail;   // after "Imported N records into t; F failed"
    } cases[] = {
        {"plain, deleted record too", plain, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"bytes before the header length", gap, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"records longer than the fields", longer, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"no 0x1A", noMarker, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"cut before the last field", cut, 129 - 32 + 8 + 3, {"A char(3)", "B real"}, {{"one", "1.5"}},
         "; the file ends inside record 2"},
        {"cut inside the last field", cut, 129 - 32 + 8 + 6, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.0"}},
         "; the file ends inside record 2"},
        {"field of length 0", zero, 0, {"A char(3)", "Z char(1)", "B real"}, {}, "; the records end at field Z, of length 0"},
        {"no records", noRecords, 0, {"A char(3)", "B real"}, {}, ""},
        {"numbers", numbers, 0, {"N int", "R real"}, {{"42", "1.5"}, {"0", "0.0"}, {"7", "-0.5"}, {"3", "0.25"}}, ""},
        {"texts", text, 0, {"T char(12)"}, {{"JOHN SMITH"}, {"O'B \\ x"}, {"!n"}, {"  lead"}, {"AB"}}, ""},
        {"dates, logicals, memo block numbers, others", others, 0, {"D char(8)", "L char(1)", "M char(10)", "I char(4)"},
         {{"20240517", "T", "7", "abc"}, {"!n", "?", "!n", "d'\\"}}, ""},
        {"C longer than 255", longText, 0, {"T char(300)", "N int"}, {{std::string(299, 'x') + "y", "7"}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = dbfbytes::bytes(c.made);
        if (c.cutTo)
            bytes.resize(c.cutTo);
        importThroughDialog(writeDbf("t.dbf", bytes));
        EXPECT_EQ(uiStatus(), "Imported " + std::to_string(c.rows.size()) + " records into t; 0 failed" + c.statusTail);
        TableDump dump = readBack("t");
        ASSERT_TRUE(dump.ok) << dump.error;
        EXPECT_EQ(dump.columns, c.columns);
        EXPECT_EQ(dump.rows, c.rows);
    }
}

}  // namespace
