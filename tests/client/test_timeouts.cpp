// Time limits: a server that never greets, never answers or stops in the
// middle of a reply is given up, and one that is slow but keeps sending is
// not.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/client/support.h"

using peer::endMarker;
using peer::fieldRow;
using peer::packet;
using peer::rawPacket;
using peer::row;
using peer::Script;

namespace {

const char tooLate[] = "MSQL server did not answer in time";
using Clock = std::chrono::steady_clock;

// How long a call may take at most before the test counts it as hanging.
constexpr int guardMs = 8000;

// Runs call on a thread of its own; when it has not returned within
// guardMs the test fails and hangUp frees it. The call's time in ms.
long long timedCall(const std::function<void()> &hangUp, const std::function<void()> &call)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    Clock::time_point start = Clock::now();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    if (finished.wait_for(std::chrono::milliseconds(guardMs)) != std::future_status::ready) {
        ADD_FAILURE() << "the call was still waiting after " << guardMs << " ms";
        hangUp();
    }
    worker.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// msqlConnect("127.0.0.1") through timedCall, with what it wrote on
// standard error.
struct ConnectOutcome {
    int sock;
    std::string errText;
    long long ms;
};
ConnectOutcome timedConnect(const std::function<void()> &hangUp)
{
    ConnectOutcome out{0, "", 0};
    out.ms = timedCall(hangUp, [&] {
        testutil::CaptureFd err(2);
        out.sock = msqlConnect("127.0.0.1");
        out.errText = err.text();
    });
    return out;
}

class Timeouts : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::resetLibrary();
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        testutil::resetLibrary();
        signal(SIGPIPE, SIG_DFL);
    }
};

TEST_F(Timeouts, ConnectGivesUpOnASilentServer)
{
    const std::string greeting = packet("0:6:slow peer\n");
    struct Case {
        const char *what;
        std::function<void(Script &)> play;
        int limitMs;
        int atMostMs;
    } cases[] = {
        {"never greets", [](Script &) {}, 300, 1300},
        {"greeting cut short", [](Script &s) { s.send(rawPacket(20, "0:6:gre")); }, 300, 1300},
        {"login never answered", [&](Script &s) { s.send(greeting); }, 300, 1300},
        {"login answer cut short", [&](Script &s) { s.send(greeting).reply(rawPacket(5, "0:")); }, 300, 1300},
        // One limit for the whole handshake, not one per packet (which
        // would end it at 300 + 500 ms).
        {"late greeting, then no answer", [&](Script &s) { s.pause(300).send(greeting); }, 500, 790},
    };
    // The reply limit is far longer: only the connect limit can end these.
    msqlLib::setLimits(-1, 60000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        msqlLib::setLimits(c.limitMs, -1);
        Script s;
        c.play(s);
        s.usePort();
        s.start();
        ConnectOutcome got = timedConnect([&] { s.hangUp(); });
        EXPECT_EQ(got.sock, -1);
        EXPECT_STREQ(msqlErrorText, tooLate);
        EXPECT_EQ(got.errText, "");
        EXPECT_GE(got.ms, c.limitMs - 5);
        EXPECT_LT(got.ms, c.atMostMs);
        // Dropped as a lost connection is: the disposition is back.
        EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
        s.join();  // returns once the client has closed its end
    }
}

TEST_F(Timeouts, ConnectGivesUpOnAHostThatDoesNotAnswerTheConnect)
{
    // A listener whose queue is full drops further connection requests
    // unanswered, as an unreachable host does.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 2; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setenv("MSQL_TCP_PORT", std::to_string(ntohs(addr.sin_port)).c_str(), 1);
    msqlLib::setLimits(300, -1);
    ConnectOutcome got = timedConnect([&] { shutdown(listener, SHUT_RDWR); });
    EXPECT_EQ(got.sock, -1);
    EXPECT_STREQ(msqlErrorText, tooLate);
    EXPECT_EQ(got.errText, "Connect: Connection timed out\n");
    EXPECT_GE(got.ms, 295);
    EXPECT_LT(got.ms, 1300);
    // Failed before the handler was installed: SIGPIPE untouched.
    EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// Each case logs in, then the peer plays its part and falls silent.
struct StallCase {
    const char *what;
    std::function<void(Script &)> play;
    std::function<bool(int)> call;  // true when the call reports success
};

// A fresh library with this reply limit, connected to s, which logs in
// and then plays its part. The socket, or -1.
int connectTo(Script &s, long long replyLimitMs, const std::function<void(Script &)> &play)
{
    testutil::resetLibrary();
    msqlLib::setLimits(-1, replyLimitMs);
    s.login();
    play(s);
    s.usePort();
    s.start();
    return msqlConnect("127.0.0.1");
}

bool queryCall(int sock)
{
    return msqlQuery(sock, "SELECT a FROM t") == 0;
}

bool resultCall(msqlResult *(*list)(int), int sock)
{
    msqlResult *result = list(sock);
    msqlFreeResult(result);
    return result != nullptr;
}

TEST_F(Timeouts, EveryReplyIsGivenUpWhenTheServerStops)
{
    const std::string status = packet("1:1");
    const std::string rows = status + row({"a"}) + row({"b"});
    const std::string description = fieldRow("t", "a", 2, 4, false, false);
    const StallCase cases[] = {
        {"no status reply", [](Script &s) { s.receive(); }, queryCall},
        {"status reply cut short", [](Script &s) { s.reply(rawPacket(10, "1:")); }, queryCall},
        {"stops among the rows", [&](Script &s) { s.reply(rows + row({"ccccc"}).substr(0, 6)); }, queryCall},
        {"stops before the end of the rows", [&](Script &s) { s.reply(rows); }, queryCall},
        {"stops before the descriptions", [&](Script &s) { s.reply(rows + endMarker()); }, queryCall},
        {"stops among the descriptions", [&](Script &s) { s.reply(rows + endMarker() + description); }, queryCall},
        {"stops after a bad row", [&](Script &s) { s.reply(status + packet("junk") + endMarker()); }, queryCall},
        // Every packet has its own limit; bytes that trickle in do not
        // stretch it.
        {"a row trickling in past the limit",
         [&](Script &s) {
             std::string r = row({"trickle"});
             s.reply(status).send(r.substr(0, 4)).pause(200).send(r.substr(4, 3)).pause(200).send(r.substr(7));
         },
         queryCall},
        {"select database", [](Script &s) { s.receive(); }, [](int sock) { return msqlSelectDB(sock, "db") == 0; }},
        {"database list", [](Script &s) { s.reply(row({"db"})); },
         [](int sock) { return resultCall(msqlListDBs, sock); }},
        {"table list", [](Script &s) { s.receive(); }, [](int sock) { return resultCall(msqlListTables, sock); }},
        {"field list", [&](Script &s) { s.reply(description); },
         [](int sock) { return msqlListFields(sock, "t") != nullptr; }},
        {"create database", [](Script &s) { s.receive(); }, [](int sock) { return msqlCreateDB(sock, "db") == 0; }},
    };
    const int limitMs = 300;
    for (const StallCase &c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        int sock = connectTo(s, limitMs, c.play);
        ASSERT_GE(sock, 0) << msqlErrorText;
        bool ok = true;
        long long ms = timedCall([&] { s.hangUp(); }, [&] { ok = c.call(sock); });
        EXPECT_FALSE(ok);
        EXPECT_STREQ(msqlErrorText, tooLate);
        EXPECT_GE(ms, limitMs - 5);
        EXPECT_LT(ms, 2 * limitMs + 400);
        EXPECT_EQ(msqlLib::incomingRows, nullptr);
        EXPECT_EQ(msqlStoreResult(), nullptr);
        EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
        s.join();  // the client closed the connection
    }
}

TEST_F(Timeouts, SlowRepliesThatKeepComingAreRead)
{
    const std::string description = fieldRow("t", "a", 2, 4, false, false);
    struct Case {
        const char *what;
        long long replyLimitMs;
        std::function<void(Script &)> play;
        std::vector<std::string> rows;
    } cases[] = {
        {"a long query, answered within the limit",
         400,
         [&](Script &s) {
             s.receive().pause(250).send(packet("1:1") + row({"x"}) + endMarker() + description + endMarker());
         },
         {"x"}},
        {"rows with pauses, longer in all than the limit",
         400,
         [&](Script &s) {
             s.receive().send(packet("1:1") + row({"r1"})).pause(200).send(row({"r2"})).pause(200);
             s.send(row({"r3"}) + endMarker()).pause(200).send(description).pause(200).send(endMarker());
         },
         {"r1", "r2", "r3"}},
        {"no limit",
         0,
         [&](Script &s) {
             s.receive().pause(500).send(packet("1:1") + row({"y"}) + endMarker() + description + endMarker());
         },
         {"y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        int sock = connectTo(s, c.replyLimitMs, c.play);
        ASSERT_GE(sock, 0) << msqlErrorText;
        int rc = -1;
        timedCall([&] { s.hangUp(); }, [&] { rc = msqlQuery(sock, "SELECT a FROM t"); });
        ASSERT_EQ(rc, 0) << msqlErrorText;
        msqlResult *result = msqlStoreResult();
        ASSERT_NE(result, nullptr);
        testutil::Rows expected;
        for (const std::string &v : c.rows)
            expected.push_back({v});
        EXPECT_EQ(testutil::fetchAll(result), expected);
        msqlFreeResult(result);
        msqlClose(sock);
        s.join();
    }
}

TEST(TimeoutLimits, EnvironmentValues)
{
    struct Case {
        const char *value;
        long long ms;  // -1: ignored
    } cases[] = {
        {nullptr, -1},
        {"", -1},
        {"7", 7000},
        {"0", 0},
        {" 12\t", 12000},
        {"007", 7000},
        {"-1", -1},
        {"+3", -1},
        {"1.5", -1},
        {"5s", -1},
        {"abc", -1},
        {"1 2", -1},
        {"2147483647", 2147483647000LL},
        {"2147483648", -1},
        {"99999999999999999999", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(msqlLib::environmentLimitMs(c.value), c.ms) << (c.value ? c.value : "(unset)");
}

TEST(TimeoutLimits, TheEnvironmentWinsOverTheCall)
{
    struct Case {
        int connectSeconds, replySeconds;   // msqlSetTimeouts
        const char *connectEnv, *replyEnv;  // nullptr: unset
        long long connectMs, replyMs;       // in force after msqlConnect read them
    } cases[] = {
        {-1, -1, nullptr, nullptr, 5000, 120000},  // the defaults
        {2, 30, nullptr, nullptr, 2000, 30000},   {0, 0, nullptr, nullptr, 0, 0},
        {-1, 30, nullptr, nullptr, 5000, 30000},  // a negative value keeps a limit
        {2, -7, nullptr, nullptr, 2000, 120000},  {2, 30, "9", "600", 9000, 600000},
        {2, 30, "0", nullptr, 0, 30000},          {2, 30, nullptr, "0", 2000, 0},
        {2, 30, "soon", "-5", 2000, 30000},  // values that are no limit are ignored
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.connectSeconds) + " " + std::to_string(c.replySeconds) + " " +
                     (c.connectEnv ? c.connectEnv : "-") + " " + (c.replyEnv ? c.replyEnv : "-"));
        testutil::resetLibrary();
        msqlSetTimeouts(c.connectSeconds, c.replySeconds);
        if (c.connectEnv)
            setenv("MSQL_CONNECT_TIMEOUT", c.connectEnv, 1);
        if (c.replyEnv)
            setenv("MSQL_TIMEOUT", c.replyEnv, 1);
        msqlLib::readLimitEnvironment();
        EXPECT_EQ(msqlLib::connectLimitMs(), c.connectMs);
        EXPECT_EQ(msqlLib::replyLimitMs(), c.replyMs);
    }
    testutil::resetLibrary();
}

// The environment reaches the library through msqlConnect, in whole seconds,
// over a call that set no limits at all.
TEST_F(Timeouts, EnvironmentLimitsTakeEffectAtConnect)
{
    msqlSetTimeouts(0, 0);
    setenv("MSQL_CONNECT_TIMEOUT", "1", 1);
    setenv("MSQL_TIMEOUT", "1", 1);
    {
        Script silent;
        silent.usePort();
        silent.start();
        ConnectOutcome got = timedConnect([&] { silent.hangUp(); });
        EXPECT_EQ(got.sock, -1);
        EXPECT_STREQ(msqlErrorText, tooLate);
        EXPECT_GE(got.ms, 995);
        silent.join();
    }
    Script s;
    s.login().receive();
    s.usePort();
    s.start();
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0) << msqlErrorText;
    int rc = 0;
    long long ms = timedCall([&] { s.hangUp(); }, [&] { rc = msqlQuery(sock, "SELECT 1"); });
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(msqlErrorText, tooLate);
    EXPECT_GE(ms, 995);
    s.join();
}

}  // namespace

namespace {

std::atomic<int> hookCalls{0};
void countWait()
{
    hookCalls++;
}

}  // namespace

// With a wait hook, every wait for the server is cut into slices with a
// call of the hook between them (the program redraws its window there);
// the limits and the results stay as they are.
TEST_F(Timeouts, AWaitHookIsCalledWhileTheLibraryWaits)
{
    const std::string description = fieldRow("t", "a", 2, 4, false, false);
    struct Case {
        const char *what;
        long long connectLimitMs, replyLimitMs;
        std::function<void(Script &)> play;
        bool connects;
        int atLeast;
    } cases[] = {
        {"a late greeting", 2000, 60000, [](Script &s) { s.pause(450).login(); }, true, 3},
        {"a greeting that never comes", 450, 60000, [](Script &) {}, false, 3},
        {"a slow reply without a reply limit", 2000, 0,
         [&](Script &s) {
             s.login();
             s.receive().pause(450).send(packet("1:1") + row({"x"}) + endMarker() + description + endMarker());
         },
         true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::resetLibrary();
        msqlLib::setLimits(c.connectLimitMs, c.replyLimitMs);
        msqlSetWaitHook(countWait);
        hookCalls = 0;
        Script s;
        c.play(s);
        s.usePort();
        s.start();
        EXPECT_EQ(msqlServerPort(), s.port());
        int sock = -1;
        timedCall([&] { s.hangUp(); },
                  [&] {
                      sock = msqlConnect("127.0.0.1");
                      if (sock >= 0 && c.replyLimitMs == 0 && msqlQuery(sock, "SELECT a FROM t") == 0)
                          msqlFreeResult(msqlStoreResult());
                  });
        EXPECT_EQ(sock >= 0, c.connects) << msqlErrorText;
        EXPECT_GE(hookCalls.load(), c.atLeast);
        if (!c.connects) {
            EXPECT_STREQ(msqlErrorText, tooLate);
        }
        if (sock >= 0)
            msqlClose(sock);
        msqlSetWaitHook(nullptr);
        s.join();
    }
    // Without the hook nothing is called.
    hookCalls = 0;
    Script s;
    s.pause(300).login();
    s.usePort();
    s.start();
    int sock = msqlConnect("127.0.0.1");
    EXPECT_GE(sock, 0) << msqlErrorText;
    EXPECT_EQ(hookCalls.load(), 0);
    msqlClose(sock);
    s.join();
}
