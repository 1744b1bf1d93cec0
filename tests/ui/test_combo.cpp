// The combo box layer against Motif's own XmComboBox.
#include <vector>

#include <gtest/gtest.h>

#include <Xm/ComboBox.h>
#include <Xm/Xm.h>

#include "shell/combo.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/ui_fixture.h"

namespace {

// Filled by recordPick and emptied in SetUp, so a test sees only the notifications of its own
// combo.
std::vector<int> picks;

void recordPick(Widget, XtPointer, XtPointer callData)
{
    picks.push_back(comboCallbackPos(callData));
}

class Combo : public ::testing::Test {
protected:
    Widget combo = nullptr;
    void SetUp() override
    {
        uiStart();
        picks.clear();
        // The probe is a sibling of dbaseCombo, so the picks made here leave that combo's own list
        // alone.
        combo = comboCreate(XtParent(dbaseCombo), "probe");
        XtAddCallback(combo, XmNselectionCallback, recordPick, nullptr);
        for (const char *name : {"alpha", "beta", "gamma"})
            comboAddItem(combo, name);
        uiPump();
    }
};

TEST_F(Combo, PositionsAreOneBasedAndZeroMeansNone)
{
    EXPECT_EQ(comboItemCount(combo), 3);
    EXPECT_EQ(comboSelectedPos(combo), 0);
    // No position repeats the one before it, so each pick is a real change and must add its own
    // entry to picks.
    for (int position : {2, 1, 3}) {
        uiPickComboItem(combo, position);
        EXPECT_EQ(comboSelectedPos(combo), position);
        ASSERT_FALSE(picks.empty());
        EXPECT_EQ(picks.back(), position);
    }
}

TEST_F(Combo, SelectingByProgramDoesNotNotify)
{
    comboSelectPos(combo, 3);
    uiPump();
    EXPECT_EQ(comboSelectedPos(combo), 3);
    EXPECT_TRUE(picks.empty());
    comboSelectPos(combo, 9);  // no such item: nothing changes
    EXPECT_EQ(comboSelectedPos(combo), 3);
}

TEST_F(Combo, DeletingAllItemsLeavesNoSelection)
{
    // An item is selected first, so the 0 below shows that emptying the list drops the selection
    // too.
    uiPickComboItem(combo, 2);
    comboDeleteAllItems(combo);
    uiPump();
    EXPECT_EQ(comboItemCount(combo), 0);
    EXPECT_EQ(comboSelectedPos(combo), 0);
    // A new item in an emptied list is counted but not selected.
    comboAddItem(combo, "delta");
    EXPECT_EQ(comboItemCount(combo), 1);
    EXPECT_EQ(comboSelectedPos(combo), 0);
}

}  // namespace
