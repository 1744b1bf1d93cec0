// File > OpenDBF against a real server: the dialog, the statements, the
// lines on standard output and in the debug log, refusals, the working
// copy, and the table on show afterwards.
#include "tests/ui/test_import_fixture.h"

#include <algorithm>

#include <X11/IntrinsicP.h>
#include <sys/stat.h>

#include "shell/combo.h"
#include "shell/widgets.h"
#include "tests/support/debug_log.h"

namespace {

const std::string john = custRecord(' ', "JOHN SMITH", "42", "1.50");
// The quote and the backslash are the two characters that need a backslash in front of them inside
// a quoted value.
const std::string mary = custRecord(' ', "O'HARA \\ MARY", "7", "0.25");

TEST_F(ImportUi, CustExampleStatementsHeaderLinesAndValues)
{
    setenv("REDEZAV_DEBUG", "msql_query", 1);  // read at the first connect
    startShop();
    startUi();
    connectShop();
    std::string path = writeDbf("cust.dbf", dbfbytes::bytes(custFile({john, mary})));

    std::string out;
    {
        // Capturing starts after the connect, so only what the import prints is compared.
        StdoutCapture capture(work + "/stdout.txt");
        importThroughDialog(path);
        out = capture.text();
    }
    // Taken back so that later tests in the same process do not print queries too.
    unsetenv("REDEZAV_DEBUG");
    // The sizes are bytes in hexadecimal, low byte first. HSZ 81 is 129: 32 bytes of header, 3
    // fields of 32 and one end byte. DRS 20 is 32: the deletion flag and 31 bytes of fields. The
    // drop goes out even though there is no table cust yet, and its failure does not stop the
    // import.
    EXPECT_EQ(out, "VER: 3\tmm/dd/yy: 124/5/17\n"
                   "NDR: 2/0/0/0\n"
                   "HSZ: 81/0\tDRS: 20/0\n"
                   "[libmsql] Query = \"drop table cust\"\n"
                   "[libmsql] Query = \"create table cust( NAME char(20), AGE int, PRICE real)\"\n"
                   "[libmsql] Query = \"insert into cust values ('JOHN SMITH',42,1.50)\"\n"
                   "[libmsql] Query = \"insert into cust values ('O\\'HARA \\\\ MARY',7,0.25)\"\n");
    EXPECT_EQ(uiStatus(), "Imported 2 records into cust; 0 failed");
    EXPECT_EQ(fileDialog(), nullptr);

    TableDump dump = readBack("cust");
    ASSERT_TRUE(dump.ok) << dump.error;
    EXPECT_EQ(dump.columns, (std::vector<std::string>{"NAME char(20)", "AGE int", "PRICE real"}));
    // 1.50 comes back as 1.5 because the column is a real, and the added backslashes are gone, so
    // they served the statement only.
    EXPECT_EQ(dump.rows, (Rows{{"JOHN SMITH", "42", "1.5"}, {"O'HARA \\ MARY", "7", "0.25"}}));
    // The import reads from a copy named tmp.dbf in the working directory, which must equal the
    // chosen file byte for byte.
    EXPECT_EQ(fileText(work + "/tmp.dbf"), fileText(path));
    EXPECT_EQ(fileText(work + "/kestrix.log"), "");
    EXPECT_TRUE(uiWarnings().empty());
}

TEST_F(ImportUi, DebugLinesAndFailedRecords)
{
    startShop();
    startUi();
    connectShop();
    // Showing parts first fills the field list with id and name, which is where the two "Removing"
    // lines of the log come from.
    pickTable("parts");
    // The number field holds "4x". The record stands between two good ones, to show that the
    // import carries on after a failure.
    std::string bad = custRecord(' ', "BAD", "4x", "1");
    std::string path = writeDbf("cust.dbf", dbfbytes::bytes(custFile({john, bad, mary})));
    debugOn();
    importThroughDialog(path);
    std::string log = logText();
    debugOff();

    std::string badInsert = "insert into cust values ('BAD',4x,1)";
    // ec_no counts records from 1, so the bad one is number 2. Rec_len 31 leaves out the deletion
    // flag that DRS counts.
    EXPECT_EQ(log, "Opened table: cust\tFile : " + path +
                       "\n"
                       "Enter OpenDbase !\n"
                       "Flist Removing name(67)\nFlist Removing id(78)\n"
                       "After emptyFlds !\n"
                       "Query Failed !"  // no table cust yet
                       "After drop table, Rec_len : 31\n"
                       "\nAfter create table cust( NAME char(20), AGE int, PRICE real)"
                       "\n ec_no : 2-->Insert Failed " +
                       badInsert);
    EXPECT_EQ(uiStatus(), "Imported 2 records into cust; 1 failed (first: a numeric field holds no number)");
    EXPECT_EQ(fileText(work + "/kestrix.log"), "\nInsert Failed " + badInsert);
    TableDump dump = readBack("cust");
    EXPECT_EQ(dump.rows, (Rows{{"JOHN SMITH", "42", "1.5"}, {"O'HARA \\ MARY", "7", "0.25"}}));

    debugOn();
    // For a file that does not exist the log ends at the failed open: no field is removed and no
    // drop is tried.
    importThroughDialog(work + "/none.dbf");
    log = logText();
    debugOff();
    EXPECT_EQ(log, "Opened table: none\tFile : " + work + "/none.dbf\nEnter OpenDbase !\n\nOPEN Failed !");
}

TEST_F(ImportUi, ServerRefusalsAreCountedAndLogged)
{
    // An int outside 32 bits and a fraction for an int: the server says no.
    startShop();
    startUi();
    connectShop();
    // Each record is a flag, 9 characters of ID and 4 of NOTE. ID has no decimals and becomes an
    // int. 999999999 is within 32 bits and goes in; 1.5 is a number, so it is sent, and the server
    // refuses it for an int column.
    dbfbytes::HandMade m = dbfbytes::made({{"ID", 'N', 9, 0}, {"NOTE", 'C', 4, 0}},
                                          {" 999999999big ", "       1.5frac", "        -3ok  "});
    std::string path = writeDbf("nums.dbf", dbfbytes::bytes(m));
    importThroughDialog(path);
    EXPECT_EQ(
        uiStatus(),
        "Imported 2 records into nums; 1 failed (first: Literal value for field \"ID\" is wrong type (int expected))");
    // The statement that was refused is logged as sent, so the lost record can be found again by
    // its values.
    EXPECT_EQ(fileText(work + "/kestrix.log"), "\nInsert Failed insert into nums values (1.5,'frac')");
    EXPECT_EQ(readBack("nums").rows, (Rows{{"999999999", "big"}, {"-3", "ok"}}));
}

TEST_F(ImportUi, TheTableOnShowStaysAsItWas)
{
    startShop();
    startUi();
    connectShop();
    pickTable("parts");
    // Grid, field list, column count and chooser are copied before the import, which has to use a
    // field list of its own for the file and leave these as they were.
    Rows grid = gridRows();
    std::vector<std::string> shape = flistShape();
    int columns = fldsCount;
    std::vector<std::string> chooser = comboItems(tableCombo);
    ASSERT_EQ(shape.size(), 2u);

    importThroughDialog(writeDbf("cust.dbf", dbfbytes::bytes(custFile({john}))));
    EXPECT_EQ(uiStatus(), "Imported 1 records into cust; 0 failed");
    EXPECT_EQ(flistShape(), shape);
    EXPECT_EQ(fldsCount, columns);
    EXPECT_EQ(currentTableName, "parts");
    EXPECT_EQ(gridRows(), grid);
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"id", "name"}));
    // The chooser lists cust now; what it shows chosen, and currentTable,
    // still name parts, though its position moved.
    EXPECT_EQ(comboItems(tableCombo), (std::vector<std::string>{"cust", "parts"}));
    EXPECT_NE(chooser, comboItems(tableCombo));
    // Guards the indexing below: a list that was not read again would make the position
    // meaningless.
    ASSERT_EQ(tableNames.size(), 2u);
    EXPECT_EQ(tableNames[currentTable], "parts");
    // The chooser counts from 1 and tableNames from 0, so the same table is position 2 here and
    // index 1 there.
    EXPECT_EQ(comboSelectedPos(tableCombo), 2);
    EXPECT_TRUE(shownTable.picked);
    EXPECT_EQ(shownTable.name, "parts");

    // The new table can be picked and shows the file's record.
    pickTable("cust");
    EXPECT_EQ(gridRow(0), (std::vector<std::string>{"JOHN SMITH", "42", "1.5"}));
}

TEST_F(ImportUi, NothingShownYet)
{
    startShop();
    startUi();
    connectShop();
    int columns = fldsCount;
    std::vector<std::string> shape = flistShape();
    importThroughDialog(writeDbf("cust.dbf", dbfbytes::bytes(custFile({john}))));
    EXPECT_EQ(uiStatus(), "Imported 1 records into cust; 0 failed");
    EXPECT_EQ(flistShape(), shape);
    EXPECT_EQ(fldsCount, columns);
    EXPECT_EQ(comboItems(tableCombo), (std::vector<std::string>{"cust", "parts"}));
    // Position 0 means that nothing is chosen: the import adds cust to the list but does not pick
    // it.
    EXPECT_EQ(comboSelectedPos(tableCombo), 0);
}

TEST_F(ImportUi, RefusedFilesLeaveTheOldTableUntouched)
{
    // Each file would replace a table that exists: refused before the drop.
    startShop({"create table cust (x int)", "insert into cust values (5)"});
    startUi();
    connectShop();
    // Three ways to have no usable field: a header without descriptors, a file cut at 16 bytes,
    // short of the 32 a header takes, and a single _NullFlags field, which is not counted as a
    // column.
    struct Case {
        std::string bytes;
        std::string status;
    } cases[] = {
        {dbfbytes::bytes(dbfbytes::made({}, {})), "No fields in the file"},
        {dbfbytes::bytes(custFile({john})).substr(0, 16), "No fields in the file"},
        {dbfbytes::bytes(dbfbytes::made({{"_NullFlags", '0', 1, 0}}, {" \x01"})), "No fields in the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        std::string path = writeDbf("cust.dbf", c.bytes);
        importThroughDialog(path);
        EXPECT_EQ(uiStatus(), c.status + " (" + path + " not imported)");
        TableDump dump = readBack("cust");
        // The old column and its row are still there, which they could not be if the drop had been
        // sent before the fields were checked.
        EXPECT_EQ(dump.columns, (std::vector<std::string>{"x int"}));
        EXPECT_EQ(dump.rows, (Rows{{"5"}}));
    }
    EXPECT_EQ(comboItems(tableCombo), (std::vector<std::string>{"cust", "parts"}));
}

// Names the server cannot take are mapped: the table's and the fields'.
TEST_F(ImportUi, NamesTheServerCannotTakeAreMapped)
{
    startShop();
    startUi();
    connectShop();
    // changed counts the table and its fields together. For 2024.dbf it is 4: the table gets T_ in
    // front, "A B" becomes A_B, "a b" would then clash with it because case does not count and
    // becomes a_b_2, and 9X gets F_ in front.
    struct Case {
        const char *file;
        std::vector<dbfbytes::Descriptor> fields;
        std::string table;
        std::vector<std::string> columns;
        int changed;
    } cases[] = {
        {"my-file.dbf", {{"NAME", 'C', 3, 0}}, "my_file", {"NAME char(3)"}, 1},
        {"select.dbf", {{"DATE", 'C', 3, 0}, {"VALUE", 'N', 3, 0}}, "select_", {"DATE_ char(3)", "VALUE_ int"}, 3},
        {"2024.dbf",
         {{"A B", 'C', 3, 0}, {"a b", 'C', 3, 0}, {"9X", 'N', 3, 0}},
         "T_2024",
         {"A_B char(3)", "a_b_2 char(3)", "F_9X int"},
         4},
        {"cust.dbf", {{"NAME", 'C', 3, 0}, {"name", 'N', 3, 0}}, "cust", {"NAME char(3)", "name_2 int"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Every field is 3 characters wide and the first is text in each case, so the record is
        // the flag, "abc" and three more characters for each further field.
        std::string record = " abc";
        for (size_t i = 1; i < c.fields.size(); i++)
            record += c.fields[i].type == 'N' ? "  7" : "def";
        importThroughDialog(writeDbf(c.file, dbfbytes::bytes(dbfbytes::made(c.fields, {record}))));
        EXPECT_EQ(uiStatus(), "Imported 1 records into " + c.table + "; 0 failed; " + std::to_string(c.changed) +
                                  (c.changed == 1 ? " name changed" : " names changed"));
        TableDump dump = readBack(c.table);
        ASSERT_TRUE(dump.ok) << dump.error;
        EXPECT_EQ(dump.columns, c.columns);
    }
}

TEST_F(ImportUi, NoServerOrNoDatabase)
{
    startShop();
    startUi();
    std::string path = writeDbf("cust.dbf", dbfbytes::bytes(custFile({john})));
    // The server is asked about first and the database second; "Local Server" connects without
    // choosing a database, which leaves only the second reason.
    importThroughDialog(path);
    EXPECT_EQ(uiStatus(), "Not connected to a server (" + path + " not imported)");
    menu("Local Server");
    importThroughDialog(path);
    EXPECT_EQ(uiStatus(), "No database chosen (" + path + " not imported)");
    EXPECT_FALSE(readBack("cust").ok);
}

TEST_F(ImportUi, TheWorkingCopy)
{
    startShop({"create table cust (x int)", "insert into cust values (5)"});
    startUi();
    connectShop();
    std::string bytes = dbfbytes::bytes(custFile({john}));
    // The source lies outside the working directory, so tmp.dbf there can only be the copy.
    std::string elsewhere = makeTempDir("import-src") + "/cust.dbf";
    dbfbytes::writeFile(elsewhere, bytes);
    // Run after the failures: the old row 5 shows that neither the drop nor a new table reached
    // the server.
    auto untouched = [&] {
        TableDump dump = readBack("cust");
        EXPECT_EQ(dump.rows, (Rows{{"5"}}));
    };

    // Failed copies and opens name the file and the reason; nothing is sent.
    ASSERT_EQ(mkdir((work + "/tmp.dbf").c_str(), 0700), 0);
    // A directory is in the way under the copy's name, so opening it for writing fails.
    importThroughDialog(elsewhere);
    EXPECT_EQ(uiStatus(), "Cannot copy " + elsewhere + " to tmp.dbf: Is a directory");
    untouched();
    ASSERT_EQ(rmdir((work + "/tmp.dbf").c_str()), 0);

    // /dev/full can be opened, but writing to it fails for lack of space, so the error shows up
    // only after the copy has begun.
    ASSERT_EQ(symlink("/dev/full", (work + "/tmp.dbf").c_str()), 0);  // a full disk
    importThroughDialog(elsewhere);
    EXPECT_EQ(uiStatus(), "Cannot copy " + elsewhere + " to tmp.dbf: No space left on device");
    untouched();
    // access follows links and /dev/full exists, so this passes only if the link tmp.dbf itself
    // has been removed.
    EXPECT_NE(access((work + "/tmp.dbf").c_str(), F_OK), 0);  // no half copy left

    importThroughDialog(work + "/none.dbf");
    EXPECT_EQ(uiStatus(), "Cannot open " + work + "/none.dbf: No such file or directory");
    importThroughDialog(work);
    EXPECT_EQ(uiStatus(), "Cannot open " + work + ": Is a directory");
    // Opening a pipe for reading waits until something writes to it, so the import has to refuse
    // it instead of hanging the program.
    ASSERT_EQ(mkfifo((work + "/pipe.dbf").c_str(), 0600), 0);
    importThroughDialog(work + "/pipe.dbf");
    EXPECT_EQ(uiStatus(), "Cannot open " + work + "/pipe.dbf: not a plain file");
    untouched();

    // The working copy itself, chosen: imported whole, not emptied.
    std::string self = writeDbf("tmp.dbf", dbfbytes::bytes(custFile({john, mary})));
    // Source and copy are the same file here. Opening the copy for writing would empty it before a
    // byte was read, so this case must be noticed first.
    importThroughDialog(self);
    EXPECT_EQ(uiStatus(), "Imported 2 records into tmp; 0 failed");
    EXPECT_EQ(readBack("tmp").rows.size(), 2u);
    EXPECT_EQ(fileText(self), dbfbytes::bytes(custFile({john, mary})));

    // A long path, far over any fixed buffer.
    std::string deep = work;
    // Each folder adds 33 or 34 characters, 398 in all, and the file name 9 more, so the path
    // passes 400 whatever the working directory is called.
    for (int i = 0; i < 12; i++) {
        deep += "/folder_with_a_rather_long_name_" + std::to_string(i);
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string longPath = deep + "/cust.dbf";
    ASSERT_GT(longPath.size(), 400u);
    dbfbytes::writeFile(longPath, bytes);
    importThroughDialog(longPath);
    EXPECT_EQ(uiStatus(), "Imported 1 records into cust; 0 failed");
    EXPECT_EQ(readBack("cust").rows, (Rows{{"JOHN SMITH", "42", "1.5"}}));

    // The working directory gone: the copy cannot be made.
    std::string gone = makeTempDir("import-gone");
    // The process now stands in a directory that no longer exists, so a relative name such as
    // tmp.dbf cannot be created, while the absolute source path still opens. It comes last because
    // the test never changes back.
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    importThroughDialog(elsewhere);
    EXPECT_EQ(uiStatus(), "Cannot copy " + elsewhere + " to tmp.dbf: No such file or directory");
}

TEST_F(ImportUi, LongValuesAndAStatementOverOnePacket)
{
    startShop();
    startUi();
    connectShop();
    // 100 fields of 200 bytes: the create fits a packet; a record of
    // quotes needs twice that once each quote has its backslash.
    std::vector<dbfbytes::Descriptor> fields = charFields(100, 200);
    std::string plain = " ", quotes = " ";
    for (int i = 0; i < 100; i++) {
        // Field i holds 199 copies of one letter and a quote: "a" for field 0 and "v" for field
        // 99, as 99 % 26 is 21. Escaping adds just one character to each value, so these records
        // still fit.
        plain += std::string(199, static_cast<char>('a' + i % 26)) + "'";
        quotes += std::string(200, '\'');
    }
    std::string path = writeDbf("wide.dbf", dbfbytes::bytes(dbfbytes::made(fields, {plain, quotes, plain})));
    importThroughDialog(path);
    // The record of quotes doubles to 40000 characters of values and is too long to send. It fails
    // alone, and the record after it still goes in.
    EXPECT_EQ(uiStatus(), "Imported 2 records into wide; 1 failed (first: Command too long)");
    TableDump dump = readBack("wide");
    ASSERT_EQ(dump.rows.size(), 2u);
    // Row 1 is the file's third record, as the second was never inserted.
    EXPECT_EQ(dump.rows[1][0], std::string(199, 'a') + "'");
    EXPECT_EQ(dump.rows[1][99], std::string(199, 'v') + "'");
    std::string log = fileText(work + "/kestrix.log");
    // The log keeps the statement whole: 100 values of 402 characters (200 quotes, their 200
    // backslashes and 2 delimiters), 99 commas and the closing bracket.
    EXPECT_EQ(log.size(), std::string("\nInsert Failed insert into wide values (").size() + 100 * 402 + 99 + 1);
}

TEST_F(ImportUi, ATableTheServerRefuses)
{
    // 130 fields of 254 bytes: rows too long for the server's packets.
    startShop();
    startUi();
    connectShop();
    std::vector<dbfbytes::Descriptor> fields = charFields(130, 254);
    // 130 fields of 254 bytes make 33020 characters, too long for one statement as well as for a
    // row.
    std::string record = " " + std::string(130 * 254, 'x');
    importThroughDialog(writeDbf("huge.dbf", dbfbytes::bytes(dbfbytes::made(fields, {record, record}))));
    // A refused create does not end the import: both records are still counted as failed, and the
    // status gives the first record's reason and the server's reason for the table.
    EXPECT_EQ(uiStatus(),
              "Imported 0 records into huge; 2 failed (first: Command too long); the server refused the table: "
              "Row of table \"huge\" would be too long for a packet");
    EXPECT_FALSE(readBack("huge").ok);
}

TEST_F(ImportUi, ProgressWhileRecordsGoOut)
{
    startShop();
    startUi();
    connectShop();
    importThroughDialog(writeDbf("cust.dbf", dbfbytes::bytes(custFile({john, john, john}))));
    // Reads the list of all statuses shown, since the final one has replaced the progress text by
    // the time the dialog helper returns.
    std::vector<std::string> &seen = uiStatuses();
    auto progress = std::find_if(seen.begin(), seen.end(), [](const std::string &s) {
        return s.rfind("Importing into cust: ", 0) == 0 && s.find(" records sent") != std::string::npos;
    });
    EXPECT_NE(progress, seen.end());
    EXPECT_EQ(seen.back(), "Imported 3 records into cust; 0 failed");
}

TEST_F(ImportUi, DialogCancelAndANewOneEachTime)
{
    startShop();
    startUi();
    menu("OpenDBF");
    Widget first = fileDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(XtIsManaged(first));
    uiActivate(XmFileSelectionBoxGetChild(first, XmDIALOG_CANCEL_BUTTON));
    EXPECT_EQ(fileDialog(), nullptr);
    // The dialog's popup shell must go with it, or one would be left under the main window for
    // each use.
    EXPECT_EQ(XtNameToWidget(mainW, "filesb_popup"), nullptr);

    // One left open (as by the window manager's close) gives way to the next.
    menu("OpenDBF");
    Widget second = fileDialog();
    ASSERT_NE(second, nullptr);
    // Unmanaging hides the dialog without calling its Cancel callback, so the widget still exists
    // when the menu is used again.
    XtUnmanageChild(second);
    menu("OpenDBF");
    ASSERT_NE(fileDialog(), nullptr);
    EXPECT_TRUE(XtIsManaged(fileDialog()));
    int dialogs = 0;
    // The popup list is read from the widget's private record. Xt destroys in two steps and may
    // still list a popup that is marked for destruction, so such entries are skipped.
    for (Cardinal i = 0; i < mainW->core.num_popups; i++)
        if (!mainW->core.popup_list[i]->core.being_destroyed &&
            std::string(XtName(mainW->core.popup_list[i])) == "filesb_popup")
            dialogs++;
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(uiStatus(), "Click Connect Now!");
}

}  // namespace

namespace {

// A file named like a table that exists asks first; Cancel sends nothing.
TEST_F(ImportUi, AskedBeforeATableIsReplaced)
{
    startShop();
    startUi();
    connectShop();
    std::string path = writeDbf("parts.dbf", dbfbytes::bytes(custFile({john})));
    std::string before = uiStatus();
    // With false the helper leaves the question unanswered, so the test can read it and answer it
    // itself.
    importThroughDialog(path, false);
    ASSERT_NE(openQuestion(), nullptr);
    EXPECT_EQ(openQuestionText(), "Table parts exists with 2 rows. Replace it with the 1 record of " + path + "?");
    ASSERT_TRUE(answerQuestion(false));
    // Cancel leaves even the status line alone, and the rows read back below are the old ones.
    EXPECT_EQ(uiStatus(), before);
    EXPECT_EQ(readBack("parts").rows, (Rows{{"1", "nut"}, {"2", "bolt"}}));

    // Deleted records are not counted; Replace imports.
    path = writeDbf("PARTS.dbf", dbfbytes::bytes(custFile({john, mary, custRecord('*', "GONE", "1", "1")})));
    importThroughDialog(path, false);
    // PARTS.dbf counts as the table parts, since case does not matter in table names. Of its three
    // records one carries the deletion flag *, which leaves 2 in the question.
    EXPECT_EQ(openQuestionText(), "Table parts exists with 2 rows. Replace it with the 2 records of " + path + "?");
    ASSERT_TRUE(answerQuestion(true));
    EXPECT_EQ(uiStatus(), "Imported 2 records into PARTS; 0 failed; 1 deleted record left out");
    // Two rows could also be the old table's; together with the status above, which counts 2
    // imported and 1 left out, they show that the deleted record stayed behind.
    EXPECT_EQ(readBack("parts").rows.size(), 2u);

    // A new table: no question.
    importThroughDialog(writeDbf("fresh.dbf", dbfbytes::bytes(custFile({john}))), false);
    EXPECT_EQ(openQuestion(), nullptr);
    EXPECT_EQ(uiStatus(), "Imported 1 records into fresh; 0 failed");
}

}  // namespace
