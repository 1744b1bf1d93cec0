// kestrix-server: an mSQL (protocol 6) server that keeps its databases in
// SQLite files. One thread per connection; each has its own database.
#include "server/session.h"
#include "server/wire.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <netinet/tcp.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace kxs;

namespace {

constexpr int kMaxConnections = 1000;

int wakePipe[2] = {-1, -1};
std::atomic<bool> stopping{false};

struct Registry {
    std::mutex lock;
    std::condition_variable idle;
    std::map<int, int> fds;  // connection id -> socket
};

void onSignal(int)
{
    char c = 's';
    ssize_t ignored = ::write(wakePipe[1], &c, 1);
    (void)ignored;
}

void requestStop()
{
    stopping = true;
    char c = 's';
    ssize_t ignored = ::write(wakePipe[1], &c, 1);
    (void)ignored;
}

std::string endpoint(const sockaddr_in &a)
{
    char buf[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

void serveConnection(ServerShared &shared, Registry &reg, Session s, int fd)
{
    std::string payload;
    Reply out;
    std::string &reply = out.bytes;
    PacketReader in;
    in.fd = fd;
    s.fd = fd;
    s.spool.dir = shared.dataDir;
    appendPacket(reply, greetingPayload());
    bool open = sendAll(fd, reply);
    bool loggedIn = false;
    while (open) {
        int32_t announced = 0;
        ReadResult r = readPacket(in, payload, &announced);
        resetReply(out);
        if (r == ReadResult::TooLarge || r == ReadResult::BadLength) {
            // The rest of the stream cannot be trusted: answer and hang up.
            appendError(reply, r == ReadResult::TooLarge ? "Packet too large (" + std::to_string(announced) + ")"
                                                         : "Bad packet length (" + std::to_string(announced) + ")");
            logLine(shared, "connection " + std::to_string(s.id) + ": bad packet length " + std::to_string(announced));
            sendAll(fd, reply);
            break;
        }
        if (r != ReadResult::Ok)
            break;
        After next;
        if (!loggedIn) {
            next = handleLogin(shared, s, payload, reply);
            loggedIn = next == After::Continue;
        } else if (payload.empty()) {
            appendError(reply, "Empty packet");
            next = After::Continue;
        } else {
            next = handleCommand(shared, s, payload, out);
        }
        bool sent = out.bytes.size() <= out.start || sendReply(fd, out);
        // An idle connection keeps neither a large buffer nor a file.
        resetReply(out);
        if (!sent)
            break;
        if (next == After::Shutdown)
            requestStop();
        if (next != After::Continue)
            break;
    }
    endSession(shared, s);
    std::lock_guard<std::mutex> g(reg.lock);
    reg.fds.erase(s.id);
    ::close(fd);
    reg.idle.notify_all();
}

void usage()
{
    std::fprintf(stderr,
                 "usage: kestrix-server --data DIR [--port N] [--listen ADDR] [--admin USER] [--acl FILE] "
                 "[--demo] [--sync full|normal] [--max-reply-bytes N] [--statement-timeout SECONDS]\n");
}

// A whole decimal number from 0 to max.
bool parseCount(const char *text, unsigned long long max, unsigned long long &value)
{
    char *end = nullptr;
    errno = 0;
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || errno || v > max)
        return false;
    value = v;
    return true;
}

bool parsePort(const char *text, int &port)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno || v < 0 || v > 65535)
        return false;
    port = int(v);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Both outlive main: connection threads may still be unwinding at exit.
    // Held in statics, they stay reachable for the leak checker.
    static ServerShared &shared = *new ServerShared;
    int port = 1112;
    if (const char *env = std::getenv("MSQL_TCP_PORT")) {
        if (!parsePort(env, port)) {
            std::fprintf(stderr, "kestrix-server: bad MSQL_TCP_PORT \"%s\"\n", env);
            return 2;
        }
    }
    std::string listenAddr = "127.0.0.1";
    bool demo = false;
    if (const passwd *pw = ::getpwuid(::getuid()))
        shared.adminUser = pw->pw_name;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char *opt) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrix-server: %s needs a value\n", opt);
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data")
            shared.dataDir = value("--data");
        else if (a == "--port") {
            const char *v = value("--port");
            if (!parsePort(v, port)) {
                std::fprintf(stderr, "kestrix-server: bad port \"%s\"\n", v);
                return 2;
            }
        } else if (a == "--listen")
            listenAddr = value("--listen");
        else if (a == "--admin")
            shared.adminUser = value("--admin");
        else if (a == "--acl")
            shared.aclPath = value("--acl");
        else if (a == "--demo")
            demo = true;
        else if (a == "--sync") {
            std::string v = value("--sync");
            if (v != "full" && v != "normal") {
                std::fprintf(stderr, "kestrix-server: --sync takes full or normal\n");
                return 2;
            }
            shared.syncMode = v == "full" ? "FULL" : "NORMAL";
        } else if (a == "--max-reply-bytes") {
            const char *v = value("--max-reply-bytes");
            unsigned long long n = 0;
            if (!parseCount(v, 1ULL << 62, n)) {
                std::fprintf(stderr, "kestrix-server: --max-reply-bytes takes a number of bytes, 0 for no limit\n");
                return 2;
            }
            shared.maxReplyBytes = n;
        } else if (a == "--statement-timeout") {
            const char *v = value("--statement-timeout");
            unsigned long long n = 0;
            if (!parseCount(v, 1000000000ULL, n)) {
                std::fprintf(stderr, "kestrix-server: --statement-timeout takes whole seconds, 0 for none\n");
                return 2;
            }
            shared.statementTimeout = int(n);
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "kestrix-server: unknown option \"%s\"\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (shared.dataDir.empty()) {
        std::fprintf(stderr, "kestrix-server: --data DIR is required\n");
        usage();
        return 2;
    }
    struct stat st{};
    if (::stat(shared.dataDir.c_str(), &st) != 0 && ::mkdir(shared.dataDir.c_str(), 0755) != 0) {
        std::fprintf(stderr, "kestrix-server: cannot create data directory %s: %s\n", shared.dataDir.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (::stat(shared.dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kestrix-server: %s is not a directory\n", shared.dataDir.c_str());
        return 2;
    }
    if (!shared.aclPath.empty()) {
        std::string err;
        if (!loadAcl(shared.aclPath, shared.acl, err)) {
            std::fprintf(stderr, "kestrix-server: %s\n", err.c_str());
            return 2;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, listenAddr.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "kestrix-server: bad listen address \"%s\"\n", listenAddr.c_str());
        return 2;
    }
    if (demo) {
        std::string err;
        if (!createDemo(shared, err)) {
            std::fprintf(stderr, "kestrix-server: cannot create the demo database: %s\n", err.c_str());
            return 2;
        }
    }

    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(lfd, 128) != 0) {
        std::fprintf(stderr, "kestrix-server: cannot listen on %s:%d: %s\n", listenAddr.c_str(), port,
                     std::strerror(errno));
        return 2;
    }
    socklen_t alen = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &alen);

    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kestrix-server: pipe");
        return 2;
    }
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit fails the write (a full disk, to us), not the server.
    std::signal(SIGXFSZ, SIG_IGN);
    // Result buffers of a megabyte and more go back to the system when
    // freed, instead of staying with the thread that had them.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    logLine(shared, "listening on " + endpoint(addr));

    static Registry &reg = *new Registry;
    int nextId = 0;
    while (!stopping) {
        pollfd p[2] = {{lfd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Session s;
        s.id = ++nextId;
        s.peer = peer;
        socklen_t slen = sizeof s.self;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&s.self), &slen);
        logLine(shared, "connection " + std::to_string(s.id) + " from " + endpoint(peer));
        {
            std::lock_guard<std::mutex> g(reg.lock);
            if (reg.fds.size() >= size_t(kMaxConnections)) {
                std::string reply;
                appendError(reply, "Too many connections");
                sendAll(fd, reply);
                ::close(fd);
                logLine(shared, "connection " + std::to_string(s.id) + " refused: too many connections");
                continue;
            }
            reg.fds[s.id] = fd;
        }
        try {
            std::thread(serveConnection, std::ref(shared), std::ref(reg), s, fd).detach();
        } catch (const std::system_error &) {
            // Out of threads: refuse this one connection, keep serving.
            std::string reply;
            appendError(reply, "Server busy");
            sendAll(fd, reply);
            {
                std::lock_guard<std::mutex> g(reg.lock);
                reg.fds.erase(s.id);
            }
            ::close(fd);
            logLine(shared, "connection " + std::to_string(s.id) + " refused: cannot start a thread");
        }
    }

    ::close(lfd);
    std::unique_lock<std::mutex> g(reg.lock);
    for (auto &entry : reg.fds)
        ::shutdown(entry.second, SHUT_RDWR);
    // Each connection thread finishes its command, closes its database and
    // leaves; a stuck one does not keep the process alive for ever.
    reg.idle.wait_for(g, std::chrono::seconds(15), [&] { return reg.fds.empty(); });
    bool clean = reg.fds.empty();
    g.unlock();
    logLine(shared, clean ? "stopped" : "stopped with connections still open");
    if (!clean)
        std::_Exit(0);
    stopCheckpointer(shared.checkpoints);
    return 0;
}
