// Find over the grid: the matching rules on plain cells, and the dialog
// moving the current cell from match to match across a scrolled table.
#include "tests/ui/test_matrix_fixture.h"

#include "grid/cells.h"
#include "grid/find.h"
#include "grid/find_dialog.h"
#include "shell/widgets.h"
#include "tests/ui/cell_typing.h"

#include <Xm/ToggleB.h>

namespace {

// Runs each row of the table through cellMatches. "bolt" is found in "Hex Bolt" only while case is
// ignored and part of a cell is enough; an empty search text matches nothing, not everything. The
// bytes \xc4 and \xe4 are the capital and small a-umlaut of Latin-1, so ignoring case must reach
// past ASCII. "ab" in "aab" needs a search that starts again at the second "a" after the first
// attempt fails.
TEST(FindRules, CaseWholeCellAndLatin1)
{
    struct Case {
        const char *cell, *text;
        bool matchCase, wholeCell, expected;
    };
    const Case cases[] = {
        {"Hex Bolt", "bolt", false, false, true}, {"Hex Bolt", "bolt", true, false, false},
        {"Hex Bolt", "Bolt", true, false, true},  {"Hex Bolt", "hex bolt", false, true, true},
        {"Hex Bolt", "bolt", false, true, false}, {"", "x", false, false, false},
        {"abc", "", false, false, false},         {"\xc4pfel", "\xe4pfel", false, true, true},
        {"ab", "abc", false, false, false},       {"aab", "ab", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cell) + " / " + c.text);
        EXPECT_EQ(cellMatches(c.cell, {c.text, c.matchCase, c.wholeCell}), c.expected);
    }
    EXPECT_EQ(matchCountText(0), "No cell matches");
    EXPECT_EQ(matchCountText(1), "1 cell matches");
    EXPECT_EQ(matchCountText(3), "3 cells match");
}

class FindUi : public matrixtest::MatrixUi {};

TEST_F(FindUi, MovesToEachMatchInReadingOrderAndCountsThem)
{
    // Rows 7, 107, 207 and 307 hold "Needle" in column 2, because i % 100 is 7 there. The text
    // typed at (250, 1) adds a fifth match, in another column, in lower case and inside a longer
    // text.
    std::vector<std::string> sql = {"create table many (id int, name char(12), note char(12))"};
    for (int i = 0; i < 400; i++)
        sql.push_back("insert into many values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', '" +
                      (i % 100 == 7 ? "Needle" : "hay") + "')");
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", sql, false, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(loadTable("many"));
    typeIntoCell(250, 1, "a needle too");
    // The editor's text must be in the grid before the search reads it. The current cell then goes
    // back to the top left, so the first Find Next starts ahead of row 7.
    XbaeMatrixCommitEdit(tableMW, True);
    uiPump();
    XbaeMatrixEditCell(tableMW, 0, 0);
    KestrixUi::menu("Find");
    Widget dialog = findDialogWidget();
    ASSERT_NE(dialog, nullptr);
    XmTextFieldSetString(XtNameToWidget(dialog, "*findText"), const_cast<char *>("needle"));
    // Five matches but six presses: the last one has to wrap round from row 307 to row 7.
    const std::pair<int, int> expected[] = {{7, 2}, {107, 2}, {207, 2}, {250, 1}, {307, 2}, {7, 2}};
    for (auto [row, column] : expected) {
        uiActivate(XtNameToWidget(dialog, "*Find Next"));
        int r = -1, c = -1;
        XbaeMatrixGetCurrentCell(tableMW, &r, &c);
        EXPECT_EQ(std::make_pair(r, c), std::make_pair(row, column));
        EXPECT_TRUE(XbaeMatrixIsCellVisible(tableMW, row, column)) << row;
        // Reading XmNlabelString hands back a copy that the caller owns, so it is freed on every
        // pass.
        XmString s = nullptr;
        XtVaGetValues(XtNameToWidget(dialog, "*matches"), XmNlabelString, &s, nullptr);
        EXPECT_EQ(fromXmString(s), "5 cells match");
        XmStringFree(s);
    }
    // Whole cell and case: only the four "Needle" cells, then none.
    XmToggleButtonSetState(XtNameToWidget(dialog, "*Whole cell"), True, False);
    // Asks the model directly with its own options, so the dialog's toggles play no part here. "a
    // needle too" drops out because the whole cell must match.
    EXPECT_EQ(findInModel(gridModel, {"NEEDLE", false, true}, -1, -1).count, 4);
    XmToggleButtonSetState(XtNameToWidget(dialog, "*Match case"), True, False);
    // Both toggles are on now, and the field still says "needle", which differs from "Needle" in
    // its first letter.
    uiActivate(XtNameToWidget(dialog, "*Find Next"));
    EXPECT_EQ(uiStatus(), "Not found: \"needle\"");
    // F3 goes on with what the dialog asks.
    XmTextFieldSetString(XtNameToWidget(dialog, "*findText"), const_cast<char *>("hay"));
    KestrixUi::menu("Find Next");
    // rfind with position 0 tests for a prefix; what follows the quoted text is left open.
    EXPECT_EQ(uiStatus().rfind("Found \"hay\"", 0), 0u) << uiStatus();
    uiActivate(XtNameToWidget(dialog, "*Close"));
    uiPump();
    EXPECT_EQ(findDialogWidget(), nullptr);
}

}  // namespace
