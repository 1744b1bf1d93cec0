// The "Table" chooser after a pick that did not show its table: it goes
// back to the table the grid still shows, like the grid and the field list.
#include "tests/ui/test_browse_fixture.h"

#include <Xm/ComboBox.h>

#include "shell/combo.h"
#include "shell/widgets.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// What the chooser shows: its selected item and the text in its box.
struct Chosen {
    int position;
    std::string item;
    std::string box;
    bool operator==(const Chosen &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Chosen &c)
{
    return out << "{" << c.position << ", \"" << c.item << "\", \"" << c.box << "\"}";
}

Chosen chosenTable()
{
    XmString item = nullptr;  // the combo box hands out a copy
    XtVaGetValues(tableCombo, XmNselectedItem, &item, nullptr);
    Chosen c{comboSelectedPos(tableCombo), item ? fromXmString(item) : "", ""};
    XmStringFree(item);
    if (Widget box = XtNameToWidget(tableCombo, "*Text")) {
        char *text = XmTextFieldGetString(box);
        c.box = text ? text : "";
        XtFree(text);
    }
    return c;
}

class BrowseChooser : public BrowseUi {
protected:
    Chosen expected(const std::string &table)
    {
        if (table.empty())
            return {0, "", ""};
        return {positionOf(comboItems(tableCombo), table), table, table};
    }
};

TEST_F(BrowseChooser, ARefusedFetchPutsTheChooserBackOnTheTableOnShow)
{
    struct Case {
        const char *name;
        std::vector<std::string> picksBefore;
        bool reselectDb;    // "shop" picked again before the refused pick
        std::string shown;  // the table on show afterwards ("" none)
    };
    // In order, in one session: the first case is the session's first pick.
    const Case cases[] = {
        {"as the first pick", {}, false, ""},
        {"after a shown table", {"t2"}, false, "t2"},
        {"after two shown tables", {"t1", "parts"}, false, "parts"},
        {"after the database was picked again", {"t2"}, true, "t2"},
    };
    ASSERT_NO_FATAL_FAILURE(serveShopWithRefusedTable());
    if (IsSkipped())
        return;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &table : c.picksBefore)
            pickTable(table);
        if (c.reselectDb)
            pickDb("shop");
        Rows before = gridRows();
        pickTable("where");
        EXPECT_EQ(uiStatus(), "SELECT * FROM where Failed!");
        EXPECT_EQ(gridRows(), before);
        EXPECT_EQ(chosenTable(), expected(c.shown));
    }
}

TEST_F(BrowseChooser, AFailedFieldListingPutsTheChooserBackToo)
{
    startServerWithShop();
    startUi();
    connect();
    pickDb("shop");
    pickTable("t2");
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", {"drop table parts"}, false, &error)) << error;
    pickTable("parts");
    EXPECT_EQ(uiStatus(), "Fields Connect Fail !");
    EXPECT_EQ(chosenTable(), expected("t2"));
    pickTable("t1");  // a good pick afterwards is chosen as usual
    EXPECT_EQ(chosenTable(), expected("t1"));
    EXPECT_EQ(gridRows(), (Rows{{"1", "one"}, {" ", " "}, {" ", " "}, {" ", " "}, {" ", " "}}));
}

}  // namespace
