// Unsaved grid changes are not thrown away without a question: a table
// pick, a database pick, a reconnect, a typed statement's rows and Quit ask
// first, Cancel leaves everything as it was, and nothing is asked when
// nothing changed.
#include "tests/ui/test_save_fixture.h"

#include <functional>

#include "grid/cells.h"
#include "shell/callbacks.h"
#include "shell/combo.h"
#include "shell/question.h"
#include "shell/widgets.h"

namespace {

using savetest::Rows;

class UnsavedUi : public savetest::SaveUi {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SaveUi::SetUp());
        uiDiscardsUnsaved = false;
        ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    }
    // Three cells and one added row.
    void change()
    {
        editCell(0, 1, "anne");
        editCell(1, 1, "bobby");
        editCell(2, 2, "9");
        clickLabel(2, -1);
        menu("Add a Row");
    }
    const Rows changed = {{"1", "anne", "10.5"}, {"2", "bobby", "-3.0"}, {"3", "", "9"}, {"3", "", "9"}};
};

struct Action {
    const char *what;
    std::function<void()> run;
    std::function<bool()> done;  // true once the action has replaced the grid's table
};

TEST_F(UnsavedUi, EachActionThatWouldDropTheChangesAsksFirst)
{
    const char *question = "The grid holds unsaved changes to cust: 3 cells, 1 added row. Discard them?";
    int socketBefore = -1;  // a reconnect opens a connection of its own before it closes this one
    const Action actions[] = {
        {"a table pick", [] { uiPickComboItem(tableCombo, positionOf(tableNames, "t1")); },
         [] { return shownTable.name == "t1"; }},
        {"a database pick", [] { uiPickComboItem(dbaseCombo, positionOf(dbNames, "attic")); },
         [] { return connectedDb == "attic"; }},
        {"a reconnect", [] { menu("Local Server"); }, [&socketBefore] { return serverSocket != socketBefore; }},
        {"a typed statement", [] { uiEnterCommand("select name from t1"); },
         [] { return !shownTable.picked && cell(0, 0) == "one"; }},
    };
    for (const Action &a : actions) {
        SCOPED_TRACE(a.what);
        ASSERT_NO_FATAL_FAILURE(change());
        ASSERT_EQ(gridRows(), changed);
        socketBefore = serverSocket;
        a.run();
        ASSERT_EQ(openQuestionText(), question);
        Widget dialog = openQuestion();
        EXPECT_EQ(std::string(XtName(XtParent(dialog))), "Question_popup");
        ASSERT_TRUE(answerQuestion(false));
        EXPECT_EQ(openQuestion(), nullptr);
        EXPECT_EQ(gridRows(), changed);
        EXPECT_TRUE(shownTable.picked && shownTable.name == "cust" && connectedDb == "shop");
        EXPECT_EQ(comboSelectedPos(tableCombo), positionOf(tableNames, "cust"));
        EXPECT_EQ(comboSelectedPos(dbaseCombo), positionOf(dbNames, "shop"));
        EXPECT_FALSE(a.done());

        a.run();
        ASSERT_TRUE(answerQuestion(true));
        uiPump();
        EXPECT_TRUE(a.done()) << uiStatus();
        // Back to cust, with nothing changed: no question.
        if (serverSocket == -1 || connectedDb != "shop")
            ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
        else
            ASSERT_NO_FATAL_FAILURE(pickTable("cust"));
        EXPECT_EQ(openQuestion(), nullptr);
    }
    EXPECT_EQ(serverRows("shop", "cust"), (Rows{{"1", "ann", "10.5"}, {"2", "bob", "-3.0"}, {"3", "NULL", "0.25"}}));
}

TEST_F(UnsavedUi, QuitAsksAndCancelKeepsTheProgramRunning)
{
    editCell(0, 1, "anne");
    menu("Quit");
    ASSERT_EQ(openQuestionText(), "The grid holds unsaved changes to cust: 1 cell. Discard them?");
    ASSERT_TRUE(answerQuestion(false));
    EXPECT_EQ(cell(0, 1), "anne");
    EXPECT_EXIT(
        {
            menu("Quit");
            answerQuestion(true);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(UnsavedUi, NothingIsAskedWhenNothingIsLeftUnsaved)
{
    // An edit put back, a save of the table on show: nothing to lose.
    editCell(0, 1, "anne");
    editCell(0, 1, "ann");
    ASSERT_NO_FATAL_FAILURE(pickTable("t1"));
    EXPECT_EQ(openQuestion(), nullptr);
    ASSERT_NO_FATAL_FAILURE(pickTable("cust"));
    editCell(0, 1, "anne");
    menu("Save");
    ASSERT_EQ(uiStatus(), "Saved 3 rows to cust");
    ASSERT_NO_FATAL_FAILURE(pickTable("t1"));
    EXPECT_EQ(openQuestion(), nullptr);

    // A backup leaves the table on show behind the grid.
    ASSERT_NO_FATAL_FAILURE(pickTable("cust"));
    editCell(0, 1, "ann");
    menu("Save_to_Bkp");
    uiPickComboItem(tableCombo, positionOf(tableNames, "t1"));
    EXPECT_EQ(openQuestionText(), "The grid holds unsaved changes to cust: 1 cell. Discard them?");
}

TEST_F(UnsavedUi, RowAndColumnChangesAreCountedToo)
{
    clickLabel(0, -1);
    menu("Delete a Row");
    clickLabel(-1, 1);
    menu("Add a Column");
    uiActivate(XtNameToWidget(choiceDialog, "*OK"));
    clickLabel(-1, 0);
    menu("Delete a Column");
    clickLabel(-1, 1);
    menu("Upcase Column Labels");
    menu("Local Server");
    EXPECT_EQ(openQuestionText(), "The grid holds unsaved changes to cust: 1 deleted row, 1 added column, "
                                  "1 deleted column, 2 changed columns. Discard them?");
}

}  // namespace
