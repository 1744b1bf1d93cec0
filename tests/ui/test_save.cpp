// File > Save, Save_to_Bkp, Save As > SQL Table and AppendSql on the real
// widget tree against a real kestrix-server: what reaches the server is
// read back from it, rows and field descriptions.
#include "tests/ui/test_save_fixture.h"

#include <sys/stat.h>

#include <algorithm>

#include "grid/field_list.h"
#include "shell/combo.h"
#include "shell/question.h"
#include "tests/support/debug_log.h"

namespace {

using savetest::Field;
using savetest::Rows;
using SaveUi = savetest::SaveUi;

// cust as a save writes it back: the NULL name has become '!n'.
const Rows custSaved = {{"1", "ann", "10.5"}, {"2", "bob", "-3.0"}, {"3", "!n", "0.25"}};
// Each entry is a name, a type and a length. The types follow from how cust is created: 1 is int,
// 2 is char and 3 is real.
const std::vector<Field> custFields = {{"id", 1, 4}, {"name", 2, 20}, {"balance", 3, 8}};

// The open column choice dialog's parts.
Widget choicePart(const char *name)
{
    // Gives null while no dialog is open, so a test can assert on the result before using it.
    return choiceDialog ? XtNameToWidget(choiceDialog, name) : nullptr;
}

// Fills in the open dialog and presses OK. A position of 0 or a null text leaves that part as the
// dialog set it, so (0, 0, "who", nullptr) changes the name alone. An empty text is not the same
// as null: it is typed in. The dialog must already be open, since columnChoice is used without a
// check.
void chooseInDialog(int typePosition, int lengthPosition, const char *label, const char *data)
{
    if (typePosition)
        uiPickComboItem(choicePart("*TYPE"), typePosition);
    if (lengthPosition)
        uiPickComboItem(choicePart("*COLLEN"), lengthPosition);
    if (label)
        XmTextFieldSetString(columnChoice->labelField, const_cast<char *>(label));
    if (data)
        XmTextFieldSetString(columnChoice->dataField, const_cast<char *>(data));
    uiActivate(choicePart("*OK"));
}

// One change made to a freshly loaded cust, with the rows and field descriptions the server must
// hold after Save.
struct ChangeCase {
    const char *what;
    std::function<void()> change;
    Rows rows;
    std::vector<Field> fields;
};

// Each case drops and recreates cust before showing it, so no case builds on the result of another
// and they can be reordered or extended freely.
TEST_F(SaveUi, SaveWritesTheGridAfterEachKindOfChange)
{
    const ChangeCase cases[] = {
        {"nothing changed", [] {}, custSaved, custFields},
        // The edit is still open when Save is chosen: its text counts.
        {"a cell edit",
         [] { typeIntoCell(1, 1, "robert"); },
         {{"1", "ann", "10.5"}, {"2", "robert", "-3.0"}, {"3", "!n", "0.25"}},
         custFields},
        {"Delete a Row",
         [] {
             // A column of -1 makes this a click on the label of row 1, and a row of -1 further
             // down makes it a column label.
             clickLabel(1, -1);
             menu("Delete a Row");
         },
         {{"1", "ann", "10.5"}, {"3", "!n", "0.25"}},
         custFields},
        {"Add a Row",
         [] {
             // Row 2 is the one copied, so the row with id 3 is saved twice. Its NULL name arrives
             // as '!n' in both.
             clickLabel(2, -1);
             menu("Add a Row");
         },
         {{"1", "ann", "10.5"}, {"2", "bob", "-3.0"}, {"3", "!n", "0.25"}, {"3", "!n", "0.25"}},
         custFields},
        {"Add a Column",
         [] {
             // The new column goes in before the clicked one, so qty lands between id and name,
             // with "4" in every row.
             clickLabel(-1, 1);
             menu("Add a Column");
             // The length of 5 picked here does not reach the server as such: an int column is
             // described there with length 4.
             chooseInDialog(2, 2, "qty", "4");  // Integer, 5
         },
         {{"1", "4", "ann", "10.5"}, {"2", "4", "bob", "-3.0"}, {"3", "4", "!n", "0.25"}},
         {{"id", 1, 4}, {"qty", 1, 4}, {"name", 2, 20}, {"balance", 3, 8}}},
        {"Add a tail-Column of text",
         [] {
             clickLabel(-1, 2);
             menu("Add a tail-Column");
             // Cells left empty in a char column are saved as '!n', as a NULL name is.
             chooseInDialog(1, 5, "note", "");  // Char, 12, empty cells
         },
         {{"1", "ann", "10.5", "!n"}, {"2", "bob", "-3.0", "!n"}, {"3", "!n", "0.25", "!n"}},
         {{"id", 1, 4}, {"name", 2, 20}, {"balance", 3, 8}, {"note", 2, 12}}},
        {"Delete a Column",
         [] {
             // Removes id, the first column. The fields that remain keep their own type and
             // length.
             clickLabel(-1, 0);
             menu("Delete a Column");
         },
         {{"ann", "10.5"}, {"bob", "-3.0"}, {"!n", "0.25"}},
         {{"name", 2, 20}, {"balance", 3, 8}}},
    };
    ASSERT_NO_FATAL_FAILURE(connect());
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Has to run before show, which loads the grid from what these statements leave. The -3
        // goes into a real column and so reads back as "-3.0".
        ASSERT_TRUE(runSql(server, "shop",
                           {"drop table cust", "create table cust (id int, name char(20), balance real)",
                            "insert into cust values (1, 'ann', 10.5)", "insert into cust values (2, 'bob', -3)",
                            "insert into cust values (3, NULL, 0.25)"},
                           false, &error))
            << error;
        ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
        c.change();
        menu("Save");
        // The number in the message follows the expected rows: "Delete a Row" must report 2 and
        // "Add a Row" 4.
        EXPECT_EQ(uiStatus(), "Saved " + std::to_string(c.rows.size()) + " rows to cust");
        EXPECT_EQ(serverRows("shop", "cust"), c.rows);
        EXPECT_EQ(serverFields("shop", "cust"), c.fields);
    }
    EXPECT_EQ(failureLog(), "");
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

// The backup's name is the shown table's name with "bck" added, so backing up custbck gives
// custbckbck. The copy is made from the grid, which is why it holds '!n' where cust itself still
// has NULL.
TEST_F(SaveUi, SaveToBkpMakesCustbckThenCustbckbck)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    menu("Save_to_Bkp");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to custbck");
    EXPECT_EQ(serverRows("shop", "custbck"), custSaved);
    EXPECT_EQ(serverFields("shop", "custbck"), custFields);
    // The original stays as it was.
    EXPECT_EQ(serverRows("shop", "cust"), (Rows{{"1", "ann", "10.5"}, {"2", "bob", "-3.0"}, {"3", "NULL", "0.25"}}));

    ASSERT_NO_FATAL_FAILURE(pickDb("shop"));  // lists custbck
    ASSERT_NO_FATAL_FAILURE(pickTable("custbck"));
    menu("Save_to_Bkp");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to custbckbck");
    EXPECT_EQ(serverRows("shop", "custbckbck"), custSaved);

    // A second backup of the same table replaces the first.
    ASSERT_NO_FATAL_FAILURE(pickTable("cust"));
    // The edit is never saved to cust. Finding "anne" in the backup shows again that the rows come
    // from the grid and not from the server's table.
    editCell(0, 1, "anne");
    menu("Save_to_Bkp");
    EXPECT_EQ(serverRows("shop", "custbck"), (Rows{{"1", "anne", "10.5"}, {"2", "bob", "-3.0"}, {"3", "!n", "0.25"}}));
}

// After an ordinary Save, saving under the same name through the prompt must leave rows and fields
// exactly as they are. The blanks typed around the name are dropped.
TEST_F(SaveUi, SqlTableUnderTheShownNameDoesWhatSaveDoes)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    editCell(2, 1, "cy");
    menu("Save");
    // Read after Save, so that changes the first save makes by itself, such as a NULL becoming
    // '!n', are already part of what is compared.
    Rows saved = serverRows("shop", "cust");
    std::vector<Field> fields = serverFields("shop", "cust");
    ASSERT_EQ(saved.size(), 3u);

    ASSERT_NO_FATAL_FAILURE(savePrompted("SQL Table", "  cust "));
    EXPECT_EQ(uiStatus(), "Saved 3 rows to cust");
    EXPECT_EQ(serverRows("shop", "cust"), saved);
    EXPECT_EQ(serverFields("shop", "cust"), fields);

    // Under a new name, the grid's columns and rows as they are.
    ASSERT_NO_FATAL_FAILURE(savePrompted("SQL Table", "copy"));
    EXPECT_EQ(serverRows("shop", "copy"), saved);
    EXPECT_EQ(serverFields("shop", "copy"), fields);
}

// Appending adds to the table without rewriting it. The three old rows keep their NULL, while the
// copy of the third arrives with '!n', which gives six rows in all.
TEST_F(SaveUi, AppendSqlIntoTheShownTableDoublesItsRows)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    ASSERT_NO_FATAL_FAILURE(savePrompted("AppendSql", "cust"));
    EXPECT_EQ(uiStatus(), "Appended 3 rows to cust");
    Rows doubled = {{"1", "ann", "10.5"}, {"2", "bob", "-3.0"}, {"3", "NULL", "0.25"},
                    {"1", "ann", "10.5"}, {"2", "bob", "-3.0"}, {"3", "!n", "0.25"}};
    EXPECT_EQ(serverRows("shop", "cust"), doubled);
    EXPECT_EQ(failureLog(), "");
}

// The grid has three columns and parts has two, so the server rejects each insert. The save still
// tries all three rows, quotes the first error in the status and writes one line per failed row to
// the log.
TEST_F(SaveUi, AppendToATableOfOtherColumnsFailsRowByRowAndDropsNothing)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    Rows parts = serverRows("shop", "parts");
    std::vector<Field> partsFields = serverFields("shop", "parts");
    ASSERT_NO_FATAL_FAILURE(savePrompted("AppendSql", "parts"));
    EXPECT_EQ(uiStatus(),
              "Appended 0 of 3 rows to parts; 3 failed (first: Too many values for table \"parts\"), see kestrix.log");
    EXPECT_EQ(serverRows("shop", "parts"), parts);
    EXPECT_EQ(serverFields("shop", "parts"), partsFields);
    EXPECT_EQ(failureLog(), "\nInsert Failed insert into parts values(1,'ann',10.5)"
                            "\nInsert Failed insert into parts values(2,'bob',-3.0)"
                            "\nInsert Failed insert into parts values(3,'!n',0.25)");
}

// What an empty cell becomes depends on its column: '!n' for char, "0.0" for real and "0" for int.
// A cell holding only blanks in the int column counts as empty too.
TEST_F(SaveUi, EmptyCellsAndQuotesArriveAsTheStoredConventionHasThem)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    editCell(0, 1, "");
    editCell(0, 2, "");
    // The quotes and the backslash must come back as typed, so they have to survive being put into
    // the insert statement.
    editCell(1, 1, "O'BRIEN \\ 'x'");
    editCell(2, 0, "  ");
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to cust");
    EXPECT_EQ(serverRows("shop", "cust"),
              (Rows{{"1", "!n", "0.0"}, {"2", "O'BRIEN \\ 'x'", "-3.0"}, {"0", "!n", "0.25"}}));

    // Text past the column's width, other scripts, a line break.
    const std::string wide = "a name much longer than twenty", nordic = "\xc3\x86r\xc3\xb8 \xe2\x82\xac",
                      lines = "two\nlines";
    editCell(0, 1, wide.c_str());
    editCell(1, 1, nordic.c_str());
    editCell(2, 1, lines.c_str());
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to cust");
    EXPECT_EQ(serverRows("shop", "cust"), (Rows{{"1", wide, "0.0"}, {"2", nordic, "-3.0"}, {"0", lines, "0.25"}}));
    // The first text has 30 characters and the column was created with 20. Saving widens the
    // column to 30 and does not cut the text.
    EXPECT_EQ(serverFields("shop", "cust")[1], (Field{"name", 2, int(wide.size())}));
}

// Each save starts the failure log afresh. Three saves follow one another here, with three
// failures, one and none, and the log must match the latest of them each time.
TEST_F(SaveUi, TheFailureLogHoldsTheLastSavesFailuresOnly)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    ASSERT_NO_FATAL_FAILURE(savePrompted("AppendSql", "parts"));
    std::string first = failureLog();
    // Every entry begins with a line break and these values contain none, so three breaks mean
    // three failures.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 3);

    // t1 fits parts, but its edited name is too long for parts' label.
    ASSERT_NO_FATAL_FAILURE(pickTable("t1"));
    // The text is 12 characters long and the label column holds 6, which is where the "12 > 6" in
    // the status comes from.
    editCell(0, 1, "far too long");
    ASSERT_NO_FATAL_FAILURE(savePrompted("AppendSql", "parts"));
    // The grid shows t1's one real row and four rows of padding. Only the real one is tried, so
    // the count is 0 of 1 and not 0 of 5.
    EXPECT_EQ(uiStatus(), "Appended 0 of 1 row to parts; 1 failed (first: Value for field \"label\" is too long "
                          "(12 > 6)), see kestrix.log; 4 rows left out as blank");
    // Compared as a whole, so any of the three earlier lines still in the log would fail the test.
    EXPECT_EQ(failureLog(), "\nInsert Failed insert into parts values(1,'far too long')");

    // A clean save leaves it there and empty.
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 1 row to t1; 4 rows left out as blank");
    struct stat info {};
    // stat succeeds only if the file is still there, and the size of 0 then shows that it was
    // emptied and not removed.
    ASSERT_EQ(stat((dir + "/kestrix.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

// The fetch fills a short table up to five rows on screen. Those extra rows are skipped by a save
// until something is typed into one of them.
TEST_F(SaveUi, PaddingRowsOfAShortTableAreNotSavedButTypedOnesAre)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "t1"));
    ASSERT_EQ(gridRows().size(), 5u);
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 1 row to t1; 4 rows left out as blank");
    EXPECT_EQ(serverRows("shop", "t1"), (Rows{{"1", "one"}}));

    editCell(1, 1, "two");  // its id stays blank: saved as 0
    // Only the id is typed. The untouched name is saved as a single blank, unlike a cell that was
    // emptied, which is saved as '!n'.
    editCell(2, 0, "3");
    menu("Save");
    // Of five rows, one came from the server and two were typed into, which leaves two out.
    EXPECT_EQ(uiStatus(), "Saved 3 rows to t1; 2 rows left out as blank");
    EXPECT_EQ(serverRows("shop", "t1"), (Rows{{"1", "one"}, {"0", "two"}, {"3", " "}}));
}

// Three prompts are open together and are confirmed in another order than they were opened. Each
// must act on its own kind and its own text, so neither may be kept in a place that the prompt
// opened last overwrites.
TEST_F(SaveUi, PromptsConfirmedInTurnActEachWithItsOwnKindAndName)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    debugOn();
    Widget table = openPrompt("SQL Table");
    Widget append = openPrompt("AppendSql");
    Widget dbase = openPrompt("Dbase");
    ASSERT_TRUE(table && append && dbase);
    EXPECT_NE(table, append);
    EXPECT_TRUE(XtIsManaged(table) && XtIsManaged(append) && XtIsManaged(dbase));
    typeIntoPrompt(table, "copy1");
    typeIntoPrompt(append, "cust");
    typeIntoPrompt(dbase, "out.dbf");

    // Empties the list of past messages, so the searches below find only what the three buttons
    // caused.
    uiStatuses().clear();
    press(append, XmDIALOG_OK_BUTTON);
    press(dbase, XmDIALOG_OK_BUTTON);
    press(table, XmDIALOG_OK_BUTTON);
    EXPECT_EQ(uiStatuses().back(), "Saved 3 rows to copy1");
    EXPECT_NE(std::find(uiStatuses().begin(), uiStatuses().end(), "Appended 3 rows to cust"), uiStatuses().end());
    // Three rows were there and three were appended. The SQL Table save went to copy1 and did not
    // touch cust.
    EXPECT_EQ(serverRows("shop", "cust").size(), 6u);
    EXPECT_EQ(serverRows("shop", "copy1"), custSaved);
    EXPECT_FALSE(XtIsManaged(table) || XtIsManaged(append) || XtIsManaged(dbase));

    // The debug log shows which prompt acted when. Each search takes the prompted name and the
    // table line right after it as one text, so a name paired with another prompt's table would
    // not be found.
    std::string log = logText();
    size_t appended = log.find("Prompted Value: cust\nStart to do Table cust,C:3/R:3\n");
    size_t dbaseLine = log.find("Prompted Value: out.dbf\n");
    size_t saved = log.find("Prompted Value: copy1\nStart to do Table copy1,C:3/R:3\n");
    EXPECT_NE(appended, std::string::npos) << log;
    EXPECT_NE(dbaseLine, std::string::npos) << log;
    EXPECT_NE(saved, std::string::npos) << log;
    // The order is that of the button presses, AppendSql then Dbase then SQL Table, and not that
    // of the opening.
    EXPECT_LT(appended, dbaseLine);
    EXPECT_LT(dbaseLine, saved);
    // The Dbase prompt writes its file and saves no table.
    EXPECT_EQ(log.find("Start to do Table", dbaseLine), saved + std::string("Prompted Value: copy1\n").size());
    EXPECT_NE(std::find(uiStatuses().begin(), uiStatuses().end(), "3 records written to out.dbf"), uiStatuses().end());
    EXPECT_EQ(access("out.dbf", F_OK), 0);
    debugOff();
}

// Apply does the same save as OK but keeps the prompt managed, so the user can go on from it.
TEST_F(SaveUi, ApplySavesAndLeavesThePromptOpen)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    Widget prompt = openPrompt("SQL Table");
    ASSERT_NE(prompt, nullptr);
    typeIntoPrompt(prompt, "copy");
    // The toolkit keeps a prompt's Apply button hidden unless it is shown.
    XtManageChild(XmSelectionBoxGetChild(prompt, XmDIALOG_APPLY_BUTTON));
    press(prompt, XmDIALOG_APPLY_BUTTON);
    EXPECT_EQ(uiStatus(), "Saved 3 rows to copy");
    EXPECT_TRUE(XtIsManaged(prompt));
    press(prompt, XmDIALOG_OK_BUTTON);
    EXPECT_EQ(serverRows("shop", "copy"), custSaved);
}

// Four entries are each tried with both buttons. The typed "cust" is a valid name, so a button
// that acted by mistake would leave a trace: a changed status, a new file, a line in the log or a
// change on the server.
TEST_F(SaveUi, CancelAndHelpSendAndWriteNothing)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    // Debugging must be on, or the search for "Prompted Value" below would find nothing in any
    // case.
    debugOn();
    const std::string status = uiStatus();
    for (unsigned char button : {XmDIALOG_CANCEL_BUTTON, XmDIALOG_HELP_BUTTON}) {
        for (const char *entry : {"SQL Table", "AppendSql", "Dbase", "LaTeX"}) {
            Widget prompt = openPrompt(entry);
            ASSERT_NE(prompt, nullptr) << entry;
            typeIntoPrompt(prompt, "cust");
            press(prompt, button);
        }
    }
    EXPECT_EQ(uiStatus(), status);
    EXPECT_NE(access("cust.dbf", F_OK), 0);
    EXPECT_NE(access("cust.tex", F_OK), 0);
    EXPECT_EQ(logText().find("Prompted Value"), std::string::npos) << logText();
    EXPECT_EQ(serverRows("shop", "cust").size(), 3u);
    std::vector<std::string> tables = serverTables("shop");
    // Sorted so that the comparison does not depend on the order in which the server lists its
    // tables.
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"cust", "parts", "t1"}));
    // With no save begun, not even an empty failure log is created.
    EXPECT_NE(access("kestrix.log", F_OK), 0);
    debugOff();
}

// Prompts are popup children of the menu button. Five closed ones must not pile up there, while
// two open at the same time must stay separate widgets.
TEST_F(SaveUi, AClosedPromptMakesWayForTheNext)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    Widget button = uiFind("*SQL Table");
    for (int i = 0; i < 5; i++) {
        Widget prompt = openPrompt("SQL Table");
        ASSERT_NE(prompt, nullptr);
        press(prompt, XmDIALOG_CANCEL_BUTTON);
    }
    Widget open = openPrompt("SQL Table");
    Widget second = openPrompt("SQL Table");
    int live = 0;
    // Xt destroys widgets in two phases, so a closed prompt can still be in the list. Such a
    // widget is marked as being destroyed and is not counted.
    for (Cardinal i = 0; i < button->core.num_popups; i++)
        live += button->core.popup_list[i]->core.being_destroyed ? 0 : 1;
    EXPECT_EQ(live, 2);  // the two still open
    EXPECT_TRUE(XtIsManaged(open) && XtIsManaged(second));
}

// setUp brings about the state that must be refused, save is the attempt, and status is the
// complete message expected.
struct RefusalCase {
    const char *what;
    std::function<void(SaveUi &)> setUp;
    std::function<void()> save;
    std::string status;
};

// Each refusal leaves every table on the server exactly as it was.
TEST_F(SaveUi, RefusedSavesLeaveTheServerAsItWas)
{
    // The name itself is allowed with 62 characters. With "bck" added it has 65, one more than the
    // limit of 64, so only its backup is refused. The message shortens the name to 23 characters
    // and three dots.
    std::string longName(62, 'x');
    std::string error;
    ASSERT_TRUE(runSql(server, "shop",
                       {"create table " + longName + " (id int)", "insert into " + longName + " values (5)"}, false,
                       &error))
        << error;
    auto save = [] { menu("Save"); };
    auto backup = [] { menu("Save_to_Bkp"); };
    // The rename reaches only the grid and its field list. The server sees a new column name only
    // when a save is made, so an unusable name has to be caught there.
    auto renameColumn = [](int column, const char *name) {
        clickLabel(-1, column);
        menu("Set Column Name");
        chooseInDialog(0, 0, name, nullptr);
    };
    // The first case runs before show has been called in this test, so no table has been on the
    // grid yet.
    const RefusalCase cases[] = {
        {"no table picked yet", [](SaveUi &t) { ASSERT_NO_FATAL_FAILURE(t.pickDb("shop")); }, save,
         "Not saved: no table picked; use Save As > SQL Table"},
        {"a typed statement's result",
         [](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             // The result of a typed select fills the grid but belongs to no picked table, even
             // though cust was shown just before.
             typeCommand("select name, id from cust");
         },
         save, "Not saved: no table picked; use Save As > SQL Table"},
        {"another database chosen",
         [](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             // The grid still holds the rows of shop's cust. Saving now would write them into
             // attic, so the save names both databases and stops.
             ASSERT_NO_FATAL_FAILURE(t.pickDb("attic"));
         },
         save, "Not saved: cust is from database shop, not attic"},
        {"backup with another database chosen",
         [](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             ASSERT_NO_FATAL_FAILURE(t.pickDb("attic"));
         },
         backup, "Not saved: cust is from database shop, not attic"},
        // Connected anew to the same server, the database is chosen again
        // and Save works; under another address it is another server.
        {"connected anew under another address",
         [address = "127.0.0.1:" + std::to_string(server.port)](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             menu("Remote Server");
             Widget prompt = uiFind("mainW.hostPrompt_popup.hostPrompt");
             ASSERT_NE(prompt, nullptr);
             XmTextFieldSetString(XtNameToWidget(prompt, "Text"), const_cast<char *>(address.c_str()));
             uiActivate(XtNameToWidget(prompt, "OK"));
             ASSERT_NE(serverSocket, -1) << uiStatus();
         },
         save, "Not saved: cust is from the server localhost:" + std::to_string(server.port)},
        {"SQL Table, no database chosen",
         [](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.pickDb("shop"));
             typeCommand("select name from cust");  // no table on show to choose again
             // Connecting again leaves no database chosen, which is the state this case needs.
             ASSERT_NO_FATAL_FAILURE(t.connect());
         },
         [] { savePrompted("SQL Table", "cust"); }, "Not saved: choose a database first"},
        {"a prompted name that is no name", [](SaveUi &t) { ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust")); },
         [] { savePrompted("SQL Table", "parts; drop table cust"); },
         "Not saved: Bad table name \"parts; drop table cust\": a letter, then letters, digits or _"},
        {"an empty prompted name", [](SaveUi &t) { ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust")); },
         [] { savePrompted("AppendSql", "   "); }, "Not saved: Empty table name"},
        {"a keyword for a name", [](SaveUi &t) { ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust")); },
         [] { savePrompted("SQL Table", "select"); }, "Not saved: Bad table name \"select\": an SQL keyword"},
        {"a backup name too long", [&](SaveUi &t) { ASSERT_NO_FATAL_FAILURE(t.show("shop", longName)); }, backup,
         "Not saved: Bad table name \"" + std::string(23, 'x') + "...\": longer than 64 characters"},
        {"a word in a numeric cell",
         [](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             // Row index 1 is reported as row 2, counted from 1 as a user would. The word is found
             // before anything is sent, so the rows above it are not saved either.
             editCell(1, 0, "two");
         },
         save, "Not saved: row 2, column id: \"two\" is not a number"},
        {"a column renamed to a keyword",
         [&](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             renameColumn(1, "from");
         },
         save, "Not saved: Bad column name \"from\": an SQL keyword"},
        {"two columns of one name",
         [&](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             // The first column is called id. Names are compared without regard to case, so "ID"
             // is taken as the same name.
             renameColumn(2, "ID");
         },
         save, "Not saved: column name \"ID\" stands twice"},
        {"a field list that no longer describes the grid",
         [](SaveUi &t) {
             ASSERT_NO_FATAL_FAILURE(t.show("shop", "cust"));
             // Leaves no fields while the grid keeps its three columns. A save needs a name and a
             // type for each column, so it compares the two counts first.
             emptyFlds();  // as a dBASE import leaves it
         },
         save, "Not saved: the field list no longer describes the grid (0 fields, 3 columns)"},
    };
    // Takes the rows and fields of every table in both databases, and the list of shop's tables,
    // so a table created or dropped by a refused save would show as well.
    auto everything = [&] {
        std::vector<std::pair<Rows, std::vector<Field>>> all;
        for (const char *db : {"shop", "attic"})
            for (const std::string &t : serverTables(db))
                all.push_back({serverRows(db, t), serverFields(db, t)});
        return std::make_pair(serverTables("shop"), all);
    };
    // Taken after the table with the long name was created, since that table belongs to the state
    // to be kept.
    auto before = everything();
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Reconnects for each case, because the one before may have ended on another database or
        // at another address.
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_NO_FATAL_FAILURE(c.setUp(*this));
        // Read after setUp, so the edits and renames made there must survive the refusal too.
        Rows grid = gridRows();
        c.save();
        EXPECT_EQ(uiStatus(), c.status);
        EXPECT_EQ(gridRows(), grid);
        EXPECT_TRUE(everything() == before);
        // A refusal comes before any insert is tried, so no failure log may appear.
        EXPECT_NE(access("kestrix.log", F_OK), 0);
    }
}

// "Set Column Name" starts at the column's own type and length, so that a
// rename changes the name only.
TEST_F(SaveUi, ARenamedColumnKeepsItsTypeAndLength)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    // typePosition is the place in the chooser, where Char is 1, Integer 2 and Real 3. That order
    // differs from the field type codes, where int is 1 and char is 2.
    struct Case {
        int column;
        const char *name;
        int typePosition;
        std::string lengthShown;
    } cases[] = {
        {2, "amount", 3, "7"},  // a real's length (its name's) is no chooser item: listed last
        {1, "who", 1, "20"},
        {0, "num", 2, "2"},
    };
    // Combo positions count from 1, so the text is at p - 1. With nothing selected, or a position
    // past the list, the result is an empty string and the comparison fails without reading
    // outside the items.
    auto shown = [](Widget combo) {
        int p = comboSelectedPos(combo);
        std::vector<std::string> items = comboItems(combo);
        return p > 0 && p <= int(items.size()) ? items[p - 1] : std::string();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clickLabel(-1, c.column);
        menu("Set Column Name");
        ASSERT_NE(choiceDialog, nullptr);
        Widget type = choicePart("*TYPE"), length = choicePart("*COLLEN");
        ASSERT_TRUE(type && length);
        EXPECT_EQ(comboSelectedPos(type), c.typePosition);
        EXPECT_EQ(shown(length), c.lengthShown);
        // Passes 0 for both choosers, so OK takes the type and length the dialog opened with.
        chooseInDialog(0, 0, c.name, nullptr);
    }
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to cust");
    // Types and lengths match custFields, and only the names differ. The 7 shown for the real
    // column did not replace its length of 8.
    EXPECT_EQ(serverFields("shop", "cust"), (std::vector<Field>{{"num", 1, 4}, {"who", 2, 20}, {"amount", 3, 8}}));
    EXPECT_EQ(serverRows("shop", "cust"), custSaved);

    // A length picked in the dialog counts, the listed own length too.
    ASSERT_NO_FATAL_FAILURE(pickDb("shop"));
    // Picking the table again loads the columns as they were just saved, under their new names.
    ASSERT_NO_FATAL_FAILURE(pickTable("cust"));
    clickLabel(-1, 1);
    menu("Set Column Name");
    chooseInDialog(0, 4, "who", nullptr);  // 8
    clickLabel(-1, 2);
    menu("Set Column Name");
    EXPECT_EQ(shown(choicePart("*COLLEN")), "6");  // "amount" is 6 long: an item already
    chooseInDialog(1, 0, "amount", nullptr);       // Char, 6
    menu("Save");
    // Now both choices count: who shrinks from 20 to 8, and amount turns from a real into a char
    // of 6.
    EXPECT_EQ(serverFields("shop", "cust"), (std::vector<Field>{{"num", 1, 4}, {"who", 2, 8}, {"amount", 2, 6}}));
    // The longest amount, such as "10.5", has four characters, so all values fit the new lengths
    // and come back unchanged.
    EXPECT_EQ(serverRows("shop", "cust"), (Rows{{"1", "ann", "10.5"}, {"2", "bob", "-3.0"}, {"3", "!n", "0.25"}}));
}

// The failure lines go into the debug log when it is the working
// directory's kestrix.log.
class SaveUiLoggingHere : public SaveUi {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, and then the debug log is pointed at the very file that
        // failureLog reads. This must be done before debugging is switched on in the test.
        SaveUi::SetUp();
        settings.logFile = dir + "/kestrix.log";
    }
};

// When both logs are one file, the save must not empty it. The lines written at its start have to
// be there still when the failures are added after them.
TEST_F(SaveUiLoggingHere, FailuresFollowTheDebugLinesInTheSameFile)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    menu("Debug Kestrix ON");
    ASSERT_EQ(uiStatus(), "On Debugging Kestrix!");
    ASSERT_NO_FATAL_FAILURE(savePrompted("AppendSql", "parts"));
    EXPECT_EQ(uiStatus(),
              "Appended 0 of 3 rows to parts; 3 failed (first: Too many values for table \"parts\"), see kestrix.log");
    menu("Debug Kestrix OFF");
    std::string log = failureLog();
    size_t start = log.find("Prompted Value: parts\nStart to do Table parts,C:3/R:3\nStart to do Table parts\n");
    EXPECT_NE(start, std::string::npos) << log;
    // Searched for as one text, so the three failures must follow the line that starts the inserts
    // directly and in row order.
    EXPECT_NE(log.find("Start to insert Table parts,C:3/R:3\n"
                       "\nInsert Failed insert into parts values(1,'ann',10.5)"
                       "\nInsert Failed insert into parts values(2,'bob',-3.0)"
                       "\nInsert Failed insert into parts values(3,'!n',0.25)"),
              std::string::npos)
        << log;
}

}  // namespace

namespace {

// The fetch's padding is known as such, not guessed from its blanks: a
// real row of NULL and a blank is saved, padding is not.
TEST_F(SaveUi, ARowOfBlanksIsSavedAndPaddingIsNot)
{
    std::string error;
    // The table's only row looks as empty on screen as the padding around it, so only a record of
    // which rows were fetched can tell them apart.
    ASSERT_TRUE(runSql(server, "shop",
                       {"create table blank (id int, name char(5))", "insert into blank values (NULL, ' ')"}, false,
                       &error))
        << error;
    ASSERT_NO_FATAL_FAILURE(show("shop", "blank"));
    ASSERT_EQ(gridRows().size(), 5u);
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 1 row to blank; 4 rows left out as blank");
    // The NULL id is saved as 0, while the name keeps its single blank.
    EXPECT_EQ(serverRows("shop", "blank"), (Rows{{"0", " "}}));

    // Copies of padding are padding until typed into.
    clickLabel(3, -1);
    // Copies row 3, which is padding, and pushes the original down to row 4. The grid now has six
    // rows, five of them padding.
    menu("Add a Row");
    // Typing into row 4 makes that row count. Of the six rows two are then saved and four left
    // out.
    editCell(4, 1, "new");
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 2 rows to blank; 4 rows left out as blank");
    EXPECT_EQ(serverRows("shop", "blank"), (Rows{{"0", " "}, {"0", "new"}}));
}

}  // namespace

namespace {

// Save As > SQL Table onto a table that exists asks first, naming what
// would be lost; Cancel sends nothing.
TEST_F(SaveUi, SqlTableOntoAnExistingTableAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    // An edit that is not saved yet, to show that neither the question nor Cancel loses it.
    editCell(0, 1, "anne");
    const Rows parts = serverRows("shop", "parts");
    const std::vector<Field> partsFields = serverFields("shop", "parts");
    ASSERT_EQ(parts.size(), 2u);
    // Counted before the first prompt, so that asking and cancelling can be shown to send no
    // command.
    const size_t commands = commandTexts().size();

    // The capital spelling must find the same table. The question names it as the server does,
    // parts, in both rounds.
    for (const char *name : {"parts", "PARTS"}) {
        ASSERT_NO_FATAL_FAILURE(savePrompted("SQL Table", name));
        EXPECT_EQ(openQuestionText(),
                  "Table parts exists with 2 rows and 2 columns. Replace it with the grid's 3 rows?");
        EXPECT_EQ(std::string(XtName(XtParent(openQuestion()))), "Question_popup");
        ASSERT_TRUE(answerQuestion(false));
        EXPECT_EQ(serverRows("shop", "parts"), parts) << name;
        EXPECT_EQ(serverFields("shop", "parts"), partsFields) << name;
    }
    EXPECT_EQ(cell(0, 1), "anne");
    EXPECT_EQ(commandTexts().size(), commands);

    ASSERT_NO_FATAL_FAILURE(savePrompted("SQL Table", "parts"));
    // The same prompt answered with yes replaces the table. The edited "anne" arrives with it.
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_EQ(uiStatus(), "Saved 3 rows to parts");
    EXPECT_EQ(serverRows("shop", "parts"), (Rows{{"1", "anne", "10.5"}, {"2", "bob", "-3.0"}, {"3", "!n", "0.25"}}));

    // A new table, and the table on show itself, are saved without a question.
    ASSERT_NO_FATAL_FAILURE(savePrompted("SQL Table", "fresh"));
    EXPECT_EQ(openQuestion(), nullptr);
    EXPECT_EQ(uiStatus(), "Saved 3 rows to fresh");
    ASSERT_NO_FATAL_FAILURE(savePrompted("SQL Table", "cust"));
    EXPECT_EQ(openQuestion(), nullptr);
    EXPECT_EQ(uiStatus(), "Saved 3 rows to cust");
}

}  // namespace

namespace {

// The question does not hold the window up: an answer given after another
// table was picked is void, and the table asked about stays as it was.
TEST_F(SaveUi, AReplaceAnsweredAfterAnotherPickSavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    const Rows parts = serverRows("shop", "parts");
    ASSERT_NO_FATAL_FAILURE(savePrompted("SQL Table", "parts"));
    ASSERT_NE(openQuestion(), nullptr);
    // Kept to check below that the question still open is this same widget and that no second one
    // took its place.
    Widget asked = openQuestion();
    // The pick changes what the grid shows while the question still speaks of cust's three rows. A
    // yes after this would put t1's rows into parts, so the answer is refused.
    ASSERT_NO_FATAL_FAILURE(pickTable("t1"));
    ASSERT_EQ(openQuestion(), asked);
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_EQ(uiStatus(), "Not saved: the grid shows other rows than when parts was asked about");
    // Compared with the rows read before the question, which shows that the yes did not drop or
    // refill parts.
    EXPECT_EQ(serverRows("shop", "parts"), parts);
}

}  // namespace
