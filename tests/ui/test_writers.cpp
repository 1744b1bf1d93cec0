// Save As > Dbase and Save As > LaTeX from the real grid: what the user
// sees (an open edit included) goes into the file, which other programs
// read back; a refusal or a failure is told in the status line and leaves
// an existing file as it was.
#include "tests/ui/commands_fixture.h"

#include <unistd.h>

#include <Xm/FileSB.h>
#include <Xm/TextF.h>

#include <fstream>
#include <functional>

#include "grid/cells.h"
#include "grid/field_list.h"
#include "shell/question.h"
#include "shell/widgets.h"
#include "tests/support/server_proc.h"
#include "tests/ui/cell_typing.h"
#include "tests/unit/dbf_readers.h"
#include "transfer/writers.h"

namespace {

using dbfreaders::ReadBack;
using dbfreaders::Table;

class WritersUi : public CommandsUi {
protected:
    std::string out;  // folder for the written files

    // goods: id int, name char(12), price real; quotes, backslashes,
    // Latin-1 bytes, negative and fractional numbers, NULLs.
    void startWithGoods(int extraRows = 0)
    {
        std::vector<std::string> sql = {
            "create table goods (id int, name char(12), price real)",
            "insert into goods values (1, 'O\\'Brien', -1.5)",
            "insert into goods values (2, 'back\\\\slash', 0.125)",
            "insert into goods values (3, 'Z\xFCrich \xE9t\xE9', 1234.75)",
            "insert into goods values (-4, NULL, NULL)",
            "insert into goods values (5, '#$%&~_^{}<>|', -0.0001)",
        };
        for (int r = 0; r < extraRows; r++)
            sql.push_back("insert into goods values (" + std::to_string(100 + r) + ", 'row " + std::to_string(r) +
                          "', " + std::to_string(r) + ".5)");
        ASSERT_NO_FATAL_FAILURE(startServerWith(sql));
        startUi();
        out = makeTempDir("kestrix-writers");
        choose("shop", "goods");
    }

    // The grid as the user sees it, with the field list's names and types.
    static Table gridTable()
    {
        Table t;
        flistRewind();
        for (int j = 0; j < fldsCount; j++) {
            t.names.push_back(flistCursor->name);
            t.types.push_back(flistCursor->type);
            flistCursor = flistCursor->next;
        }
        flistRewind();
        t.rows = gridRows();
        return t;
    }

    std::string at(const std::string &name) const { return out + "/" + name; }
};

// The independent readers a written file is checked with.
struct Reader {
    const char *name;
    std::function<ReadBack(const std::string &)> read;
};
const Reader readers[] = {
    {"python3-dbf", dbfreaders::readWithPythonDbf},
    {"dbfread", dbfreaders::readWithDbfread},
    {"ogrinfo", dbfreaders::readWithOgrinfo},
    {"dbfdump", dbfreaders::readWithDbfdump},
};

TEST_F(WritersUi, TheGridAsShownGoesIntoTheDbaseFile)
{
    ASSERT_NO_FATAL_FAILURE(startWithGoods());
    typeIntoCell(1, 1, "edited \"now\"");  // still open: the save takes it
    saveGridAsDbase(at("goods"));
    EXPECT_EQ(uiStatus(), "5 records written to " + at("goods.dbf"));
    EXPECT_EQ(cell(1, 1), "edited \"now\"");
    Table shown = gridTable();
    ASSERT_EQ(shown.rows.size(), 5u);
    EXPECT_EQ(shown.rows[3], (std::vector<std::string>{"-4", "", ""}));
    for (const Reader &r : readers)
        dbfreaders::expectSameTable(r.read(at("goods.dbf")), shown, r.name);
}

// The program's own import takes a written file back: the same rows, with
// the import's stored forms for empty cells ('!n' text, NULL for numbers).
TEST_F(WritersUi, TheProgramsOwnImportGivesBackTheRows)
{
    ASSERT_NO_FATAL_FAILURE(startWithGoods());
    saveGridAsDbase(at("copy"));
    ASSERT_EQ(uiStatus(), "5 records written to " + at("copy.dbf"));
    Table shown = gridTable();

    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(out.c_str()), 0);  // the import's working files go there
    menu("OpenDBF");
    Widget box = XtNameToWidget(mainW, "filesb_popup.filesb");
    ASSERT_NE(box, nullptr);
    XmTextFieldSetString(XmFileSelectionBoxGetChild(box, XmDIALOG_TEXT), const_cast<char *>(at("copy.dbf").c_str()));
    uiActivate(XmFileSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON));
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(uiStatus(), "Imported 5 records into copy; 0 failed");

    type("select * from copy");
    EXPECT_EQ(columnLabels(), (std::vector<std::string>{"ID", "NAME", "PRICE"}));
    std::vector<std::vector<std::string>> expected = shown.rows;
    for (auto &row : expected)
        for (size_t j = 0; j < row.size(); j++)
            if (row[j].empty())
                row[j] = shown.types[j] == 'C' ? "!n" : "";  // a blank number comes back unknown
    EXPECT_EQ(gridRows(), expected);
}

TEST_F(WritersUi, AThousandRowsGoIntoTheDbaseFile)
{
    ASSERT_NO_FATAL_FAILURE(startWithGoods(995));
    saveGridAsDbase(at("many.dbf"));
    EXPECT_EQ(uiStatus(), "1000 records written to " + at("many.dbf"));
    Table shown = gridTable();
    ASSERT_EQ(shown.rows.size(), 1000u);
    for (const Reader &r : readers)
        dbfreaders::expectSameTable(r.read(at("many.dbf")), shown, r.name);
}

// An empty table shows blank filler rows; they are what the user sees.
// The padding rows a short table is shown with are no rows of it; a row
// of NULL and a blank is one.
TEST_F(WritersUi, FillerRowsAreNotWrittenButBlankRowsAre)
{
    ASSERT_NO_FATAL_FAILURE(
        startServerWith({"create table empty (id int, name char(5))", "create table one (id int, name char(5))",
                         "insert into one values (NULL, ' ')"}));
    startUi();
    out = makeTempDir("kestrix-writers");
    choose("shop", "empty");
    ASSERT_EQ(gridRowCount(), 5);
    saveGridAsDbase(at("empty"));
    EXPECT_EQ(uiStatus(), "0 records written to " + at("empty.dbf"));
    Table none = gridTable();
    none.rows.clear();
    for (const Reader &r : readers)
        dbfreaders::expectSameTable(r.read(at("empty.dbf")), none, r.name);
    saveGridAsLatex(at("empty"));
    EXPECT_EQ(uiStatus(), "0 rows written to " + at("empty.tex"));

    // Typed into, a padding row is a row.
    typeIntoCell(3, 1, "typed");
    saveGridAsDbase(at("typed"));
    EXPECT_EQ(uiStatus(), "1 record written to " + at("typed.dbf"));

    uiPickComboItem(tableCombo, positionOf(tableNames, "one"));
    ASSERT_EQ(gridRowCount(), 5);
    saveGridAsDbase(at("one"));
    EXPECT_EQ(uiStatus(), "1 record written to " + at("one.dbf"));
    saveGridAsLatex(at("one"));
    EXPECT_EQ(uiStatus(), "1 row written to " + at("one.tex"));
}

TEST_F(WritersUi, ARefusedOrFailedSaveSaysWhyAndKeepsTheOldFile)
{
    ASSERT_NO_FATAL_FAILURE(startWithGoods());
    std::ofstream(at("old.dbf")) << "old bytes";
    XbaeMatrixSetCell(tableMW, 2, 2, const_cast<char *>("cheap"));
    saveGridAsDbase(at("old"));
    ASSERT_TRUE(answerQuestion(true));  // Replace
    EXPECT_EQ(uiStatus(), at("old.dbf") + " not written: Row 3, column price: \"cheap\" is not a number");
    EXPECT_EQ(fileText(at("old.dbf")), "old bytes");

    XbaeMatrixSetCell(tableMW, 2, 2, const_cast<char *>("2"));
    saveGridAsDbase(at("missing/old"));
    EXPECT_EQ(uiStatus(), at("missing/old.dbf") + " not written: No such file or directory");
    saveGridAsDbase("  ");
    EXPECT_EQ(uiStatus(), "No file name given: nothing written");
    saveGridAsLatex(out + "/");
    EXPECT_EQ(uiStatus(), out + "/ not written: it is a directory");
}

TEST_F(WritersUi, ANameWithoutFolderIsInTheWorkingDirectory)
{
    ASSERT_NO_FATAL_FAILURE(startWithGoods());
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(out.c_str()), 0);
    saveGridAsDbase("  goods  ");
    saveGridAsLatex("goods");
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(uiStatus(), "5 rows written to goods.tex");
    EXPECT_EQ(fileText(at("goods.dbf")).substr(0, 1), "\x03");
    EXPECT_EQ(fileText(at("goods.tex")).substr(0, 15), "\\documentclass[");
}

TEST_F(WritersUi, NothingIsWrittenWithoutATableOnShow)
{
    startUi();
    out = makeTempDir("kestrix-writers");
    saveGridAsDbase(at("none"));
    EXPECT_EQ(uiStatus(), at("none.dbf") + " not written: no table on show");
    saveGridAsLatex(at("none"));
    EXPECT_EQ(uiStatus(), at("none.tex") + " not written: no table on show");
    EXPECT_EQ(fileText(at("none.dbf")), "");
}

TEST_F(WritersUi, TheGridAsShownGoesIntoALatexDocument)
{
    ASSERT_NO_FATAL_FAILURE(startWithGoods());
    typeIntoCell(0, 1, "a_b & c");
    saveGridAsLatex(at("goods"));
    EXPECT_EQ(uiStatus(), "5 rows written to " + at("goods.tex"));
    std::string source = fileText(at("goods.tex"));
    EXPECT_NE(source.find("\\section*{goods}"), std::string::npos);
    EXPECT_NE(source.find("\\begin{longtable}{rlr}"), std::string::npos);
    EXPECT_NE(source.find("{}1 & a\\_b \\& c & -{}1.5 \\\\"), std::string::npos) << source;
    EXPECT_NE(source.find("{}5 & \\#\\$\\%\\&\\textasciitilde{}\\_\\textasciicircum{}\\{\\}\\textless{}\\textgreater{}"
                          "\\textbar{} & -{}1e-{}04 \\\\"),
              std::string::npos)
        << source;
    EXPECT_NE(source.find("Z\xC3\xBCrich \xC3\xA9t\xC3\xA9"), std::string::npos);

    // A statement's rows have no table name to head them.
    type("select name from goods where id = 1");
    saveGridAsLatex(at("result"));
    EXPECT_EQ(fileText(at("result.tex")).find("\\section*"), std::string::npos);
}

}  // namespace

namespace {

// A file that is there is replaced only once the user says so; Cancel
// leaves it byte for byte.
TEST_F(WritersUi, AnExistingFileIsReplacedOnlyAfterAQuestion)
{
    ASSERT_NO_FATAL_FAILURE(startWithGoods());
    std::ofstream(at("precious.txt")) << "keep me";
    std::ofstream(at("old.tex")) << "old";
    struct Case {
        const char *what;
        std::function<void()> save;
        std::string path;
        const char *bytes;
    } cases[] = {
        {"Dbase", [this] { saveGridAsDbase(at("precious.txt")); }, at("precious.txt"), "7 bytes"},
        {"LaTeX", [this] { saveGridAsLatex(at("old")); }, at("old.tex"), "3 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = fileText(c.path);
        std::string status = uiStatus();
        c.save();
        EXPECT_EQ(openQuestionText(),
                  "File " + c.path + " exists (" + c.bytes + "). Replace it with the grid's 5 rows?");
        ASSERT_TRUE(answerQuestion(false));
        EXPECT_EQ(fileText(c.path), before);
        EXPECT_EQ(uiStatus(), status);
        c.save();
        ASSERT_TRUE(answerQuestion(true));
        EXPECT_NE(fileText(c.path), before);
        EXPECT_EQ(uiStatus().rfind("5 ", 0), 0u) << uiStatus();
    }
    // A new file is written without a question.
    saveGridAsDbase(at("new"));
    EXPECT_EQ(openQuestion(), nullptr);
    EXPECT_EQ(uiStatus(), "5 records written to " + at("new.dbf"));
}

// The import's blank '!n' goes out as a blank field, and reals of world.dbf's
// kind, too wide together for 19 characters, are rounded to 10 decimals
// instead of refusing the file; every reader reads the same.
TEST_F(WritersUi, BlanksAndRealsTooWideForADbaseNumber)
{
    ASSERT_NO_FATAL_FAILURE(startServerWith({
        "create table world (name char(12), flag char(2), area_km2 real)",
        "insert into world values ('Russia', 'x', 17018507.4090117)",
        "insert into world values ('Luxembourg', '!n', 2416.87001234567)",
        "insert into world values ('!n', '!n', NULL)",
    }));
    startUi();
    out = makeTempDir("kestrix-writers");
    choose("shop", "world");
    saveGridAsDbase(at("world"));
    EXPECT_EQ(uiStatus(),
              "3 records written to " + at("world.dbf") + "; rounded to the decimals a dBASE number holds: area_km2");
    Table want = gridTable();
    want.rows = {{"Russia", "x", "17018507.4090117"}, {"Luxembourg", "", "2416.8700123457"}, {"", "", ""}};
    for (const Reader &r : readers)
        dbfreaders::expectSameTable(r.read(at("world.dbf")), want, r.name);
}

}  // namespace
