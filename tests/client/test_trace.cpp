// The trace banner, the classes of REDEZAV_DEBUG and the lines they print.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sstream>

#include "tests/client/support.h"

using peer::endMarker;
using peer::fieldRow;
using peer::packet;
using peer::row;

namespace {

// The banner's rule is exactly 55 dashes, and the comparisons depend on that length.
const std::string dashes(55, '-');

// Builds the whole expected banner. The caller passes the class lines with their own newlines, so
// one class line ends up with a blank line above it and another between it and the closing rule.
std::string banner(const std::string &lines)
{
    return "\n" + dashes + "\nREDEZAV_DEBUG found. libmsql started with the following:-\n\n" + lines + "\n" + dashes +
           "\n\n";
}

// The chosen classes are process-wide state that outlives a connection, so SetUp clears them and
// each test starts as if no connect had read the variable yet.
class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::resetLibrary();
        msqlLib::resetTraceClasses();
    }
    void TearDown() override
    {
        // The variable belongs to the process too; left set, it would make a later test's first
        // connect print trace lines.
        unsetenv("REDEZAV_DEBUG");
        testutil::resetLibrary();
    }
};

// Names are matched whole and in lower case, and empty parts between colons are skipped. The
// banner lists classes in the order of the variable, while the mask adds up bits: query 1, api 2,
// malloc 4. A repeated name prints its line twice but sets its bit once, so api twice still gives
// 2.
TEST_F(Trace, BannerAndClassesFromTheVariable)
{
    const std::string api = "Debug level : api\n", query = "Debug level : query\n", malloc = "Debug level : malloc\n";
    struct Case {
        const char *value;  // nullptr: unset
        std::string out;
        int classes;
    } cases[] = {
        {nullptr, "", 0},
        {"", banner(""), 0},
        {"msql_api:msql_query", banner(api + query), 3},
        {"msql_query:msql_api:msql_malloc", banner(query + api + malloc), 7},
        {"MSQL_API:Msql_query", banner(""), 0},
        {"::msql_malloc::", banner(malloc), 4},
        {"msql_api:msql_api", banner(api + api), 2},
        {"msql_apix:junk:msql_", banner(""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Classes chosen by one case must not carry over into the next.
        msqlLib::resetTraceClasses();
        if (c.value)
            setenv("REDEZAV_DEBUG", c.value, 1);
        else
            unsetenv("REDEZAV_DEBUG");
        // Declared inside the loop so that each case sees only its own output.
        testutil::CaptureFd out(1);
        msqlLib::readTraceClasses();
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(msqlLib::traceClasses, c.classes);
    }
}

// "@ 55D0C0FFEE10" becomes "@ X" so that lines can be compared; the
// addresses are checked for pairing separately.
std::string maskAddresses(const std::string &text, std::vector<std::string> *allocated = nullptr,
                          std::vector<std::string> *freed = nullptr)
{
    // Only upper-case hex digits match, so the X already standing in the expected text is left as
    // it is.
    std::regex address("@ ([0-9A-F]+)");
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, address)) {
            // The word before the address decides the list: "malloc @ 55D0" goes to allocated,
            // while "free @" and "Free @" both go to freed.
            if (line.find("alloc") != std::string::npos && allocated)
                allocated->push_back(m[1]);
            else if (freed)
                freed->push_back(m[1]);
        }
        // Each line gets a newline back, even a last one that had none. Running both texts through
        // this function keeps that from showing up as a difference.
        out += std::regex_replace(line, address, "@ X") + "\n";
    }
    return out;
}

// The script answers requests strictly in turn, so the replies must stay in the order of the calls
// below, and the expected text in the same order again.
TEST_F(Trace, EveryCallTracesItsLines)
{
    peer::Script s;
    s.login("Traced peer\n");
    s.reply(packet("0:"));  // select
    s.reply(packet("1:1") + row({"v"}) + endMarker() + fieldRow("t", "a", 2, 4, 0, 0) + endMarker());
    s.reply(row({"db1"}) + row({"db2"}) + endMarker());     // DB list
    s.reply(endMarker());                                   // table list
    s.reply(fieldRow("t", "a", 2, 4, 0, 0) + endMarker());  // field list
    // One plain success each for create, drop, shutdown and reload.
    s.reply(packet("0:")).reply(packet("0:")).reply(packet("0:")).reply(packet("0:"));
    s.usePort();
    s.start();
    // Must be set before the connect, which reads the classes and prints the banner; the capture
    // likewise has to be in place by then.
    setenv("REDEZAV_DEBUG", "msql_api:msql_query:msql_malloc", 1);
    testutil::CaptureFd out(1);
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0);
    msqlSelectDB(sock, "db1");
    msqlQuery(sock, "SELECT a FROM t");
    msqlResult *r = msqlStoreResult();
    msqlDataSeek(r, 0);
    // The position is traced as given, negative or not.
    msqlFieldSeek(r, -3);
    msqlFreeResult(r);
    msqlFreeResult(msqlListDBs(sock));
    msqlFreeResult(msqlListTables(sock));
    msqlFreeResult(msqlListFields(sock, "t"));
    msqlCreateDB(sock, "n");
    msqlDropDB(sock, "n");
    msqlShutdown(sock);
    msqlReloadAcl(sock);
    msqlClose(sock);
    std::string text = out.text();
    s.join();

    // Record sizes come from the structs so that the text holds on every platform. The one-row
    // query shows two row records because the field description is first read into one as well;
    // that one is freed once its Field List Entry exists. The table list has no rows, yet still
    // gets one Field List Entry, made without a description from the server.
    const std::string res = std::to_string(sizeof(msqlResult)), node = std::to_string(sizeof(msqlRowNode)),
                      field = std::to_string(sizeof(msqlField)), fd = std::to_string(sock);
    // One line of the trace a line here.
    // clang-format off
    std::string expected =
        banner("Debug level : api\nDebug level : query\nDebug level : malloc\n") +
        "[libmsql] Server name = 127.0.0.1.  Using TCP sock (" + std::to_string(s.port()) + ")\n"
        "[libmsql] Connection socket = " + fd + "\n"
        "[libmsql] mSQL protocol version - API=6, server=6\n"
        "[libmsql] Server greeting = 'Traced peer\n'\n"
        "[libmsql] Select Database = \"db1\"\n"
        "[libmsql] Query = \"SELECT a FROM t\"\n"
        "[libmsql] Query data row - malloc @ X of " + node + "\n"
        "[libmsql] Query data row - malloc @ X of " + node + "\n"
        "[libmsql] Result Handle - malloc @ X of " + res + "\n"
        "[libmsql] Field List Entry - malloc @ X of " + field + "\n"
        "[libmsql] Query data row - free @ X\n"
        "[libmsql] msqlDataSeek() pos = 0\n"
        "[libmsql] msqlFieldSeek() pos = -3\n"
        "[libmsql] Query data row - free @ X\n"
        "[libmsql] Field List Entry- free @ X\n"
        "[libmsql] Result Handle - Free @ X\n"
        "[libmsql] msqlListDBs(" + fd + ")\n"
        "[libmsql] Result Handle - malloc @ X of " + res + "\n"
        "[libmsql] Query data row - malloc @ X of " + node + "\n"
        "[libmsql] Query data row - malloc @ X of " + node + "\n"
        "[libmsql] Field List Entry - malloc @ X of " + field + "\n"
        "[libmsql] Query data row - free @ X\n"
        "[libmsql] Query data row - free @ X\n"
        "[libmsql] Field List Entry- free @ X\n"
        "[libmsql] Result Handle - Free @ X\n"
        "[libmsql] msqlListTables(" + fd + ")\n"
        "[libmsql] Result Handle - malloc @ X of " + res + "\n"
        "[libmsql] Field List Entry - malloc @ X of " + field + "\n"
        "[libmsql] Field List Entry- free @ X\n"
        "[libmsql] Result Handle - Free @ X\n"
        "[libmsql] msqlListFields(" + fd + ",t)\n"
        "[libmsql] Result Handle - malloc @ X of " + res + "\n"
        "[libmsql] Query data row - malloc @ X of " + node + "\n"
        "[libmsql] Field List Entry - malloc @ X of " + field + "\n"
        "[libmsql] Query data row - free @ X\n"
        "[libmsql] Field List Entry- free @ X\n"
        "[libmsql] Result Handle - Free @ X\n"
        "[libmsql] msqlCreateDB(" + fd + ",n)\n"
        "[libmsql] msqlDropDB(" + fd + ",n)\n"
        "[libmsql] msqlShutdown(" + fd + ")\n"
        "[libmsql] msqlReloadAcl(" + fd + ")\n"
        "[libmsql] Server socket (" + fd + ") closed\n";
    // clang-format on
    std::vector<std::string> allocated, freed;
    EXPECT_EQ(maskAddresses(text, &allocated, &freed), maskAddresses(expected));
    // Everything allocated was released, each record once.
    std::sort(allocated.begin(), allocated.end());
    std::sort(freed.begin(), freed.end());
    // Thirteen on each side: four for the query, four for the database list, two for the table
    // list and three for the field list.
    EXPECT_EQ(allocated.size(), freed.size());
}

TEST_F(Trace, ClassesAreChosenOnceAtTheFirstConnect)
{
    setenv("REDEZAV_DEBUG", "msql_query", 1);
    std::string text;
    {
        testutil::CaptureFd out(1);
        // The second round connects with msql_api in the variable, yet must print neither a new
        // banner nor api lines.
        for (int i = 0; i < 2; i++) {
            peer::Script s;
            s.login();
            s.reply(packet("0:"));
            s.usePort();
            s.start();
            int sock = msqlConnect("127.0.0.1");
            ASSERT_GE(sock, 0);
            // Switching classes after the first connect has no effect.
            setenv("REDEZAV_DEBUG", "msql_api", 1);
            // Long enough to overflow the buffer: the opening text takes 9 characters, leaving
            // room for 1,014 of the 2,000 letters. The closing quote and the newline are cut off,
            // so the two query lines run together.
            msqlQuery(sock, std::string(2000, 'q').c_str());
            msqlClose(sock);
            s.join();
        }
        // Taken while the capture is still open; the comparison waits until standard output is
        // back.
        text = out.text();
    }
    // One banner, query lines only, each cut to the 1,023 characters of the
    // format buffer.
    std::string line = "[libmsql] " + ("Query = \"" + std::string(2000, 'q')).substr(0, 1023);
    EXPECT_EQ(text, banner("Debug level : query\n") + line + line);
}

TEST_F(Trace, NothingBeforeTheFirstConnectOrWithoutTheVariable)
{
    peer::Script s;
    s.login().reply(packet("0:"));
    s.usePort();
    s.start();
    testutil::CaptureFd out(1);
    // A seek needs no connection, which makes it a call that can be traced before any connect.
    msqlDataSeek(nullptr, 1);
    setenv("REDEZAV_DEBUG", "msql_api", 1);
    msqlDataSeek(nullptr, 2);  // classes not read yet: nothing
    // Unset again before the connect, so that the connect finds no classes and the select and
    // close stay silent.
    unsetenv("REDEZAV_DEBUG");
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0);
    msqlSelectDB(sock, "x");
    msqlClose(sock);
    s.join();
    EXPECT_EQ(out.text(), "");
}

// SIGPIPE: the handler drops the connection and puts the earlier
// disposition back.
TEST_F(Trace, PipeSignalDropsTheConnection)
{
    // Gives the handler a recognisable earlier disposition to restore, different from the default.
    signal(SIGPIPE, SIG_IGN);
    peer::Script s;
    s.login();
    s.usePort();
    s.start();
    setenv("REDEZAV_DEBUG", "msql_api", 1);
    testutil::CaptureFd out(1);
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0);
    ASSERT_EQ(testutil::pipeDisposition(), &msqlLib::brokenPipeHandler);
    // The handler has run by the time raise returns, so its effects can be checked at once.
    raise(SIGPIPE);
    EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
    // Checked before anything else can open a descriptor and be given the same number.
    EXPECT_EQ(fcntl(sock, F_GETFD), -1);  // closed
    std::string text = out.text();
    EXPECT_NE(
        text.find("[libmsql] Hit by pipe signal\n[libmsql] Server socket (" + std::to_string(sock) + ") closed\n"),
        std::string::npos)
        << text;
    s.join();
    // The socket number is stale now; the query must fail with an error text instead of raising a
    // signal.
    EXPECT_EQ(msqlQuery(sock, "SELECT 1"), -1);
    EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
