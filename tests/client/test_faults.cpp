// Pure parsers, and faults injected at the socket seam by countdown.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tests/client/support.h"

using peer::endMarker;
using peer::fieldRow;
using peer::packet;
using peer::row;
using testutil::Rows;

namespace {

// Checks the integer, length-prefix and row-value parsers against tables of literal inputs, then
// runs one client session repeatedly over bytes held in memory, breaking a different operation in
// each round. The session reaches the library through the operations set with setIoOps, so it
// needs no real socket. The global cd carries both the server's bytes and the countdown that picks
// the operation to fail. Library state, cd and the SIGPIPE disposition outlive a round, so each
// round sets them again before it calls the library.
TEST(Parsers, LeadingInteger)
{
    struct Case {
        std::string text;
        int value;
    } cases[] = {
        {"0:6:x", 0},
        {"-1:err", -1},
        {"-100:", -100},
        {"  \t42abc", 42},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    // Leading blanks and a sign are accepted, reading stops at the first non-digit, and text
    // without digits gives 0. Values outside int are clamped, so a long run of nines gives
    // INT_MAX.
    for (const Case &c : cases)
        EXPECT_EQ(msqlLib::leadingInt(c.text), c.value) << c.text;
}

TEST(Parsers, LengthPrefixIsLeastSignificantByteFirst)
{
    // The bytes are written out by hand so the result does not depend on the host's byte order:
    // 32768 is 0x8000, hence 00 80 00 00, and -2 is 0xfffffffe, hence fe first.
    struct Case {
        int32_t value;
        unsigned char bytes[4];
    } cases[] = {{0, {0, 0, 0, 0}},
                 {32768, {0x00, 0x80, 0x00, 0x00}},
                 {0x01020304, {4, 3, 2, 1}},
                 {-2, {0xfe, 0xff, 0xff, 0xff}}};
    for (const Case &c : cases) {
        unsigned char b[4];
        msqlLib::storeLength(b, c.value);
        EXPECT_EQ(memcmp(b, c.bytes, 4), 0) << c.value;
        // Loading starts from the table's bytes, not from b, so matching mistakes in the two
        // functions cannot cancel out.
        EXPECT_EQ(msqlLib::loadLength(c.bytes), c.value);
    }
}

TEST(Parsers, RowValuesStayInsideThePayload)
{
    using Span = msqlLib::ValueSpan;
    // In "3:abc0:-2:" the first value starts at 2, after "3:", the empty one at 7, after "0:", and
    // the NULL at 10, the end of the payload. Lengths alone separate values, so the ':' in "3:a:c"
    // is data.
    struct Case {
        std::string payload;
        int count;
        bool ok;
        std::vector<std::pair<size_t, size_t>> spans;  // offset, length; length SIZE_MAX: NULL
    } cases[] = {
        {"3:abc0:-2:", 3, true, {{2, 3}, {7, 0}, {10, SIZE_MAX}}},
        {"3:a:c", 1, true, {{2, 3}}},
        {"3:abc", 2, false, {}},   // fewer values
        {"4:abc", 1, false, {}},   // runs past the payload
        {"-3:abc", 1, false, {}},  // negative, not NULL
        {"3abc", 1, false, {}},    // no ':'
        {"", 1, false, {}},
        {"", 0, true, {}},
        {"2147483647:x", 1, false, {}},
        {"1:x trailing", 1, true, {{2, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        std::vector<Span> spans;
        EXPECT_EQ(msqlLib::parseRowValues(c.payload.data(), c.payload.size(), c.count, spans), c.ok);
        // After a refusal only the return value is checked; nothing here relies on what spans then
        // holds.
        if (!c.ok)
            continue;
        ASSERT_EQ(spans.size(), c.spans.size());
        for (size_t i = 0; i < spans.size(); i++) {
            EXPECT_EQ(spans[i].offset, c.spans[i].first);
            if (c.spans[i].second == SIZE_MAX)
                EXPECT_TRUE(spans[i].isNull);
            else
                EXPECT_EQ(spans[i].length, c.spans[i].second);
        }
    }
}

using testutil::cd;
using testutil::Countdown;
using testutil::countdownOps;

// Handshake, a query, a catalog list: fail each read, each write and each
// wait in turn until nothing fails; every failure must be a clean "gone
// away", or "did not answer in time" when a wait ran out, with nothing
// half-built left behind. Waits that are interrupted are simply repeated.
TEST(Countdown, EveryReadWriteAndWaitCanFail)
{
    // The replies lie end to end in the order the client reads them: greeting, login answer, a
    // two-field result set, then the list of databases.
    const std::string server = packet("0:6:memory peer\n") + packet("0:") + packet("1:2") + row({"1", std::nullopt}) +
                               row({"two", ":\n"}) + endMarker() + fieldRow("t", "a", 1, 4, 1, 1) +
                               fieldRow("t", "b", 2, 8, 0, 0) + endMarker() + row({"db"}) + endMarker();
    // A null error means the fault must not make the session fail at all.
    struct Fault {
        const char *what;
        void (*arm)(int n);
        const char *error;
    } faults[] = {
        {"read", [](int n) { cd.failRead = n; }, "MSQL server has gone away"},
        {"write", [](int n) { cd.failWrite = n; }, "MSQL server has gone away"},
        {"wait failing",
         [](int n) {
             // The failed wait reports EBADF, not EINTR, so it counts as a lost connection and is
             // not repeated.
             cd.failWait = n;
             cd.waitResult = -1;
             cd.waitErrno = EBADF;
         },
         "MSQL server has gone away"},
        {"wait running out",
         [](int n) {
             cd.failWait = n;
             // A result of 0 is what poll returns when the time runs out.
             cd.waitResult = 0;
         },
         "MSQL server did not answer in time"},
        {"waits interrupted", [](int) { cd.interruptWaits = true; }, nullptr},
    };
    signal(SIGPIPE, SIG_IGN);
    for (const Fault &fault : faults) {
        bool completed = false;
        // Here n picks the operation that fails. Once n exceeds the number of such operations in
        // the session, nothing fails and the loop ends.
        for (int n = 1; !completed; n++) {
            SCOPED_TRACE(std::string(fault.what) + " " + std::to_string(n));
            // Stops the loop if a session never completes.
            ASSERT_LT(n, 1000);
            testutil::resetLibrary();
            cd = Countdown{};
            cd.bytes = server;
            fault.arm(n);
            msqlLib::setIoOps(&countdownOps);
            // Just a number handed through to the replaced operations; no descriptor is opened for
            // it.
            const int fd = 77;
            // Set anew in each round, so that finding SIG_IGN after a failure shows the handler
            // installed below was taken out again.
            signal(SIGPIPE, SIG_IGN);
            msqlLib::installPipeHandler();  // as msqlConnect does before the handshake
            bool ok = msqlLib::handshake(fd) == fd;
            // The steps are chained through ok, so the first failure stops the session and its
            // error text is still there to check.
            ok = ok && msqlQuery(fd, "SELECT a, b FROM t") == 0;
            msqlResult *result = ok ? msqlStoreResult() : nullptr;
            msqlResult *dbs = ok ? msqlListDBs(fd) : nullptr;
            ok = ok && dbs != nullptr;
            if (ok) {
                completed = true;
                EXPECT_EQ(testutil::fetchAll(result), (Rows{{"1", std::nullopt}, {"two", ":\n"}}));
                EXPECT_EQ(testutil::fetchAll(dbs), (Rows{{"db"}}));
                EXPECT_GT(cd.waits, 0);  // the waits pass the seam too
            } else {
                // Interrupted waits have no error text, so that fault must complete in its first
                // round.
                ASSERT_NE(fault.error, nullptr) << msqlErrorText;
                EXPECT_STREQ(msqlErrorText, fault.error);
                EXPECT_EQ(msqlConnectionDropped(), 1);
                EXPECT_EQ(msqlLib::incomingRows, nullptr);
                EXPECT_EQ(msqlLib::pendingRows, nullptr);
                EXPECT_EQ(SIG_IGN, testutil::pipeDisposition());
            }
            // Either pointer may be null here, and result may be set although the list failed, so
            // both are released on both paths.
            msqlFreeResult(result);
            msqlFreeResult(dbs);
            msqlLib::setIoOps(nullptr);
        }
    }
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
