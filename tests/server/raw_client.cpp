/*
 * Speaks the wire protocol of packets, each a four-byte length and a payload, over one socket
 * descriptor that all methods share. sendPayload frames and readPayload unframes; login, command,
 * listCommand and query are built on these two. Call connectTo, then login, which consumes the
 * greeting, then one command at a time: replies are matched to requests only by their order on the
 * stream.
 */
#include "tests/server/raw_client.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

bool RawClient::connectTo(int port)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // No test waits for ever on a server that stopped answering.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    return true;
}

// There is no destructor, so the descriptor stays open until this runs. Copies of a client hold
// the same descriptor number. Calling it twice on one object is harmless because fd becomes -1.
void RawClient::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool RawClient::sendRaw(const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would kill the test process.
        ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        sent += size_t(w);
    }
    return true;
}

bool RawClient::sendPayload(const std::string &payload)
{
    uint32_t n = uint32_t(payload.size());
    std::string bytes;
    // Lowest byte first: a payload of 300 bytes (0x012c) gets the prefix 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes += char((n >> (8 * i)) & 0xff);
    return sendRaw(bytes + payload);
}

static bool readN(int fd, char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        // Zero is an orderly close and a negative result includes the receive timeout; both count
        // as a lost connection.
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

std::optional<std::string> RawClient::readPayload()
{
    unsigned char h[4];
    if (fd < 0 || !readN(fd, reinterpret_cast<char *>(h), 4))
        return std::nullopt;
    // Widening before the shifts keeps a high top byte from overflowing int; lengths of 2^31 and
    // more turn negative and are refused below.
    int32_t n = int32_t(uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
    if (n < 0 || n > 32768)
        return std::nullopt;
    std::string p(size_t(n), '\0');
    if (n > 0 && !readN(fd, p.data(), size_t(n)))
        return std::nullopt;
    return p;
}

static long leading(const std::string &p)
{
    return std::strtol(p.c_str(), nullptr, 10);
}

static std::string errorText(const std::string &p)
{
    // Only the first colon splits, so colons inside the error text survive.
    size_t c = p.find(':');
    std::string t = c == std::string::npos ? "" : p.substr(c + 1);
    if (!t.empty() && t.back() == '\n')
        t.pop_back();
    return t;
}

bool RawClient::login(const std::string &user, std::string *error)
{
    // The server speaks first; without this read the greeting would be taken for the answer to the
    // login line.
    auto g = readPayload();
    if (!g)
        return false;
    greeting = *g;
    if (!sendPayload(user + "\n"))
        return false;
    auto r = readPayload();
    if (!r)
        return false;
    if (leading(*r) == -1) {
        if (error)
            *error = errorText(*r);
        return false;
    }
    return true;
}

// Each value is length, colon, bytes, with length -2 for NULL. "1:5-2:" with two values gives "5"
// and NULL and ends exactly at the packet's end; leftover bytes make it malformed.
bool parseRawRow(const std::string &p, int values, RawRow &row)
{
    row.clear();
    size_t at = 0;
    for (int v = 0; v < values; ++v) {
        size_t colon = p.find(':', at);
        if (colon == std::string::npos)
            return false;
        std::string lenText = p.substr(at, colon - at);
        char *end = nullptr;
        long len = std::strtol(lenText.c_str(), &end, 10);
        if (lenText.empty() || *end)
            return false;
        at = colon + 1;
        if (len == -2) {
            row.push_back(std::nullopt);
            continue;
        }
        if (len < 0 || at + size_t(len) > p.size())
            return false;
        row.push_back(p.substr(at, size_t(len)));
        at += size_t(len);
    }
    return at == p.size();
}

// Reads a row stream up to its -100 packet.
static bool readStream(RawClient &c, int values, std::vector<RawRow> &rows, RawReply &r)
{
    for (;;) {
        auto p = c.readPayload();
        if (!p) {
            r.lost = true;
            return false;
        }
        long lead = leading(*p);
        // No valid row starts with -100 or -1, since a row's first number is a length or -2.
        if (lead == -100)
            return true;
        if (lead == -1 && p->rfind("-1:", 0) == 0) {
            r.error = errorText(*p);
            return false;
        }
        RawRow row;
        if (!parseRawRow(*p, values, row)) {
            r.error = "malformed row packet: " + *p;
            return false;
        }
        rows.push_back(std::move(row));
    }
}

RawReply RawClient::command(int code, const std::string &arg)
{
    RawReply r;
    if (!sendPayload(std::to_string(code) + ":" + arg + "\n")) {
        r.lost = true;
        return r;
    }
    auto p = readPayload();
    if (!p) {
        r.lost = true;
        return r;
    }
    r.status = *p;
    if (leading(*p) == -1) {
        r.error = errorText(*p);
        return r;
    }
    r.ok = true;
    return r;
}

RawReply RawClient::listCommand(int code, const std::string &arg, int values)
{
    RawReply r;
    if (!sendPayload(std::to_string(code) + ":" + arg + "\n")) {
        r.lost = true;
        return r;
    }
    // There is no status packet here, so an error arrives as the first packet of the stream.
    r.ok = readStream(*this, values, values == 6 && code == 6 ? r.fields : r.rows, r);
    return r;
}

RawReply RawClient::query(const std::string &sql)
{
    RawReply r = command(3, sql);
    if (!r.ok)
        return r;
    size_t colon = r.status.find(':');
    // The number after the colon is the column count: "2:3\n" means three values a row. Without
    // one, no streams follow.
    long n = colon == std::string::npos ? 0 : std::strtol(r.status.c_str() + colon + 1, nullptr, 10);
    if (n <= 0)
        return r;
    // Rows must be drained before the field descriptions, which come as a second stream with its
    // own end packet.
    r.ok = readStream(*this, int(n), r.rows, r) && readStream(*this, 6, r.fields, r);
    return r;
}
