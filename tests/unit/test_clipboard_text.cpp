// Tab-separated text as spreadsheets and terminals exchange it, and the
// Latin-1 / UTF-8 conversion at the clipboard.
#include <gtest/gtest.h>

#include "grid/clipboard_text.h"

namespace {

// Pins down how grid cells travel as text. Blocks of cells go through buildTabText and
// parseTabText, single strings through the two Latin-1/UTF-8 converters, and planPaste decides
// from a block, a target cell and the grid's size whether a paste fits. A refusal comes back with
// its reason, in why or in the plan's refusal.
TEST(ClipboardText, BlocksGoOutAndComeBackWhole)
{
    // {{""}} is one row with one empty cell and has to come back as that, not as the block without
    // rows that an empty text gives.
    const CellBlock blocks[] = {
        {{"1", "ann", "10.5"}, {"2", "", "-3"}},
        {{"tab\there", "line\nbreak", "\"quoted\""}, {"a\"b", "", ""}},
        {{""}},
        {{"caf\xe9"}},
    };
    for (const CellBlock &b : blocks)
        EXPECT_EQ(parseTabText(buildTabText(b)), b);
    EXPECT_EQ(buildTabText({{"1", "ann"}, {"2", "bob"}}), "1\tann\n2\tbob\n");
    // A tab inside forces quotes around the cell; quotes that do not open the cell leave it bare.
    EXPECT_EQ(buildTabText({{"a\tb", "say \"hi\""}}), "\"a\tb\"\tsay \"hi\"\n");
}

TEST(ClipboardText, TextFromOtherProgramsIsRead)
{
    struct Case {
        const char *text;
        CellBlock rows;
    };
    const Case cases[] = {
        {"a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}},  // a spreadsheet's
        {"a\tb\nc\td", {{"a", "b"}, {"c", "d"}}},        // no last line break
        {"one", {{"one"}}},
        {"", {}},
        {"x\t\ty\n", {{"x", "", "y"}}},
        {"\"5\" bolt\tz\n", {{"\"5\" bolt", "z"}}},  // a quote that opens no quoted cell
        {"\"two\nlines\"\tz\n", {{"two\nlines", "z"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTabText(c.text), c.rows);
    }
}

TEST(ClipboardText, Latin1AndUtf8)
{
    EXPECT_EQ(latin1ToUtf8("caf\xe9 \xff"), "caf\xc3\xa9 \xc3\xbf");
    std::string out, why;
    EXPECT_TRUE(utf8ToLatin1("caf\xc3\xa9", out, why));
    EXPECT_EQ(out, "caf\xe9");
    EXPECT_FALSE(utf8ToLatin1("price \xe2\x82\xac", out, why));  // the euro sign
    EXPECT_EQ(why, "the character \"\xe2\x82\xac\" (U+20AC)");
    // 0xE9 announces a three-byte sequence, and a blank cannot continue one.
    EXPECT_FALSE(utf8ToLatin1("bad \xe9 byte", out, why));
    EXPECT_EQ(why, "bytes that are not UTF-8");
    EXPECT_FALSE(utf8ToLatin1("cut \xc3", out, why));
}

TEST(ClipboardText, APasteNeedingMoreColumnsIsRefusedAndMoreRowsGrowTheGrid)
{
    CellBlock twoByThree = {{"a", "b", "c"}, {"d", "e", "f"}};
    // Two rows from row 9, counted from 0, need 11 rows: one more than the 10 there.
    PastePlan fits = planPaste(twoByThree, 9, 0, 10, 3);
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.addRows, 1);
    PastePlan wide = planPaste(twoByThree, 0, 1, 10, 3);
    EXPECT_FALSE(wide.ok);
    EXPECT_EQ(wide.refusal, "Paste refused: the text has 3 columns, the grid 2 from column 2 on");
    EXPECT_FALSE(planPaste({}, 0, 0, 10, 3).ok);
}

}  // namespace
