// Files that other writers made, and hand-made layouts, imported into a
// real server and read back value by value.
#include "tests/ui/test_import_fixture.h"

#include "tests/support/debug_log.h"

namespace {

using dbfbytes::Descriptor;
using dbfbytes::HandMade;

// Columns in the form readBack builds, name and server type. FilesOfPythonDbf expects the same
// list from both file kinds, so dates and logicals must arrive as char(8) and char(1) from either.
const std::vector<std::string> mixedColumns = {"NAME char(20)", "AGE int",      "PRICE real",     "BIG real",
                                               "RATE real",     "BORN char(8)", "MEMBER char(1)", "LONGNAME_1 char(5)"};

// make_dbf.py's files: the last record deleted and left out, NULLs as
// NULL, every value as dbfread reads it.
TEST_F(ImportUi, FilesOfPythonDbf)
{
    // The order matters here and in the other tests: startUi sets work and changes into that
    // directory, so paths are built after it, and connectShop needs both the running server and
    // the widget tree.
    startShop();
    startUi();
    connectShop();
    struct Case {
        const char *kind, *file;
    } cases[] = {
        {"mixed", "mixed.dbf"},    // dBASE III
        {"foxpro", "foxpro.dbf"},  // Visual FoxPro: 263 bytes after the 0x0D, no 0x1A
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        std::string path = pythonDbf(c.kind, work + "/" + c.file);
        importThroughDialog(path);
        // The table takes the file's name up to the dot, so "mixed.dbf" is looked for as "mixed".
        std::string table = std::string(c.file).substr(0, std::string(c.file).find('.'));
        EXPECT_EQ(uiStatus(), "Imported 3 records into " + table + "; 0 failed; 1 deleted record left out");
        TableDump dump = readBack(table);
        ASSERT_TRUE(dump.ok) << dump.error;
        EXPECT_EQ(dump.columns, mixedColumns);
        // The empty text in the last column comes back as "!n", while the fields with no value
        // come back as NULL.
        EXPECT_EQ(dump.rows[2],
                  (std::vector<std::string>{"lead", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "!n"}));
        expectAsDbfreadReads(table, path);
    }
}

// Blank numbers of shapelib's files are unknown, not 0.
TEST_F(ImportUi, FileOfShapelib)
{
    startShop();
    startUi();
    connectShop();
    std::string path = work + "/shapes.dbf";
    // Both AGE and big have no decimals, but a 12-digit field can exceed a 32-bit int, as
    // 123456789012 does. So big is expected as real, and its 7 reads back as "7.0".
    ASSERT_EQ(runTool({"dbfcreate", path, "-s", "NAME", "20", "-n", "AGE", "3", "0", "-n", "PRICE", "8", "2", "-n",
                       "big", "12", "0"}),
              0);
    ASSERT_EQ(runTool({"dbfadd", path, "JOHN SMITH", "42", "1.5", "123456789012"}), 0);
    ASSERT_EQ(runTool({"dbfadd", path, "O'BRIEN \\x", "", "", ""}), 0);
    ASSERT_EQ(runTool({"dbfadd", path, "", "-5", "2.25", "7"}), 0);
    importThroughDialog(path);
    EXPECT_EQ(uiStatus(), "Imported 3 records into shapes; 0 failed");
    TableDump dump = readBack("shapes");
    ASSERT_TRUE(dump.ok) << dump.error;
    EXPECT_EQ(dump.columns, (std::vector<std::string>{"NAME char(20)", "AGE int", "PRICE real", "big real"}));
    EXPECT_EQ(dump.rows, (Rows{{"JOHN SMITH", "42", "1.5", "123456789012.0"},
                               {"O'BRIEN \\x", "NULL", "NULL", "NULL"},
                               {"!n", "-5", "2.25", "7.0"}}));
    expectAsDbfreadReads("shapes", path);
}

// GDAL's file: a blank C(1) field, names the server cannot take, blank
// numbers and dates, a whole number of 16 digits.
TEST_F(ImportUi, FileOfGdal)
{
    startShop();
    startUi();
    connectShop();
    // GDAL takes the column types from a .csvt file beside the .csv with the same base name. Both
    // streams are temporaries, so each file is flushed and closed at the end of its statement,
    // before ogr2ogr reads them.
    std::string csv = work + "/gd.csv";
    std::ofstream(work + "/gd.csvt")
        << "\"Integer\",\"String(1)\",\"String(5)\",\"Integer\",\"String(5)\",\"String(5)\","
           "\"Integer\",\"String(5)\",\"Integer64(20)\",\"Date\"\n";
    std::ofstream(csv) << "ID,FLAG,value,COUNT,first name,a-b,2024,Name,BIG,WHEN\n"
                          "1,,x,3,jo,z,5,n,9007199254740993,2024/02/29\n"
                          "2,Y,,,,,,,,\n"
                          "3,N,y,4,al,w,6,o,1,1999/12/31\n";
    std::string path = work + "/gd.dbf";
    ASSERT_EQ(runTool({"ogr2ogr", "-f", "ESRI Shapefile", path, csv, "-oo", "HEADERS=YES"}), 0);
    // The status line gives just the number of changed names; the debug log tells which name
    // became what, so it is collected around this one import.
    debugOn();
    importThroughDialog(path);
    std::string log = logText();
    debugOff();
    EXPECT_EQ(uiStatus(), "Imported 3 records into gd; 0 failed; 5 names changed");
    for (const char *line : {"Import name value becomes value_\n", "Import name COUNT becomes COUNT_\n",
                             "Import name first name becomes first_name\n", "Import name a-b becomes a_b\n",
                             "Import name 2024 becomes F_2024\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    TableDump dump = readBack("gd");
    ASSERT_TRUE(dump.ok) << dump.error;
    // FLAG is one byte wide in the file but char(2) here, because its blank value is stored as the
    // two characters "!n". BIG is char(20) rather than a number, to keep every digit.
    EXPECT_EQ(dump.columns,
              (std::vector<std::string>{"ID int", "FLAG char(2)", "value_ char(5)", "COUNT_ int", "first_name char(5)",
                                        "a_b char(5)", "F_2024 int", "Name char(5)", "BIG char(20)", "WHEN char(8)"}));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; through a real column it would end
    // in 992. As the column is char, expectAsDbfreadReads compares it as text too.
    EXPECT_EQ(dump.rows[0][8], "9007199254740993");
    expectAsDbfreadReads("gd", path);
}

// Memo texts from the .dbt (dBASE III) and the .fpt (Visual FoxPro, with
// its own types and nullable fields), the name matched in any case; a
// missing memo file imports the rest and says so.
TEST_F(ImportUi, MemoFieldsAndFoxProTypes)
{
    startShop();
    startUi();
    connectShop();
    std::string memo = pythonDbf("memo", work + "/memo.dbf");
    // The memo file now differs from memo.dbf in case, so the import must find it by a case-blind
    // match.
    ASSERT_EQ(rename((work + "/memo.dbt").c_str(), (work + "/MEMO.DBT").c_str()), 0);
    importThroughDialog(memo);
    EXPECT_EQ(uiStatus(), "Imported 4 records into memo; 0 failed");
    TableDump dump = readBack("memo");
    ASSERT_TRUE(dump.ok) << dump.error;
    // A dBASE III record holds a 10-byte block number for a memo, so a width of 701 can come only
    // from the memo texts.
    EXPECT_EQ(dump.columns, (std::vector<std::string>{"NAME char(10)", "NOTES char(701)"}));
    expectAsDbfreadReads("memo", memo);

    std::string fox = pythonDbf("foxmemo", work + "/fox.dbf");
    importThroughDialog(fox);
    EXPECT_EQ(uiStatus(), "Imported 3 records into fox; 0 failed");
    dump = readBack("fox");
    ASSERT_TRUE(dump.ok) << dump.error;
    EXPECT_EQ(dump.columns, (std::vector<std::string>{"ID int", "AMOUNT real", "PRICE real", "WHEN char(14)",
                                                      "NOTE char(5)", "QTY int", "MEMO char(300)"}));
    // A date-time becomes 14 digits, here 2000-01-01 13:05:09.
    EXPECT_EQ(dump.rows[0][3], "20000101130509");
    expectAsDbfreadReads("fox", fox);

    // The same .dbf is imported again without its memo file. The table memo already exists, so
    // importThroughDialog answers Replace, and NOTES must now be NULL instead of the earlier
    // texts.
    ASSERT_EQ(unlink((work + "/MEMO.DBT").c_str()), 0);
    importThroughDialog(memo);
    EXPECT_EQ(uiStatus(), "Imported 4 records into memo; 0 failed; memo field NOTES could not be read (no memo file "
                          "beside " +
                              memo + ")");
    dump = readBack("memo");
    // A failed readBack leaves rows empty, so this check covers that case as well and guards the
    // index below.
    ASSERT_EQ(dump.rows.size(), 4u);
    EXPECT_EQ(dump.rows[0], (std::vector<std::string>{"a", "NULL"}));
}

// Texts of a cp850 file arrive in ISO-8859-1; a cp1251 text that has no
// place there fails its record, which the failure log names.
TEST_F(ImportUi, CodePages)
{
    startShop();
    startUi();
    connectShop();
    std::string cp850 = pythonDbf("cp850", work + "/cp850.dbf");
    importThroughDialog(cp850);
    EXPECT_EQ(uiStatus(), "Imported 3 records into cp850; 0 failed");
    // The u with umlaut is 0x81 in CP850 and 0xFC in ISO-8859-1.
    EXPECT_EQ(readBack("cp850").rows[0][0], "Z\xfcrich");
    expectAsDbfreadReads("cp850", cp850);

    std::string cp1251 = pythonDbf("cp1251", work + "/cp1251.dbf");
    importThroughDialog(cp1251);
    EXPECT_EQ(uiStatus(), "Imported 1 records into cp1251; 1 failed (first: field NAME holds a character of CP1251 "
                          "(byte 0xCC) that ISO-8859-1 has no place for)");
    // There is no comparison with dbfread here: its script encodes each value as latin-1 and would
    // stop at the Cyrillic text.
    EXPECT_EQ(readBack("cp1251").rows, (Rows{{"plain"}}));
    // The whole log is compared, so the cp850 import before it must have logged no failure.
    EXPECT_EQ(
        fileText(work + "/kestrix.log"),
        "\nRecord 2 not sent: field NAME holds a character of CP1251 (byte 0xCC) that ISO-8859-1 has no place for");
}

// Each case builds a file in memory, writes it as t.dbf and imports it into table t. Later cases
// therefore replace the table of the case before, and rows or columns left over from it would fail
// the comparison.
TEST_F(ImportUi, HandMadeLayouts)
{
    startShop();
    startUi();
    connectShop();
    // A record of these fields has 8 bytes: the deletion flag, 3 for A and 4 for B. " one 1.5" is
    // thus flag ' ', "one" and " 1.5".
    const std::vector<Descriptor> ab = {{"A", 'C', 3, 0}, {"B", 'N', 4, 1}};
    auto file = [](std::vector<Descriptor> fields, std::vector<std::string> records) {
        return dbfbytes::made(std::move(fields), std::move(records));
    };
    HandMade plain = file(ab, {" one 1.5", " two 2.5"});
    HandMade deleted = file(ab, {"*one 1.5", " two 2.5", "*six 6.0"});
    // Filler between the field descriptors and the first record. A reader that ignored the header
    // length would take "NOT A ROW" for a record with flag 'N' and A "OT ".
    HandMade gap = plain;
    gap.gap = std::string(263, '\0');
    gap.gap.replace(0, 9, "NOT A ROW");
    HandMade longer = file(ab, {" one 1.5pad", " two 2.5pad"});
    // One flag byte, 7 bytes of fields and 3 that no field covers, 11 in all. Stepping by the
    // fields' 8 bytes would start the second record at "pad".
    longer.recordLength = 1 + 7 + 3;
    HandMade noMarker = plain;
    noMarker.endMarker = false;
    HandMade cut = plain;
    cut.endMarker = false;
    HandMade zero = file({{"A", 'C', 3, 0}, {"Z", 'C', 0, 0}, {"B", 'N', 4, 1}}, {" one 1.5"});
    HandMade noRecords = file(ab, {});
    noRecords.endMarker = false;
    // Records of 1 + 5 + 6 bytes: numbers set to the left, asterisks and blanks that both give
    // NULL, signs, and NUL padding. The last one needs its explicit length, since a plain literal
    // would end at the first NUL; its twelfth byte is the literal's own terminator.
    HandMade numbers = file({{"N", 'N', 5, 0}, {"R", 'N', 6, 2}},
                            {" 42   1.5   ", " *****      ", " +7   -.5   ", std::string(" 3\0\0\0 0.25\0", 12)});
    // The text must not be longer than n, or the unsigned subtraction wraps. The callers pass 13,
    // the flag plus the 12 bytes of T.
    auto pad = [](std::string s, size_t n) { return s + std::string(n - s.size(), ' '); };
    // Leading blanks after the flag are kept and trailing ones dropped. "(null)" is expected as
    // "!n", and the last text ends at its first NUL, giving "AB" without "CD".
    HandMade text = file({{"T", 'C', 12, 0}}, {pad(" JOHN SMITH", 13), pad(" O'B \\ x", 13), pad(" (null)", 13),
                                               pad("   lead", 13), std::string(" AB\0CD\0\0\0\0\0\0\0", 13)});
    HandMade others = file({{"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {"I", 'I', 4, 0}},
                           {" 20240517T         7abc ", "         ?          d'\\ "});
    others.version = 0x83;  // dBASE III with memos, and no .dbt beside it
    // A C field longer than 255 keeps the high byte of its length in the decimals byte: 44 + 1 *
    // 256 = 300. The final 'y' shows that the text was not cut short.
    HandMade longText = file({{"T", 'C', 300 & 0xff, 300 >> 8}, {"N", 'N', 2, 0}},
                             {" " + std::string(299, 'x') + "y 7"});
    // The flag, 300 and 2 make 303; the length bytes alone would add up to 47.
    longText.recordLength = 1 + 300 + 2;

    // The size of rows is also the number of imported records expected in the status line.
    struct Case {
        const char *what;
        HandMade made;
        size_t cutTo;  // 0: whole
        std::vector<std::string> columns;
        Rows rows;
        std::string statusTail;  // after "Imported N records into t; F failed"
    } cases[] = {
        {"plain", plain, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"deleted records left out",
         deleted,
         0,
         {"A char(3)", "B real"},
         {{"two", "2.5"}},
         "; 2 deleted records left out"},
        {"bytes before the header length", gap, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"records longer than the fields", longer, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"no 0x1A", noMarker, 0, {"A char(3)", "B real"}, {{"one", "1.5"}, {"two", "2.5"}}, ""},
        {"cut before the last field",
         cut,
         129 - 32 + 8 + 3,
         {"A char(3)", "B real"},
         {{"one", "1.5"}},
         "; the file ends inside record 2"},
        {"cut inside the last field",
         cut,
         129 - 32 + 8 + 6,
         {"A char(3)", "B real"},
         {{"one", "1.5"}, {"two", "2.0"}},
         "; the file ends inside record 2"},
        {"field of length 0",
         zero,
         0,
         {"A char(3)", "Z char(1)", "B real"},
         {},
         "; the records end at field Z, of length 0"},
        {"no records", noRecords, 0, {"A char(3)", "B real"}, {}, ""},
        {"numbers",
         numbers,
         0,
         {"N int", "R real"},
         {{"42", "1.5"}, {"NULL", "NULL"}, {"7", "-0.5"}, {"3", "0.25"}},
         ""},
        {"texts", text, 0, {"T char(12)"}, {{"JOHN SMITH"}, {"O'B \\ x"}, {"!n"}, {"  lead"}, {"AB"}}, ""},
        {"dates, logicals, memos without their file, integers",
         others,
         0,
         {"D char(8)", "L char(1)", "M char(1)", "I int"},
         {{"20240517", "T", "NULL", "543384161"}, {"NULL", "NULL", "NULL", "542910308"}},
         "; memo field M could not be read (no memo file beside " + work + "/t.dbf)"},
        {"C longer than 255", longText, 0, {"T char(300)", "N int"}, {{std::string(299, 'x') + "y", "7"}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = dbfbytes::bytes(c.made);
        // The header stays as built for the whole file. Two descriptors make it 129 - 32 = 97
        // bytes and record 1 adds 8. Three more bytes leave " tw", and record 2 is dropped; six
        // leave " two 2", and it is kept with B as 2.0.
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
