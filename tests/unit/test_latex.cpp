// The LaTeX writer: escaping, the page layout, and written documents that
// pdflatex compiles and whose PDF text holds every cell's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "grid/clipboard_text.h"
#include "tests/support/command_output.h"
#include "tests/support/file_text.h"
#include "tests/support/server_proc.h"
#include "transfer/latex.h"

namespace {

// Blanks of every kind (and the no-break space) left out, so that text is
// compared whatever spacing pdftotext guesses.
std::string withoutBlanks(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        // Made unsigned because a plain char may be negative, and 0xC2 would then never match.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
            continue;
        // The no-break space is the two bytes C2 A0 in UTF-8. The length is checked first, so that
        // a C2 at the very end is not followed by a read past the text.
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xA0) {
            ++i;
            continue;
        }
        out += utf8[i];
    }
    return out;
}

// A table held in memory, with cells in Latin-1 as writeLatex takes them.
struct Grid {
    std::vector<OutColumn> columns;
    std::vector<std::vector<std::string>> rows;
    CellReader reader() const
    {
        // The reader keeps a pointer to this Grid, so the Grid has to outlive it. at() throws on a
        // row or column outside the table, which makes a wrong index fail the test.
        return [this](int r, int j) { return rows.at(r).at(j); };
    }
};

// Compiles path (a .tex file) in its folder; returns pdflatex's log on failure.
bool compiles(const std::string &dir, const std::string &name, std::string *log)
{
    int status = 0;
    // Twice, as for any longtable: the second run has the column widths.
    for (int pass = 0; pass < 2; pass++) {
        *log = runCommand("cd '" + dir + "' && pdflatex -interaction=nonstopmode -halt-on-error '" + name +
                              "' </dev/null 2>&1",
                          &status);
        // A failed first pass returns at once, so the log is that of the run that went wrong;
        // after success it is the second run's log.
        if (status != 0)
            return false;
    }
    return true;
}

std::string pdfText(const std::string &pdf, const char *options = "-raw")
{
    int status = 0;
    // Error output is joined to the text, so a failure of pdftotext shows up in the message of the
    // check that then fails.
    return runCommand(std::string("pdftotext ") + options + " -enc UTF-8 '" + pdf + "' - 2>&1", &status);
}

int pdfPages(const std::string &pdf)
{
    int status = 0;
    std::string info = runCommand("pdfinfo '" + pdf + "' 2>&1", &status);
    size_t at = info.find("Pages:");
    // Pages: has 6 characters, and stoi skips the blanks before the number. Without that line the
    // result is -1, which fails a check for a minimum of pages.
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// ---- escaping ------------------------------------------------------------

TEST(LatexText, EverySpecialCharacterIsWrittenToPrintAsItself)
{
    // Some characters are harmless alone and need care only in company. Two hyphens would join
    // into a dash and two commas into a low quote, so {} goes between them, and brackets are put
    // in braces because LaTeX could read them as an optional argument. A blank that is first, last
    // or repeated is written with a backslash, as TeX would drop or merge it.
    const struct {
        const char *text, *source;
    } cases[] = {
        {"plain words", "plain words"},
        {"#$%&_{}", "\\#\\$\\%\\&\\_\\{\\}"},
        {"~^\\", "\\textasciitilde{}\\textasciicircum{}\\textbackslash{}"},
        {"<>|", "\\textless{}\\textgreater{}\\textbar{}"},
        {"\"'`", "\\textquotedbl{}\\textquotesingle{}\\textasciigrave{}"},
        {"a--b", "a-{}-{}b"},
        {",,", ",{},{}"},
        {"[x]", "{[}x{]}"},
        {"\\section{x}", "\\textbackslash{}section\\{x\\}"},
        {"two  blanks", "two\\ \\ blanks"},
        {" lead", "\\ lead"},
        {"trail ", "trail\\ "},
        {" ", "\\ "},
        {"tab\there", "tab here"},
        {"line\nbreak", "line break"},
        {"\x01", "{\\ttfamily\\textless{}01\\textgreater{}}"},
        {"\x7F\x85", "{\\ttfamily\\textless{}7F\\textgreater{}}{\\ttfamily\\textless{}85\\textgreater{}}"},
        {"Z\xFCrich \xA9\xFF", "Z\xC3\xBCrich \xC2\xA9\xC3\xBF"},
        {"m\xB2", "m\\asitself{00B2}{\xC2\xB2}"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(latexText(c.text), c.source) << "'" << c.text << "'";
}

TEST(LatexText, WrappedColumnsMayBreakLongWords)
{
    // The second argument is the number of characters after which a long word may break. A blank
    // starts the count again, so ab cdefg breaks only after cde. No break follows the last
    // character.
    EXPECT_EQ(latexText("abcdefgh", 3), "abc\\allowbreak{}def\\allowbreak{}gh");
    EXPECT_EQ(latexText("ab cdefg", 3), "ab cde\\allowbreak{}fg");
    // The count is of printed characters, not of source: \# counts as one, so a# fills the two
    // places.
    EXPECT_EQ(latexText("a#b#", 2), "a\\#\\allowbreak{}b\\#");
}

// ---- layout ----------------------------------------------------------------

TEST(LatexLayout, WideLettersCountMore)
{
    EXPECT_DOUBLE_EQ(latexWidth(""), 0);
    EXPECT_GT(latexWidth("WWWW"), latexWidth("AAAA"));
    EXPECT_GT(latexWidth("AAAA"), latexWidth("aaaa"));
    EXPECT_GT(latexWidth("aaaa"), latexWidth("iiii"));
    // An accented capital counts like its plain letter.
    EXPECT_DOUBLE_EQ(latexWidth("\xC4"), latexWidth("A"));
}

TEST(LatexLayout, NarrowTablesStandWideOnesLieOrWrapOrSplit)
{
    std::vector<OutColumn> three = {{"id", 'N', 4}, {"name", 'C', 20}, {"price", 'R', 8}};
    // The second argument holds one text width per column, in the columns' order. These three are
    // narrow enough for an upright page.
    LatexLayout narrow = planLatex(three, {2, 12, 4});
    EXPECT_FALSE(narrow.landscape);
    ASSERT_EQ(narrow.columns.size(), 3u);
    EXPECT_EQ(narrow.columns[0].spec, "r");
    EXPECT_EQ(narrow.columns[1].spec, "l");
    EXPECT_EQ(narrow.columns[2].spec, "r");
    // A group is a first column and the column after its last, so 0 and 3 mean all three columns
    // in one table.
    EXPECT_EQ(narrow.groups, (std::vector<std::pair<int, int>>{{0, 3}}));

    LatexLayout wide = planLatex(three, {2, 60, 4});
    EXPECT_TRUE(wide.landscape);
    // A text of width 60 does not fit even on the page laid sideways, so the column gets a fixed
    // width of 28em and its text wraps.
    EXPECT_EQ(wide.columns[1].spec, ">{\\raggedright\\arraybackslash}p{28em}");
    EXPECT_EQ(wide.groups, (std::vector<std::pair<int, int>>{{0, 3}}));

    std::vector<OutColumn> many(30, OutColumn{"column", 'C', 10});
    LatexLayout split = planLatex(many, std::vector<double>(30, 6));
    EXPECT_TRUE(split.landscape);
    ASSERT_GT(split.groups.size(), 1u);
    // Each group must start where the one before ended and hold at least one column. Ending at 30
    // then shows that no column is lost or printed twice.
    int next = 0;
    for (auto [first, end] : split.groups) {
        EXPECT_EQ(first, next);
        EXPECT_GT(end, first);
        next = end;
    }
    EXPECT_EQ(next, 30);
}

// ---- documents -------------------------------------------------------------

class LatexFiles : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so every test has a folder of its own, and the
    // files pdflatex leaves there cannot mix.
    std::string dir;
    void SetUp() override { dir = makeTempDir("kestrix-latex"); }
    std::string at(const std::string &name) const { return dir + "/" + name; }
};

Grid specialCharacters()
{
    Grid g;
    g.columns = {{"key_#1", 'N', 4}, {"text", 'C', 20}, {"price", 'R', 8}, {"more$", 'C', 10}};
    // The cells are Latin-1 bytes and mix single special characters, character runs that fonts
    // join, such as --- and ffi, and texts that look like commands. Row 10 has empty cells after
    // its key.
    g.rows = {
        {"1", "# $ % & ~ _ ^", "-1.5", "\\ { }"},
        {"2", "< > |", "0.125", "\"'`"},
        {"3", "a--b---c ,,x", "1e3", "<<>> !` ?`"},
        {"4", "[first]", "", "*star*"},
        {"5", "\\textbf{x} \\\\ \\par", "7", "{}{"},
        {"6", "%comment", "8", "$x^2$"},
        {"7", "Z\xFCrich \xC5lesund", "9", "\xE9\xE8\xEA\xEB \xDF \xFF"},
        {"8", "\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAE\xAF", "10", "\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7"},
        {"9", "\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xC0\xC1\xC2\xC3\xC4\xC6\xC7", "11", "\xD0\xD1\xD7\xD8\xDE\xF0\xF7\xFE"},
        {"10", "", "", ""},
        {"11", "fi fl ff ffi", "12", "a&b"},
    };
    return g;
}

TEST_F(LatexFiles, EverySpecialCharacterCompilesAndEveryCellIsInThePdf)
{
    Grid g = specialCharacters();
    // The path has no ending, and the writer adds .tex.
    WriteOutcome outcome = writeLatex(at("special"), "parts_#1 & more", g.columns, static_cast<int>(g.rows.size()),
                                      g.reader());
    ASSERT_TRUE(outcome.written) << outcome.message;
    EXPECT_EQ(outcome.path, at("special.tex"));
    EXPECT_EQ(outcome.message, "11 rows written to " + at("special.tex"));

    // The column letters rlrl follow the types N, C, R and C, with numbers on the right. \endhead
    // is what makes longtable repeat the labels on each page.
    std::string source = fileText(at("special.tex"));
    for (const char *piece :
         {"\\documentclass[a4paper]{article}", "\\usepackage[utf8]{inputenc}", "\\usepackage[T1]{fontenc}",
          "\\begin{longtable}{rlrl}", "\\endhead",
          "\\textbf{key\\_\\#1} & \\textbf{text} & \\textbf{price} & \\textbf{more\\$} \\\\", "\\end{document}"})
        EXPECT_NE(source.find(piece), std::string::npos) << piece;

    std::string log;
    ASSERT_TRUE(compiles(dir, "special.tex", &log)) << log;
    // TeX starts an error line with an exclamation mark and a blank.
    EXPECT_EQ(log.find("\n! "), std::string::npos) << log;

    std::string text = withoutBlanks(pdfText(at("special.pdf")));
    EXPECT_NE(text.find(withoutBlanks("parts_#1 & more")), std::string::npos) << text;
    for (const OutColumn &c : g.columns)
        EXPECT_NE(text.find(withoutBlanks(c.name)), std::string::npos) << c.name << "\n" << text;
    for (const auto &row : g.rows) {
        std::string line;
        for (const std::string &cell : row) {
            line += cell;
            // The cells are Latin-1 and pdftotext gives UTF-8, so they are converted before the
            // search. An empty cell is always found.
            EXPECT_NE(text.find(withoutBlanks(latin1ToUtf8(cell))), std::string::npos) << cell << "\n" << text;
        }
        // The row's cells stand in one row, in column order.
        EXPECT_NE(text.find(withoutBlanks(latin1ToUtf8(line))), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(LatexFiles, ControlCharactersPrintAsTheirCodes)
{
    Grid g;
    g.columns = {{"t", 'C', 4}};
    // The literal is split because b and c are hex digits: written in one piece, \x01b would be
    // read as a single escape.
    g.rows = {{"a\x01"
               "b\x85"
               "c\x7F"}};
    ASSERT_TRUE(writeLatex(at("controls.tex"), "", g.columns, 1, g.reader()).written);
    std::string log;
    ASSERT_TRUE(compiles(dir, "controls.tex", &log)) << log;
    EXPECT_NE(withoutBlanks(pdfText(at("controls.pdf"))).find("a<01>b<85>c<7F>"), std::string::npos);
}

// A long table breaks across pages with the labels atop each; long texts
// wrap inside their column; many columns go into several tables.
TEST_F(LatexFiles, LongWideAndManyColumnedTablesStayWhole)
{
    Grid g;
    g.columns = {{"id", 'N', 4}, {"note", 'C', 200}, {"amount", 'R', 8}};
    for (int r = 0; r < 300; r++) {
        // Rows 0, 50, 100, 150, 200 and 250 get a word of 200 letters, which can fit the column
        // only if it is broken.
        std::string note = r % 50 ? "row " + std::to_string(r) : std::string(200, 'w') + " " + std::to_string(r);
        g.rows.push_back({std::to_string(r), note, std::to_string(r * 3) + ".25"});
    }
    ASSERT_TRUE(writeLatex(at("long.tex"), "long", g.columns, 300, g.reader()).written);
    std::string log;
    ASSERT_TRUE(compiles(dir, "long.tex", &log)) << log;
    int pages = pdfPages(at("long.pdf"));
    ASSERT_GT(pages, 3);
    for (int p = 1; p <= pages; p++) {
        // The same number as first and last page takes the text of one page alone.
        std::string page = pdfText(at("long.pdf"),
                                   ("-raw -f " + std::to_string(p) + " -l " + std::to_string(p)).c_str());
        EXPECT_NE(page.find("id note amount"), std::string::npos) << "page " << p << "\n" << page;
    }
    std::string text = withoutBlanks(pdfText(at("long.pdf")));
    // The broken words come back in pieces on several lines, and leaving out the blanks joins them
    // again before the search.
    for (const auto &row : g.rows)
        EXPECT_NE(text.find(withoutBlanks(row[0] + row[1] + row[2])), std::string::npos) << row[0];

    Grid many;
    for (int j = 0; j < 40; j++)
        many.columns.push_back({"c" + std::to_string(j), 'C', 12});
    many.rows.assign(3, std::vector<std::string>(40));
    for (int r = 0; r < 3; r++)
        for (int j = 0; j < 40; j++)
            many.rows[r][j] = "WM" + std::to_string(r) + "x" + std::to_string(j) + "MW";  // wide letters
    ASSERT_TRUE(writeLatex(at("many.tex"), "", many.columns, 3, many.reader()).written);
    ASSERT_TRUE(compiles(dir, "many.tex", &log)) << log;
    // This is TeX's warning for a line wider than its space, so its absence shows that the split
    // tables fit the page.
    EXPECT_EQ(log.find("Overfull \\hbox"), std::string::npos) << log;
    // Blanks are kept this time, so each cell must be found in one piece. The closing MW keeps
    // WM0x3MW from being found inside WM0x39MW.
    text = pdfText(at("many.pdf"));
    for (int r = 0; r < 3; r++)
        for (int j = 0; j < 40; j++)
            EXPECT_NE(text.find(many.rows[r][j]), std::string::npos) << many.rows[r][j];
}

TEST_F(LatexFiles, NoRowsIsAHeaderOnly)
{
    Grid g;
    g.columns = {{"id", 'N', 4}, {"name", 'C', 8}};
    // The ending .latex is accepted as it is, with no .tex added.
    WriteOutcome outcome = writeLatex(at("none.latex"), "", g.columns, 0, g.reader());
    ASSERT_TRUE(outcome.written) << outcome.message;
    EXPECT_EQ(outcome.message, "0 rows written to " + at("none.latex"));
    std::string log;
    ASSERT_TRUE(compiles(dir, "none.latex", &log)) << log;
    EXPECT_NE(pdfText(at("none.pdf")).find("id name"), std::string::npos);
}

TEST_F(LatexFiles, RefusalsTouchNoFile)
{
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the writer runs.
    std::ofstream(at("old.tex")) << "old";
    Grid g;
    // The path old stands for old.tex, which exists. The refusal for lack of columns must come
    // before that file is opened for writing, or its text would be gone.
    WriteOutcome outcome = writeLatex(at("old"), "", g.columns, 0, g.reader());
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.message, at("old.tex") + " not written: the table has no columns");
    EXPECT_EQ(fileText(at("old.tex")), "old");

    g.columns = {{"id", 'N', 4}};
    // The folder none does not exist, so the message carries the system's reason and the path with
    // its ending added.
    outcome = writeLatex(at("none/x"), "", g.columns, 0, g.reader());
    EXPECT_EQ(outcome.message, at("none/x.tex") + " not written: No such file or directory");
    // A name of blanks and tabs alone counts as no name.
    outcome = writeLatex(" \t", "", g.columns, 0, g.reader());
    EXPECT_EQ(outcome.message, "No file name given: nothing written");
}

}  // namespace
