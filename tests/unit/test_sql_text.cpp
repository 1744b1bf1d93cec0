// Names and quoted values of the statements that saves and imports build.
#include <gtest/gtest.h>

#include <string>

#include "transfer/sql_text.h"

namespace {

struct NameCase {
    std::string name;
    bool acceptable;
};

TEST(SqlText, OnlyIdentifiersThatAreNoKeywordStandInAStatement)
{
    // The rows sit on the edges of the rule: 64 characters pass and 65 fail, and a leading digit
    // or underscore fails. Keywords count in any case ("TABLE", "Values") but only as whole words,
    // so "selected" passes. The \xe4 row shows that a letter outside ASCII is refused.
    const NameCase cases[] = {
        {"parts", true},
        {"Parts_2", true},
        {"a", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {"2parts", false},
        {"_parts", false},
        {"my table", false},
        {"parts;drop", false},
        {"o'brien", false},
        {"p\xe4rts", false},
        {"select", false},
        {"TABLE", false},
        {"Values", false},
        {"char", false},
        {"clike", false},
        {"selected", true},
    };
    for (const NameCase &c : cases) {
        std::string problem = nameProblem(c.name, "table");
        EXPECT_EQ(problem.empty(), c.acceptable) << "name: " << c.name << " problem: " << problem;
    }
}

TEST(SqlText, AProblemNamesTheKindAndTheName)
{
    // The wording is compared exactly, and an empty name gets its own message because there is
    // nothing to quote.
    EXPECT_EQ(nameProblem("2x", "column"), "Bad column name \"2x\": a letter, then letters, digits or _");
    EXPECT_EQ(nameProblem("where", "table"), "Bad table name \"where\": an SQL keyword");
    EXPECT_EQ(nameProblem("", "table"), "Empty table name");
}

TEST(SqlText, QuotedValuesEscapeQuotesAndBackslashes)
{
    // Starting from a non-empty string shows that the value is appended and what stood there is
    // kept.
    std::string out = "x=";
    appendQuotedValue(out, "O'BRIEN \\ end");
    EXPECT_EQ(out, "x='O\\'BRIEN \\\\ end'");
}

}  // namespace
