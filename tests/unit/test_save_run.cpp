// The statement sequence of a save against a scripted server: what is
// sent in which order, what a refused or lost statement does, the insert
// failure log and the debug lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/state.h"
#include "tests/support/debug_log.h"
#include "tests/support/file_text.h"
#include "tests/support/server_proc.h"
#include "tests/unit/test_save_grid.h"
#include "transfer/save_run.h"

namespace {

// Runs whole saves through runSave against a scripted server and compares the statements sent, the
// final status and the contents of kestrix.log. The callbacks from ScriptedServer::io() record a
// statement, then ask the test's answer function what became of it; refused() and lost() build the
// two bad outcomes. A replace sends the drop as statement 0, the create as 1 and the rows from 2
// on, while an append starts with the rows at 0, and the scripts choose their target by these
// numbers. The SaveRun fixture gives each test its own working directory, since the log has a
// relative name.
const std::string goneAway = "MSQL server has gone away";

// Answers each statement by its number (from 0) and its text.
struct ScriptedServer {
    // May stay empty: every statement then gets a default SendOutcome, which the save takes as
    // success.
    std::function<SendOutcome(size_t n, const std::string &statement)> answer;
    std::vector<std::string> sent;
    std::vector<std::string> shown;  // texts put into the status line on the way
    std::vector<int> progress;

    // The callbacks hold a pointer to this object, so it must stay in place and outlive the
    // SaveIo. The counting goes on over several calls, which is why tests that save twice use a
    // second server.
    SaveIo io()
    {
        SaveIo io;
        // The statement is recorded before it is answered, so a refused or lost one stands in sent
        // too, and the first has the number 1 - 1 = 0.
        io.send = [this](const std::string &statement) {
            sent.push_back(statement);
            return answer ? answer(sent.size() - 1, statement) : SendOutcome();
        };
        io.status = [this](const std::string &text) { shown.push_back(text); };
        io.progress = [this](int done, int total) {
            (void)total;
            progress.push_back(done);
        };
        return io;
    }
};

// The first false says the statement did not succeed, the second that the connection is still
// there; the save may go on after it.
SendOutcome refused(const std::string &why)
{
    return SendOutcome{false, false, why};
}
// Differs from a refusal in the second flag, which makes the save stop instead of going on with
// the next row.
SendOutcome lost()
{
    return SendOutcome{false, true, goneAway};
}

// Name, type letter and length of each field. The length shows up in the create statement for the
// character column only.
const std::vector<SaveColumn> custColumns = {{"name", 'C', 10}, {"age", 'N', 3}, {"price", 'R', 5}};
const std::vector<std::string> custLabels = {"name", "age", "price"};

// Three rows of cust, then two rows of the fetch's padding.
const SaveGrid custGrid = gridOf(
    3, {{"JOHN SMITH", "42", "1.5"}, {"O'BRIEN", "", ""}, {"", "7", "2"}, {" ", " ", " "}, {" ", " ", " "}}, 2);
// What the three data rows of custGrid must become: a quote gets a backslash, an empty character
// cell turns into '!n' and an empty number into 0. The two padding rows have no statement here.
const std::vector<std::string> custInserts = {
    "insert into cust values('JOHN SMITH',42,1.5)",
    "insert into cust values('O\\'BRIEN',0,0)",
    "insert into cust values('!n',7,2)",
};
const std::string custCreate = "create table cust( name char(10), age int, price real)";

// Changes the working directory of the whole process, so it has to be put back before the next
// test starts.
class SaveRun : public ::testing::Test {
protected:
    std::string home;
    void SetUp() override
    {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home = here;
        std::string dir = makeTempDir("save-run");
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // TearDown runs even when a failed ASSERT cut the test short, so debug mode cannot leak
        // into the next test. Some tests leave it on and rely on this.
        debugOff();
        ASSERT_EQ(chdir(home.c_str()), 0);
    }

    // Passes custLabels whatever the columns are, so other columns need the same names in the same
    // order. Tests with different fields call runSave themselves.
    static SaveReport save(ScriptedServer &server, int mode, const std::string &table = "cust",
                           const SaveGrid &grid = custGrid, const std::vector<SaveColumn> &columns = custColumns)
    {
        return runSave(table, mode, columns, custLabels, grid, server.io());
    }
};

// Takes the first list by value and appends to that copy, which leaves shared constants such as
// custInserts unchanged.
std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST_F(SaveRun, AReplaceDropsCreatesAndInsertsEveryRowInOrder)
{
    ScriptedServer server;
    SaveReport report = save(server, saveReplace);
    EXPECT_EQ(server.sent, with({"drop table cust", custCreate}, custInserts));
    EXPECT_EQ(report.status, "Saved 3 rows to cust; 2 rows left out as blank");
    EXPECT_EQ(report.written, 3);
    EXPECT_EQ(report.failed, 0);
    EXPECT_FALSE(report.refused);
    EXPECT_TRUE(server.shown.empty());
    // One call for each of the five grid rows, padding included, although only three inserts are
    // sent: progress counts grid rows, not statements.
    EXPECT_EQ(server.progress, (std::vector<int>{0, 1, 2, 3, 4}));
    // The failure log of a clean save exists and is empty.
    EXPECT_EQ(access("kestrix.log", F_OK), 0);
    EXPECT_EQ(fileText("kestrix.log"), "");
}

TEST_F(SaveRun, AnAppendSendsTheRowsOnly)
{
    ScriptedServer server;
    SaveReport report = save(server, saveAppend);
    EXPECT_EQ(server.sent, custInserts);
    EXPECT_EQ(report.status, "Appended 3 rows to cust; 2 rows left out as blank");
}

TEST_F(SaveRun, AFailedDropIsShownAndTheTableIsCreatedAnyway)
{
    ScriptedServer server;
    server.answer = [](size_t n, const std::string &) {
        return n == 0 ? refused("Unknown table \"cust\"") : SendOutcome();
    };
    SaveReport report = save(server, saveReplace);
    // The reason for the refused drop goes out through the status callback while the save is
    // running; the report's final status does not mention it.
    EXPECT_EQ(server.shown, (std::vector<std::string>{"Unknown table \"cust\""}));
    EXPECT_EQ(server.sent, with({"drop table cust", custCreate}, custInserts));
    EXPECT_EQ(report.status, "Saved 3 rows to cust; 2 rows left out as blank");
}

TEST_F(SaveRun, ARefusedCreateSendsNoRow)
{
    // The drop decides the wording. If it went through, the old table is gone and the user must
    // learn that the grid holds the only rows left to save; if it was refused, the refused create
    // has changed nothing.
    struct Case {
        bool dropFails;
        const char *status;
    } cases[] = {
        {false, "Table cust was dropped and not created again: Too long; the grid keeps every row"},
        {true, "Table cust not saved: Too long"},
    };
    for (const Case &c : cases) {
        ScriptedServer server;
        server.answer = [&](size_t n, const std::string &) {
            if (n == 0 && c.dropFails)
                return refused("Table exists");
            return n == 1 ? refused("Too long") : SendOutcome();
        };
        SaveReport report = save(server, saveReplace);
        EXPECT_EQ(server.sent, (std::vector<std::string>{"drop table cust", custCreate}));
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.written, 0);
    }
}

TEST_F(SaveRun, RefusedRowsGoToTheFailureLogAndTheRestIsSaved)
{
    ScriptedServer server;
    server.answer = [](size_t, const std::string &statement) {
        // Matches on the escaped form of the name, because the script sees the finished statement
        // and not the cell's text.
        return statement.find("O\\'BRIEN") != std::string::npos ? refused("Duplicate") : SendOutcome();
    };
    SaveReport report = save(server, saveReplace);
    // Drop, create and three inserts: the refusal of the second row does not keep the third from
    // being sent.
    EXPECT_EQ(server.sent.size(), 5u);
    EXPECT_EQ(report.status,
              "Saved 2 of 3 rows to cust; 1 failed (first: Duplicate), see kestrix.log; 2 rows left out as blank");
    // An entry begins with a newline and ends without one, so the file starts with an empty line
    // and its last line is open.
    EXPECT_EQ(fileText("kestrix.log"), "\nInsert Failed " + custInserts[1]);
}

// The status line names the first refusal's reason, not a later one; the
// failure log keeps its lines as they were.
TEST_F(SaveRun, TheOutcomeNamesTheFirstFailuresReason)
{
    ScriptedServer server;
    // Numbers 2 and 3 are the first two rows, refused for different reasons so that the status
    // shows which one was kept.
    server.answer = [](size_t n, const std::string &) {
        return n == 2 ? refused("Too few values") : n == 3 ? refused("Duplicate") : SendOutcome();
    };
    SaveReport report = save(server, saveReplace);
    EXPECT_EQ(report.status,
              "Saved 1 of 3 rows to cust; 2 failed (first: Too few values), see kestrix.log; 2 rows left out as blank");
    EXPECT_EQ(fileText("kestrix.log"), "\nInsert Failed " + custInserts[0] + "\nInsert Failed " + custInserts[1]);
}

TEST_F(SaveRun, RowsAreSentEvenWhenTheFailureLogCannotBeMade)
{
    // A directory of that name makes opening the log for writing fail whatever rights the user
    // running the tests has, which permission bits would not do for root.
    ASSERT_EQ(mkdir("kestrix.log", 0755), 0);  // no file can take its place
    ScriptedServer server;
    server.answer = [](size_t n, const std::string &) { return n == 3 ? refused("no") : SendOutcome(); };
    SaveReport report = save(server, saveReplace);
    EXPECT_EQ(server.sent.size(), 5u);
    EXPECT_EQ(
        report.status,
        "Saved 2 of 3 rows to cust; 1 failed (first: no), kestrix.log could not be written; 2 rows left out as blank");
}

TEST_F(SaveRun, TheLogHoldsTheLastSavesFailuresOnly)
{
    // The first save is a replace, so n >= 2 refuses all three rows; the second is an append,
    // where n == 0 is already the first row.
    ScriptedServer first, second;
    first.answer = [](size_t n, const std::string &) { return n >= 2 ? refused("no") : SendOutcome(); };
    second.answer = [](size_t n, const std::string &) { return n == 0 ? refused("no") : SendOutcome(); };
    save(first, saveReplace);
    EXPECT_EQ(fileText("kestrix.log"), "\nInsert Failed " + custInserts[0] + "\nInsert Failed " + custInserts[1] +
                                           "\nInsert Failed " + custInserts[2]);
    SaveReport report = save(second, saveAppend);
    EXPECT_EQ(report.status,
              "Appended 2 of 3 rows to cust; 1 failed (first: no), see kestrix.log; 2 rows left out as blank");
    // One entry is left of the earlier three: a save starts the log afresh instead of adding to
    // it.
    EXPECT_EQ(fileText("kestrix.log"), "\nInsert Failed " + custInserts[0]);
}

TEST_F(SaveRun, AppendedRowsThatCannotBeSentAreFailedInserts)
{
    // The second row has a word in the int column, the third a text of 40000 bytes, above the
    // limit for one statement. An append counts such rows as failed and sends the others, while a
    // replace with a cell that is no number is refused as a whole before its drop.
    SaveGrid grid = gridOf(3, {{"ok", "1", "1"}, {"bad", "ten", "1"}, {std::string(40000, 'x'), "2", "2"}});
    ScriptedServer server;
    SaveReport report = save(server, saveAppend, "cust", grid);
    EXPECT_EQ(server.sent, (std::vector<std::string>{"insert into cust values('ok',1,1)"}));
    EXPECT_EQ(report.status,
              "Appended 1 of 3 rows to cust; 2 failed (first: a numeric cell holds no number), see kestrix.log");
    // Rows that were not sent are logged as the full statement they would have made, with the bad
    // cell written as it stands and the long text uncut.
    EXPECT_EQ(fileText("kestrix.log"), "\nInsert Failed insert into cust values('bad',ten,1)"
                                       "\nInsert Failed insert into cust values('" +
                                           std::string(40000, 'x') + "',2,2)");
}

// The connection dropped at each statement in turn: nothing is sent after
// it and the status says how far the save came.
TEST_F(SaveRun, ALostConnectionStopsTheSaveWhereverItHappens)
{
    // The drop fails (no such table yet), so a loss at the create has
    // dropped nothing.
    for (size_t at = 1; at < 5; at++) {
        SCOPED_TRACE("lost at statement " + std::to_string(at));
        ScriptedServer server;
        // With at = 3 the drop is refused, the create and row 1 succeed and row 2 is lost: four
        // statements are sent, at - 2 = 1 row is saved and row at - 1 = 2 is unconfirmed.
        server.answer = [&](size_t n, const std::string &) {
            if (n == 0)
                return refused("Unknown table \"cust\"");
            return n == at ? lost() : SendOutcome();
        };
        SaveReport report = save(server, saveReplace);
        EXPECT_EQ(server.sent.size(), at + 1);
        EXPECT_TRUE(report.lost);
        // The statement lost is not counted as saved: it may have run.
        if (at == 1)
            EXPECT_EQ(report.status, "Lost the connection before any row reached cust: " + goneAway);
        else
            EXPECT_EQ(report.status, "Lost the connection after saving " + std::to_string(at - 2) +
                                         " of 3 rows to cust (row " + std::to_string(at - 1) +
                                         " unconfirmed): " + goneAway);
    }
    // A loss at the drop itself leaves open whether the server carried it out, hence "may have
    // been dropped".
    ScriptedServer atDrop;
    atDrop.answer = [](size_t, const std::string &) { return lost(); };
    SaveReport report = save(atDrop, saveReplace);
    EXPECT_EQ(atDrop.sent.size(), 1u);
    EXPECT_EQ(report.status, "Lost the connection before any row reached cust; it may have been dropped: " + goneAway);

    // Here the drop was confirmed and the create was lost, so the status can say for certain that
    // the old table is gone.
    ScriptedServer afterDrop;
    afterDrop.answer = [](size_t n, const std::string &) { return n == 1 ? lost() : SendOutcome(); };
    report = save(afterDrop, saveReplace);
    EXPECT_EQ(report.status, "Lost the connection before any row reached cust, which was dropped: " + goneAway);

    // Row 1 is refused, row 2 saved and row 3 lost. The status has to keep the three apart: one
    // appended, one unconfirmed, one failed.
    ScriptedServer appending;
    appending.answer = [](size_t n, const std::string &) {
        return n == 0 ? refused("Field count") : n == 2 ? lost() : SendOutcome();
    };
    report = save(appending, saveAppend);
    EXPECT_EQ(appending.sent.size(), 3u);
    EXPECT_EQ(report.status, "Lost the connection after appending 1 of 3 rows to cust (row 3 unconfirmed): " +
                                 goneAway + "; 1 failed (first: Field count), see kestrix.log");
    // Only the refused row is logged; the lost one may have reached the table and is not a known
    // failure.
    EXPECT_EQ(fileText("kestrix.log"), "\nInsert Failed " + custInserts[0]);
}

// Every check that refuses a save sends nothing and leaves the failure log
// of the save before as it was.
TEST_F(SaveRun, ARefusedSaveSendsNothing)
{
    // Each case breaks one rule and is otherwise a grid that could be saved, so the expected
    // status belongs to that rule alone.
    struct Case {
        const char *what;
        int mode;
        std::string table;
        SaveGrid grid;
        std::vector<SaveColumn> columns;
        std::string status;
    } cases[] = {
        {"table name", saveReplace, "cust; drop table x", custGrid, custColumns,
         "Not saved: Bad table name \"cust; drop table x\": a letter, then letters, digits or _"},
        {"append's table name", saveAppend, "", custGrid, custColumns, "Not saved: Empty table name"},
        {"not a number", saveReplace, "cust", gridOf(3, {{"a", "1", "2"}, {"b", "x", "3"}}), custColumns,
         "Not saved: row 2, column age: \"x\" is not a number"},
        {"fields and columns", saveAppend, "cust", gridOf(2, {{"a", "1"}}), custColumns,
         "Not saved: the field list no longer describes the grid (3 fields, 2 columns)"},
        {"unknown type",
         saveReplace,
         "cust",
         gridOf(3, {{"a", "1", "2"}}),
         {{"name", 'C', 10}, {"age", 'L', 1}, {"price", 'R', 5}},
         "Not saved: column \"age\" has the type L, which a table cannot hold"},
        {"no columns", saveReplace, "cust", gridOf(0, {}), {}, "Not saved: the grid has no columns"},
        {"another mode", 3, "cust", custGrid, custColumns, "Not saved: no such kind of save (3)"},
    };
    for (const Case &c : cases) {
        {
            // The stream is a temporary that is closed at the semicolon, so the marker text is in
            // the file before the save runs. It is written again for each case.
            std::ofstream("kestrix.log") << "earlier";
        }
        ScriptedServer server;
        // Passing no labels is no problem in itself, so the cases can use other fields than
        // custLabels names.
        SaveReport report = runSave(c.table, c.mode, c.columns, {}, c.grid, server.io());
        EXPECT_TRUE(server.sent.empty()) << c.what;
        // Refused means stopped by a check before the first statement; rows the server turns down
        // are counted in failed instead.
        EXPECT_TRUE(report.refused) << c.what;
        EXPECT_EQ(report.status, c.status) << c.what;
        EXPECT_EQ(fileText("kestrix.log"), "earlier") << c.what;
    }
}

TEST_F(SaveRun, AReplaceCreatesCharacterColumnsWideEnoughForEveryRow)
{
    ScriptedServer server;
    SaveGrid grid = gridOf(3, {{"a much longer name", "1", "2"}});
    save(server, saveReplace, "cust", grid);
    // Ends the test if the create was not sent, since the next line would read past the end of the
    // vector.
    ASSERT_GE(server.sent.size(), 2u);
    // The field list says 10, but the name in the grid has 18 characters, so the column becomes
    // char(18) and the text fits.
    EXPECT_EQ(server.sent[1], "create table cust( name char(18), age int, price real)");
}

TEST_F(SaveRun, TheDebugLinesOfAReplaceAndOfAnAppend)
{
    debugOn();
    ScriptedServer server;
    // The drop is refused on purpose: the line "After drop table" is expected all the same, so it
    // tells that the drop was answered, not that it worked.
    server.answer = [](size_t n, const std::string &) { return n == 0 ? refused("Unknown table") : SendOutcome(); };
    save(server, saveReplace);
    EXPECT_EQ(logText(), "Start to do Table cust\n"
                         "Start drop table cust\n"
                         "After drop table\n"
                         "Start analyze field data\n"
                         "tmpstr:  name char(10)\n"
                         "tmpstr:  age int\n"
                         "tmpstr:  price real\n"
                         "After " +
                             custCreate +
                             "\n"
                             "Start to insert Table cust,C:3/R:5\n");
    debugOff();

    debugOn();
    ScriptedServer appending;
    save(appending, saveAppend);
    // An append creates nothing, yet the fields are still analyzed and their tmpstr lines logged.
    // In C:3/R:5 the rows include the two of padding.
    EXPECT_EQ(logText(), "Start to do Table cust\n"
                         "Start analyze field data\n"
                         "tmpstr:  name char(10)\n"
                         "tmpstr:  age int\n"
                         "tmpstr:  price real\n"
                         "Start to insert Table cust,C:3/R:5\n");
    debugOff();

    debugOn();
    ScriptedServer unknown;
    runSave("cust", saveReplace, {{"born", 'D', 8}}, {}, gridOf(1, {{"x"}}), unknown.io());
    // The type is logged as a number, 68 being the character code of 'D'. The save ends at this
    // check, so no "Start to do" line comes before it.
    EXPECT_EQ(logText(), "Field in cMsql: born/68\n");
}

// With the debug log open on the working directory's kestrix.log, the
// failures follow the debug lines in it instead of emptying it.
TEST_F(SaveRun, FailuresGoIntoTheDebugLogWhenItIsTheSameFile)
{
    // Opened by hand under the very name the save uses for its failures, so that both writers meet
    // in one file. TearDown's debugOff ends this debugging.
    debugLog = fopen("kestrix.log", "w+");
    ASSERT_NE(debugLog, nullptr);
    debugMode = 1;
    debugLine("before the save\n");
    ScriptedServer server;
    server.answer = [](size_t n, const std::string &) { return n == 2 ? refused("no") : SendOutcome(); };
    SaveReport report = save(server, saveReplace);
    EXPECT_EQ(report.status,
              "Saved 2 of 3 rows to cust; 1 failed (first: no), see kestrix.log; 2 rows left out as blank");
    debugLine("after the save\n");
    // The lines may still sit in the stream's buffer, and fileText reads the file itself.
    fflush(debugLog);
    std::string log = fileText("kestrix.log");
    // rfind with position 0 can match only at the very start, so this tests that the line written
    // before the save survived.
    EXPECT_EQ(log.rfind("before the save\nStart to do Table cust\n", 0), 0u) << log;
    // The first of the two newlines ends the debug line, the second begins the failure entry. That
    // entry has no newline of its own, so the next debug line follows it directly.
    EXPECT_NE(log.find("Start to insert Table cust,C:3/R:5\n\nInsert Failed " + custInserts[0] + "after the save\n"),
              std::string::npos)
        << log;
}

}  // namespace
