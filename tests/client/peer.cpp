/*
 * Plays a prepared list of actions against one TCP client on a loopback port. The builder calls
 * append to actions_, start() hands the list to a thread that works through it in order, and
 * join() waits for that thread. The byte record and the snapshots are written there without a
 * lock, so read them once join() has returned. The accepted descriptor is atomic because hangUp()
 * and the destructor use it while the thread runs. The packet helpers build a four-byte length
 * followed by the payload, and run() and packets() decode that same framing.
 */
#include "tests/client/peer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {

// The low byte goes first, so 32769 (0x8001) is sent as 01 80 00 00. The length is not compared
// with the payload, which lets a test announce 20 bytes and deliver 7.
std::string rawPacket(int announced, const std::string &payload)
{
    uint32_t n = static_cast<uint32_t>(announced);
    std::string out;
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 24) & 0xff);
    return out + payload;
}

std::string packet(const std::string &payload)
{
    return rawPacket(static_cast<int>(payload.size()), payload);
}

// Each value is its length, a colon and its bytes: {"1", nullopt} becomes "1:1-2:". An empty
// string gives "0:" and so stays distinct from NULL.
std::string rowPayload(const std::vector<Value> &values)
{
    std::string out;
    for (const Value &v : values) {
        if (!v)
            out += "-2:";
        else
            out += std::to_string(v->size()) + ":" + *v;
    }
    return out;
}

std::string row(const std::vector<Value> &values)
{
    return packet(rowPayload(values));
}

std::string endMarker()
{
    return packet("-100:");
}

// A field description travels as an ordinary row of six text values: ("t", "a", 1, 4, true, true)
// has the payload "1:t1:a1:11:41:Y1:Y".
std::string fieldRow(const std::string &table, const std::string &name, int type, int length, bool notNull, bool priKey)
{
    return row({table, name, std::to_string(type), std::to_string(length), notNull ? "Y" : "N", priKey ? "Y" : "N"});
}

std::string commandBytes(const std::string &line)
{
    return packet(line);
}

Script::Script()
{
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below. The socket
    // listens from here on, so a client that connects before start() waits in the backlog.
    addr.sin_port = 0;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 4) != 0)
        abort();
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

Script::~Script()
{
    // The thread uses the members of this object, and destroying a std::thread that is still
    // joinable ends the process, so it has to be joined here.
    if (thread_.joinable()) {
        // Unblock accept() if the client never came.
        shutdown(listenFd_, SHUT_RDWR);
        // Past accept() the thread may be blocked in a read instead; shutting the connection down
        // ends that read and lets the join return.
        int fd = connFd_.load();
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
        thread_.join();
    }
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

Script &Script::send(const std::string &bytes)
{
    actions_.push_back({Action::write, bytes});
    return *this;
}

Script &Script::reply(const std::string &bytes)
{
    actions_.push_back({Action::readPacket, ""});
    actions_.push_back({Action::write, bytes});
    return *this;
}

Script &Script::receive()
{
    actions_.push_back({Action::readPacket, ""});
    return *this;
}

Script &Script::readThenClose()
{
    actions_.push_back({Action::readPacket, ""});
    actions_.push_back({Action::close, ""});
    return *this;
}

Script &Script::close()
{
    actions_.push_back({Action::close, ""});
    return *this;
}

Script &Script::pause(int ms)
{
    actions_.push_back({Action::pause, "", ms});
    return *this;
}

void Script::hangUp()
{
    int fd = connFd_.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    shutdown(listenFd_, SHUT_RDWR);
}

Script &Script::snapshot()
{
    actions_.push_back({Action::snapshot, ""});
    return *this;
}

Script &Script::pieces(size_t size)
{
    pieceSize_ = size;
    return *this;
}

Script &Script::login(const std::string &greeting)
{
    // The login packet is recorded like any other, so packets()[0] is the login name and the
    // commands start at index 1.
    send(packet("0:6:" + greeting));
    return reply(packet("0:"));
}

void Script::usePort() const
{
    setenv("MSQL_TCP_PORT", std::to_string(port_).c_str(), 1);
}

void Script::start()
{
    thread_ = std::thread([this] { run(); });
}

void Script::join()
{
    if (thread_.joinable())
        thread_.join();
}

// Asks for no more than is still missing, so bytes of a following packet stay in the socket for
// the next action. On false, whatever did arrive is already in the record.
static bool readAll(int fd, std::string &record, size_t n)
{
    char buf[4096];
    while (n > 0) {
        ssize_t got = ::read(fd, buf, n < sizeof buf ? n : sizeof buf);
        if (got <= 0)
            return false;
        record.append(buf, static_cast<size_t>(got));
        n -= static_cast<size_t>(got);
    }
    return true;
}

void Script::run()
{
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
        return;
    connFd_ = fd;
    int on = 1;
    // Without this the kernel could hold small pieces back and join them into one segment.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bool open = true;
    for (const Action &a : actions_) {
        if (!open)
            break;
        switch (a.kind) {
        case Action::write: {
            // With a piece size of 3, 8 bytes go out as 3, 3 and 2. Empty bytes make the step 0,
            // but then the loop body does not run.
            size_t step = pieceSize_ == 0 ? a.bytes.size() : pieceSize_;
            for (size_t off = 0; off < a.bytes.size(); off += step) {
                size_t n = std::min(step, a.bytes.size() - off);
                // MSG_NOSIGNAL matters because the tests set SIGPIPE to its default, and a client
                // that hung up early would otherwise kill the whole test process.
                if (::send(fd, a.bytes.data() + off, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
                    open = false;
                    break;
                }
            }
            break;
        }
        case Action::readPacket: {
            size_t before = received_.size();
            if (!readAll(fd, received_, 4)) {
                open = false;
                break;
            }
            // h points into received_, so the length is worked out before the next readAll()
            // appends and possibly moves the buffer.
            const unsigned char *h = reinterpret_cast<const unsigned char *>(received_.data() + before);
            uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
            if (n > (1u << 20) || !readAll(fd, received_, n))
                open = false;
            break;
        }
        case Action::pause: std::this_thread::sleep_for(std::chrono::milliseconds(a.ms)); break;
        case Action::snapshot: {
            char buf[4096];
            ssize_t got;
            // Ends as soon as nothing is queued. A packet that has come only in part is kept in
            // the record but not counted.
            while ((got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                received_.append(buf, static_cast<size_t>(got));
            snapshots_.push_back(packets().size());
            break;
        }
        case Action::close:
        case Action::linger: open = false; break;
        }
    }
    // Still open means that the actions ran out without a close or a failure.
    if (open) {
        // Record whatever else the client sends until it closes.
        char buf[4096];
        ssize_t got;
        while ((got = ::read(fd, buf, sizeof buf)) > 0)
            received_.append(buf, static_cast<size_t>(got));
    }
    // Cleared before the close, so that a later hangUp() finds no descriptor to shut down.
    connFd_ = -1;
    ::close(fd);
}

std::vector<std::string> Script::packets() const
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos + 4 <= received_.size()) {
        const unsigned char *h = reinterpret_cast<const unsigned char *>(received_.data() + pos);
        uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<uint32_t>(h[3]) << 24);
        // A packet cut short at the end of the record is left out.
        if (pos + 4 + n > received_.size())
            break;
        out.push_back(received_.substr(pos + 4, n));
        pos += 4 + n;
    }
    return out;
}

}  // namespace peer
