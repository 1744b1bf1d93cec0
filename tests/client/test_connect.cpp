// Connecting: the handshake outcomes, the port choice, closing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/client/support.h"

using peer::packet;
using peer::rawPacket;
using peer::Script;

namespace {

// The library swaps the SIGPIPE handler while connected, so the default is set before each test,
// as a known start, and again afterwards, so that nothing leaks into the next one.
class Connect : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::resetLibrary();
        signal(SIGPIPE, SIG_DFL);
    }
    void TearDown() override { signal(SIGPIPE, SIG_DFL); }
};

// One way for the handshake to fail: what the peer sends, and what the client must then report in
// the error text and on standard error.
struct HandshakeCase {
    const char *what;
    std::string greeting;  // written as soon as the client connects
    bool answerLogin;      // read the login packet and write loginReply
    std::string loginReply;
    const char *error;       // expected msqlErrorText
    const char *stderrText;  // expected on standard error ("" for nothing)
};

TEST_F(Connect, EachFailureOfTheHandshakeDropsTheConnection)
{
    const HandshakeCase cases[] = {
        {"no greeting", "", false, "", "MSQL server has gone away", ""},
        {"empty greeting", rawPacket(0, ""), false, "", "MSQL server has gone away", ""},
        {"greeting over the limit", rawPacket(32769, std::string(40000, 'x')), false, "", "MSQL server has gone away",
         "Packet too large (32769)\n"},
        {"greeting cut off", rawPacket(20, "0:6:gre"), false, "", "MSQL server has gone away", ""},
        {"error greeting", packet("-1:Too many connections\n"), false, "", "Too many connections", ""},
        {"error greeting without text", packet("-1"), false, "", "Unknown MSQL error", ""},
        {"greeting without ':'", packet("0"), false, "", "Bad packet received from server", ""},
        {"old server", packet("0:5:old server\n"), false, "",
         "Protocol mismatch. Server Version = 5 Client Version = 6", ""},
        {"no answer to the login", packet("0:6:hello\n"), false, "", "MSQL server has gone away", ""},
        {"login refused", packet("0:6:hello\n"), true, packet("-1:Access to database denied\n"),
         "Access to database denied", ""},
        {"login refused without text", packet("0:6:hello\n"), true, packet("-1"), "Unknown MSQL error", ""},
    };
    for (const HandshakeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Neither the default nor the library's own handler, so finding it again at the end proves
        // that the earlier disposition was restored and not just reset.
        signal(SIGPIPE, SIG_IGN);
        Script s;
        if (!c.greeting.empty())
            s.send(c.greeting);
        // Without answerLogin the peer closes right after the greeting. One row needs the login
        // read first and is picked by its text, so renaming that row changes what the peer does.
        if (c.answerLogin)
            s.reply(c.loginReply);
        else if (std::string(c.what) == "no answer to the login")
            s.readThenClose();
        else
            s.close();
        s.usePort();
        s.start();
        testutil::CaptureFd err(2);
        int sock = msqlConnect("127.0.0.1");
        // Taken before the checks, so that standard error is restored by the time they report.
        std::string errText = err.text();
        EXPECT_EQ(sock, -1);
        EXPECT_STREQ(msqlErrorText, c.error);
        EXPECT_EQ(errText, c.stderrText);
        EXPECT_STREQ(msqlHostDescription(), "127.0.0.1 via TCP/IP");
        // Dropped through dropConnection: the earlier disposition is back.
        EXPECT_EQ(testutil::pipeDisposition(), SIG_IGN);
        s.join();
    }
}

// The rows fix how the greeting is cut: it starts after the second colon, later colons belong to
// it, and one trailing newline is dropped. With no second colon an error text takes its place, yet
// the connect still succeeds. The leading number need not be 0.
TEST_F(Connect, SuccessfulHandshakeSendsTheLoginName)
{
    struct Case {
        std::string greeting;
        const char *expected;
    } cases[] = {
        {"0:6:Kestrix test peer\n", "Kestrix test peer"},
        {"0:6:no newline", "no newline"},
        {"0:6:", ""},
        {"0:6", "Error in server handshake!"},
        {"0:6:a:b:c\n", "a:b:c"},
        {"7:6:" + std::string(200, 'g'), nullptr},  // cut to 79 characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.greeting);
        Script s;
        s.send(packet(c.greeting)).reply(packet("0:\n"));
        s.usePort();
        s.start();
        int sock = msqlConnect(nullptr);  // localhost
        ASSERT_GE(sock, 0) << msqlErrorText;
        // A null expected value marks the long greeting, of which 79 of the 200 characters remain.
        if (c.expected != nullptr)
            EXPECT_STREQ(msqlServerGreeting(), c.expected);
        else
            EXPECT_EQ(std::string(msqlServerGreeting()), std::string(79, 'g'));
        EXPECT_EQ(msqlServerVersion(), 6);
        EXPECT_STREQ(msqlHostDescription(), "localhost via TCP/IP");
        EXPECT_EQ(testutil::pipeDisposition(), &msqlLib::brokenPipeHandler);
        msqlClose(sock);
        s.join();
        auto sent = s.packets();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], testutil::loginName() + "\n");
        EXPECT_EQ(sent[1], "1:\n");  // Quit, and no reply read
        EXPECT_EQ(testutil::pipeDisposition(), SIG_DFL);
    }
}

// The second server reports version 5 and is turned down. Greeting and version must still be those
// of the last good handshake, while the host description already names the new attempt.
TEST_F(Connect, FailedAttemptKeepsTheLastGreetingButRecordsTheHost)
{
    Script good;
    good.login("first server\n");
    good.usePort();
    good.start();
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0);
    msqlClose(sock);
    good.join();

    Script bad;
    bad.send(packet("0:5:second\n"));
    bad.usePort();
    bad.start();
    EXPECT_EQ(msqlConnect("localhost"), -1);
    EXPECT_STREQ(msqlServerGreeting(), "first server");
    EXPECT_EQ(msqlServerVersion(), 6);
    EXPECT_STREQ(msqlHostDescription(), "localhost via TCP/IP");
    bad.join();
}

TEST_F(Connect, LongHostIsCutInTheDescription)
{
    std::string host(300, 'h');
    // The port plays no part: a label of 300 characters exceeds the 63 that DNS allows, so the
    // lookup fails before any connect.
    setenv("MSQL_TCP_PORT", "1", 1);
    EXPECT_EQ(msqlConnect(host.c_str()), -1);
    EXPECT_EQ(std::string(msqlHostDescription()), std::string(79, 'h'));
    std::string expected = "Unknown MSQL Server Host (" + host + ")";
    // The error text holds 159 characters: 26 of wording up to the bracket, then 133 of the host.
    // The closing bracket is lost.
    EXPECT_EQ(std::string(msqlErrorText), expected.substr(0, 159));
}

// The failure is reported twice: the system's reason goes to standard error, the library's own
// message to msqlErrorText.
TEST_F(Connect, RefusedConnectReportsTheSystemError)
{
    int port;
    {
        Script unused;  // bound, then closed: nothing listens there any more
        port = unused.port();
    }
    setenv("MSQL_TCP_PORT", std::to_string(port).c_str(), 1);
    testutil::CaptureFd err(2);
    EXPECT_EQ(msqlConnect("127.0.0.1"), -1);
    EXPECT_EQ(err.text(), "Connect: Connection refused\n");
    EXPECT_STREQ(msqlErrorText, "Can't connect to MSQL server on 127.0.0.1");
    // Failed before the handler was installed: SIGPIPE untouched.
    EXPECT_EQ(testutil::pipeDisposition(), SIG_DFL);
}

TEST_F(Connect, PortWithoutDigitsIsPortZero)
{
    setenv("MSQL_TCP_PORT", "msql", 1);
    testutil::CaptureFd err(2);
    EXPECT_EQ(msqlConnect("127.0.0.1"), -1);
    // Ends the capture and drops the text, since the system error for port 0 is not what is
    // tested.
    err.text();
    EXPECT_STREQ(msqlErrorText, "Can't connect to MSQL server on 127.0.0.1");
}

// A variable that is set wins even without digits: "abc" gives 0 and not the service's 4333.
// Parsing skips leading blanks and stops at the first character that is no digit, and the number
// is kept to 16 bits, so 65537 becomes 1 and -1 becomes 65535.
TEST(PortChoice, EnvironmentOverServicesOverDefault)
{
    struct Case {
        const char *env;
        int service;
        int port;
    } cases[] = {
        {nullptr, -1, 1112}, {nullptr, 4333, 4333}, {"2000", -1, 2000}, {"2000", 4333, 2000}, {"abc", 4333, 0},
        {"", -1, 0},         {"  42x", -1, 42},     {"65537", -1, 1},   {"-1", -1, 65535},    {"+7", 4333, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        EXPECT_EQ(msqlLib::choosePort(c.env, c.service), c.port);
    }
}

// The lookup function takes no arguments, so the test passes the peer's port through this global.
int servicePort = 0;
int peerService()
{
    return servicePort;
}

TEST_F(Connect, ServicesEntryIsUsedWithoutTheEnvironment)
{
    Script s;
    s.login();
    servicePort = s.port();
    msqlLib::setServiceLookup(peerService);
    // Earlier tests leave the variable set and resetLibrary() does not clear it; it would win over
    // the services entry.
    unsetenv("MSQL_TCP_PORT");
    s.start();
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0) << msqlErrorText;
    msqlClose(sock);
    s.join();
}

TEST_F(Connect, ClearsTheErrorText)
{
    // Put in after the fixture's reset, so that the connect itself has to clear it.
    strcpy(msqlErrorText, "stale");
    Script s;
    s.login();
    s.usePort();
    s.start();
    int sock = msqlConnect("127.0.0.1");
    ASSERT_GE(sock, 0);
    EXPECT_STREQ(msqlErrorText, "");
    msqlClose(sock);
    s.join();
}

// Failures that need a process of their own: no descriptors left, and a
// user without a password entry.
int inChild(void (*body)())
{
    pid_t pid = fork();
    if (pid == 0) {
        // The body reports a failure by leaving with its own exit code; returning counts as
        // success. _exit() keeps the child from running the exit handlers and flushing the buffers
        // copied from the test process.
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 100 stands for a child ended by a signal, apart from the codes 1 to 3 that the bodies use.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(Connect, NoSocketLeft)
{
    int rc = inChild([] {
        setenv("MSQL_TCP_PORT", "1", 1);
        struct rlimit limit = {0, 0};
        getrlimit(RLIMIT_NOFILE, &limit);
        // Descriptors already open stay usable, but no new one can be made. The limit belongs to
        // the child, so the test process keeps its own.
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &limit);
        if (msqlConnect("127.0.0.1") != -1)
            _exit(1);
        if (strcmp(msqlErrorText, "Can't create IP socket") != 0)
            _exit(2);
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(Connect, UserWithoutPasswordEntry)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take an unknown user ID";
    Script s;
    s.send(packet("0:6:hello\n"));
    s.usePort();
    s.start();
    // fork() copies just the calling thread, so the peer goes on serving from the parent. The
    // child is needed because giving up all three user IDs cannot be undone.
    int rc = inChild([] {
        if (setresuid(54321, 54321, 54321) != 0)  // no entry in the password database
            _exit(3);
        if (msqlConnect("127.0.0.1") != -1)
            _exit(1);
        if (strcmp(msqlErrorText, "Can't find your username. Who are you?") != 0)
            _exit(2);
    });
    EXPECT_EQ(rc, 0);
    s.join();
    EXPECT_EQ(s.received(), "");  // no login name was sent
}

}  // namespace
