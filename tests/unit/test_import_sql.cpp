// The import's statements from plain values: table names from paths, the
// name checks, column definitions, values and whole statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/import_sql.h"

namespace {

TEST(ImportSql, TableNameFromPath)
{
    struct Case {
        const char *path, *table;
    } cases[] = {
        {"/data/cust.dbf", "cust"}, {"/data/.x.dbf", "x"},     {"/data/orders", "orders"},
        {".dbf", "dbf"},            {"cust.dbf", "cust"},      {"/a.b/c.d.e", "c"},
        {"/data/..x.dbf", "x"},     {"/data/...", ""},         {"/data/", ""},
        {"", ""},                   {"/x/CUST.DBF", "CUST"},   {"/x/my file.dbf", "my file"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(importTableName(c.path), c.table) << c.path;
}

std::vector<DbfDescriptor> fieldsNamed(const std::vector<std::string> &names)
{
    std::vector<DbfDescriptor> fields;
    for (const std::string &n : names)
        fields.push_back({n, 'C', 5, 0});
    return fields;
}

TEST(ImportSql, NamesRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char *what;
        std::string table;
        std::vector<std::string> fields;
        std::string problem;   // "" for none
    } cases[] = {
        {"plain", "cust", {"NAME", "age", "LONGNAME_1", "A_1"}, ""},
        {"table not an identifier", "my-file", {"A"}, "Bad table name \"my-file\": a letter, then letters, digits or _"},
        {"table a keyword", "select", {"A"}, "Bad table name \"select\": an SQL keyword"},
        {"table empty", "", {"A"}, "Empty table name"},
        {"table starts with a digit", "2024", {"A"}, "Bad table name \"2024\": a letter, then letters, digits or _"},
        {"table too long", std::string(65, 't'), {"A"},
         "Bad table name \"" + std::string(23, 't') + "...\": longer than 64 characters"},
        {"field with a blank", "cust", {"FIRST NAME"},
         "Bad field name \"FIRST NAME\": a letter, then letters, digits or _"},
        {"field a keyword", "cust", {"NAME", "DATE"}, "Bad field name \"DATE\": an SQL keyword"},
        {"field starting with _", "cust", {"_NullFlags"},
         "Bad field name \"_NullFlags\": a letter, then letters, digits or _"},
        {"field empty", "cust", {""}, "Empty field name"},
        {"field of high bytes", "cust", {"N\xc4ME"}, "Bad field name \"N\xc4ME\": a letter, then letters, digits or _"},
        {"field with a quote", "cust", {"A'B"}, "Bad field name \"A'B\": a letter, then letters, digits or _"},
        {"same name twice, other case", "cust", {"Name", "AGE", "NAME"}, "Field name \"NAME\" stands twice"},
        {"no fields", "cust", {}, "No fields in the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(importProblem(c.table, fieldsNamed(c.fields)), c.problem);
    }
}

TEST(ImportSql, ColumnDefinitions)
{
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
        {'L', 1, 0, " X char(1)"},   {'M', 10, 0, " X char(10)"}, {'I', 4, 0, " X char(4)"},
        {'@', 8, 0, " X char(8)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + std::to_string(c.length) + "." + std::to_string(c.decimals));
        EXPECT_EQ(importColumnDefinition({"X", c.type, c.length, c.decimals}), c.definition);
    }
}

const std::vector<ImportColumn> cust = {{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"PRICE", 'N', 8, 2}};

TEST(ImportSql, StatementsOfTheCustExample)
{
    EXPECT_EQ(importDropStatement("cust"), "drop table cust");
    EXPECT_EQ(importCreateStatement("cust", cust), "create table cust( NAME char(20), AGE int, PRICE real)");
    std::string insert;
    EXPECT_TRUE(buildImportInsert(insert, "cust", cust, {"JOHN SMITH          ", " 42", "    1.50"}));
    EXPECT_EQ(insert, "insert into cust values ('JOHN SMITH',42,1.50)");
}

TEST(ImportSql, ValuesOfOneField)
{
    struct Case {
        const char *what;
        char type;
        std::string bytes;
        std::string value;
        bool number = true;   // false: the record must not be sent
    } cases[] = {
        {"whole text, trailing blanks off", 'C', "JOHN SMITH          ", "'JOHN SMITH'"},
        {"leading blanks kept", 'C', "  lead  ", "'  lead'"},
        {"blank", 'C', "     ", "'!n'"},
        {"empty", 'C', "", "'!n'"},
        {"(null)", 'C', "(null)    ", "'!n'"},
        {"(null) after blanks", 'C', "  (null)", "'!n'"},
        {"(null) inside a text", 'C', "(null) x", "'(null) x'"},
        {"quote and backslash", 'C', "O'BRIEN \\x", "'O\\'BRIEN \\\\x'"},
        {"cut at a NUL", 'C', std::string("AB\0CD", 5), "'AB'"},
        {"NUL padding", 'C', std::string("AB\0\0\0", 5), "'AB'"},
        {"only NULs", 'C', std::string(4, '\0'), "'!n'"},
        {"high bytes as they are", 'C', "M\xfcller", "'M\xfcller'"},
        {"line break kept", 'C', "a\nb ", "'a\nb'"},
        {"right-aligned", 'N', "   42", "42"},
        {"flush left", 'N', "42   ", "42"},
        {"blank", 'N', "     ", "0"},
        {"star fill", 'N', "*****", "0"},
        {"NUL filled", 'N', std::string(3, '\0'), "0"},
        {"NUL padded", 'N', std::string(" 42\0", 4), "42"},
        {"negative", 'N', "  -7", "-7"},
        {"plus sign", 'N', "  +7", "+7"},
        {"decimals", 'N', "    1.50", "1.50"},
        {"exponent", 'N', "  1.5E+3", "1.5E+3"},
        {"only a sign", 'N', "    -", "-", false},
        {"a word", 'N', "  abc", "abc", false},
        {"a comma", 'N', " 1,5", "1,5", false},
        {"two numbers", 'N', "1 2", "1 2", false},
        {"NUL inside", 'N', std::string("1\0002", 3), std::string("1\0002", 3), false},
        {"stars in a number", 'N', " 1**", "1**", false},
        {"float", 'F', "     2.250", "2.250"},
        {"float blank", 'F', "          ", "0"},
        {"date", 'D', "19991231", "'19991231'"},
        {"date blank", 'D', "        ", "'!n'"},
        {"logical", 'L', "T", "'T'"},
        {"logical unknown", 'L', "?", "'?'"},
        {"logical blank", 'L', " ", "'!n'"},
        {"memo block number", 'M', "         5", "'5'"},
        {"other letter, quote", 'X', " it's ", "'it\\'s'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.what);
        std::string out = "<";
        EXPECT_EQ(appendImportValue(out, c.type, c.bytes), c.number);
        EXPECT_EQ(out, "<" + c.value);
    }
}

TEST(ImportSql, EveryColumnGetsAValue)
{
    // Whatever the types, no two separators stand side by side.
    std::vector<ImportColumn> columns = {{"A", 'C', 2, 0}, {"B", 'N', 2, 0}, {"C", 'D', 8, 0},
                                         {"D", 'L', 1, 0}, {"E", 'M', 10, 0}, {"F", 'F', 4, 1}};
    std::string insert;
    EXPECT_TRUE(buildImportInsert(insert, "t", columns, {"  ", "  ", "        ", " ", "          ", "    "}));
    EXPECT_EQ(insert, "insert into t values ('!n',0,'!n','!n','!n',0)");

    EXPECT_FALSE(buildImportInsert(insert, "t", cust, {"X", "4x", "1"}));
    EXPECT_EQ(insert, "insert into t values ('X',4x,1)");   // what the failure log shows
}

}  // namespace
