// The dBASE writer: field layout from the columns and their texts, the
// bytes of header and records, refusals, the file replaced only by a
// rename, and the files read back by python3-dbf and shapelib.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/server_proc.h"
#include "tests/unit/dbf_readers.h"
#include "transfer/dbf_writer.h"

namespace {

using dbfreaders::Table;

std::vector<OutColumn> columnsOf(const Table &t, const std::vector<int> &lengths = {})
{
    std::vector<OutColumn> columns;
    for (size_t j = 0; j < t.names.size(); j++)
        columns.push_back({t.names[j], t.types[j], j < lengths.size() ? lengths[j] : 0});
    return columns;
}

CellReader readerOf(const Table &t)
{
    return [&t](int r, int j) { return t.rows.at(r).at(j); };
}

unsigned byteAt(const std::string &s, size_t i)
{
    return static_cast<unsigned char>(s.at(i));
}
unsigned wordAt(const std::string &s, size_t i)
{
    return byteAt(s, i) | byteAt(s, i + 1) << 8;
}
unsigned longAt(const std::string &s, size_t i)
{
    return wordAt(s, i) | wordAt(s, i + 2) << 16;
}

// Names in a folder, the dot entries left out: to see that no temporary
// file stays behind.
std::vector<std::string> folderEntries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The table of the round trips: quotes, backslashes, Latin-1 bytes,
// negative and fractional numbers, exponents, empty cells.
Table mixedTable()
{
    Table t;
    t.names = {"name", "note", "qty", "price", "city"};
    t.types = {'C', 'C', 'N', 'R', 'C'};
    t.rows = {
        {"O'Brien", "say \"hi\"", "42", "-1.5", "Z\xFCrich"},
        {"back\\slash\\", "", "-7", "0.125", "\xC5lesund"},
        {"", "tab\tin", "", "", ""},
        {"  leading",
         "\xFF\xA0"
         "end",
         "0", "1234567.25", "x"},
        {"a;b,c", "100%", "1e3", "-0.0001", "{}[]"},
        {"\xE9\xE8\xEA\xEB", "x", "+5", "2.718281828", "na\xEFve"},
        {"'; drop table x; --", "\\'", " 12 ", " 3.5 ", "\xA9\xAE\xB0\xBD\xDF"},
    };
    return t;
}

Table thousandRows()
{
    Table t;
    t.names = {"id", "label", "amount"};
    t.types = {'N', 'C', 'R'};
    for (int r = 0; r < 1000; r++) {
        char amount[32];
        snprintf(amount, sizeof amount, "%.3f", (r - 500) * 1.125);
        t.rows.push_back({std::to_string(r * 7 - 3000), "row " + std::to_string(r) + (r % 3 ? "" : " \xE4"), amount});
    }
    return t;
}

class DbfFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = makeTempDir("kestrix-dbf"); }
    std::string at(const std::string &name) const { return dir + "/" + name; }
    WriteOutcome write(const std::string &name, const Table &t, std::time_t now = std::time(nullptr))
    {
        return writeDbf(at(name), columnsOf(t), static_cast<int>(t.rows.size()), readerOf(t), now);
    }
};

// ---- layout ----------------------------------------------------------

struct LayoutCase {
    const char *what;
    int type;
    int entryLength;
    std::vector<std::string> cells;
    char fieldType;
    int length;
    int decimals;
};

TEST(DbfLayout, WidthsAndDecimalsComeFromTheData)
{
    const LayoutCase cases[] = {
        {"text shorter than the entry", 'C', 20, {"bolt", "nut"}, 'C', 20, 0},
        {"text longer than the entry", 'C', 3, {"washer", "x"}, 'C', 6, 0},
        {"entry past the limit, short texts", 'C', 300, {"a"}, 'C', 254, 0},
        {"no entry length, all empty", 'C', 0, {"", ""}, 'C', 1, 0},
        {"text of exactly 254", 'C', 10, {std::string(254, 'x')}, 'C', 254, 0},
        {"Latin-1 counted in bytes", 'C', 1, {"\xFC\xE9"}, 'C', 2, 0},
        {"other type codes are text", 'D', 8, {"19991231"}, 'C', 8, 0},
        {"integers", 'N', 11, {"42", "-7", "3"}, 'N', 2, 0},
        {"integer forms", 'N', 4, {"007", "1e3", "+5", "1.000", " 12 "}, 'N', 4, 0},
        {"nineteen digits", 'N', 4, {"1234567890123456789"}, 'N', 19, 0},
        {"negative eighteen digits", 'N', 4, {"-123456789012345678"}, 'N', 19, 0},
        {"minus zero", 'N', 4, {"-0", "0e5"}, 'N', 1, 0},
        {"all empty numbers", 'N', 4, {"", "  "}, 'N', 1, 0},
        {"reals", 'R', 8, {"1.5", "-0.25", "10"}, 'N', 5, 2},
        {"whole reals", 'R', 8, {"3", "-12", "1e2"}, 'N', 3, 0},
        {"small real", 'R', 8, {"1e-5"}, 'N', 7, 5},
        {"fifteen significant digits", 'R', 8, {"3.14159265358979323846"}, 'N', 16, 14},
        {"trailing zeros need no decimals", 'R', 8, {"2.500", "1.0"}, 'N', 3, 1},
    };
    for (const LayoutCase &c : cases) {
        std::vector<OutColumn> columns = {{"col", c.type, c.entryLength}};
        DbfPlan plan = planDbf(columns, static_cast<int>(c.cells.size()), [&c](int r, int) { return c.cells.at(r); });
        ASSERT_EQ(plan.problem, "") << c.what;
        ASSERT_EQ(plan.fields.size(), 1u) << c.what;
        EXPECT_EQ(plan.fields[0].name, "COL") << c.what;
        EXPECT_EQ(plan.fields[0].type, c.fieldType) << c.what;
        EXPECT_EQ(plan.fields[0].length, c.length) << c.what;
        EXPECT_EQ(plan.fields[0].decimals, c.decimals) << c.what;
    }
}

struct RefusalCase {
    const char *what;
    std::vector<OutColumn> columns;
    std::vector<std::vector<std::string>> rows;
    const char *problem;
};

TEST(DbfLayout, RefusalsNameRowAndColumnOrBothNames)
{
    const RefusalCase cases[] = {
        {"text past 254",
         {{"id", 'N', 4}, {"note", 'C', 10}},
         {{"1", "ok"}, {"2", std::string(255, 'x')}},
         "Row 2, column note: a text of 255 characters, more than the 254 of a dBASE character field"},
        {"not a number", {{"qty", 'N', 4}}, {{"1"}, {"2"}, {"abc"}}, "Row 3, column qty: \"abc\" is not a number"},
        {"SQL in a number",
         {{"qty", 'R', 4}},
         {{"1; drop table x"}},
         "Row 1, column qty: \"1; drop table x\" is not a number"},
        {"not whole", {{"qty", 'N', 4}}, {{"1.5"}}, "Row 1, column qty: \"1.5\" is not a whole number"},
        {"twenty digits",
         {{"qty", 'N', 4}},
         {{"12345678901234567890"}},
         "Row 1, column qty: \"12345678901234567890\" needs 20 characters, more than the 19 of a dBASE number"},
        {"exponent too large",
         {{"qty", 'N', 4}},
         {{"1e19"}},
         "Row 1, column qty: \"1e19\" needs 20 characters, more than the 19 of a dBASE number"},
        {"huge exponent",
         {{"qty", 'N', 4}},
         {{"1e99999999999"}},
         "Row 1, column qty: \"1e99999999999\" does not fit a dBASE number"},
        {"real out of range", {{"x", 'R', 4}}, {{"1e400"}}, "Row 1, column x: \"1e400\" does not fit a dBASE number"},
        {"real too long",
         {{"x", 'R', 4}},
         {{"1e300"}},
         "Row 1, column x: \"1e300\" needs 301 characters, more than the 19 of a dBASE number"},
        {"rows together too wide",
         {{"x", 'R', 4}},
         {{"0.1"}, {"123456789012345678"}},
         "column x: the numbers of rows 2 and 1 together need 20 characters, more than the 19 of a dBASE number"},
        {"long text shortened in the message",
         {{"n", 'N', 4}},
         {{std::string(40, 'z')}},
         "Row 1, column n: \"zzzzzzzzzzzzzzzzzzzzzzzz...\" is not a number"},
        {"names equal when cut",
         {{"customer_name", 'C', 4}, {"customer_nr", 'N', 4}},
         {},
         "columns customer_name and customer_nr both become the field name CUSTOMER_N"},
        {"names equal in upper case",
         {{"id", 'N', 4}, {"Name", 'C', 4}, {"NAME", 'C', 4}},
         {},
         "columns Name and NAME both become the field name NAME"},
        {"blank in a name",
         {{"my col", 'C', 4}},
         {},
         "column \"my col\": a dBASE field name is a letter, then letters, digits or _"},
        {"empty name", {{"", 'C', 4}}, {}, "column \"\": a dBASE field name is a letter, then letters, digits or _"},
        {"digit first",
         {{"1st", 'C', 4}},
         {},
         "column \"1st\": a dBASE field name is a letter, then letters, digits or _"},
        {"no columns", {}, {}, "the table has no columns"},
        {"too many columns",
         std::vector<OutColumn>(256, OutColumn{"c", 'C', 1}),
         {},
         "256 columns, more than the 255 fields of a dBASE file"},
    };
    for (const RefusalCase &c : cases) {
        DbfPlan plan = planDbf(c.columns, static_cast<int>(c.rows.size()),
                               [&c](int r, int j) { return c.rows.at(r).at(j); });
        EXPECT_EQ(plan.problem, c.problem) << c.what;
    }
}

TEST(DbfLayout, NamesAreCutAndUpperCased)
{
    std::vector<OutColumn> columns = {{"price", 'R', 8}, {"abcdefghijklm", 'C', 2}, {"Part_No2", 'N', 4}};
    DbfPlan plan = planDbf(columns, 0, [](int, int) { return std::string(); });
    ASSERT_EQ(plan.problem, "");
    ASSERT_EQ(plan.fields.size(), 3u);
    EXPECT_EQ(plan.fields[0].name, "PRICE");
    EXPECT_EQ(plan.fields[1].name, "ABCDEFGHIJ");
    EXPECT_EQ(plan.fields[2].name, "PART_NO2");
}

struct ValueCase {
    DbfOutField field;
    const char *text;
    const char *bytes;
};

TEST(DbfValues, AlignedPaddedAndInCLocaleForm)
{
    const ValueCase cases[] = {
        {{"N", 'C', 6, 0, 'C'}, "bolt", "bolt  "},
        {{"N", 'C', 6, 0, 'C'}, "", "      "},
        {{"N", 'C', 3, 0, 'C'}, "  a", "  a"},
        {{"N", 'N', 5, 0, 'N'}, "42", "   42"},
        {{"N", 'N', 5, 0, 'N'}, " -7 ", "   -7"},
        {{"N", 'N', 5, 0, 'N'}, "1e3", " 1000"},
        {{"N", 'N', 5, 0, 'N'}, "-0", "    0"},
        {{"N", 'N', 5, 0, 'N'}, "", "     "},
        {{"N", 'N', 6, 3, 'R'}, "1.5", " 1.500"},
        {{"N", 'N', 6, 3, 'R'}, "-0.125", "-0.125"},
        {{"N", 'N', 6, 3, 'R'}, "2", " 2.000"},
        {{"N", 'N', 6, 3, 'R'}, "5e-3", " 0.005"},
        {{"N", 'N', 6, 3, 'R'}, "  ", "      "},
        {{"N", 'N', 16, 14, 'R'}, "3.14159265358979323846", "3.14159265358979"},
    };
    for (const ValueCase &c : cases)
        EXPECT_EQ(dbfValue(c.field, c.text), c.bytes) << "'" << c.text << "'";
}

// ---- bytes -------------------------------------------------------------

TEST_F(DbfFiles, HeaderAndRecordsFollowTheChecklist)
{
    Table t;
    t.names = {"id", "name", "price"};
    t.types = {'N', 'C', 'R'};
    t.rows = {{"7", "bolt", "2.5"}, {"-12", "", "0.25"}, {"", "washer", ""}};
    std::tm day{};
    day.tm_year = 124;
    day.tm_mon = 1;
    day.tm_mday = 29;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    WriteOutcome outcome = write("t.dbf", t, mktime(&day));
    ASSERT_TRUE(outcome.written) << outcome.message;
    EXPECT_EQ(outcome.message, "3 records written to " + at("t.dbf"));

    std::string b = fileText(at("t.dbf"));
    const unsigned headerLength = 32 * 3 + 33, recordLength = 1 + 3 + 6 + 4;
    ASSERT_EQ(b.size(), headerLength + 3 * recordLength + 1);
    EXPECT_EQ(byteAt(b, 0), 0x03u);
    EXPECT_EQ(byteAt(b, 1), 124u);
    EXPECT_EQ(byteAt(b, 2), 2u);
    EXPECT_EQ(byteAt(b, 3), 29u);
    EXPECT_EQ(longAt(b, 4), 3u);
    EXPECT_EQ(wordAt(b, 8), headerLength);
    EXPECT_EQ(wordAt(b, 10), recordLength);
    EXPECT_EQ(byteAt(b, 29), 0x57u);
    for (size_t i : {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31})
        EXPECT_EQ(byteAt(b, i), 0u) << "header byte " << i;

    struct Descriptor {
        const char *name;
        char type;
        unsigned length, decimals;
    } want[] = {{"ID", 'N', 3, 0}, {"NAME", 'C', 6, 0}, {"PRICE", 'N', 4, 2}};
    for (int k = 0; k < 3; k++) {
        std::string d = b.substr(32 + 32 * k, 32);
        std::string name(11, '\0');
        name.replace(0, strlen(want[k].name), want[k].name);
        EXPECT_EQ(d.substr(0, 11), name) << k;
        EXPECT_EQ(d[11], want[k].type) << k;
        EXPECT_EQ(byteAt(d, 16), want[k].length) << k;
        EXPECT_EQ(byteAt(d, 17), want[k].decimals) << k;
        for (size_t i = 12; i < 32; i++)
            if (i != 16 && i != 17) {
                EXPECT_EQ(byteAt(d, i), 0u) << "descriptor " << k << " byte " << i;
            }
    }
    EXPECT_EQ(byteAt(b, headerLength - 1), 0x0Du);
    EXPECT_EQ(b.substr(headerLength, recordLength), "   7bolt  2.50");
    EXPECT_EQ(b.substr(headerLength + recordLength, recordLength), " -12      0.25");
    EXPECT_EQ(b.substr(headerLength + 2 * recordLength, recordLength), "    washer    ");
    EXPECT_EQ(byteAt(b, b.size() - 1), 0x1Au);
}

TEST_F(DbfFiles, NoRowsIsAHeaderAndTheEndMark)
{
    Table t;
    t.names = {"id"};
    t.types = {'N'};
    WriteOutcome outcome = write("empty", t);
    ASSERT_TRUE(outcome.written) << outcome.message;
    EXPECT_EQ(outcome.path, at("empty.dbf"));
    EXPECT_EQ(outcome.message, "0 records written to " + at("empty.dbf"));
    std::string b = fileText(at("empty.dbf"));
    ASSERT_EQ(b.size(), 32u + 32 + 1 + 1);
    EXPECT_EQ(longAt(b, 4), 0u);
    EXPECT_EQ(byteAt(b, 65), 0x1Au);
}

// ---- file names ----------------------------------------------------------

TEST(OutputPath, TrimmedWithTheExtensionAddedWhenNoneIsThere)
{
    const struct {
        const char *typed, *path;
    } cases[] = {
        {"cust", "cust.dbf"},
        {"  cust  ", "cust.dbf"},
        {"\tcust\n", "cust.dbf"},
        {"cust.DBF", "cust.DBF"},
        {"cust.old", "cust.old"},
        {"a.b.c", "a.b.c"},
        {"dir/cust", "dir/cust.dbf"},
        {"dir.d/cust", "dir.d/cust.dbf"},
        {".hidden", ".hidden.dbf"},
        {"/tmp/x y", "/tmp/x y.dbf"},
        {"dir/", "dir/"},
        {"..", ".."},
        {"", ""},
        {"   ", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outputPath(c.typed, ".dbf"), c.path) << "'" << c.typed << "'";
}

TEST_F(DbfFiles, ARelativeNameIsInTheWorkingDirectory)
{
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Table t = mixedTable();
    WriteOutcome outcome = writeDbf(" parts ", columnsOf(t), static_cast<int>(t.rows.size()), readerOf(t));
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    ASSERT_TRUE(outcome.written) << outcome.message;
    EXPECT_EQ(outcome.message, "7 records written to parts.dbf");
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"parts.dbf"});
}

// ---- replacing files -------------------------------------------------------

TEST_F(DbfFiles, ARefusedSaveLeavesTheOldFileAsItWas)
{
    std::ofstream(at("keep.dbf")) << "old bytes";
    struct stat before {};
    ASSERT_EQ(stat(at("keep.dbf").c_str(), &before), 0);
    Table t = mixedTable();
    t.rows[4][2] = "many";
    WriteOutcome outcome = write("keep", t);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.message, at("keep.dbf") + " not written: Row 5, column qty: \"many\" is not a number");
    EXPECT_EQ(fileText(at("keep.dbf")), "old bytes");
    struct stat after {};
    ASSERT_EQ(stat(at("keep.dbf").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"keep.dbf"});
}

TEST_F(DbfFiles, AnExistingFileIsReplacedKeepingItsPermissions)
{
    std::ofstream(at("cust.dbf")) << "old bytes";
    ASSERT_EQ(chmod(at("cust.dbf").c_str(), 0640), 0);
    Table t = mixedTable();
    ASSERT_TRUE(write("cust.dbf", t).written);
    EXPECT_NE(fileText(at("cust.dbf")), "old bytes");
    struct stat st {};
    ASSERT_EQ(stat(at("cust.dbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"cust.dbf"});
}

TEST_F(DbfFiles, TheLongestFileNameIsWritten)
{
    std::string name = std::string(251, 'n') + ".dbf";  // 255, the most a folder entry holds
    Table t = mixedTable();
    WriteOutcome outcome = write(name, t);
    ASSERT_TRUE(outcome.written) << outcome.message;
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{name});
    outcome = write(name + "x", t);
    EXPECT_EQ(outcome.message, at(name + "x") + " not written: File name too long");
}

TEST_F(DbfFiles, ALinkIsFollowedAndStaysALink)
{
    std::ofstream(at("real.dbf")) << "old";
    ASSERT_EQ(symlink("real.dbf", at("link.dbf").c_str()), 0);
    Table t = mixedTable();
    ASSERT_TRUE(write("link.dbf", t).written);
    struct stat st {};
    ASSERT_EQ(lstat(at("link.dbf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(byteAt(fileText(at("real.dbf")), 0), 0x03u);
}

TEST_F(DbfFiles, NamesThatAreNoFileAreRefused)
{
    Table t = mixedTable();
    ASSERT_EQ(mkdir(at("sub.dbf").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(at("pipe.dbf").c_str(), 0644), 0);
    const struct {
        std::string typed, message;
    } cases[] = {
        {at("sub.dbf"), at("sub.dbf") + " not written: it is a directory"},
        {dir + "/", dir + "/ not written: it is a directory"},
        {at("none/x"), at("none/x.dbf") + " not written: No such file or directory"},
        {at("pipe.dbf"), at("pipe.dbf") + " not written: it is not a plain file"},
        {"   ", "No file name given: nothing written"},
    };
    for (const auto &c : cases) {
        WriteOutcome outcome = writeDbf(c.typed, columnsOf(t), 1, readerOf(t));
        EXPECT_FALSE(outcome.written) << c.typed;
        EXPECT_EQ(outcome.message, c.message) << c.typed;
    }
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"pipe.dbf", "sub.dbf"}));
    EXPECT_EQ(folderEntries(at("sub.dbf")), std::vector<std::string>{});
}

// Runs body in a child process and hands back the message it reports.
template <typename Body> std::string inChild(Body body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string message = body();
        ssize_t n = ::write(fds[1], message.data(), message.size());
        _exit(n == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST_F(DbfFiles, AnUnwritableFolderGivesTheReasonAndKeepsTheOldFile)
{
    std::ofstream(at("old.dbf")) << "old bytes";
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    Table t = mixedTable();
    std::string message = inChild([&] {
        // Root may write anywhere: the child gives that up first.
        if (geteuid() == 0) {
            passwd *nobody = getpwnam("nobody");
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                return std::string("cannot drop root");
        }
        return write("old", t).message;
    });
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(message, at("old.dbf") + " not written: Permission denied");
    EXPECT_EQ(fileText(at("old.dbf")), "old bytes");
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"old.dbf"});
}

// A file size limit stands in for a full disk: the writes fail part way.
TEST_F(DbfFiles, AFullDiskGivesTheReasonAndKeepsTheOldFile)
{
    std::ofstream(at("old.dbf")) << "old bytes";
    Table t = thousandRows();
    std::string message = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        return write("old.dbf", t).message;
    });
    EXPECT_EQ(message, at("old.dbf") + " not written: File too large");
    EXPECT_EQ(fileText(at("old.dbf")), "old bytes");
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"old.dbf"});
}

// ---- other readers ---------------------------------------------------------

struct RoundTrip {
    const char *what;
    Table table;
};

TEST_F(DbfFiles, PythonDbfAndDbfdumpReadEveryValueBack)
{
    Table noRows;
    noRows.names = {"id", "name"};
    noRows.types = {'N', 'C'};
    const RoundTrip cases[] = {
        {"mixed", mixedTable()},
        {"no rows", noRows},
        {"1,000 rows", thousandRows()},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = at(std::string(c.what[0] == '1'   ? "thousand"
                                          : c.what[0] == 'n' ? "none"
                                                             : "mixed") +
                              ".dbf");
        WriteOutcome outcome = writeDbf(path, columnsOf(c.table), static_cast<int>(c.table.rows.size()),
                                        readerOf(c.table));
        ASSERT_TRUE(outcome.written) << outcome.message;
        dbfreaders::expectSameTable(dbfreaders::readWithPythonDbf(path), c.table, "python3-dbf");
        dbfreaders::expectSameTable(dbfreaders::readWithDbfdump(path), c.table, "dbfdump");
    }
}

}  // namespace

namespace {

// Reals that need more than 19 characters together keep their integer
// digits and lose the decimals that do not fit; the status line says so.
TEST(DbfLayout, RealsTooWideAreRoundedToTheDecimalsThatFit)
{
    std::vector<std::string> areas = {"17018507.4090117", "2416.87001234567", "0.5", ""};
    std::vector<OutColumn> columns = {{"area_km2", 'R', 8}};
    DbfPlan plan = planDbf(columns, 4, [&](int r, int) { return areas.at(r); });
    ASSERT_EQ(plan.problem, "");
    EXPECT_EQ(plan.fields[0].length, 19);
    EXPECT_EQ(plan.fields[0].decimals, 10);
    EXPECT_EQ(plan.rounded, "area_km2");
    EXPECT_EQ(dbfLimitNotes(plan), "; rounded to the decimals a dBASE number holds: area_km2");
    EXPECT_EQ(dbfValue(plan.fields[0], areas[0]), "17018507.4090117000");
    EXPECT_EQ(dbfValue(plan.fields[0], areas[1]), "    2416.8700123457");
    EXPECT_EQ(dbfValue(plan.fields[0], "-0.00000000004"), "       0.0000000000");
    // Rounding carries into the integer part.
    EXPECT_EQ(dbfValue({"N", 'N', 6, 1, 'R'}, "9.99"), "  10.0");
    EXPECT_EQ(dbfValue({"N", 'N', 6, 1, 'R'}, "-0.04"), "   0.0");
}

// The program's blank '!n' is written as blanks, never as the text.
TEST(DbfValues, TheProgramsBlankIsWrittenAsBlanks)
{
    std::vector<std::vector<std::string>> rows = {{"!n", "!n"}, {"x", "2.5"}};
    std::vector<OutColumn> columns = {{"c", 'C', 1}, {"r", 'R', 4}};
    DbfPlan plan = planDbf(columns, 2, [&](int r, int j) { return rows.at(r).at(j); });
    ASSERT_EQ(plan.problem, "");
    EXPECT_EQ(plan.fields[0].length, 1);
    EXPECT_EQ(dbfValue(plan.fields[0], "!n"), " ");
    EXPECT_EQ(dbfValue(plan.fields[1], "!n"), "   ");
}

TEST(DbfLayout, PastDbaseThreesLimitsTheStatusLineSaysSo)
{
    std::vector<OutColumn> columns;
    for (int j = 0; j < 130; j++)
        columns.push_back({"c" + std::to_string(j), 'C', 40});
    DbfPlan plan = planDbf(columns, 0, [](int, int) { return std::string(); });
    ASSERT_EQ(plan.problem, "");
    EXPECT_EQ(
        dbfLimitNotes(plan),
        "; 130 fields, more than dBASE III's 128: written as dBASE IV; records of 5201 bytes, more than dBASE's 4000");
    columns.resize(90);
    EXPECT_EQ(dbfLimitNotes(planDbf(columns, 0, [](int, int) { return std::string(); })), "");
}

}  // namespace
