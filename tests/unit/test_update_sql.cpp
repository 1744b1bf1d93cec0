// Update statements of transaction mode: quoting, the number check and
// the composition of the set and where parts.
#include <gtest/gtest.h>

#include <string>

#include "grid/update_sql.h"

namespace {

// Both members are C++ literals, so a doubled backslash here is one character: "O\\'BRIEN" stands
// for a single backslash before the quote.
struct QuoteCase {
    const char *text;
    const char *quoted;
};

TEST(SqlQuoteText, BackslashBeforeEveryQuoteAndBackslash)
{
    // Each quote and each backslash gets a backslash of its own. The two characters \' therefore
    // become four, \\\', and a text ending in a backslash ends in two, so it cannot swallow the
    // closing quote. Double quotes stay because values stand in single quotes.
    const QuoteCase cases[] = {
        {"bolt", "bolt"},
        {"", ""},
        {"O'BRIEN", "O\\'BRIEN"},
        {"''", "\\'\\'"},
        {"a\\b", "a\\\\b"},
        {"\\'", "\\\\\\'"},
        {"end\\", "end\\\\"},
        {"\"double\" stays", "\"double\" stays"},
        {"x'; drop table parts; --", "x\\'; drop table parts; --"},
    };
    for (const QuoteCase &c : cases)
        EXPECT_EQ(sqlQuoteText(c.text), c.quoted) << "text: " << c.text;
}

TEST(IsNumberText, AcceptsNumbersOnly)
{
    // Digits on one side of the point are enough, a sign and an exponent are optional, and blanks
    // or a tab may surround the number.
    const char *numbers[] = {"7",  "0",   "-12",    "+3",  "3.25", "-0.5",     ".5",
                             "5.", "1e3", "2.5E-4", " 42", "42 ",  "  -1.0  ", "\t9"};
    for (const char *text : numbers)
        EXPECT_TRUE(isNumberText(text)) << "'" << text << "'";

    // A digit is needed before any exponent and another after the e, so "." , "e5" and "1e+" fail.
    // A blank inside, a second point, hexadecimal, a decimal comma and trailing SQL fail too,
    // since the whole text must be one number.
    const char *others[] = {"",     " ",    "-",   "+",  ".",   "abc",   "7a",
                            "1 2",  "1e",   "1e+", "e5", "--1", "1.2.3", "7; drop table parts",
                            "0x10", "NULL", "1,5"};
    for (const char *text : others)
        EXPECT_FALSE(isNumberText(text)) << "'" << text << "'";
}

// The char in each UpdateColumn decides the form: 'C' is quoted and escaped, 'N' and 'R' go in as
// typed, and the dBASE types 'D' and 'L' produce no part at all.
struct ComposeCase {
    const char *what;
    UpdateColumn cell;
    UpdateColumn key;
    const char *statement;
    bool numbersOk;
};

std::string compose(const ComposeCase &c, bool *numbersOk)
{
    std::string out;
    // The two results are kept apart and joined only at the end, so a bad number in the set part
    // does not skip the where part and the whole statement can still be compared.
    bool setOk = appendSetPart(out, "parts", c.cell);
    std::string where;
    bool whereOk = appendWherePart(where, c.key);
    out += where;
    *numbersOk = setOk && whereOk;
    return out;
}

TEST(ComposeUpdate, SetAndWherePartsByTypeCode)
{
    // A failed number check does not stop the composition: "seven" still appears in the statement
    // and only the flag turns false. A part left out for its type counts as true, because no
    // number was checked. Each part ends in a blank, which lets the where part follow directly.
    const ComposeCase cases[] = {
        {"character cell, integer key",
         {"name", 'C', "bolt"},
         {"id", 'N', "7"},
         "update parts set name = 'bolt' where id = 7 ",
         true},
        {"the key cell itself", {"id", 'N', "7"}, {"id", 'N', "7"}, "update parts set id = 7 where id = 7 ", true},
        {"real cell", {"price", 'R', "2.50"}, {"id", 'N', "7"}, "update parts set price = 2.50 where id = 7 ", true},
        {"character key",
         {"qty", 'N', "3"},
         {"code", 'C', "A-1"},
         "update parts set qty = 3 where code = 'A-1' ",
         true},
        {"quote in the cell",
         {"name", 'C', "O'BRIEN"},
         {"id", 'N', "7"},
         "update parts set name = 'O\\'BRIEN' where id = 7 ",
         true},
        {"quote and backslash in the key",
         {"qty", 'N', "1"},
         {"code", 'C', "a\\'b"},
         "update parts set qty = 1 where code = 'a\\\\\\'b' ",
         true},
        {"empty character cell", {"name", 'C', ""}, {"id", 'N', "7"}, "update parts set name = '' where id = 7 ", true},
        {"dBASE type in the cell: where part only", {"born", 'D', "19700101"}, {"id", 'N', "7"}, "where id = 7 ", true},
        {"dBASE type in the key: no where part",
         {"name", 'C', "bolt"},
         {"flag", 'L', "T"},
         "update parts set name = 'bolt' ",
         true},
        {"neither part", {"born", 'D', "x"}, {"flag", 'L', "T"}, "", true},
        {"numeric cell not a number",
         {"id", 'N', "seven"},
         {"id", 'N', "7"},
         "update parts set id = seven where id = 7 ",
         false},
        {"key not a number",
         {"name", 'C', "bolt"},
         {"id", 'N', " "},
         "update parts set name = 'bolt' where id =   ",
         false},
        {"numeric cell carrying more SQL",
         {"qty", 'N', "1; drop table parts"},
         {"id", 'N', "7"},
         "update parts set qty = 1; drop table parts where id = 7 ",
         false},
    };
    // The row's label goes with both checks, since several rows share the same key and differ only
    // in the cell.
    for (const ComposeCase &c : cases) {
        bool numbersOk = true;
        EXPECT_EQ(compose(c, &numbersOk), c.statement) << c.what;
        EXPECT_EQ(numbersOk, c.numbersOk) << c.what;
    }
}

TEST(KeyCheckStatement, SelectsTheKeyColumnWithTheSameWherePart)
{
    const struct {
        UpdateColumn key;
        const char *check;
        bool numbersOk;
    } cases[] = {
        {{"id", 'N', "7"}, "select id from parts where id = 7 ", true},
        {{"code", 'C', "O'B\\"}, "select code from parts where code = 'O\\'B\\\\' ", true},
        {{"id", 'N', "7 or 1=1"}, "select id from parts where id = 7 or 1=1 ", false},
        {{"flag", 'L', "T"}, "", true},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(keyCheckStatement(out, "parts", c.key), c.numbersOk) << c.check;
        EXPECT_EQ(out, c.check);
    }
}

TEST(TransactionLine, PrefixStatementAndNumberNote)
{
    // The statement's own trailing blank is kept, which is why two blanks stand before "(not a
    // number)". An empty statement still yields the prefix.
    EXPECT_EQ(transactionLine("Enter", "update parts set name = 'bolt' where id = 7 ", true),
              "Enter : update parts set name = 'bolt' where id = 7 ");
    EXPECT_EQ(transactionLine("Leave", "update parts set id = x where id = 7 ", false),
              "Leave : update parts set id = x where id = 7  (not a number)");
    EXPECT_EQ(transactionLine("Enter", "", true), "Enter : ");
}

}  // namespace
