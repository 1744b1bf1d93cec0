// Connecting, the greeting and login handshake, and closing.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/msql_internal.h"

namespace msqlLib {

// getservbyname gives the port in network byte order, hence ntohs. A system that does not list the
// service gives -1, which choosePort has to cope with.
static int systemServiceLookup()
{
    struct servent *entry = getservbyname("msql", "tcp");
    if (entry == nullptr)
        return -1;
    return ntohs(static_cast<uint16_t>(entry->s_port));
}

// Held in a pointer so that setServiceLookup can put another lookup in place; passing it null
// brings the system one back.
static ServiceLookup serviceLookup = systemServiceLookup;

void (*waitHook)(void) = nullptr;

// Length of the next poll. With a wait hook set, 250 ms left gives 100, so the hook runs between
// slices; without one it gives 250. The cap at INT_MAX is there because poll takes an int.
int waitSlice(long long timeoutMs)
{
    if (waitHook && timeoutMs > 100)
        return 100;
    return timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
}

void setServiceLookup(ServiceLookup lookup)
{
    serviceLookup = lookup != nullptr ? lookup : systemServiceLookup;
}

// The TCP connect, given up at deadlineMs (LLONG_MAX: never). 0, or the
// errno of the failure (ETIMEDOUT when the time ran out).
static int connectBy(int sock, const struct sockaddr_in &address, long long deadlineMs)
{
    const struct sockaddr *to = reinterpret_cast<const struct sockaddr *>(&address);
    // With no deadline a plain blocking connect is enough, and the socket's flags are not touched.
    if (deadlineMs == LLONG_MAX)
        return connect(sock, to, sizeof address) == 0 ? 0 : errno;
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    int err = 0;
    if (connect(sock, to, sizeof address) < 0) {
        err = errno;
        // An interrupted connect goes on in the background, so EINTR is waited out like
        // EINPROGRESS instead of calling connect again.
        while (err == EINPROGRESS || err == EINTR) {
            // Worked out afresh on each turn, so slices and interrupted polls cannot stretch the
            // deadline.
            long long left = deadlineMs - steadyNowMs();
            if (left <= 0) {
                err = ETIMEDOUT;
                break;
            }
            struct pollfd p = {sock, POLLOUT, 0};
            int ready = poll(&p, 1, waitSlice(left));
            if (ready < 0) {
                err = errno;
                continue;
            }
            // Only this slice has run out; whether the whole time has is decided at the top of the
            // loop.
            if (ready == 0) {
                if (waitHook)
                    waitHook();
                continue;
            }
            socklen_t len = sizeof err;
            // A writable socket only says that the attempt is over. SO_ERROR tells how it went: 0
            // ends the loop as success, another value is the errno returned.
            if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                err = errno;
        }
    }
    // The old flags come back on success and failure alike, since the socket must not stay
    // non-blocking for later reads and writes. An error here is reported only if the connect
    // itself had none.
    if (fcntl(sock, F_SETFL, flags) < 0 && err == 0)
        err = errno;
    return err;
}

// Decides the window of msqlQueryBatch: one statement at a time while false.
bool serverPipelines = false;

// Looks for the word standing alone. A hyphen counts as a letter, so "non-pipelining" does not
// match, while "pipelining," does. After a rejected match the search goes on through the rest of
// the text.
bool announcesPipelining(std::string_view text)
{
    static constexpr std::string_view word = "pipelining";
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; };
        bool before = at == 0 || !isLetter(text[at - 1]);
        bool after = at + word.size() == text.size() || !isLetter(text[at + word.size()]);
        if (before && after)
            return true;
    }
    return false;
}

// Returns sock once the server has accepted the login. The order is fixed: read the greeting, send
// the user name, read the answer. The failures found here drop the connection, so the caller must
// not close the socket again.
int handshake(int sock)
{
    // Cleared first, so a failed handshake cannot leave the setting of an earlier server behind.
    serverPipelines = false;
    if (readPacket(sock) <= 0)
        return receiveFailed(sock);
    std::string_view greeting = payloadText();
    if (leadingInt(greeting) == -1) {
        applyErrorReply(greeting);
        dropConnection(sock);
        return -1;
    }
    // The version stands after the first colon and the text after the second. In "0:6:hello" first
    // is 1, the version is 6, second is 3 and the text is "hello".
    size_t first = greeting.find(':');
    if (first == std::string_view::npos) {
        setErrorText("Bad packet received from server");
        dropConnection(sock);
        return -1;
    }
    int version = leadingInt(greeting.substr(first + 1));
    if (version != MSQL_PROTOCOL_VERSION) {
        char text[MSQL_ERROR_TEXT_SIZE];
        snprintf(text, sizeof text, "Protocol mismatch. Server Version = %d Client Version = %d", version,
                 MSQL_PROTOCOL_VERSION);
        setErrorText(text);
        dropConnection(sock);
        return -1;
    }
    traceLine(traceApi, "mSQL protocol version - API=%d, server=%d\n", MSQL_PROTOCOL_VERSION, version);
    serverProtocolVersion = version;
    size_t second = greeting.find(':', first + 1);
    if (second != std::string_view::npos) {
        std::string text(greeting.substr(second + 1));
        traceLine(traceApi, "Server greeting = '%s'\n", text.c_str());
        // Taken from the whole text, before the greeting is cut to size.
        serverPipelines = announcesPipelining(text);
        copyCut(serverGreeting, sizeof serverGreeting, text);
    } else {
        copyCut(serverGreeting, sizeof serverGreeting, "Error in server handshake!");
    }
    // One closing newline is removed, after the cut; a greeting cut short has already lost its
    // own.
    size_t len = strlen(serverGreeting);
    if (len > 0 && serverGreeting[len - 1] == '\n')
        serverGreeting[len - 1] = '\0';

    // The login name belongs to the real user id of the process, not to an environment variable.
    struct passwd *user = getpwuid(getuid());
    if (user == nullptr || user->pw_name == nullptr) {
        setErrorText("Can't find your username. Who are you?");
        dropConnection(sock);
        return -1;
    }
    int n = snprintf(packetBuffer, sizeof packetBuffer, "%s\n", user->pw_name);
    // snprintf returns the length the whole name needs even when it had to cut it, so this test
    // also catches a name that did not fit.
    if (n < 0 || n > maxPayload) {
        setErrorText("Command too long");
        dropConnection(sock);
        return -1;
    }
    writePacket(sock);
    if (readPacket(sock) <= 0)
        return receiveFailed(sock);
    if (leadingInt(payloadText()) == -1) {
        applyErrorReply(payloadText());
        dropConnection(sock);
        return -1;
    }
    return sock;
}

}  // namespace msqlLib

using namespace msqlLib;

extern "C" int msqlConnect(const char *host)
{
    clearErrorText();
    if (!traceClassesDone())
        readTraceClasses();
    if (host == nullptr)
        host = "localhost";
    int port = choosePort(getenv("MSQL_TCP_PORT"), serviceLookup());
    // Must come before connectLimitMs below, which prefers the values read here.
    readLimitEnvironment();
    snprintf(hostDescription, sizeof hostDescription, "%s via TCP/IP", host);
    traceLine(traceApi, "Server name = %s.  Using TCP sock (%d)\n", host, port);

    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        setErrorText("Can't create IP socket");
        return -1;
    }
    currentSocket = sock;
    int on = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);

    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // inet_aton returns 0 when host is not a numeric address, and only then is the name looked up.
    if (inet_aton(host, &address.sin_addr) == 0) {
        struct hostent *entry = gethostbyname(host);
        if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
            char text[MSQL_ERROR_TEXT_SIZE];
            snprintf(text, sizeof text, "Unknown MSQL Server Host (%s)", host);
            setErrorText(text);
            close(sock);
            return -1;
        }
        memcpy(&address.sin_addr, entry->h_addr_list[0], sizeof address.sin_addr);
    }
    // One limit for the TCP connect, the greeting and the login answer.
    long long limit = connectLimitMs();
    // The clock starts here, after the host lookup. With a limit of 5000 at clock 20000, connect,
    // greeting and login answer must all be done by 25000. A limit of 0 means no deadline.
    long long deadline = limit == 0 ? LLONG_MAX : steadyNowMs() + limit;
    int err = connectBy(sock, address, deadline);
    if (err != 0) {
        if (err == ETIMEDOUT) {
            setErrorText(MSQL_NO_ANSWER_TEXT, true);
        } else {
            char text[MSQL_ERROR_TEXT_SIZE];
            snprintf(text, sizeof text, "Can't connect to MSQL server on %s", host);
            setErrorText(text);
        }
        fprintf(stderr, "Connect: %s\n", strerror(err));
        close(sock);
        return -1;
    }
    installPipeHandler();
    traceLine(traceApi, "Connection socket = %d\n", sock);
    // Input buffered from an earlier connection must not be read as this server's greeting.
    resetReadBuffer();
    setConnectDeadline(deadline);
    int result = handshake(sock);
    // The connect deadline covers the handshake only, so it is taken away whether that succeeded
    // or not.
    setConnectDeadline(0);
    return result;
}

extern "C" int msqlServerPort(void)
{
    return choosePort(getenv("MSQL_TCP_PORT"), serviceLookup());
}

extern "C" void msqlSetWaitHook(void (*hook)(void))
{
    waitHook = hook;
}

// The quit command is a courtesy: its outcome is ignored, as the connection is dropped either way.
extern "C" void msqlClose(int sock)
{
    currentSocket = sock;
    if (formatCommand(MSQL_CMD_QUIT, nullptr))
        writePacket(sock);
    dropConnection(sock);
}

extern "C" const char *msqlServerGreeting(void)
{
    return serverGreeting;
}

extern "C" const char *msqlHostDescription(void)
{
    return hostDescription;
}

extern "C" int msqlServerVersion(void)
{
    return serverProtocolVersion;
}

extern "C" int msqlConnectionDropped(void)
{
    return errorDropped() ? 1 : 0;
}
