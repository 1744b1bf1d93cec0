// Whole user actions against a real server with the connection cut at
// every byte in turn (each read, then each write, failing by countdown).
// Whatever the byte: no crash, the status line names the failure, the
// program counts itself not connected, and what the window shows agrees
// with itself and with the server; what a save or an import says it
// wrote is what the server holds.
#include "tests/ui/test_browse_fixture.h"
#include "tests/ui/test_import_fixture.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>

#include <fcntl.h>

#include "shell/combo.h"
#include "shell/widgets.h"
#include "tests/support/socket_faults.h"
#include "tests/ui/cell_typing.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

class SocketFaults : public BrowseUi {
protected:
    const Rows t2 = {{"1", "one"}, {"2", "two"}};

    // The program connected, "shop" chosen and t2 on show.
    void showT2()
    {
        if (serverSocket == -1) {
            ASSERT_NO_FATAL_FAILURE(connect());
        }
        ASSERT_NO_FATAL_FAILURE(pickDb("shop"));
        ASSERT_NO_FATAL_FAILURE(pickTable("t2"));
        ASSERT_EQ(gridRows(), t2) << uiStatus();
        shownSocket = serverSocket;
    }
    int shownSocket = -1;

    static Names flistNames()
    {
        Names names;
        FlistEntry *e = flistHead->next;
        for (int i = 0; i < fldsCount && e != flistHead; i++, e = e->next)
            names.push_back(e->name);
        return names;
    }

    // After a cut connection: not connected, and t2 still shown whole,
    // its columns in Flist and its name in the chooser.
    void expectT2StillShown()
    {
        EXPECT_EQ(serverSocket, -1);
        EXPECT_EQ(fcntl(shownSocket, F_GETFD), -1) << "the cut connection's socket is still open";
        EXPECT_EQ(gridRows(), t2);
        EXPECT_EQ(columnLabels(), (Names{"id", "name"}));
        EXPECT_EQ(flistNames(), columnLabels());
        EXPECT_EQ(fldsCount, 2);
        EXPECT_EQ(comboSelectedPos(tableCombo), positionOf(comboItems(tableCombo), "t2"));
        EXPECT_EQ(::shownTable.name, "t2");
    }
};

TEST_F(SocketFaults, ATablePick)
{
    startServerWithShop();
    startUi();
    ASSERT_NO_FATAL_FAILURE(showT2());
    pickTable("parts");
    const Rows parts = gridRows();
    ASSERT_EQ(parts.size(), 3u);

    int steps = countdownSocketFaults([&] { showT2(); }, [&] { pickTable("parts"); },
                                      [&](const SocketFaultStep &step) {
                                          if (!step.fired) {
                                              EXPECT_EQ(uiStatus(), "Retrieved 3 rows. Processing...");
                                              EXPECT_GE(serverSocket, 0);
                                              EXPECT_EQ(gridRows(), parts);
                                              EXPECT_EQ(columnLabels(), (Names{"id", "description", "price"}));
                                              EXPECT_EQ(flistNames(), columnLabels());
                                              EXPECT_EQ(comboSelectedPos(tableCombo),
                                                        positionOf(comboItems(tableCombo), "parts"));
                                              return;
                                          }
                                          EXPECT_EQ(uiStatus(), "MSQL server has gone away");
                                          expectT2StillShown();
                                      });
    std::printf("table pick: %d steps\n", steps);
}

// A select replaces the grid only when all of its rows came.
TEST_F(SocketFaults, ATypedSelect)
{
    const Rows selected = {{"2", "bolt"}, {"3", ""}};
    startServerWithShop();
    startUi();
    int steps = countdownSocketFaults([&] { showT2(); },
                                      [&] { uiEnterCommand("select id, description from parts where id > 1"); },
                                      [&](const SocketFaultStep &step) {
                                          if (!step.fired) {
                                              EXPECT_EQ(uiStatus(), "Retrieved 2 rows. Processing...");
                                              EXPECT_GE(serverSocket, 0);
                                              EXPECT_EQ(gridRows(), selected);
                                              EXPECT_EQ(flistNames(), (Names{"id", "description"}));
                                              return;
                                          }
                                          EXPECT_EQ(uiStatus().rfind("Query Failed ! ", 0), 0u) << uiStatus();
                                          expectT2StillShown();
                                      });
    std::printf("typed select: %d steps\n", steps);
}

// An insert reported done is on the server once; one cut on its way there
// never runs. (When only the reply is lost the server has the statement
// whole and may have run it: the program cannot know, and says it failed.)
// Each step inserts a value of its own, of the same width.
TEST_F(SocketFaults, ATypedInsert)
{
    startServerWithShop();
    startUi();
    int value = 100000;
    std::vector<int> cutOnTheWay;
    auto copies = [&](int v) {
        Rows rows;
        std::string error;
        EXPECT_TRUE(querySql(server, "shop", "select id from t1 where id = " + std::to_string(v), &rows, &error))
            << error;
        return static_cast<int>(rows.size());
    };
    int steps = countdownSocketFaults(
        [&] {
            showT2();
            value++;
        },
        [&] { uiEnterCommand("insert into t1 values (" + std::to_string(value) + ", 'step')"); },
        [&](const SocketFaultStep &step) {
            if (step.fired)
                expectT2StillShown();  // before a connection of the test's own
            int found = copies(value);
            if (!step.fired) {
                EXPECT_EQ(uiStatus(), "Query OK !");
                EXPECT_GE(serverSocket, 0);
                EXPECT_EQ(gridRows(), t2);
                EXPECT_EQ(found, 1);
                return;
            }
            EXPECT_EQ(uiStatus().rfind("Query Failed ! ", 0), 0u) << uiStatus();
            EXPECT_LE(found, 1);
            if (step.op == SocketOp::write) {
                EXPECT_EQ(found, 0) << "a statement cut on its way ran";
                cutOnTheWay.push_back(value);
            }
        });
    for (int v : cutOnTheWay)
        EXPECT_EQ(copies(v), 0) << "the statement cut on its way with " << v << " ran later";
    std::printf("typed insert: %d steps\n", steps);
}

// A table as the server holds it, on a connection of the test's own.
struct ServerTable {
    bool exists = false;
    Rows rows;
};
ServerTable serverTable(const ServerProcess &server, const std::string &table)
{
    ServerTable t;
    t.exists = querySql(server, "shop", "select * from " + table, &t.rows);
    return t;
}

Rows firstRows(const Rows &rows, size_t n)
{
    return Rows(rows.begin(), rows.begin() + static_cast<long>(std::min(n, rows.size())));
}

// A save of 50 rows with two cells edited, one edit still open. Every
// statement is one packet (one write, one read of its reply), so that a
// step fails one statement on its way or its answer. A statement whose
// answer was lost did run: the status line must count it as unconfirmed,
// not as saved, and count every row it calls saved.
TEST_F(SocketFaults, ASaveOf50Rows)
{
    startServerWithShop({"--sync", "normal"});  // t50 is made afresh at every step
    startUi();
    std::vector<std::string> make = {"create table t50 (id int, name char(12), price real)"};
    Rows original;
    for (int i = 1; i <= 50; i++) {
        std::string n = std::to_string(i);
        make.push_back("insert into t50 values (" + n + ", 'row " + n + "', " + n + ".25)");
        original.push_back({n, "row " + n, n + ".25"});
    }
    int stepNumber = 0;
    Rows saved;                   // the grid as the step's save has it
    std::set<std::string> cutAt;  // where the steps cut the save
    int steps = countdownSocketFaults(
        [&] {
            stepNumber++;
            runSql(server, "shop", {"drop table t50"}, false);  // gone already after some steps
            std::string error;
            ASSERT_TRUE(runSql(server, "shop", make, false, &error)) << error;
            if (serverSocket == -1) {
                ASSERT_NO_FATAL_FAILURE(connect());
            }
            ASSERT_NO_FATAL_FAILURE(pickDb("shop"));
            ASSERT_NO_FATAL_FAILURE(pickTable("t50"));
            ASSERT_EQ(gridRows(), original) << uiStatus();
            saved = original;
            saved[0][1] = "first " + std::to_string(stepNumber);
            saved[49][1] = "last " + std::to_string(stepNumber);
            ASSERT_NO_FATAL_FAILURE(typeIntoCell(0, 1, saved[0][1].c_str()));
            XbaeMatrixCommitEdit(tableMW, True);
            ASSERT_NO_FATAL_FAILURE(typeIntoCell(49, 1, saved[49][1].c_str()));
            shownSocket = serverSocket;
        },
        [&] { menu("Save"); },
        [&](const SocketFaultStep &step) {
            std::string status = uiStatus();
            if (!step.fired) {
                EXPECT_EQ(status, "Saved 50 rows to t50");
                EXPECT_GE(serverSocket, 0);
                EXPECT_EQ(serverTable(server, "t50").rows, saved);
                return;
            }
            EXPECT_EQ(serverSocket, -1) << status;
            EXPECT_EQ(fcntl(shownSocket, F_GETFD), -1) << "the cut connection's socket is still open";
            EXPECT_EQ(gridRows(), saved) << "the grid lost rows";
            EXPECT_EQ(::shownTable.name, "t50");

            bool answerLost = step.op == SocketOp::read;  // the statement ran
            ServerTable now = serverTable(server, "t50");
            std::smatch m;
            // Inserts go out ahead of their answers: those sent and not
            // answered are a range of rows, and any first part of it may
            // have run. One whose packet never left whole did not.
            static const std::regex afterRows("Lost the connection after saving ([0-9]+) of 50 rows to t50"
                                              "(?: \\((?:row ([0-9]+)|rows ([0-9]+) to ([0-9]+)) unconfirmed\\))?: "
                                              "MSQL server has gone away");
            if (std::regex_match(status, m, afterRows)) {
                size_t written = std::stoul(m[1]);
                size_t first = m[2].matched ? std::stoul(m[2]) : m[3].matched ? std::stoul(m[3]) : 0;
                size_t last = m[4].matched ? std::stoul(m[4]) : first;
                if (first > 0)
                    EXPECT_EQ(first, written + 1) << status;
                else
                    EXPECT_FALSE(answerLost) << status;
                EXPECT_TRUE(now.exists);
                bool prefix = false;
                for (size_t n = written; n <= std::max(written, last) && !prefix; n++)
                    prefix = now.rows == firstRows(saved, n);
                EXPECT_TRUE(prefix) << status << ": " << now.rows.size() << " rows on the server";
                cutAt.insert(written == 49 || last == 50 ? "the last insert" : "an insert");
            } else if (status == "Lost the connection before any row reached t50; it may have been dropped: "
                                 "MSQL server has gone away") {
                EXPECT_EQ(now.exists, !answerLost);
                if (now.exists) {
                    EXPECT_EQ(now.rows, original);
                }
                cutAt.insert("the drop");
            } else if (status == "Lost the connection before any row reached t50, which was dropped: "
                                 "MSQL server has gone away") {
                EXPECT_EQ(now.exists, answerLost);
                EXPECT_EQ(now.rows, Rows());
                cutAt.insert("the create");
            } else if (status == "Not saved: MSQL server has gone away") {
                EXPECT_EQ(now.rows, original);  // the check before the drop
                cutAt.insert("the check");
            } else if (status == "Saved 50 rows to t50") {
                EXPECT_EQ(now.rows, saved);  // the read back after the save
                cutAt.insert("the read back");
            } else {
                ADD_FAILURE() << "not a lost save's text: " << status;
            }
        },
        {.bytesPerCall = 0});
    EXPECT_EQ(cutAt, (std::set<std::string>{"the check", "the drop", "the create", "an insert", "the last insert",
                                            "the read back"}));
    std::printf("save of 50 rows: %d steps\n", steps);
}

// An import of 50 records through File > OpenDBF while parts is on show.
class ImportFaults : public ImportUi {
protected:
    const Rows parts = {{"1", "nut"}, {"2", "bolt"}};
    int shownSocket = -1;

    void showParts()
    {
        if (serverSocket == -1) {
            ASSERT_NO_FATAL_FAILURE(connectShop());
        }
        ASSERT_NO_FATAL_FAILURE(pickTable("parts"));
        ASSERT_EQ(gridRows(), parts) << uiStatus();
        shownSocket = serverSocket;
    }
    // The import borrows the field list and the table name: both are back.
    void expectPartsStillShown()
    {
        EXPECT_EQ(gridRows(), parts);
        EXPECT_EQ(flistShape(), (std::vector<std::string>{"id/0/2/N", "name/1/20/C"}));
        EXPECT_EQ(fldsCount, 2);
        EXPECT_EQ(currentTableName, "parts");
        EXPECT_EQ(comboSelectedPos(tableCombo), positionOf(comboItems(tableCombo), "parts"));
    }
};

TEST_F(ImportFaults, AnImportOf50Records)
{
    ASSERT_NO_FATAL_FAILURE(
        startServerWith({"create table parts (id int, name char(20))", "insert into parts values (1, 'nut')",
                         "insert into parts values (2, 'bolt')"},
                        {"--sync", "normal"}));
    startUi();
    std::vector<std::string> records;
    for (int i = 1; i <= 50; i++)
        records.push_back(custRecord(' ', "NAME " + std::to_string(i), std::to_string(i), std::to_string(i) + ".50"));
    std::string path = writeDbf("c50.dbf", dbfbytes::bytes(custFile(records)));

    // One import untouched first: its rows are what every count is
    // compared with.
    ASSERT_NO_FATAL_FAILURE(showParts());
    importThroughDialog(path);
    ASSERT_EQ(uiStatus(), "Imported 50 records into c50; 0 failed");
    const Rows all = readBack("c50").rows;
    ASSERT_EQ(all.size(), 50u);
    const Rows standIn = {{"5"}};  // the table the import replaces
    std::set<std::string> cutAt;   // where the steps cut the import

    int steps = countdownSocketFaults(
        [&] {
            runSql(server, "shop", {"drop table c50"}, false);
            std::string error;
            ASSERT_TRUE(
                runSql(server, "shop", {"create table c50 (x int)", "insert into c50 values (5)"}, false, &error))
                << error;
            showParts();
        },
        [&] { importThroughDialog(path); },
        [&](const SocketFaultStep &step) {
            std::string status = uiStatus();
            if (!step.fired) {
                EXPECT_EQ(status, "Imported 50 records into c50; 0 failed");
                EXPECT_GE(serverSocket, 0);
                expectPartsStillShown();
                EXPECT_EQ(readBack("c50").rows, all);
                return;
            }
            EXPECT_EQ(serverSocket, -1) << status;
            EXPECT_EQ(fcntl(shownSocket, F_GETFD), -1) << "the cut connection's socket is still open";
            expectPartsStillShown();
            EXPECT_EQ(fileText(work + "/kestrix.log"), "") << "a record was logged as failed";

            TableDump now = readBack("c50");
            std::smatch m;
            static const std::regex afterRecords(
                "MSQL server has gone away: imported ([0-9]+) records into c50; 0 failed"
                "(?:; (?:record ([0-9]+)|records ([0-9]+) to ([0-9]+)) unconfirmed)?");
            if (std::regex_match(status, m, afterRecords) && (m[2].matched || m[3].matched || m[1] != "0")) {
                // Records go out ahead of their answers: of those sent and
                // not answered any first part may have run; one whose
                // packet never left whole did not.
                size_t imported = std::stoul(m[1]);
                size_t first = m[2].matched ? std::stoul(m[2]) : m[3].matched ? std::stoul(m[3]) : 0;
                size_t last = m[4].matched ? std::stoul(m[4]) : first;
                if (first > 0) {
                    EXPECT_EQ(first, imported + 1) << status;
                }
                bool prefix = false;
                for (size_t n = imported; n <= std::max(imported, last) && !prefix; n++)
                    prefix = now.rows == firstRows(all, n);
                EXPECT_TRUE(prefix) << status << ": " << now.rows.size() << " rows";
                cutAt.insert(imported == 49 || last == 50 ? "the last insert" : "an insert");
            } else if (status == "MSQL server has gone away: imported 0 records into c50; 0 failed") {
                // At the drop or the create: the old table, none, or an empty one.
                EXPECT_TRUE(!now.ok || now.rows == standIn || now.rows.empty()) << now.rows.size();
                cutAt.insert("the drop or the create");
            } else if (status == "MSQL server has gone away (" + path + " not imported)") {
                // While asking whether to replace c50: nothing sent.
                EXPECT_EQ(now.rows, standIn);
                cutAt.insert("the question");
            } else if (status == "Imported 50 records into c50; 0 failed; MSQL server has gone away") {
                EXPECT_EQ(now.rows, all);  // cut while the tables were listed again
                cutAt.insert("the table list");
            } else {
                ADD_FAILURE() << "not a lost import's text: " << status;
            }
        },
        {.bytesPerCall = 0});
    EXPECT_EQ(cutAt, (std::set<std::string>{"the question", "the drop or the create", "an insert", "the last insert",
                                            "the table list"}));
    std::printf("import of 50 records: %d steps\n", steps);
}

}  // namespace
