// The import's statements from plain values: table names from paths, the
// name checks, column definitions, values and whole statements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/import_sql.h"

namespace {

// Follows an import from the field descriptors and raw bytes of a dBase file to the SQL text sent
// to the server. importColumns turns descriptors into columns, importValue reads one field's bytes
// into an ImportValue, and appendImportValue or buildImportInsert writes that value as SQL. Where
// a column's width depends on its data, sizeImportColumn has to see the values before the
// definition is written. The small helpers run these same steps, so the tables of cases need only
// bytes and the expected text.
TEST(ImportSql, TableNameFromPath)
{
    // The name is the last path part without its leading dots, cut at the first dot that remains:
    // /a.b/c.d.e gives c, and /data/..x.dbf gives x. A part made of dots alone leaves nothing.
    // Case and blanks are kept here, since importSqlName deals with them later.
    struct Case {
        const char *path, *table;
    } cases[] = {
        {"/data/cust.dbf", "cust"},
        {"/data/.x.dbf", "x"},
        {"/data/orders", "orders"},
        {".dbf", "dbf"},
        {"cust.dbf", "cust"},
        {"/a.b/c.d.e", "c"},
        {"/data/..x.dbf", "x"},
        {"/data/...", ""},
        {"/data/", ""},
        {"", ""},
        {"/x/CUST.DBF", "CUST"},
        {"/x/my file.dbf", "my file"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(importTableName(c.path), c.table) << c.path;
}

// All fields are C of length 5, so that only the names can make a difference.
std::vector<DbfDescriptor> fieldsNamed(const std::vector<std::string> &names)
{
    std::vector<DbfDescriptor> fields;
    for (const std::string &n : names)
        fields.push_back({n, 'C', 5, 0});
    return fields;
}

std::vector<std::string> sqlNames(const std::vector<ImportColumn> &columns)
{
    std::vector<std::string> names;
    for (const ImportColumn &c : columns)
        names.push_back(c.name);
    return names;
}

// Besides single names this covers clashes within one file. NAME repeats Name but becomes NAME_3,
// because name_2 further down the list already holds 2. date_ clashes only after DATE has been
// mapped to DATE_, and so becomes date__2.
TEST(ImportSql, NamesTheServerCannotTakeAreMapped)
{
    // Reserved words in any case get an underscore at the end, and each byte other than a letter,
    // digit or underscore becomes one. A name that does not start with a letter gets F_ as a
    // column or T_ as a table, so _X turns into F__X.
    struct Case {
        const char *name;
        bool table;
        const char *mapped;
    } cases[] = {
        {"NAME", false, "NAME"},
        {"age", false, "age"},
        {"LONGNAME_1", false, "LONGNAME_1"},
        {"DATE", false, "DATE_"},
        {"value", false, "value_"},
        {"COUNT", false, "COUNT_"},
        {"Order", false, "Order_"},
        {"KEY", false, "KEY_"},
        {"TEXT", false, "TEXT_"},
        {"FIRST NAME", false, "FIRST_NAME"},
        {"A-B", false, "A_B"},
        {"2024", false, "F_2024"},
        {"_X", false, "F__X"},
        {"N\xc4ME", false, "N_ME"},
        {"A'B", false, "A_B"},
        {"", false, "F_3"},
        {"select", true, "select_"},
        {"my-file", true, "my_file"},
        {"2024", true, "T_2024"},
        {"my file", true, "my_file"},
        {"parts", true, "parts"},
        {"", true, ""},
    };
    // The 3 is the field's position, which shows only where a column has no name: F_3. An empty
    // table name stays empty, for importProblem to refuse.
    for (const Case &c : cases)
        EXPECT_EQ(importSqlName(c.name, c.table, 3), c.mapped) << c.name;
    std::string longName(70, 't');
    // Names are cut to 64 characters.
    EXPECT_EQ(importSqlName(longName, true), std::string(64, 't'));
    // A character replaced at the 64th place still fits, so nothing is cut here.
    EXPECT_EQ(importSqlName(std::string(63, 'x') + "-", true).size(), 64u);

    // Repeats, ignoring case, get the first free number.
    EXPECT_EQ(sqlNames(importColumns(fieldsNamed({"Name", "AGE", "NAME", "name_2", "DATE", "date_"}))),
              (std::vector<std::string>{"Name", "AGE", "NAME_3", "name_2", "DATE_", "date__2"}));
}

TEST(ImportSql, OnlyAFileWithoutFieldsOrATableWithoutNameIsRefused)
{
    // The reserved word and the repeated name were already mended by importColumns, so they are no
    // problem by now.
    EXPECT_EQ(importProblem("cust", importColumns(fieldsNamed({"DATE", "A B", "A B"}))), "");
    EXPECT_EQ(importProblem("cust", {}), "No fields in the file");
    // A field of type 0 holds null flags, not data, so a file with nothing else counts as having
    // no fields.
    EXPECT_EQ(importProblem("cust", importColumns({{"_NullFlags", '0', 1, 0}})), "No fields in the file");
    EXPECT_EQ(importProblem("", importColumns(fieldsNamed({"A"}))), "Empty table name");
}

// Sends one descriptor through importColumns instead of filling an ImportColumn by hand, so kind,
// width and null bit come out as they do in an import. The name is X throughout.
ImportColumn columnOf(char type, int length, int decimals, int flags = 0)
{
    return importColumns({{"X", type, length, decimals, flags}})[0];
}

TEST(ImportSql, ColumnDefinitions)
{
    // An N without decimals is an int up to 9 digits, as 999999999 is below 2147483647; from 10
    // digits on, or with decimals, it is a real. F is a real whatever its decimals. D is never
    // narrower than 8, T takes the 14 digits of date and time, and a C of length 0 still gets one
    // character.
    struct Case {
        char type;
        int length, decimals;
        const char *definition;
    } cases[] = {
        {'C', 20, 0, " X char(20)"}, {'C', 20, 3, " X char(20)"}, {'C', 300, 0, " X char(300)"},
        {'C', 0, 0, " X char(1)"},   {'N', 3, 0, " X int"},       {'N', 9, 0, " X int"},
        {'N', 10, 0, " X real"},     {'N', 19, 0, " X real"},     {'N', 8, 2, " X real"},
        {'N', 0, 0, " X int"},       {'F', 10, 3, " X real"},     {'F', 5, 0, " X real"},
        {'D', 8, 0, " X char(8)"},   {'D', 3, 0, " X char(8)"},   {'D', 12, 0, " X char(12)"},
        {'L', 1, 0, " X char(1)"},   {'M', 10, 0, " X char(1)"},  {'I', 4, 0, " X int"},
        {'B', 8, 0, " X real"},      {'Y', 8, 4, " X real"},      {'T', 8, 0, " X char(14)"},
        {'@', 8, 0, " X char(8)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + std::to_string(c.length) + "." + std::to_string(c.decimals));
        EXPECT_EQ(importColumnDefinition(columnOf(c.type, c.length, c.decimals)), c.definition);
    }
}

// The value text one field's bytes give, as the insert carries it.
std::string valueText(const ImportColumn &column, std::string_view bytes, const ImportSource &source = {},
                      std::string_view nullFlags = {}, bool *sendable = nullptr)
{
    ImportValue value;
    // The null flags come before the source here, the other way round from this helper's own
    // parameters.
    importValue(column, bytes, nullFlags, source, value);
    std::string out;
    // The text is written even when the result is false, so the caller can still compare what a
    // bad number such as 1,5 looks like.
    bool ok = appendImportValue(out, column, value);
    if (sendable)
        *sendable = ok && value.state != ValueState::noLatin1;
    // A text that does not fit Latin-1 is reported by a marker, since its SQL text is not meant to
    // be sent.
    if (value.state == ValueState::noLatin1)
        return "<no Latin-1>";
    return out;
}

// Builds the bytes lowest first by shifting, so the result is the same on any machine: 1234567 is
// 0x12D687 and gives 87 D6 12 00 for four bytes.
std::string le(uint64_t v, int bytes)
{
    std::string s;
    for (int k = 0; k < bytes; k++)
        s += static_cast<char>((v >> (8 * k)) & 0xff);
    return s;
}

std::string doubleBytes(double d)
{
    uint64_t bits;
    // Copying the bytes is the defined way to get a double's bit pattern; reading it through a
    // cast pointer is not.
    memcpy(&bits, &d, sizeof bits);
    return le(bits, 8);
}

// A blank C becomes '!n', while a blank number, date, logical or memo becomes NULL. C loses only
// its trailing blanks, and the other text kinds lose the leading ones too.
TEST(ImportSql, ValuesOfOneField)
{
    // Currency counts ten-thousandths, so 1234567 is 123.4567 and -5 is -0.0005. A date-time is a
    // day number followed by milliseconds: 47109250 is 13:05:09.250, and the fraction is dropped.
    // Doubles are written with 17 significant digits, enough to read the same value back, which is
    // why -2.5e-7 shows as -2.4999999999999999e-07.
    struct Case {
        const char *what;
        char type;
        int length;
        // A std::string with a given length, because some cases hold NUL bytes that would end a C
        // string early.
        std::string bytes;
        std::string value;
        bool number = true;  // false: the record must not be sent
    } cases[] = {
        {"whole text, trailing blanks off", 'C', 20, "JOHN SMITH          ", "'JOHN SMITH'"},
        {"leading blanks kept", 'C', 8, "  lead  ", "'  lead'"},
        {"blank", 'C', 5, "     ", "'!n'"},
        {"empty", 'C', 0, "", "'!n'"},
        {"(null)", 'C', 10, "(null)    ", "'!n'"},
        {"(null) after blanks", 'C', 8, "  (null)", "'!n'"},
        {"(null) inside a text", 'C', 8, "(null) x", "'(null) x'"},
        {"quote and backslash", 'C', 10, "O'BRIEN \\x", "'O\\'BRIEN \\\\x'"},
        {"cut at a NUL", 'C', 5, std::string("AB\0CD", 5), "'AB'"},
        {"only NULs", 'C', 4, std::string(4, '\0'), "'!n'"},
        {"high bytes as they are", 'C', 6, "M\xfcller", "'M\xfcller'"},
        {"line break kept", 'C', 4, "a\nb ", "'a\nb'"},
        {"right-aligned", 'N', 5, "   42", "42"},
        {"flush left", 'N', 5, "42   ", "42"},
        {"blank: unknown", 'N', 5, "     ", "NULL"},
        {"star fill: unknown", 'N', 5, "*****", "NULL"},
        {"NUL filled", 'N', 3, std::string(3, '\0'), "NULL"},
        {"NUL padded", 'N', 4, std::string(" 42\0", 4), "42"},
        {"negative", 'N', 4, "  -7", "-7"},
        {"plus sign", 'N', 4, "  +7", "+7"},
        {"decimals", 'N', 8, "    1.50", "1.50"},
        {"exponent", 'N', 8, "  1.5E+3", "1.5E+3"},
        {"only a sign", 'N', 5, "    -", "-", false},
        {"a word", 'N', 5, "  abc", "abc", false},
        {"a comma", 'N', 4, " 1,5", "1,5", false},
        {"NUL inside", 'N', 3, std::string("1\0002", 3), std::string("1\0002", 3), false},
        {"stars in a number", 'N', 4, " 1**", "1**", false},
        {"float", 'F', 10, "     2.250", "2.250"},
        {"float blank", 'F', 10, "          ", "NULL"},
        {"date", 'D', 8, "19991231", "'19991231'"},
        {"date blank", 'D', 8, "        ", "NULL"},
        {"date of zeros", 'D', 8, "00000000", "NULL"},
        {"logical", 'L', 1, "T", "'T'"},
        {"logical yes", 'L', 1, "y", "'T'"},
        {"logical no", 'L', 1, "n", "'F'"},
        {"logical unknown", 'L', 1, "?", "NULL"},
        {"logical blank", 'L', 1, " ", "NULL"},
        {"memo without its file", 'M', 10, "         5", "NULL"},
        {"memo none", 'M', 10, "          ", "NULL"},
        {"other letter, quote", 'X', 6, " it's ", "'it\\'s'"},
        {"32-bit integer", 'I', 4, le(static_cast<uint32_t>(-123456), 4), "-123456"},
        {"largest integer", 'I', 4, le(0x7fffffff, 4), "2147483647"},
        {"double", 'B', 8, doubleBytes(-2.5e-7), "-2.4999999999999999e-07"},
        {"double, not finite", 'B', 8, doubleBytes(HUGE_VAL), "NULL"},
        {"currency", 'Y', 8, le(1234567, 8), "123.4567"},
        {"negative currency", 'Y', 8, le(static_cast<uint64_t>(-5), 8), "-0.0005"},
        {"date-time", 'T', 8, le(2451545, 4) + le((13 * 3600 + 5 * 60 + 9) * 1000 + 250, 4), "'20000101130509'"},
        {"date-time of 1970", 'T', 8, le(2440588, 4) + le(0, 4), "'19700101000000'"},
        {"date-time empty", 'T', 8, std::string(8, '\0'), "NULL"},
        {"date-time blank", 'T', 8, std::string(8, ' '), "NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.what);
        bool sendable = true;
        EXPECT_EQ(valueText(columnOf(c.type, c.length, 0), c.bytes, {}, {}, &sendable), c.value);
        EXPECT_EQ(sendable, c.number);
    }
}

TEST(ImportSql, NullFlagsOfVisualFoxPro)
{
    // Nullable fields take the bits in order; a varchar takes one before.
    std::vector<ImportColumn> columns = importColumns({{"A", 'C', 3, 0, dbfNullable},
                                                       {"B", 'N', 3, 0, 0},
                                                       {"V", 'V', 3, 0, dbfNullable},
                                                       {"D", 'D', 8, 0, dbfNullable},
                                                       {"_NullFlags", '0', 1, 0, 0x05}});
    // A takes bit 0, B is not nullable and has -1, V uses bit 1 for itself and bit 2 for null, and
    // D follows with bit 3.
    EXPECT_EQ(columns[0].nullBit, 0);
    EXPECT_EQ(columns[1].nullBit, -1);
    EXPECT_EQ(columns[2].nullBit, 2);
    EXPECT_EQ(columns[3].nullBit, 3);
    EXPECT_EQ(columns[4].kind, ImportKind::nullFlags);
    // The flags column is in the list of columns but not in the table.
    EXPECT_EQ(importCreateStatement("t", columns), "create table t( A char(3), B int, V char(3), D char(8))");
    std::vector<ImportValue> values(columns.size());
    // The flag byte 0x09 sets bits 0 and 3, which makes A and D null although their own bytes hold
    // abc and a date.
    std::vector<std::string> bytes = {"abc", " 42", "xyz", "20240229", std::string(1, '\x09')};
    for (size_t i = 0; i < columns.size(); i++)
        importValue(columns[i], bytes[i], bytes[4], {}, values[i]);
    // A null by flag is written as NULL even for a C column, unlike a blank text, which is written
    // as '!n'.
    std::string insert;
    EXPECT_TRUE(buildImportInsert(insert, "t", columns, values));
    EXPECT_EQ(insert, "insert into t values (NULL,42,'xyz',NULL)");
}

TEST(ImportSql, ColumnsAreWideEnoughForEveryValueSent)
{
    // The values are seen in order, and a later short one does not undo what an earlier one
    // required: 9007199254740993 followed by 1 still gives char(20). That number is 2 to the 53rd
    // plus 1, which a double cannot hold. The text '!n' has two characters, so a blank widens a C
    // of length 1.
    struct Case {
        const char *what;
        char type;
        int length, decimals;
        std::vector<std::string> values;
        const char *definition;
    } cases[] = {
        {"a blank C(1) sends '!n'", 'C', 1, 0, {"x", " "}, " X char(2)"},
        {"a blank L sends NULL", 'L', 1, 0, {"T", " "}, " X char(1)"},
        {"whole numbers of 15 digits fit a real", 'N', 20, 0, {"  999999999999999", "-1"}, " X real"},
        {"16 digits do not", 'N', 20, 0, {"    9007199254740993", "1"}, " X char(20)"},
        {"leading zeros do not count", 'N', 20, 0, {"0000000000000000001"}, " X real"},
        {"with decimals it stays real", 'N', 24, 15, {"1.234567890123456789"}, " X real"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ImportColumn column = columnOf(c.type, c.length, c.decimals);
        for (const std::string &v : c.values) {
            ImportValue value;
            importValue(column, v, {}, {}, value);
            // Each value is shown to the column before the definition is asked for, as the
            // definition depends on all of them.
            sizeImportColumn(column, value);
        }
        EXPECT_EQ(importColumnDefinition(column), c.definition);
    }
    // A number that became text keeps every digit.
    ImportColumn wide = columnOf('N', 20, 0);
    ImportValue value;
    // The value is read while the column is still a number and written after the column has become
    // text. The quotes therefore come from the column's state at writing time.
    importValue(wide, "    9007199254740993", {}, {}, value);
    sizeImportColumn(wide, value);
    std::string out;
    appendImportValue(out, wide, value);
    EXPECT_EQ(out, "'9007199254740993'");
}

TEST(ImportSql, TextsInTheFilesCodePageArriveInLatin1)
{
    // The driver byte picks the code page, and the expected text is Latin-1: 0x82 in cp850 is e
    // acute, which is 0xE9 there.
    struct Case {
        uint8_t driver;
        std::string bytes, value;
    } cases[] = {
        {0x00, "Z\xfcrich", "'Z\xfcrich'"},                      // unmarked: ISO-8859-1
        {0x57, "Z\xfcrich", "'Z\xfcrich'"},                      // what this program writes
        {0x02, "Z\x81rich \x82t\x82", "'Z\xfcrich \xe9t\xe9'"},  // cp850
        {0x01, "Z\x81rich", "'Z\xfcrich'"},                      // cp437
        {0x03, "Caf\xe9", "'Caf\xe9'"},                          // cp1252
        {0x03, "5 \x80", "<no Latin-1>"},                        // the euro sign has no place
        {0xC9, "\xc0\xc1", "<no Latin-1>"},                      // cp1251: Cyrillic
        {0x65, "abc", "'abc'"},                                  // cp866, plain ASCII
        {0xC8, "\xe9", "'\xe9'"},                                // cp1250: e acute
        {0x64, "\x82", "'\xe9'"},                                // cp852: e acute
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.driver);
        ImportSource source;
        source.codePage = dbfCodePage(c.driver);
        EXPECT_TRUE(source.codePage.known);
        // The column is as long as the bytes, so no padding takes part in the comparison.
        EXPECT_EQ(valueText(columnOf('C', static_cast<int>(c.bytes.size()), 0), c.bytes, source), c.value);
        // A memo without its file is NULL in every one of these code pages.
        EXPECT_EQ(valueText(columnOf('M', 10, 0), "         0", source), "NULL");
    }
    EXPECT_FALSE(dbfCodePage(0x7A).known);  // cp936, several bytes a character
}

// Shared by two tests, and const so that neither can widen a column for the other.
const std::vector<ImportColumn> cust = importColumns({{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"PRICE", 'N', 8, 2}});

// Reads one record without null flags and with a default source. bytes needs an entry for each
// column, in the same order.
std::vector<ImportValue> valuesOf(const std::vector<ImportColumn> &columns, const std::vector<std::string> &bytes)
{
    std::vector<ImportValue> values(columns.size());
    for (size_t i = 0; i < columns.size(); i++)
        importValue(columns[i], bytes[i], {}, {}, values[i]);
    return values;
}

TEST(ImportSql, StatementsOfTheCustExample)
{
    EXPECT_EQ(importDropStatement("cust"), "drop table cust");
    EXPECT_EQ(importCreateStatement("cust", cust), "create table cust( NAME char(20), AGE int, PRICE real)");
    std::string insert;
    // The number keeps the digits of the file, so 1.50 is not shortened to 1.5.
    EXPECT_TRUE(buildImportInsert(insert, "cust", cust, valuesOf(cust, {"JOHN SMITH          ", " 42", "    1.50"})));
    EXPECT_EQ(insert, "insert into cust values ('JOHN SMITH',42,1.50)");
}

TEST(ImportSql, EveryColumnGetsAValue)
{
    // Whatever the types, no two separators stand side by side.
    std::vector<ImportColumn> columns = importColumns(
        {{"A", 'C', 2, 0}, {"B", 'N', 2, 0}, {"C", 'D', 8, 0}, {"D", 'L', 1, 0}, {"E", 'M', 10, 0}, {"F", 'F', 4, 1}});
    std::string insert;
    EXPECT_TRUE(buildImportInsert(insert, "t", columns,
                                  valuesOf(columns, {"  ", "  ", "        ", " ", "          ", "    "})));
    EXPECT_EQ(insert, "insert into t values ('!n',NULL,NULL,NULL,NULL,NULL)");

    // 4x is no number, so the statement must not be sent. The string still holds the insert of
    // before, and the builder replaces it rather than adding to it.
    EXPECT_FALSE(buildImportInsert(insert, "t", cust, valuesOf(cust, {"X", "4x", "1"})));
    EXPECT_EQ(insert, "insert into t values ('X',4x,1)");  // what the failure log shows
}

}  // namespace
