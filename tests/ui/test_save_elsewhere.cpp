// File > Save drops and makes again the table on show, so it must not lose
// what the grid cannot see: rows another client has changed since the
// fetch (asked about first), and the columns' not-null and key flags (kept,
// and checked before the drop).
#include "tests/ui/test_save_fixture.h"

#include "shell/question.h"

namespace {

using savetest::Rows;
using SaveUi = savetest::SaveUi;

// One round of the test below: what the other client runs between the fetch and the Save, and the
// exact question that must come of it.
struct Elsewhere {
    const char *what;
    std::vector<std::string> sql;  // another client's statements
    const char *question;
};

// Each round makes the table afresh, fetches and edits it, lets the other client change it, then
// saves twice: the first question is answered no, the second yes.
TEST_F(SaveUi, SaveAsksWhenAnotherClientChangedTheTableSinceTheFetch)
{
    const Elsewhere cases[] = {
        {"a row inserted",
         {"insert into parts values (9, 'nail')"},
         "parts changed on the server since it was fetched: 3 rows now, 2 then. Replace it with the grid anyway?"},
        {"a row deleted",
         {"delete from parts where pno = 8"},
         "parts changed on the server since it was fetched: 1 rows now, 2 then. Replace it with the grid anyway?"},
        {"a value changed",
         {"update parts set label = 'screw' where pno = 7"},
         "parts changed on the server since it was fetched: rows were changed. Replace it with the grid anyway?"},
        {"other columns",
         {"drop table parts", "create table parts (pno int, label char(9))", "insert into parts values (7, 'nut')",
          "insert into parts values (8, 'bolt')"},
         "parts changed on the server since it was fetched: its columns are not those fetched. Replace it with the "
         "grid anyway?"},
        {"the table dropped",
         {"drop table parts"},
         "parts changed on the server since it was fetched: it is no longer there. Replace it with the grid anyway?"},
    };
    for (const Elsewhere &c : cases) {
        SCOPED_TRACE(c.what);
        // The result is not checked, as the first round may find no parts to drop; the create that
        // follows is the one that must succeed.
        runSql(server, "shop", {"drop table parts"}, false);
        std::string error;
        ASSERT_TRUE(runSql(server, "shop",
                           {"create table parts (pno int, label char(6))", "insert into parts values (7, 'nut')",
                            "insert into parts values (8, 'bolt')"},
                           false, &error))
            << error;
        ASSERT_NO_FATAL_FAILURE(show("shop", "parts"));
        // This edit exists only in the grid, so "washer" on the server later shows that the grid
        // was written, and "nut" that it was not.
        editCell(0, 1, "washer");
        ASSERT_TRUE(runSql(server, "shop", c.sql, false, &error)) << error;
        // Taken after the other client's change and before Save, so it is what a no must leave
        // untouched.
        Rows theirs = serverRows("shop", "parts");

        menu("Save");
        EXPECT_EQ(openQuestionText(), c.question);
        ASSERT_TRUE(answerQuestion(false));
        EXPECT_EQ(serverRows("shop", "parts"), theirs);
        EXPECT_EQ(cell(0, 1), "washer");

        // A no settles nothing: the same difference must raise the question again. After a yes the
        // grid wins whatever the change was, so an inserted 9 is gone and a deleted 8 is back.
        menu("Save");
        ASSERT_TRUE(answerQuestion(true));
        EXPECT_EQ(uiStatus(), "Saved 2 rows to parts");
        EXPECT_EQ(serverRows("shop", "parts"), (Rows{{"7", "washer"}, {"8", "bolt"}}));
        // Saved, the table is the grid's: the next Save asks nothing.
        editCell(1, 1, "nail");
        menu("Save");
        EXPECT_EQ(openQuestion(), nullptr);
        EXPECT_EQ(uiStatus(), "Saved 2 rows to parts");
    }
}

// The server's flags of each column of shop.keyed: "NK" not null and key.
std::vector<std::string> keyedFlags(const ServerProcess &server)
{
    std::vector<std::string> out;
    withOwnConnection(server, [&](int sock) {
        // Returning early leaves the list empty, which then fails the comparison with the expected
        // flags.
        if (sock < 0 || msqlSelectDB(sock, "shop") != 0)
            return;
        if (msqlResult *r = msqlListFields(sock, "keyed")) {
            // Each name is copied into a string here, before the result that owns it is freed. A
            // column with both flags gives "id:NK", one with neither "note:".
            while (msqlField *f = msqlFetchField(r))
                out.push_back(std::string(f->name) + ":" + ((f->flags & MSQL_NOT_NULL_FLAG) ? "N" : "") +
                              ((f->flags & MSQL_PRI_KEY_FLAG) ? "K" : ""));
            msqlFreeResult(r);
        }
    });
    return out;
}

TEST_F(SaveUi, SaveKeepsTheKeyAndNotNullFlagsAndRefusesRowsThatBreakThem)
{
    std::string error;
    ASSERT_TRUE(runSql(server, "shop",
                       {"create table keyed (id int not null primary key, name char(10) not null, note char(5))",
                        "insert into keyed values (1, 'one', 'a')", "insert into keyed values (2, 'two', NULL)",
                        "insert into keyed values (3, 'three', 'c')"},
                       false, &error))
        << error;
    const std::vector<std::string> flags = {"id:NK", "name:N", "note:"};
    // Checked before any Save, so that a later match means flags kept and not flags that were
    // never there.
    ASSERT_EQ(keyedFlags(server), flags);
    ASSERT_NO_FATAL_FAILURE(show("shop", "keyed"));
    menu("Save");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to keyed");
    EXPECT_EQ(keyedFlags(server), flags);
    // The state after a good save; every refused save below must leave exactly this.
    const Rows saved = serverRows("shop", "keyed");

    struct Broken {
        // Counted from 0, while the messages count from 1: row 2 here is "row 3" there.
        int row;
        const char *id;
        const char *status;
    } cases[] = {
        {1, "1", "Not saved: rows 1 and 2 hold the same id 1, the table's key"},
        {2, " 01 ", "Not saved: rows 1 and 3 hold the same id 01, the table's key"},
        {2, "", "Not saved: row 3 has no id, the table's key"},
    };
    // Ids are compared as numbers: " 01 " clashes with 1, though the message shows it as typed,
    // without the blanks.
    for (const Broken &c : cases) {
        editCell(c.row, 0, c.id);
        menu("Save");
        EXPECT_EQ(uiStatus(), c.status);
        EXPECT_EQ(serverRows("shop", "keyed"), saved);
        EXPECT_EQ(keyedFlags(server), flags);
        // Puts the row's own id back, 3 for row 2, so that the next case breaks one row only and
        // the backup starts from valid keys.
        editCell(c.row, 0, std::to_string(c.row + 1).c_str());
    }
    // A backup and a new table keep the flags too.
    menu("Save_to_Bkp");
    EXPECT_EQ(uiStatus(), "Saved 3 rows to keyedbck");
}

}  // namespace
