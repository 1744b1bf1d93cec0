// msqlQueryBatch: statements sent ahead of their answers to a server that
// announces it, one at a time to any other; each its own outcome.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/client/support.h"

using peer::endMarker;
using peer::fieldRow;
using peer::packet;
using peer::row;
using testutil::Rows;

namespace {

// The last word is the announcement. The first test checks that the same letters inside a longer
// word do not count.
const std::string pipelining = "kestrix-server 0.4 (mSQL protocol on SQLite) pipelining\n";

// Keeps the statement texts alive while msqlQueryBatch() reads them, and owns the result handles
// it hands back, which are freed even when an assertion leaves the test early.
struct Batch {
    std::vector<std::string> texts;
    std::vector<msqlOutcome> out;
    // Differs from the 0 that the tests expect, so a batch that was not run cannot pass for a good
    // one.
    int result = -2;

    // Members are initialised in the order of their declaration, so texts is already filled when
    // out takes its size from it; the moved-from t could not give that size.
    explicit Batch(std::vector<std::string> t) : texts(std::move(t)), out(texts.size()) {}
    void run(int sock)
    {
        std::vector<const char *> p;
        for (const std::string &t : texts)
            p.push_back(t.c_str());
        result = msqlQueryBatch(sock, p.data(), static_cast<int>(p.size()), out.data());
    }
    ~Batch()
    {
        for (msqlOutcome &o : out)
            msqlFreeResult(o.result);
    }
};

const std::vector<std::string> threeInserts = {"insert into t values (1)", "insert into t values (2)",
                                               "insert into t values (3)"};

// The peer holds back its answers until it has counted the packets received, so the count shows
// what the client sends unasked: 2 is the login and one statement, 4 the login and three.
TEST(Batch, OnlyAServerThatAnnouncesItGetsStatementsAhead)
{
    struct Case {
        const char *what;
        std::string greeting;
        bool pipelines;
        size_t atSnapshot;  // packets the peer has once the client waits: login and statements
    } cases[] = {
        {"plain mSQL server", "Kestrix test peer\n", false, 2},
        {"a word that only contains it", "kestrix-server (nopipelining)\n", false, 2},
        {"announced", pipelining, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::resetLibrary();
        peer::Script script;
        script.send(packet("0:6:" + c.greeting)).reply(packet("0:"));
        // The client has had time to send all it would before an answer.
        script.receive().pause(150).snapshot();
        // A client that pipelines has sent the three statements by now, so the answers can go out
        // together. For any other client, each further answer first waits for its statement.
        if (c.pipelines)
            script.send(packet("1:") + packet("1:") + packet("1:"));
        else
            script.send(packet("1:")).reply(packet("1:")).reply(packet("1:"));
        script.usePort();
        script.start();
        int sock = msqlConnect("127.0.0.1");
        ASSERT_GE(sock, 0) << msqlErrorText;
        EXPECT_EQ(msqlServerPipelines(), c.pipelines ? 1 : 0);
        Batch b(threeInserts);
        b.run(sock);
        EXPECT_EQ(b.result, 0) << msqlErrorText;
        for (const msqlOutcome &o : b.out)
            EXPECT_EQ(o.status, MSQL_BATCH_DONE);
        msqlClose(sock);
        script.join();
        ASSERT_EQ(script.snapshots().size(), 1u);
        EXPECT_EQ(script.snapshots()[0], c.atSnapshot);
        std::vector<std::string> sent = script.packets();
        // The packets are the same in both modes; only their timing differs.
        ASSERT_EQ(sent.size(), 5u);  // login, three statements, Quit
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(sent[1 + i], "3:" + threeInserts[i] + "\n");
    }
}

// Six statements meet five answers, since the oversized fifth is turned down before it is sent.
// The answer to the last one must therefore not be credited to the fifth.
TEST(Batch, EachStatementKeepsItsOwnAnswer)
{
    testutil::resetLibrary();
    peer::Script script;
    script.send(packet("0:6:" + pipelining)).reply(packet("0:"));
    script.receive().pause(100).snapshot();
    // The select's answer is its rows, an end marker, the field rows and a second end marker. The
    // value ":\n" contains the protocol's own separators, so the row reads correctly only if the
    // announced lengths are followed.
    script.send(packet("1:") + packet("-1:Non unique value for unique index\n") + packet("-1") + packet("2:2") +
                row({"1", std::nullopt}) + row({"two", ":\n"}) + endMarker() + fieldRow("t", "a", 1, 4, true, true) +
                fieldRow("t", "b", 2, 8, false, false) + endMarker() + packet("0:"));
    script.usePort();
    script.start();
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0) << msqlErrorText;
    // A pending result of an earlier query stays pending.
    Batch b({"insert into t values (1)", "insert into t values (1)", "delete from t", "select a, b from t",
             std::string(MSQL_MAX_PAYLOAD, 'x'), "update t set a = 2"});
    // The string of x alone fills MSQL_MAX_PAYLOAD; the "3:" in front and the newline behind put
    // it three bytes over.
    b.run(sock);
    // The result is 0 although three statements failed: it tells that the batch ran to its end,
    // and the outcomes tell how each statement fared.
    EXPECT_EQ(b.result, 0);
    struct Want {
        int status;
        const char *error;
    } want[] = {{MSQL_BATCH_DONE, ""},
                {MSQL_BATCH_FAILED, "Non unique value for unique index"},
                {MSQL_BATCH_FAILED, "Unknown MSQL error"},
                {MSQL_BATCH_DONE, ""},
                {MSQL_BATCH_FAILED, "Command too long"},
                {MSQL_BATCH_DONE, ""}};
    for (size_t i = 0; i < b.out.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.out[i].status, want[i].status);
        EXPECT_STREQ(b.out[i].errorText, want[i].error);
        // Only the select, at index 3, has rows to hand over.
        EXPECT_EQ(b.out[i].result != nullptr, i == 3);
    }
    EXPECT_STREQ(msqlErrorText, "Command too long");  // the last failure's text
    ASSERT_NE(b.out[3].result, nullptr);
    EXPECT_EQ(testutil::fetchAll(b.out[3].result), (Rows{{"1", std::nullopt}, {"two", ":\n"}}));
    EXPECT_EQ(msqlNumFields(b.out[3].result), 2);
    EXPECT_EQ(msqlStoreResult(), nullptr);  // nothing left pending
    msqlClose(sock);
    script.join();
    std::vector<std::string> sent = script.packets();
    ASSERT_EQ(sent.size(), 7u);  // login, five statements (the long one never left), Quit
    // The login adds one packet in front and the long statement takes one away, so the update is
    // at index 5 in both the batch and the packets.
    EXPECT_EQ(sent[5], "3:update t set a = 2\n");
}

using testutil::cd;
using testutil::Countdown;
using testutil::countdownOps;

// A batch of five, the third refused, cut at every read and every write
// in turn, with and without pipelining: the statements answered keep
// their outcomes, every one sent and not answered is unconfirmed, the
// rest were never sent; a failed one is never among those the server ran.
TEST(Batch, CutAtEveryPacket)
{
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> texts = {"insert 0", "insert 1", "insert 2", "insert 3", "insert 4"};
    // The refusal sits in the middle to show that the statements after it still run and keep their
    // own answers.
    const bool refused[] = {false, false, true, false, false};
    for (bool pipelines : {false, true}) {
        std::string server = packet("0:6:" + (pipelines ? pipelining : std::string("plain\n"))) + packet("0:");
        // The answers are readable from the start, whether or not the statements were written. Any
        // waiting for an answer before the next statement is thus the client's own doing.
        for (bool r : refused)
            server += r ? packet("-1:refused\n") : packet("1:");
        for (const char *op : {"read", "write"}) {
            bool completed = false;
            // n moves the fault one call further each round until a run finishes without meeting
            // it. Reads bring at most 3 bytes, so the cuts also fall inside lengths and payloads.
            for (int n = 1; !completed; n++) {
                SCOPED_TRACE(std::string(pipelines ? "pipelined " : "one at a time ") + op + " " + std::to_string(n));
                // Ends the test if no run ever completes, instead of looping on.
                ASSERT_LT(n, 500);
                testutil::resetLibrary();
                cd = Countdown{};
                cd.bytes = server;
                (op[0] == 'r' ? cd.failRead : cd.failWrite) = n;
                msqlLib::setIoOps(&countdownOps);
                // msqlConnect() would leave this handler in place; calling handshake() directly
                // means installing it by hand.
                msqlLib::installPipeHandler();
                // Just a number to pass along: countdownOps ignores the descriptor.
                const int fd = 78;
                // For small n the fault hits the login, which leaves no batch to check, so the
                // next n is tried.
                if (msqlLib::handshake(fd) != fd) {
                    msqlLib::setIoOps(nullptr);
                    continue;
                }
                EXPECT_EQ(msqlServerPipelines(), pipelines ? 1 : 0);
                Batch b(texts);
                b.run(fd);
                // What the server got: its answers are the outcomes of the
                // statements it ran (the first packet is the login).
                size_t ran = cd.written.size() - 1;
                // A finished handshake has written the login, so ran cannot wrap below zero. A
                // result of 0 means that n lies beyond the last call, which ends the loop.
                if (b.result == 0) {
                    completed = true;
                    EXPECT_EQ(ran, texts.size());
                } else {
                    EXPECT_STREQ(msqlErrorText, "MSQL server has gone away");
                }
                // The outcomes must come in three runs: answered, unconfirmed, not sent. If the
                // connection is lost at the third answer with all five statements written, that is
                // DONE, DONE and three UNCONFIRMED; one at a time it is DONE, DONE, UNCONFIRMED
                // and two NOT_SENT.
                bool answeredSoFar = true, sentSoFar = true;
                for (size_t i = 0; i < texts.size(); i++) {
                    SCOPED_TRACE(i);
                    int st = b.out[i].status;
                    if (st == MSQL_BATCH_DONE || st == MSQL_BATCH_FAILED) {
                        EXPECT_TRUE(answeredSoFar) << "answered after one that was not";
                        EXPECT_LT(i, ran) << "answered, but the server never got it";
                        EXPECT_EQ(st, refused[i] ? MSQL_BATCH_FAILED : MSQL_BATCH_DONE);
                    } else {
                        answeredSoFar = false;
                        // Both kinds of unanswered statement carry the connection's error; the
                        // status alone tells whether the server may have run it.
                        EXPECT_STREQ(b.out[i].errorText, "MSQL server has gone away");
                    }
                    if (st == MSQL_BATCH_UNCONFIRMED) {
                        EXPECT_TRUE(sentSoFar);
                        EXPECT_LT(i, ran) << "unconfirmed, but it never left";
                    }
                    if (st == MSQL_BATCH_NOT_SENT) {
                        sentSoFar = false;
                        EXPECT_GE(i, ran) << "not sent, but the server got it";
                    }
                    if (i < cd.written.size() - 1) {
                        EXPECT_EQ(cd.written[1 + i], "3:" + texts[i] + "\n");
                    }
                }
                if (!pipelines) {
                    // One at a time: never more than one statement unanswered.
                    int unconfirmed = 0;
                    for (const msqlOutcome &o : b.out)
                        unconfirmed += o.status == MSQL_BATCH_UNCONFIRMED;
                    EXPECT_LE(unconfirmed, 1);
                }
                msqlLib::setIoOps(nullptr);
            }
        }
    }
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
