#include "server/wire.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace kxs {

void storeLength(unsigned char bytes[4], int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    bytes[0] = v & 0xff;
    bytes[1] = (v >> 8) & 0xff;
    bytes[2] = (v >> 16) & 0xff;
    bytes[3] = (v >> 24) & 0xff;
}

int32_t loadLength(const unsigned char bytes[4])
{
    uint32_t v = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                 (uint32_t(bytes[3]) << 24);
    return static_cast<int32_t>(v);
}

long leadingInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (value < 100000000000L)  // saturate instead of overflowing
            value = value * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

void appendPacket(std::string &out, std::string_view payload)
{
    unsigned char header[4];
    storeLength(header, static_cast<int32_t>(payload.size()));
    out.append(reinterpret_cast<const char *>(header), 4);
    out.append(payload);
}

void appendValue(std::string &row, std::string_view value)
{
    char length[24];
    auto end = std::to_chars(length, length + sizeof length, value.size()).ptr;
    *end++ = ':';
    row.append(length, end);
    row.append(value);
}

void appendIntValue(std::string &row, long long value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    appendValue(row, std::string_view(digits, size_t(end - digits)));
}

size_t beginPacket(std::string &out)
{
    out.append(4, '\0');
    return out.size();
}

size_t finishPacket(std::string &out, size_t payloadStart)
{
    size_t n = out.size() - payloadStart;
    storeLength(reinterpret_cast<unsigned char *>(&out[payloadStart - 4]), static_cast<int32_t>(n));
    return n;
}

void appendNull(std::string &row)
{
    row += "-2:";
}

void appendEndOfStream(std::string &out)
{
    appendPacket(out, "-100:\n");
}

void appendError(std::string &out, std::string_view text)
{
    std::string payload = "-1:";
    payload.append(text);
    payload += '\n';
    // An error text never pushes a packet past the limit.
    if (payload.size() > size_t(kMaxPayload))
        payload = payload.substr(0, kMaxPayload - 1) + "\n";
    appendPacket(out, payload);
}

// Makes want unread bytes available; false when the peer is gone first.
static bool fill(PacketReader &r, size_t want)
{
    if (r.end - r.at >= want)
        return true;
    if (r.buf.size() - r.at < want) {
        // Small to start with: most commands are short, and an idle
        // connection should hold little.
        r.buf.erase(0, r.at);
        r.end -= r.at;
        r.at = 0;
        r.buf.resize(std::max(want, std::max(r.buf.size(), size_t(4096))));
    }
    while (r.end - r.at < want) {
        ssize_t got = ::recv(r.fd, r.buf.data() + r.end, r.buf.size() - r.end, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        r.end += size_t(got);
    }
    return true;
}

ReadResult readPacket(PacketReader &r, std::string &payload, int32_t *announced)
{
    if (!fill(r, 4))
        return ReadResult::Closed;
    int32_t n = loadLength(reinterpret_cast<const unsigned char *>(r.buf.data() + r.at));
    if (announced)
        *announced = n;
    if (n > kMaxPayload)
        return ReadResult::TooLarge;
    if (n < 0)
        return ReadResult::BadLength;
    if (!fill(r, 4 + size_t(n)))
        return ReadResult::Closed;
    payload.assign(r.buf.data() + r.at + 4, size_t(n));
    r.at += 4 + size_t(n);
    if (r.at == r.end)
        r.at = r.end = 0;
    return ReadResult::Ok;
}

bool sendAll(int fd, std::string_view data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t w = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        sent += size_t(w);
    }
    return true;
}

}  // namespace kxs
