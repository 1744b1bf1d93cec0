// Packet framing, the socket seam, the error reply rule and the command
// exchange that every call with a status reply goes through.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/msql_internal.h"

extern "C" {
// Sends numbered text commands to the server and turns the replies into a status. commandExchange
// formats a command into the shared packet, writes it, reads one reply, then returns 0 or leaves
// the reason in msqlErrorText. A packet is a four-byte length followed by its payload. Reads go
// through one buffer tied to one socket, so a payload must be used before the next readPacket.
// Socket calls go through a replaceable table of functions, and a reply that cannot be read ends
// with the socket closed by receiveFailed.
char msqlErrorText[MSQL_ERROR_TEXT_SIZE];
}

namespace msqlLib {

PacketArea packet;
char serverGreeting[greetingSize];
char hostDescription[hostDescriptionSize];
int serverProtocolVersion = 0;
int currentSocket = 0;
// The SIGPIPE handling found by installPipeHandler, put back by dropConnection.
static void (*savedPipeDisposition)(int) = SIG_DFL;

// --- the seam ---
static const IoOps systemOps = {
    [](int fd, void *buf, size_t n) { return ::read(fd, buf, n); },
    [](int fd, const void *buf, size_t n) { return ::write(fd, buf, n); },
    [](int fd, int how) { return ::shutdown(fd, how); },
    [](int fd) { return ::close(fd); },
    [](int fd, int timeoutMs) {
        struct pollfd p = {fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs);
    },
};
static const IoOps *io = &systemOps;

// Null brings the system calls back. Bytes read ahead through the old table are dropped, since
// they would otherwise be taken for data from the new one.
void setIoOps(const IoOps *ops)
{
    io = ops != nullptr ? ops : &systemOps;
    resetReadBuffer();
}

// Bytes read ahead of the packet being parsed. The server answers in lock
// step, so a complete reply leaves it empty; it belongs to one socket.
struct ReadBuffer {
    static constexpr size_t capacity = 256 * 1024;
    char *data = nullptr;
    size_t start = 0;
    size_t end = 0;
    int fd = -1;
};
static ReadBuffer rb;
// The payload last received lies in the read buffer, valid until the next
// readPacket: parsing it there saves copying every packet.
static const char *payloadData = "";
static int payloadLength = 0;

void resetReadBuffer()
{
    rb.start = rb.end = 0;
    rb.fd = -1;
}

static long long connectDeadline = 0;
// Set by readPacket and read by receiveFailed to tell a late answer from a lost connection;
// resetReadBuffer leaves it alone.
static bool readTimedOut = false;

void setConnectDeadline(long long deadlineMs)
{
    connectDeadline = deadlineMs;
}

enum class Fill { ok, lost, late };

// Waits until sock has bytes to read. Each packet has its own deadline,
// fixed at its first wait (so a packet already read ahead costs no clock),
// which is the connect deadline while connecting.
static Fill waitForBytes(int sock, long long &deadline)
{
    // Zero means not fixed yet. The caller keeps the value, so the header and payload of one
    // packet share a single deadline.
    if (deadline == 0) {
        if (connectDeadline != 0) {
            deadline = connectDeadline;
        } else {
            long long limit = replyLimitMs();
            deadline = limit == 0 ? LLONG_MAX : steadyNowMs() + limit;
        }
    }
    // With a waitHook set the loop runs even without a limit, because the hook is called between
    // slices.
    if (deadline == LLONG_MAX && !waitHook)
        return Fill::ok;  // no limit: the read blocks
    for (;;) {
        long long left = deadline - steadyNowMs();
        if (left <= 0)
            return Fill::late;
        int slice = waitSlice(left);
        int ready = io->waitFn(sock, slice);
        if (ready > 0)
            return Fill::ok;
        if (ready == 0) {
            // Only the slice ran out, not the deadline: with 5000 ms left and a slice of 100, the
            // hook gets its turn and polling goes on.
            if (slice < left) {
                if (waitHook)
                    waitHook();
                continue;
            }
            return Fill::late;
        }
        // An interrupted poll goes round again with the time left worked out afresh, so signals do
        // not extend the deadline.
        if (errno != EINTR)
            return Fill::lost;
    }
}

// Makes at least want bytes available from rb.start.
static Fill fillTo(int sock, size_t want, long long &deadline)
{
    if (rb.data == nullptr) {
        rb.data = static_cast<char *>(malloc(ReadBuffer::capacity));
        if (rb.data == nullptr)
            return Fill::lost;
    }
    if (rb.end - rb.start >= want)
        return Fill::ok;
    // Moves the unread bytes to the front only when the packet cannot fit behind rb.start: at
    // start 262140 just 4 of the 262144 bytes remain, too few for a want of 8.
    if (ReadBuffer::capacity - rb.start < want) {
        memmove(rb.data, rb.data + rb.start, rb.end - rb.start);
        rb.end -= rb.start;
        rb.start = 0;
    }
    while (rb.end - rb.start < want) {
        Fill waited = waitForBytes(sock, deadline);
        if (waited != Fill::ok)
            return waited;
        // Asks for as much as the buffer can take, not just want, so one read may bring in a whole
        // packet along with its header.
        ssize_t got = io->readFn(sock, rb.data + rb.end, ReadBuffer::capacity - rb.end);
        // Zero is the end of the stream and counts as lost, like an error other than EINTR.
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return Fill::lost;
        }
        rb.end += static_cast<size_t>(got);
    }
    return Fill::ok;
}

// Lowest byte first, whatever the byte order of the machine: 300 becomes 44, 1, 0, 0. loadLength
// is the reverse.
void storeLength(unsigned char *bytes, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    bytes[0] = static_cast<unsigned char>(v & 0xff);
    bytes[1] = static_cast<unsigned char>((v >> 8) & 0xff);
    bytes[2] = static_cast<unsigned char>((v >> 16) & 0xff);
    bytes[3] = static_cast<unsigned char>((v >> 24) & 0xff);
}

int32_t loadLength(const unsigned char *bytes)
{
    uint32_t v = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                 (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return static_cast<int32_t>(v);
}

int writePacket(int sock)
{
    size_t n = strnlen(packetBuffer, maxPayload);
    storeLength(packet.packetHeader, static_cast<int32_t>(n));
    const char *from = reinterpret_cast<const char *>(packet.packetHeader);
    // One run of bytes covers header and payload, so the payload has to lie directly behind
    // packetHeader. A partial write moves from on and continues.
    size_t left = n + 4;
    while (left > 0) {
        ssize_t put = io->writeFn(sock, from, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        from += put;
        left -= static_cast<size_t>(put);
    }
    return 0;
}

// Returns the payload length, or -1 when the packet could not be read. A failure also empties the
// read buffer, as the place where the next packet starts is no longer known.
int readPacket(int sock)
{
    payloadLength = 0;
    payloadData = "";
    readTimedOut = false;
    if (rb.fd != sock) {
        resetReadBuffer();
        rb.fd = sock;
    }
    // A packet read ahead whole needs no call below.
    long long deadline = 0;
    Fill filled = rb.end - rb.start >= 4 ? Fill::ok : fillTo(sock, 4, deadline);
    if (filled != Fill::ok) {
        readTimedOut = filled == Fill::late;
        resetReadBuffer();
        return -1;
    }
    int32_t n = loadLength(reinterpret_cast<unsigned char *>(rb.data + rb.start));
    if (n > maxPayload) {
        fprintf(stderr, "Packet too large (%d)\n", n);
        resetReadBuffer();
        return -1;
    }
    // A header without a payload is used up and its value handed back; lastPayload then gives an
    // empty text.
    if (n <= 0) {
        rb.start += 4;
        return n;
    }
    size_t whole = 4 + static_cast<size_t>(n);
    filled = rb.end - rb.start >= whole ? Fill::ok : fillTo(sock, whole, deadline);
    if (filled != Fill::ok) {
        readTimedOut = filled == Fill::late;
        resetReadBuffer();
        return -1;
    }
    payloadData = rb.data + rb.start + 4;
    rb.start += 4 + static_cast<size_t>(n);
    // Only the offsets go back to zero. The bytes stay where they are, so payloadData remains
    // valid until a later read overwrites them.
    if (rb.start == rb.end)
        rb.start = rb.end = 0;
    payloadLength = n;
    return n;
}

int receiveFailed(int sock)
{
    dropConnection(sock);
    setErrorText(readTimedOut ? MSQL_NO_ANSWER_TEXT : MSQL_GONE_AWAY_TEXT, true);
    return -1;
}

const char *lastPayload()
{
    return payloadData;
}

void dropConnection(int sock)
{
    traceLine(traceApi, "Server socket (%d) closed\n", sock);
    if (rb.fd == sock)
        resetReadBuffer();
    io->shutdownFn(sock, SHUT_RDWR);
    signal(SIGPIPE, savedPipeDisposition);
    io->closeFn(sock);
}

void installPipeHandler()
{
    savedPipeDisposition = signal(SIGPIPE, brokenPipeHandler);
}

void brokenPipeHandler(int)
{
    traceLine(traceApi, "Hit by pipe signal\n");
    dropConnection(currentSocket);
}

// --- pure helpers ---
int leadingInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    long long value = 0;
    // Digits past INT_MAX are skipped without being added, so value cannot overflow: "99999999999"
    // stops growing at 9999999999 and is cut to INT_MAX below. Text without digits gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        if (value <= INT_MAX)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The environment value wins over the service port, which wins over the default; a negative
// servicePort means none. Only the low 16 bits are kept, so "70000" gives 4464.
int choosePort(const char *envValue, int servicePort)
{
    int port = MSQL_DEFAULT_PORT;
    if (servicePort >= 0)
        port = servicePort;
    if (envValue != nullptr)
        port = leadingInt(envValue);
    return port & 0xffff;
}

void copyCut(char *dst, size_t size, std::string_view text)
{
    if (size == 0)
        return;
    // Leaves room for the terminating NUL: a size of 4 takes at most 3 characters.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Whether the failure in msqlErrorText closed the connection.
static bool droppedByError = false;

void setErrorText(std::string_view text, bool dropped)
{
    copyCut(msqlErrorText, sizeof msqlErrorText, text);
    droppedByError = dropped;
}

void clearErrorText()
{
    memset(msqlErrorText, 0, sizeof msqlErrorText);
    droppedByError = false;
}

bool errorDropped()
{
    return droppedByError;
}

// The message is what follows the first colon, less one final newline: "-1:Bad table\n" leaves
// "Bad table". The connection is not marked as dropped.
void applyErrorReply(std::string_view payload)
{
    size_t colon = payload.find(':');
    if (colon == std::string_view::npos) {
        setErrorText("Unknown MSQL error");
        return;
    }
    std::string_view text = payload.substr(colon + 1);
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    setErrorText(text);
}

bool formatCommand(int code, const char *argument)
{
    int n;
    if (argument != nullptr)
        n = snprintf(packetBuffer, sizeof packetBuffer, "%d:%s\n", code, argument);
    else
        n = snprintf(packetBuffer, sizeof packetBuffer, "%d:\n", code);
    // snprintf returns the length the full text would have had, so a cut command is noticed here
    // and emptied instead of being sent in part.
    if (n < 0 || n > maxPayload) {
        packetBuffer[0] = '\0';
        setErrorText("Command too long");
        return false;
    }
    return true;
}

// The payload last received, as text: it ends at the first NUL.
std::string_view payloadText()
{
    return std::string_view(payloadData, strnlen(payloadData, static_cast<size_t>(payloadLength)));
}

// Returns 0 on success, -1 when the server refused or the reply could not be read, and -2 when the
// command was too long. In the last case nothing was sent and the connection stays open;
// errorDropped tells the two -1 cases apart.
int commandExchange(int sock, int code, const char *argument)
{
    if (!formatCommand(code, argument))
        return -2;
    writePacket(sock);
    // An empty reply counts as a failure too, since a status reply must carry at least its number.
    if (readPacket(sock) <= 0)
        return receiveFailed(sock);
    if (leadingInt(payloadText()) == -1) {
        applyErrorReply(payloadText());
        return -1;
    }
    return 0;
}

}  // namespace msqlLib
