// Commands, queries, row streams and result handles against the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/client/support.h"

using peer::endMarker;
using peer::fieldRow;
using peer::packet;
using peer::rawPacket;
using peer::row;
using peer::Value;
using testutil::fetchAll;
using testutil::fetchFields;
using testutil::FieldInfo;
using testutil::Rows;
using testutil::Session;

namespace {

// A whole query reply: status with field count, rows, descriptions.
std::string queryReply(const std::vector<std::vector<Value>> &rows, const std::vector<std::string> &names)
{
    // The status carries the number of descriptions that follow the rows, so names {"a", "b"} give
    // "1:2".
    std::string out = packet("1:" + std::to_string(names.size()));
    for (const auto &r : rows)
        out += row(r);
    out += endMarker();
    // Type 2, length 10 and clear flags are the same for each field; tests that depend on other
    // values build their descriptions themselves.
    for (const auto &n : names)
        out += fieldRow("t", n, 2, 10, false, false);
    return out + endMarker();
}

// Tests queue the peer's replies in script, call open(), talk over sock and end with finish(). The
// order matters because the peer answers from the queue, and the bytes it received are read only
// after finish(). A test that has already lost its connection sets closed first.
class Commands : public Session {};

// The peer's record is compared as one byte string, so a missing, extra or reordered command fails
// the test as surely as a misspelt one.
TEST_F(Commands, EveryCallSendsItsExactCommandLine)
{
    struct Case {
        const char *line;
        std::string reply;
        std::function<bool(int)> call;  // true when the call reports success
    };
    // The replies and the calls both follow the order of this table, so an entry's reply must be
    // complete: one left short or long would shift the entries after it.
    const std::vector<Case> cases = {
        {"2:test_db\n", packet("0:\n"), [](int s) { return msqlSelectDB(s, "test_db") == 0; }},
        {"3:SELECT name FROM t WHERE x = 'a:b'\n", packet("0:"),
         [](int s) { return msqlQuery(s, "SELECT name FROM t WHERE x = 'a:b'") == 0; }},
        {"3:INSERT INTO t VALUES (1)\n", packet("1"),
         [](int s) { return msqlQuery(s, "INSERT INTO t VALUES (1)") == 0; }},
        {"4:\n", row({"db1"}) + endMarker(),
         [](int s) {
             msqlResult *r = msqlListDBs(s);
             msqlFreeResult(r);
             return r != nullptr;
         }},
        {"5:\n", endMarker(),
         [](int s) {
             msqlResult *r = msqlListTables(s);
             msqlFreeResult(r);
             return r != nullptr;
         }},
        {"6:people\n", fieldRow("people", "id", 1, 4, true, true) + endMarker(),
         [](int s) {
             msqlResult *r = msqlListFields(s, "people");
             msqlFreeResult(r);
             return r != nullptr;
         }},
        {"7:newdb\n", packet("0:"), [](int s) { return msqlCreateDB(s, "newdb") == 0; }},
        {"8:newdb\n", packet("0:"), [](int s) { return msqlDropDB(s, "newdb") == 0; }},
        {"9:\n", packet("0:"), [](int s) { return msqlReloadAcl(s) == 0; }},
        {"10:\n", packet("0:"), [](int s) { return msqlShutdown(s) == 0; }},
    };
    for (const Case &c : cases)
        script.reply(c.reply);
    open();
    for (const Case &c : cases)
        EXPECT_TRUE(c.call(sock)) << c.line << ": " << msqlErrorText;
    finish();
    // The conversation starts with the login name on a line of its own and ends with the "1:"
    // command that goes out when the connection is closed.
    std::string expected = peer::commandBytes(testutil::loginName() + "\n");
    for (const Case &c : cases)
        expected += peer::commandBytes(c.line);
    expected += peer::commandBytes("1:\n");
    EXPECT_EQ(script.received(), expected);
}

TEST_F(Commands, ErrorReplyRule)
{
    // The message starts after the first ':' and loses one trailing newline at most. A reply
    // without ':' gets a fixed text, while "-1:" gives an empty one. Long messages are cut: of 300
    // characters 159 remain.
    struct Case {
        std::string reply;
        std::string error;
    } cases[] = {
        {"-1:No such database\n", "No such database"},
        {"-1:two newlines\n\n", "two newlines\n"},
        {"-1", "Unknown MSQL error"},
        {"-1:", ""},
        {"-1:a:b\n", "a:b"},
        {"  -1:spaced", "spaced"},
        {"-1:" + std::string(300, 'e') + "\n", std::string(159, 'e')},
    };
    for (const Case &c : cases)
        script.reply(packet(c.reply));
    script.reply(packet("0:"));
    open();
    for (const Case &c : cases) {
        EXPECT_EQ(msqlSelectDB(sock, "nope"), -1);
        EXPECT_EQ(std::string(msqlErrorText), c.error);
    }
    // The connection stayed open through all of them.
    EXPECT_EQ(msqlSelectDB(sock, "yes"), 0);
    // A successful select leaves an empty text, not the message of the last refusal.
    EXPECT_STREQ(msqlErrorText, "");
    finish();
}

// The successful drop leaves "refused" from the failed create in place, so for such calls the
// return value, not the text, tells success from failure.
TEST_F(Commands, OnlyConnectSelectAndQueryClearTheErrorText)
{
    script.reply(packet("-1:refused\n")).reply(packet("0:")).reply(packet("0:"));
    open();
    EXPECT_EQ(msqlCreateDB(sock, "x"), -1);
    EXPECT_STREQ(msqlErrorText, "refused");
    EXPECT_EQ(msqlDropDB(sock, "x"), 0);
    EXPECT_STREQ(msqlErrorText, "refused");
    EXPECT_EQ(msqlQuery(sock, "DELETE FROM t"), 0);
    EXPECT_STREQ(msqlErrorText, "");
    finish();
}

TEST_F(Commands, ShutdownWithoutAnswerIsAGoneServer)
{
    // A known disposition before the connection is opened lets the check below tell that the
    // library put it back after losing the server.
    signal(SIGPIPE, SIG_IGN);
    // The peer takes the command and closes without a reply, so the client meets the end of the
    // stream where a status should be.
    script.readThenClose();
    open();
    EXPECT_EQ(msqlShutdown(sock), -1);
    EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
    EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
    // The library has dropped the connection itself, so the fixture must know before finish() that
    // there is none left to close.
    closed = true;
    finish();
}

// Whether the connection was dropped is the library's own knowledge, not
// its text: a server that refuses with the very words of a lost
// connection keeps it, and the mark lasts as long as the failure's text.
TEST_F(Commands, ADroppedConnectionIsKnownByItsKindNotItsText)
{
    signal(SIGPIPE, SIG_IGN);
    // Two refusals borrow the library's own texts for a lost connection, a plain success follows,
    // and only then does the peer really close.
    script.reply(packet("-1:" MSQL_GONE_AWAY_TEXT "\n"))
        .reply(packet("-1:" MSQL_NO_ANSWER_TEXT "\n"))
        .reply(packet("0:"))
        .readThenClose();
    open();
    EXPECT_EQ(msqlQuery(sock, "SELECT a FROM t"), -1);
    EXPECT_STREQ(msqlErrorText, MSQL_GONE_AWAY_TEXT);
    // The text is the same as after a real loss, so a caller that compared texts would give up a
    // working connection here.
    EXPECT_EQ(msqlConnectionDropped(), 0);
    EXPECT_EQ(msqlSelectDB(sock, "db"), -1);
    EXPECT_STREQ(msqlErrorText, MSQL_NO_ANSWER_TEXT);
    EXPECT_EQ(msqlConnectionDropped(), 0);
    EXPECT_EQ(msqlQuery(sock, "DELETE FROM t"), 0);
    EXPECT_EQ(msqlConnectionDropped(), 0);
    EXPECT_EQ(msqlQuery(sock, "DELETE FROM t"), -1);
    EXPECT_STREQ(msqlErrorText, MSQL_GONE_AWAY_TEXT);
    // Same text as the first refusal, but this time the stream did end, and only the mark shows
    // the difference.
    EXPECT_EQ(msqlConnectionDropped(), 1);
    // A call that clears the text clears the mark.
    msqlStoreResult();
    EXPECT_EQ(msqlConnectionDropped(), 0);
    closed = true;
    finish();
}

// The command line must fit the 32,768-byte payload; nothing is sent when
// it does not.
TEST_F(Commands, CommandLineBoundary)
{
    std::string fits(32768 - 3, 'q');     // "3:" + text + "\n" = 32,768
    std::string tooLong(32768 - 2, 'q');  // 32,769
    // Two replies are enough, because the three commands that are too long never reach the peer.
    script.reply(packet("0:")).reply(packet("0:"));
    open();
    EXPECT_EQ(msqlQuery(sock, tooLong.c_str()), -1);
    EXPECT_STREQ(msqlErrorText, "Command too long");
    // "2:" and the newline take three bytes as they do for a query, so the longest database name
    // is also 32,765 characters.
    EXPECT_EQ(msqlSelectDB(sock, std::string(32768 - 2, 'd').c_str()), -1);
    EXPECT_STREQ(msqlErrorText, "Command too long");
    EXPECT_EQ(msqlListFields(sock, std::string(32768, 't').c_str()), nullptr);
    EXPECT_STREQ(msqlErrorText, "Command too long");
    EXPECT_EQ(msqlQuery(sock, fits.c_str()), 0) << msqlErrorText;
    EXPECT_EQ(msqlSelectDB(sock, std::string(32768 - 3, 'd').c_str()), 0);
    finish();
    // The login line is not among these commands. Any trace of the refused ones would show up as a
    // fourth entry or a shifted one.
    auto sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "3:" + fits + "\n");
    EXPECT_EQ(sent[1], "2:" + std::string(32768 - 3, 'd') + "\n");
    EXPECT_EQ(sent[2], "1:\n");
}

// Covers the reading of result sets: values, descriptions, packet limits, and what is left behind
// when a stream breaks or carries bad packets.
class Rowstreams : public Session {};

TEST_F(Rowstreams, ValuesArriveUnchanged)
{
    // Several values look like framing: "-2:" is the wire form of NULL and "100:" that of a
    // length. They must come through as text because the length prefix, not the content, decides
    // where a value ends. The string with a NUL needs its explicit length of 10, or the
    // constructor would stop at the NUL.
    const Rows rows = {
        {"1", "plain", "", std::nullopt},
        {"2", "a:b:c", "line one\nline two\n", "-2:"},
        {"3", std::string("nul\0inside", 10), ":", "100:"},
    };
    std::string reply = packet("1:4");
    for (const auto &r : rows)
        reply += row(r);
    reply += endMarker();
    reply += fieldRow("people", "id", 1, 4, true, true);
    reply += fieldRow("people", "name", 2, 20, true, false);
    reply += fieldRow("people", "note", 2, 200, false, false);
    // Built with row so that both flags can be NULL; they are expected to read as clear.
    reply += row({"people", "score", "3", "8", std::nullopt, std::nullopt});
    reply += endMarker();
    script.reply(reply);
    open();
    ASSERT_EQ(msqlQuery(sock, "SELECT * FROM people"), 0) << msqlErrorText;
    msqlResult *result = msqlStoreResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(msqlNumRows(result), 3);
    EXPECT_EQ(msqlNumFields(result), 4);
    Rows got = fetchAll(result);
    // Values are NUL-terminated blocks: a NUL inside ends the text.
    Rows expected = rows;
    // fetchAll sees the value as a C string, so only the three characters before the NUL can be
    // compared this way.
    expected[2][1] = std::string("nul");
    EXPECT_EQ(got, expected);
    // The block holds every byte sent.
    EXPECT_EQ(memcmp(result->firstRow->next->next->values[1], "nul\0inside", 11), 0);
    // The cursor stays at the end: a further fetch gives null again and does not start over.
    EXPECT_EQ(msqlFetchRow(result), nullptr);
    EXPECT_EQ(msqlFetchRow(result), nullptr);
    const std::vector<FieldInfo> fields = {
        {"people", "id", 1, 4, MSQL_NOT_NULL_FLAG | MSQL_PRI_KEY_FLAG},
        {"people", "name", 2, 20, MSQL_NOT_NULL_FLAG},
        {"people", "note", 2, 200, 0},
        {"people", "score", 3, 8, 0},
    };
    EXPECT_EQ(fetchFields(result), fields);
    EXPECT_EQ(msqlFetchField(result), nullptr);
    msqlFreeResult(result);
    finish();
}

// The same reply, written in pieces of every size and read back through
// short reads, gives the same result.
TEST(RowstreamPieces, ReassembledAtAnyCut)
{
    // The values include a NULL, an empty string, a ':' and a newline, so some cuts fall within
    // prefixes and others within data.
    const Rows rows = {{"alpha", std::nullopt, ""}, {"b:eta\n", "42", "x"}};
    std::string reply = queryReply(rows, {"a", "b", "c"});
    // Sizes below 4 split even the length prefix: with pieces of 3 its four bytes need at least
    // two reads.
    for (size_t piece : {1u, 2u, 3u, 5u, 7u, 11u, 64u}) {
        for (int shortReads : {0, 1}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + (shortReads ? ", short reads" : ""));
            testutil::resetLibrary();
            // The operations are plain function pointers, so their lambdas cannot capture; a
            // static variable can be used without capture.
            static size_t readCap;
            // Assigned apart from the declaration, since a static initialiser runs once and would
            // keep the first size for all rounds.
            readCap = piece;
            static const msqlLib::IoOps shortOps = {
                [](int fd, void *buf, size_t n) { return ::read(fd, buf, n < readCap ? n : readCap); },
                [](int fd, const void *buf, size_t n) { return ::write(fd, buf, n); },
                [](int fd, int how) { return ::shutdown(fd, how); },
                [](int fd) { return ::close(fd); },
                [](int fd, int timeoutMs) {
                    // Only reading is altered; the wait, like the other operations, goes straight
                    // to the system call.
                    struct pollfd p = {fd, POLLIN, 0};
                    return ::poll(&p, 1, timeoutMs);
                },
            };
            peer::Script s;
            // The peer writes in pieces of this size in both runs; the second run also limits each
            // read of the client.
            s.pieces(piece);
            s.login().reply(reply);
            s.usePort();
            s.start();
            // Set before connecting, so the greeting and the login answer arrive through short
            // reads as well.
            if (shortReads)
                msqlLib::setIoOps(&shortOps);
            int sock = msqlConnect("127.0.0.1");
            ASSERT_GE(sock, 0) << msqlErrorText;
            ASSERT_EQ(msqlQuery(sock, "SELECT a, b, c FROM t"), 0) << msqlErrorText;
            msqlResult *result = msqlStoreResult();
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(fetchAll(result), rows);
            EXPECT_EQ(fetchFields(result).size(), 3u);
            msqlFreeResult(result);
            msqlClose(sock);
            s.join();
            // The operations are global to the library and would otherwise stay in force for the
            // next round and for later tests.
            msqlLib::setIoOps(nullptr);
        }
    }
}

TEST_F(Rowstreams, PacketSizeBoundary)
{
    // One value filling the payload to exactly 32,768 bytes.
    std::string big(32768 - 6, 'v');
    std::string reply = packet("1:1") + row({big}) + endMarker() + fieldRow("t", "v", 2, 32762, false, false) +
                        endMarker();
    // Guards the arithmetic above: 32,762 characters plus the six of "32762:" make 32,768 bytes of
    // payload, and the length prefix adds four.
    ASSERT_EQ(row({big}).size(), 4u + 32768u);
    script.reply(reply);
    // "32763:" and its value make 32,769 bytes, one more than a payload may hold, and the prefix
    // announces that number.
    script.reply(packet("1:1") + rawPacket(32769, "32763:" + std::string(32763, 'v')));
    signal(SIGPIPE, SIG_IGN);  // the disposition before connect comes back
    open();
    ASSERT_EQ(msqlQuery(sock, "SELECT v FROM t"), 0) << msqlErrorText;
    msqlResult *result = msqlStoreResult();
    ASSERT_NE(result, nullptr);
    msqlRow r = msqlFetchRow(result);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r[0]), big);
    msqlFreeResult(result);

    // Capturing starts only now, so that the text holds what the second query prints and nothing
    // from the first.
    testutil::CaptureFd err(2);
    EXPECT_EQ(msqlQuery(sock, "SELECT v FROM t"), -1);
    EXPECT_EQ(err.text(), "Packet too large (32769)\n");
    // An oversized length is handled as a lost connection, not as a bad packet: the client does
    // not read past it to find the next one.
    EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
    EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
    // The first result was already taken by the earlier store, and the broken query left nothing
    // in its place.
    EXPECT_EQ(msqlStoreResult(), nullptr);
    closed = true;
    finish();
}

TEST_F(Rowstreams, LostConnectionMidStream)
{
    // The cut row keeps 7 bytes: the four of the prefix and "5:1". The prefix promises 7 bytes of
    // payload and only 3 arrive. Lengths of zero or less also count as a lost connection, because
    // such a prefix cannot introduce a packet.
    struct Case {
        const char *what;
        std::string tail;  // after the status reply
    } cases[] = {
        {"closed after a row", row({"1"})},
        {"cut inside a row", row({"12345"}).substr(0, 7)},
        {"zero-length packet", row({"1"}) + rawPacket(0, "")},
        {"negative length", row({"1"}) + rawPacket(-5, "")},
        {"closed inside the descriptions", row({"1"}) + endMarker() + fieldRow("t", "a", 1, 4, 0, 0)},
    };
    // Each case needs its own connection: run them one by one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left in the library, so that the checks below speak for
        // this case alone.
        testutil::resetLibrary();
        signal(SIGPIPE, SIG_IGN);
        peer::Script s;
        // The peer closes as soon as the tail is written, so the client cannot be left waiting for
        // the rest.
        s.login().reply(packet("1:1") + c.tail).close();
        s.usePort();
        s.start();
        int fd = msqlConnect("127.0.0.1");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(msqlQuery(fd, "SELECT a FROM t"), -1);
        EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
        EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
        EXPECT_EQ(msqlStoreResult(), nullptr);
        // Rows that had arrived before the loss must be released, not kept for the next query.
        EXPECT_EQ(msqlLib::incomingRows, nullptr);
        s.join();
    }
    // The fixture's own connection was never opened, so there is nothing for it to close.
    closed = true;
    sock = -1;
}

// Malformed row packets fail the call but leave the stream in step: the
// next query reads its own reply.
TEST_F(Rowstreams, BadPacketsFailButKeepTheStreamInStep)
{
    // Each reply runs to its last end marker despite the fault inside it. A client that stopped at
    // the bad packet would take the remainder for the answer to its next query.
    struct Case {
        const char *what;
        std::string reply;
    } cases[] = {
        {"fewer values than fields", packet("1:2") + row({"1", "2"}) + row({"only"}) + row({"3", "4"}) + endMarker() +
                                         fieldRow("t", "a", 1, 4, 0, 0) + fieldRow("t", "b", 1, 4, 0, 0) + endMarker()},
        {"length past the payload",
         packet("1:1") + packet("10:abc") + endMarker() + fieldRow("t", "a", 2, 4, 0, 0) + endMarker()},
        {"negative length",
         packet("1:1") + packet("-5:abc") + endMarker() + fieldRow("t", "a", 2, 4, 0, 0) + endMarker()},
        {"no colon", packet("1:1") + packet("3abc") + endMarker() + fieldRow("t", "a", 2, 4, 0, 0) + endMarker()},
        {"huge field count",
         packet("1:2000000000") + row({"x"}) + endMarker() + fieldRow("t", "a", 2, 4, 0, 0) + endMarker()},
        {"NULL table in a description",
         packet("1:1") + row({"1"}) + endMarker() + row({std::nullopt, "a", "1", "4", "N", "N"}) + endMarker()},
        {"NULL name",
         packet("1:1") + row({"1"}) + endMarker() + row({"t", std::nullopt, "1", "4", "N", "N"}) + endMarker()},
        {"NULL type",
         packet("1:1") + row({"1"}) + endMarker() + row({"t", "a", std::nullopt, "4", "N", "N"}) + endMarker()},
        {"NULL length",
         packet("1:1") + row({"1"}) + endMarker() + row({"t", "a", "1", std::nullopt, "N", "N"}) + endMarker()},
        {"short description", packet("1:1") + row({"1"}) + endMarker() + row({"t", "a", "1"}) + endMarker()},
        {"fewer descriptions than fields",
         packet("1:2") + row({"1", "2"}) + endMarker() + fieldRow("t", "a", 1, 4, 0, 0) + endMarker()},
        {"more descriptions than fields", packet("1:1") + row({"1"}) + endMarker() + fieldRow("t", "a", 1, 4, 0, 0) +
                                              fieldRow("t", "b", 1, 4, 0, 0) + endMarker()},
    };
    // A description's type must be 1, 2 or 3 and its length a whole number
    // from 0 to INT_MAX, both in plain digits; a bad one anywhere fails the
    // set, and the stream is read to its end.
    const std::pair<std::string, std::string> badDescriptions[] = {
        {"x", "4"},  {"", "4"},    {"0", "4"},  {"4", "4"},           {"-1", "4"},
        {"1x", "4"}, {" 1", "4"},  {"+2", "4"}, {"99999999999", "4"}, {"2", "-99999999999"},
        {"2", "-1"}, {"2", "abc"}, {"2", ""},   {"2", "2147483648"},  {"2", "1e3"},
        {"2", "4 "}, {"2", "+4"},
    };
    std::vector<Case> described(std::begin(cases), std::end(cases));
    // All names are stored before any c_str() is taken, because Case keeps only the pointer.
    // Growing this vector later would move the strings and leave earlier pointers dangling.
    std::vector<std::string> names;
    for (const auto &[type, length] : badDescriptions)
        names.push_back("type '" + type + "', length '" + length + "'");
    for (size_t i = 0; i < std::size(badDescriptions); i++) {
        const auto &[type, length] = badDescriptions[i];
        // The faulty description comes second, after a valid one, to show that one bad entry fails
        // the whole set.
        described.push_back({names[i].c_str(), packet("1:2") + row({"1", "2"}) + endMarker() +
                                                   fieldRow("t", "a", 1, 4, 0, 0) +
                                                   row({"t", "b", type, length, "N", "N"}) + endMarker()});
    }
    const std::string good = queryReply({{"ok"}}, {"a"});
    // One pending result from before: a failed query must not leave rows
    // without descriptions behind, nor the earlier set.
    script.reply(good);
    // A good reply follows each bad one; reading it correctly is the proof that the bad one was
    // consumed to its end.
    for (const Case &c : described)
        script.reply(c.reply).reply(good);
    open();
    ASSERT_EQ(msqlQuery(sock, "SELECT a FROM t"), 0);
    for (const Case &c : described) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(msqlQuery(sock, "SELECT * FROM t"), -1);
        // The connection is kept here, unlike after a bad packet length: the packets are still
        // well delimited, only their content is wrong.
        EXPECT_STREQ(msqlErrorText, "Bad packet received from server");
        // In the first round this also shows that the set stored as pending before the loop is
        // gone. A query refused at its status reply, in contrast, leaves an earlier set alone.
        EXPECT_EQ(msqlStoreResult(), nullptr);
        EXPECT_EQ(msqlLib::incomingRows, nullptr);
        ASSERT_EQ(msqlQuery(sock, "SELECT a FROM t"), 0) << msqlErrorText;
        // Takes the good set out of the library, so later rounds start with nothing pending.
        msqlResult *result = msqlStoreResult();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(fetchAll(result), (Rows{{"ok"}}));
        msqlFreeResult(result);
    }
    finish();
}

TEST_F(Rowstreams, DescriptionsAtTheEdgesOfTheirRangesAreKept)
{
    // Leading zeros are allowed, so "02" is type 2 and "007" is length 7. Lengths 0 and 2147483647
    // are the two ends of the range, and empty table and field names are accepted, whereas NULL
    // ones are not.
    script.reply(packet("1:3") + row({"1", "2", "3"}) + endMarker() + row({"t", "a", "1", "0", "N", "N"}) +
                 row({"t", "b", "02", "2147483647", "Y", "N"}) + row({"", "", "3", "007", "N", "Y"}) + endMarker());
    open();
    ASSERT_EQ(msqlQuery(sock, "SELECT a, b, c FROM t"), 0) << msqlErrorText;
    msqlResult *result = msqlStoreResult();
    ASSERT_NE(result, nullptr);
    // The last number combines the flags: a "Y" in the fifth value gives 1, one in the sixth gives
    // 2.
    EXPECT_EQ(fetchFields(result),
              (std::vector<FieldInfo>{{"t", "a", 1, 0, 0}, {"t", "b", 2, 2147483647, 1}, {"", "", 3, 7, 2}}));
    msqlFreeResult(result);
    finish();
}

TEST_F(Rowstreams, NullFlagsInADescriptionAreClearFlags)
{
    // Only the last two values of a description may be NULL; a NULL among the first four fails the
    // set.
    script.reply(packet("1:1") + row({"1"}) + endMarker() + row({"t", "a", "1", "4", std::nullopt, std::nullopt}) +
                 endMarker());
    open();
    ASSERT_EQ(msqlQuery(sock, "SELECT a FROM t"), 0) << msqlErrorText;
    msqlResult *result = msqlStoreResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(fetchFields(result), (std::vector<FieldInfo>{{"t", "a", 1, 4, 0}}));
    msqlFreeResult(result);
    finish();
}

TEST_F(Rowstreams, ErrorPacketInPlaceOfARow)
{
    // The error packet ends the reply at once, with no end marker and no descriptions after it. A
    // client that read on for them would swallow the reply to the next query.
    script.reply(packet("1:1") + row({"1"}) + row({"2"}) + packet("-1:Disk full\n"));
    script.reply(queryReply({{"after"}}, {"a"}));
    open();
    EXPECT_EQ(msqlQuery(sock, "SELECT a FROM t"), -1);
    EXPECT_STREQ(msqlErrorText, "Disk full");
    // The two rows received before the error are dropped with it.
    EXPECT_EQ(msqlLib::incomingRows, nullptr);
    EXPECT_EQ(msqlStoreResult(), nullptr);
    ASSERT_EQ(msqlQuery(sock, "SELECT a FROM t"), 0);
    msqlResult *result = msqlStoreResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(fetchAll(result), (Rows{{"after"}}));
    msqlFreeResult(result);
    finish();
}

// Covers what a caller may do with a stored result, and which result the library holds between a
// query and the store.
class Handles : public Session {};

TEST_F(Handles, SeekMovesTheCursors)
{
    script.reply(queryReply({{"r0"}, {"r1"}, {"r2"}}, {"a"}));
    open();
    ASSERT_EQ(msqlQuery(sock, "SELECT a FROM t"), 0);
    msqlResult *result = msqlStoreResult();
    ASSERT_NE(result, nullptr);
    // Positions beyond either end, negative ones included, leave the cursor at the end and not at
    // the nearest row. Going from 2 back to 1 shows that a seek does not depend on the current
    // position, and the final 0 that a cursor at the end can be brought back.
    struct Case {
        int pos;
        const char *next;  // nullptr: the cursor is at the end
    } cases[] = {{0, "r0"},      {2, "r2"},     {1, "r1"},       {3, nullptr},
                 {100, nullptr}, {-1, nullptr}, {-100, nullptr}, {0, "r0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        msqlDataSeek(result, c.pos);
        msqlRow r = msqlFetchRow(result);
        if (c.next == nullptr) {
            EXPECT_EQ(r, nullptr);
            // A second fetch makes sure that the cursor rests at the end and was not merely
            // skipping one row.
            EXPECT_EQ(msqlFetchRow(result), nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(r[0], c.next);
        }
    }
    // The set has a single field, so 0 is the only position with a description, and 1 is already
    // past the end.
    for (int pos : {1, 5, -1}) {
        msqlFieldSeek(result, pos);
        EXPECT_EQ(msqlFetchField(result), nullptr);
    }
    msqlFieldSeek(result, 0);
    ASSERT_NE(msqlFetchField(result), nullptr);
    msqlFreeResult(result);
    finish();
}

TEST_F(Handles, PendingResultRules)
{
    // The replies match the queries below one to one, the failing one included; a query added
    // there needs its reply at the same place here.
    script.reply(queryReply({{"first"}}, {"a"}));
    script.reply(packet("0:"));                 // no result set
    script.reply(packet("1:0"));                // a field count of 0: none either
    script.reply(packet("-1:Syntax error\n"));  // fails at the status reply
    script.reply(queryReply({{"second"}}, {"a"}));
    script.reply(queryReply({{"third"}, {"third2"}}, {"a"}));
    script.reply(queryReply({}, {"a", "b"}));
    open();
    ASSERT_EQ(msqlQuery(sock, "SELECT 1"), 0);
    ASSERT_EQ(msqlQuery(sock, "UPDATE t SET a = 1"), 0);
    ASSERT_EQ(msqlQuery(sock, "DELETE FROM t"), 0);
    // Neither the two statements without a result set nor this failure may touch the pending set.
    ASSERT_EQ(msqlQuery(sock, "SELEKT"), -1);
    // The earlier set is still pending.
    msqlResult *first = msqlStoreResult();
    ASSERT_NE(first, nullptr);
    // Storing hands the set over to the caller, so a second store finds nothing.
    EXPECT_EQ(msqlStoreResult(), nullptr);
    // Two result sets in a row: the first is released, the second stored.
    ASSERT_EQ(msqlQuery(sock, "SELECT 2"), 0);
    ASSERT_EQ(msqlQuery(sock, "SELECT 3"), 0);
    // Only the later of two unstored sets can be had; the rows of the second query are lost to the
    // caller.
    msqlResult *third = msqlStoreResult();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(fetchAll(third), (Rows{{"third"}, {"third2"}}));
    EXPECT_EQ(msqlStoreResult(), nullptr);
    // No rows: a handle with every description.
    ASSERT_EQ(msqlQuery(sock, "SELECT a, b FROM empty"), 0);
    msqlResult *empty = msqlStoreResult();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(msqlNumRows(empty), 0);
    // The field count comes from the descriptions, which are sent even when there are no rows.
    EXPECT_EQ(msqlNumFields(empty), 2);
    EXPECT_EQ(msqlFetchRow(empty), nullptr);
    EXPECT_EQ(fetchFields(empty).size(), 2u);
    // Handles stay valid and unchanged while further queries run.
    EXPECT_EQ(fetchAll(first), (Rows{{"first"}}));
    // Each handle is released by itself, in any order relative to the queries that ran after it
    // was stored.
    msqlFreeResult(first);
    msqlFreeResult(third);
    msqlFreeResult(empty);
    finish();
}

// Covers the list calls, whose replies start directly with rows or descriptions and have no status
// packet in front.
class Catalog : public Session {};

TEST_F(Catalog, ListsCarryMadeUpDescriptions)
{
    script.reply(row({"alpha"}) + row({"beta"}) + row({"gamma"}) + endMarker());
    script.reply(endMarker());
    script.reply(fieldRow("people", "id", 1, 4, true, true) + fieldRow("people", "name", 2, 20, true, false) +
                 fieldRow("people", "born", 2, 10, false, false) + fieldRow("people", "score", 3, 8, false, false) +
                 endMarker());
    script.reply(packet("-1:No current database\n"));
    script.reply(row({"a", "b"}) + endMarker());  // a list row with two values is fine
    open();
    // The two list calls differ only in the name of their single field, so one loop checks both,
    // the second with an empty list.
    struct List {
        msqlResult *(*call)(int);
        const char *fieldName;
        Rows rows;
    } lists[] = {{msqlListDBs, "Database", {{"alpha"}, {"beta"}, {"gamma"}}}, {msqlListTables, "Table", {}}};
    for (const List &l : lists) {
        msqlResult *result = l.call(sock);
        ASSERT_NE(result, nullptr) << msqlErrorText;
        EXPECT_EQ(msqlNumRows(result), static_cast<int>(l.rows.size()));
        EXPECT_EQ(msqlNumFields(result), 1);
        EXPECT_EQ(fetchAll(result), l.rows);
        // The peer sent no description for these lists. The library supplies it, with a fixed
        // table name, character type, length 19 and no flags.
        EXPECT_EQ(fetchFields(result), (std::vector<FieldInfo>{{"mSQL Catalog", l.fieldName, MSQL_CHAR_TYPE, 19, 0}}));
        msqlFreeResult(result);
    }
    msqlResult *fields = msqlListFields(sock, "people");
    ASSERT_NE(fields, nullptr) << msqlErrorText;
    // A field list is the reverse case: its packets are all descriptions, so the handle has fields
    // but no rows.
    EXPECT_EQ(msqlNumRows(fields), 0);
    EXPECT_EQ(fields->firstRow, nullptr);
    EXPECT_EQ(msqlFetchRow(fields), nullptr);
    EXPECT_EQ(msqlNumFields(fields), 4);
    // In the last column 3 is both flags together, 1 for not null plus 2 for primary key.
    const std::vector<FieldInfo> expected = {{"people", "id", 1, 4, 3},
                                             {"people", "name", 2, 20, 1},
                                             {"people", "born", 2, 10, 0},
                                             {"people", "score", 3, 8, 0}};
    EXPECT_EQ(fetchFields(fields), expected);
    msqlFreeResult(fields);

    // An error packet may stand in place of the first row; the call then gives null and the
    // connection goes on.
    EXPECT_EQ(msqlListTables(sock), nullptr);
    EXPECT_STREQ(msqlErrorText, "No current database");
    msqlResult *two = msqlListDBs(sock);
    ASSERT_NE(two, nullptr);
    // The second value is ignored, since the handle describes one field only.
    EXPECT_EQ(fetchAll(two), (Rows{{"a"}}));
    msqlFreeResult(two);
    finish();
}

TEST_F(Catalog, BadListPacketsKeepTheStreamInStep)
{
    // The bad packet stands in the middle, so the row after it and the end marker must still be
    // read before the call fails.
    script.reply(row({"a"}) + packet("nonsense") + row({"b"}) + endMarker());
    // This reply and the next two answer the field lists in the loop: a NULL name, a type that is
    // not a number, and a length below zero. In the second one valid descriptions surround the bad
    // one.
    script.reply(row({"t", std::nullopt, "1", "4", "N", "N"}) + endMarker());
    script.reply(fieldRow("t", "a", 1, 4, 0, 0) + row({"t", "b", "char", "4", "N", "N"}) +
                 fieldRow("t", "c", 1, 4, 0, 0) + endMarker());
    script.reply(row({"t", "a", "2", "-99999999999", "N", "N"}) + endMarker());
    script.reply(row({"ok"}) + endMarker());
    open();
    EXPECT_EQ(msqlListDBs(sock), nullptr);
    EXPECT_STREQ(msqlErrorText, "Bad packet received from server");
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(msqlListFields(sock, "t"), nullptr);
        EXPECT_STREQ(msqlErrorText, "Bad packet received from server");
    }
    // Getting "ok" here shows that the four failed calls consumed their replies completely.
    msqlResult *result = msqlListTables(sock);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(fetchAll(result), (Rows{{"ok"}}));
    msqlFreeResult(result);
    finish();
}

}  // namespace
