// kestrix-server: an mSQL (protocol 6) server that keeps its databases in
// SQLite files. One thread per connection; each has its own database.
#include "server/group_commit.h"
#include "server/session.h"
#include "server/wire.h"
#include "server/store_pg.h"

#include <libpq-fe.h>

#include "server/peer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <csignal>
#include <deque>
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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace kxs;

namespace {

constexpr int kDefaultMaxConnections = 1000;
constexpr int kDefaultLoginTimeout = 10;  // seconds
// Connections not yet logged in from one peer (a local user, or a host).
constexpr int kDefaultPeerLogins = 64;
// Slots only the admin may take, as PostgreSQL keeps its reserved ones.
constexpr int kDefaultAdminReserve = 3;
// A connection with a database open holds its socket, the database file,
// its -wal and its -shm.
constexpr long kDescriptorsPerConnection = 4;
// Standard streams, listener, wake pipe, the reserve, and some slack.
constexpr long kDescriptorsOfTheServer = 16;

int wakePipe[2] = {-1, -1};
std::atomic<bool> stopping{false};

using Clock = std::chrono::steady_clock;

struct Connection {
    int fd = -1;  // -1 once its thread has closed it
    std::thread thread;
    bool loggedIn = false;
    bool loginTimedOut = false;
    std::string peerKey;  // counted in pendingByPeer until logged in
    std::string user;     // counted in loggedInByUser once logged in
};

struct ConnectionLimits {
    int total = 1000;
    int perUser = 100;  // logged-in connections of one user
    int perPeer = kDefaultPeerLogins;
    int adminReserve = kDefaultAdminReserve;
};

// A flood of refused connections writes a line a second, not one each:
// the log must not fill the disk for the flooder.
struct RefusalLog {
    Clock::time_point last{};
    long quiet = 0;  // refusals since the last line
};

struct Registry {
    std::mutex lock;
    std::condition_variable idle;
    std::map<int, Connection> conns;  // by id, until its thread is joined
    size_t open = 0;                  // connections whose socket is open
    std::vector<int> finished;        // threads that are done, to be joined
    // In accept order, so the first is always the next to fall due.
    std::deque<std::pair<Clock::time_point, int>> loginDeadlines;
    ConnectionLimits limits;
    RefusalLog refusals;
    std::map<std::string, int> pendingByPeer;
    std::map<std::string, int> loggedInByUser;
};

void logRefusal(ServerShared &shared, RefusalLog &log, int id, const std::string &why)
{
    Clock::time_point now = Clock::now();
    if (now - log.last < std::chrono::seconds(1)) {
        ++log.quiet;
        return;
    }
    std::string more = log.quiet ? " (and " + std::to_string(log.quiet) + " more since the last such line)" : "";
    logLine(shared, "connection " + std::to_string(id) + " refused: " + why + more);
    log.last = now;
    log.quiet = 0;
}

void countDown(std::map<std::string, int> &counts, const std::string &key)
{
    auto it = counts.find(key);
    if (it != counts.end() && --it->second <= 0)
        counts.erase(it);
}

void wake(char why)
{
    ssize_t ignored = ::write(wakePipe[1], &why, 1);
    (void)ignored;
}

void onSignal(int)
{
    stopping = true;
    wake('s');
}

void requestStop()
{
    stopping = true;
    wake('s');
}

// Empty when the login goes through: in time (the accept loop may have
// closed the reading side already), within the user's share of the
// connections and, but for the admin, outside the admin's reserve.
std::string markLoggedIn(Registry &reg, int id, const Session &s)
{
    std::lock_guard<std::mutex> g(reg.lock);
    Connection &c = reg.conns[id];
    if (c.loginTimedOut)
        return "Login timed out";
    const ConnectionLimits &lim = reg.limits;
    if (!s.admin) {
        if (reg.open > size_t(std::max(0, lim.total - lim.adminReserve)))
            return "Too many connections";
        auto it = reg.loggedInByUser.find(s.user);
        if (it != reg.loggedInByUser.end() && it->second >= lim.perUser)
            return "Too many connections for user \"" + s.user + "\" (at most " + std::to_string(lim.perUser) + ")";
    }
    c.loggedIn = true;
    countDown(reg.pendingByPeer, c.peerKey);
    c.peerKey.clear();
    c.user = s.user;
    ++reg.loggedInByUser[c.user];
    return "";
}

bool loginTimedOut(Registry &reg, int id)
{
    std::lock_guard<std::mutex> g(reg.lock);
    return reg.conns[id].loginTimedOut;
}

void serveConnection(ServerShared &shared, Registry &reg, Session s, int fd)
{
    std::string payload;
    Reply out;
    std::string &reply = out.bytes;
    PacketReader in;
    in.fd = fd;
    s.fd = fd;
    s.spool.dir = shared.spoolDir.empty() ? shared.dataDir : shared.spoolDir;
    s.spool.budget = &shared.spoolBudget;
    appendPacket(reply, greetingPayload(shared));
    bool open = sendAll(fd, reply);
    bool loggedIn = false;
    HeldPacket held;  // read by a group of changes that it did not join
    while (open) {
        int32_t announced = held.announced;
        ReadResult r = held.held ? held.result : readPacket(in, payload, &announced);
        held = HeldPacket();
        resetReply(out);
        if (r == ReadResult::TooLarge || r == ReadResult::BadLength) {
            // The rest of the stream cannot be trusted: answer and hang up.
            appendError(reply, r == ReadResult::TooLarge ? "Packet too large (" + std::to_string(announced) + ")"
                                                         : "Bad packet length (" + std::to_string(announced) + ")");
            logLine(shared, "connection " + std::to_string(s.id) + ": bad packet length " + std::to_string(announced));
            sendAll(fd, reply);
            break;
        }
        if (r != ReadResult::Ok) {
            if (!loggedIn && loginTimedOut(reg, s.id)) {
                appendError(reply, "Login timed out");
                sendAll(fd, reply);
            }
            break;
        }
        After next;
        if (!loggedIn) {
            // Looked up as late as possible: the socket is surely there.
            s.peerOwner = peerUserName(s.peer, s.self);
            next = handleLogin(shared, s, payload, reply);
            std::string refused = next == After::Continue ? markLoggedIn(reg, s.id, s) : "";
            if (!refused.empty()) {
                reply.clear();
                appendError(reply, refused);
                if (refused != "Login timed out")
                    logLine(shared, "connection " + std::to_string(s.id) + " (" + s.user + ") refused: " + refused);
                next = After::Close;
            }
            loggedIn = next == After::Continue;
        } else if (payload.empty()) {
            appendError(reply, "Empty packet");
            next = After::Continue;
        } else if (groupableChange(s, payload) && packetAtHand(in)) {
            next = runChangeGroup(shared, s, in, payload, out, held);
        } else {
            next = handleCommand(shared, s, payload, out);
        }
        bool sent = out.bytes.size() <= out.start || sendReply(fd, out, shared.replyTimeout);
        // An idle connection keeps neither a large buffer nor a file.
        resetReply(out);
        if (!sent) {
            // Gone, or reading nothing for the reply timeout.
            if (errno == ETIMEDOUT)
                logLine(shared, "connection " + std::to_string(s.id) + ": reply not read for " +
                                    std::to_string(shared.replyTimeout) + " s, closed");
            break;
        }
        if (next == After::Shutdown)
            requestStop();
        if (next != After::Continue)
            break;
    }
    endSession(shared, s);
    std::lock_guard<std::mutex> g(reg.lock);
    ::close(fd);
    Connection &c = reg.conns[s.id];
    c.fd = -1;
    countDown(reg.pendingByPeer, c.peerKey);
    countDown(reg.loggedInByUser, c.user);
    --reg.open;
    reg.finished.push_back(s.id);
    reg.idle.notify_all();
    wake('r');
}

// Joins the threads of connections that have ended.
void reapConnections(Registry &reg)
{
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> g(reg.lock);
        for (int id : reg.finished) {
            auto it = reg.conns.find(id);
            if (it == reg.conns.end())
                continue;
            done.push_back(std::move(it->second.thread));
            reg.conns.erase(it);
        }
        reg.finished.clear();
    }
    for (std::thread &t : done)
        if (t.joinable())
            t.join();
}

// Ends the wait of connections that have not logged in by their deadline
// (their thread answers and hangs up). Returns the milliseconds until the
// next deadline, -1 when none is pending.
int enforceLoginDeadlines(ServerShared &shared, Registry &reg, int timeoutSeconds)
{
    std::lock_guard<std::mutex> g(reg.lock);
    Clock::time_point now = Clock::now();
    while (!reg.loginDeadlines.empty()) {
        auto [when, id] = reg.loginDeadlines.front();
        auto it = reg.conns.find(id);
        if (it == reg.conns.end() || it->second.fd < 0 || it->second.loggedIn) {
            reg.loginDeadlines.pop_front();
            continue;
        }
        if (when > now)
            return int(std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count()) + 1;
        it->second.loginTimedOut = true;
        ::shutdown(it->second.fd, SHUT_RD);
        logLine(shared, "connection " + std::to_string(id) + ": no login within " + std::to_string(timeoutSeconds) +
                            " s, closed");
        reg.loginDeadlines.pop_front();
    }
    return -1;
}

// Tells a client that is not served why, without waiting for it to read,
// and hangs up.
void refuse(int fd, const char *why)
{
    std::string reply;
    appendError(reply, why);
    ssize_t ignored = ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
    ::close(fd);
}

// Out of descriptors: the reserve one lets the waiting client hear why
// before it is closed; then the reserve is taken back. False when no
// descriptor could be had at all, so the caller waits instead of spinning.
bool refuseForLackOfDescriptors(int lfd, int &reserve)
{
    if (reserve >= 0) {
        ::close(reserve);
        reserve = -1;
    }
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        refuse(fd, "Server out of file descriptors, try again later");
    reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0 && reserve >= 0;
}

// Raises the soft descriptor limit to the hard one; returns the limit.
long raiseDescriptorLimit()
{
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    if (rl.rlim_cur != rl.rlim_max) {
        rlimit want = rl;
        want.rlim_cur = rl.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &want) == 0)
            rl = want;
    }
    return rl.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(rl.rlim_cur);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: kestrix-server --data DIR | --store postgresql --pg CONNINFO [--import-sqlite DIR]\n"
                 "                     [--store sqlite] [--port N] [--listen ADDR] [--admin USER] [--acl FILE] "
                 "[--demo] [--sync full|normal] [--max-reply-bytes N] [--statement-timeout SECONDS]\n"
                 "                     [--login-timeout SECONDS] [--max-connections N] [--max-user-connections N]\n"
                 "                     [--max-peer-logins N] [--admin-reserve N] [--reply-timeout SECONDS]\n"
                 "                     [--max-spool-bytes N] [--max-user-spool-bytes N] [--spool-reserve N]\n"
                 "                     [--spool-dir DIR] [--max-temp-bytes N] [--trust-login-names]\n");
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

// A whole decimal number from low (0 or more) to high.
bool parseNumber(const char *text, int low, int high, int &out)
{
    unsigned long long v = 0;
    if (!parseCount(text, static_cast<unsigned long long>(high), v) || v < static_cast<unsigned long long>(low))
        return false;
    out = int(v);
    return true;
}

// The setting an option of a byte count sets; null for other options.
uint64_t *byteOption(ServerShared &shared, const std::string &option)
{
    return option == "--max-reply-bytes"        ? &shared.maxReplyBytes
           : option == "--max-temp-bytes"       ? &shared.maxTempBytes
           : option == "--max-spool-bytes"      ? &shared.spoolBudget.maxTotal
           : option == "--max-user-spool-bytes" ? &shared.spoolBudget.maxPerUser
           : option == "--spool-reserve"        ? &shared.spoolBudget.freeReserve
                                                : nullptr;
}

bool parsePort(const char *text, int &port)
{
    return parseNumber(text, 0, 65535, port);
}

// What the command line sets besides the settings all sessions share.
struct Options {
    int port = MSQL_DEFAULT_PORT;
    int loginTimeout = kDefaultLoginTimeout;
    int maxConnections = kDefaultMaxConnections;
    bool maxConnectionsGiven = false;
    int maxUserConnections = -1;  // default: a tenth of the connections
    ConnectionLimits limits;
    std::string listenAddr = "127.0.0.1";
    bool demo = false;
    std::string importDir;  // --import-sqlite: copy its databases into PostgreSQL and end
};

// Reads the environment and the command line into shared and o. -1 to
// go on, else the status to exit with.
int parseOptions(int argc, char **argv, ServerShared &shared, Options &o)
{
    if (const char *env = std::getenv("MSQL_TCP_PORT")) {
        if (!parsePort(env, o.port)) {
            std::fprintf(stderr, "kestrix-server: bad MSQL_TCP_PORT \"%s\"\n", env);
            return 2;
        }
    }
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
        else if (a == "--store") {
            std::string v = value("--store");
            if (v != "sqlite" && v != "postgresql") {
                std::fprintf(stderr, "kestrix-server: --store takes sqlite or postgresql\n");
                return 2;
            }
            shared.pgStore = v == "postgresql";
        } else if (a == "--pg")
            shared.pgConninfo = value("--pg");
        else if (a == "--import-sqlite")
            o.importDir = value("--import-sqlite");
        else if (a == "--port") {
            const char *v = value("--port");
            if (!parsePort(v, o.port)) {
                std::fprintf(stderr, "kestrix-server: bad port \"%s\"\n", v);
                return 2;
            }
        } else if (a == "--listen")
            o.listenAddr = value("--listen");
        else if (a == "--admin")
            shared.adminUser = value("--admin");
        else if (a == "--acl")
            shared.aclPath = value("--acl");
        else if (a == "--demo")
            o.demo = true;
        else if (a == "--trust-login-names")
            shared.trustLoginNames = true;
        else if (a == "--login-timeout") {
            const char *v = value("--login-timeout");
            if (!parseNumber(v, 0, 86400, o.loginTimeout)) {
                std::fprintf(stderr, "kestrix-server: bad login timeout \"%s\" (seconds, 0 for none)\n", v);
                return 2;
            }
        } else if (a == "--max-connections") {
            const char *v = value("--max-connections");
            if (!parseNumber(v, 1, 1000000, o.maxConnections)) {
                std::fprintf(stderr, "kestrix-server: bad connection limit \"%s\"\n", v);
                return 2;
            }
            o.maxConnectionsGiven = true;
        } else if (a == "--max-user-connections" || a == "--max-peer-logins" || a == "--admin-reserve") {
            const char *v = value(a.c_str());
            int n = 0;
            if (!parseNumber(v, a == "--admin-reserve" ? 0 : 1, 1000000, n)) {
                std::fprintf(stderr, "kestrix-server: bad value \"%s\" for %s\n", v, a.c_str());
                return 2;
            }
            (a == "--max-user-connections" ? o.maxUserConnections
             : a == "--max-peer-logins"    ? o.limits.perPeer
                                           : o.limits.adminReserve) = n;
        } else if (a == "--sync") {
            std::string v = value("--sync");
            if (v != "full" && v != "normal") {
                std::fprintf(stderr, "kestrix-server: --sync takes full or normal\n");
                return 2;
            }
            shared.syncMode = v == "full" ? "FULL" : "NORMAL";
        } else if (uint64_t *bytes = byteOption(shared, a)) {
            const char *v = value(a.c_str());
            unsigned long long n = 0;
            if (!parseCount(v, 1ULL << 62, n)) {
                std::fprintf(stderr, "kestrix-server: %s takes a number of bytes, 0 for no limit\n", a.c_str());
                return 2;
            }
            *bytes = n;
        } else if (a == "--reply-timeout") {
            const char *v = value("--reply-timeout");
            if (!parseNumber(v, 0, 86400, shared.replyTimeout)) {
                std::fprintf(stderr, "kestrix-server: bad reply timeout \"%s\" (seconds, 0 for none)\n", v);
                return 2;
            }
        } else if (a == "--spool-dir") {
            shared.spoolDir = value("--spool-dir");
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
    if (shared.pgStore != !shared.pgConninfo.empty() || (!o.importDir.empty() && !shared.pgStore)) {
        std::fprintf(stderr, "kestrix-server: --store postgresql and --pg CONNINFO go together, and "
                             "--import-sqlite needs them\n");
        usage();
        return 2;
    }
    return -1;
}

// Reaches the store (or imports into it and ends), checks the data and
// spool directories and reads the access list. -1 to go on, else the
// status to exit with.
int prepareStore(ServerShared &shared, const Options &o)
{
    if (shared.pgStore) {
        // A password belongs in PGPASSFILE (or ~/.pgpass), where only its
        // owner reads it, not on a command line that every user can see.
        PQconninfoOption *opts = PQconninfoParse(shared.pgConninfo.c_str(), nullptr);
        if (!opts) {
            std::fprintf(stderr, "kestrix-server: --pg is not a connection string libpq understands\n");
            return 2;
        }
        bool password = false;
        for (PQconninfoOption *o = opts; o->keyword; ++o)
            if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
                password = true;
        PQconninfoFree(opts);
        if (password) {
            std::fprintf(stderr, "kestrix-server: --pg must not hold a password; put it in PGPASSFILE "
                                 "(or ~/.pgpass)\n");
            return 2;
        }
        std::string err;
        if (!pgPrepareStore(shared, err)) {
            std::fprintf(stderr, "kestrix-server: PostgreSQL: %s\n", err.c_str());
            return 2;
        }
        if (!o.importDir.empty()) {
            if (!pgImportSqlite(shared, o.importDir, err)) {
                std::fprintf(stderr, "kestrix-server: import from %s refused: %s\n", o.importDir.c_str(), err.c_str());
                return 1;
            }
            std::fprintf(stderr, "kestrix-server: imported the databases of %s\n", o.importDir.c_str());
            return 0;
        }
        if (shared.spoolDir.empty() && shared.dataDir.empty()) {
            const char *tmp = std::getenv("TMPDIR");
            shared.spoolDir = tmp && *tmp ? tmp : "/tmp";
        }
    }
    if (shared.dataDir.empty() && !shared.pgStore) {
        std::fprintf(stderr, "kestrix-server: --data DIR is required\n");
        usage();
        return 2;
    }
    struct stat st {};
    if (!shared.dataDir.empty() && ::stat(shared.dataDir.c_str(), &st) != 0 &&
        ::mkdir(shared.dataDir.c_str(), 0755) != 0) {
        std::fprintf(stderr, "kestrix-server: cannot create data directory %s: %s\n", shared.dataDir.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (!shared.dataDir.empty() && (::stat(shared.dataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        std::fprintf(stderr, "kestrix-server: %s is not a directory\n", shared.dataDir.c_str());
        return 2;
    }
    if (!shared.spoolDir.empty() && (::stat(shared.spoolDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        std::fprintf(stderr, "kestrix-server: spool directory %s is not a directory\n", shared.spoolDir.c_str());
        return 2;
    }
    if (!shared.aclPath.empty()) {
        std::string err;
        if (!loadAcl(shared.aclPath, shared.acl, err)) {
            std::fprintf(stderr, "kestrix-server: %s\n", err.c_str());
            return 2;
        }
    }
    return -1;
}

// An IPv4 or an IPv6 address; "::" also takes IPv4 clients.
bool listenAddress(const Options &o, sockaddr_storage &addr, socklen_t &addrLen)
{
    auto &v4 = reinterpret_cast<sockaddr_in &>(addr);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(addr);
    if (::inet_pton(AF_INET, o.listenAddr.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(uint16_t(o.port));
        addrLen = sizeof v4;
    } else if (::inet_pton(AF_INET6, o.listenAddr.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(uint16_t(o.port));
        addrLen = sizeof v6;
    } else {
        std::fprintf(stderr, "kestrix-server: bad listen address \"%s\"\n", o.listenAddr.c_str());
        return false;
    }
    return true;
}

// Lowers the connection limit to what the descriptors allow, unless it
// was given; returns the note for the log line.
std::string fitToDescriptors(Options &o)
{
    long fdLimit = raiseDescriptorLimit();
    long byDescriptors = std::max(1L, (fdLimit - kDescriptorsOfTheServer) / kDescriptorsPerConnection);
    std::string limitNote;
    if (o.maxConnections > byDescriptors) {
        if (o.maxConnectionsGiven) {
            limitNote = " (the descriptor limit " + std::to_string(fdLimit) + " is enough for about " +
                        std::to_string(byDescriptors) + ")";
        } else {
            o.maxConnections = int(byDescriptors);
            limitNote = " (descriptor limit " + std::to_string(fdLimit) + ")";
        }
    }
    return limitNote;
}

// The listening socket, or -1 (with a message).
int listenOn(const Options &o, sockaddr_storage &addr, socklen_t addrLen)
{
    int lfd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1, zero = 0;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (addr.ss_family == AF_INET6)
        ::setsockopt(lfd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&addr), addrLen) != 0 || ::listen(lfd, 1024) != 0) {
        std::fprintf(stderr, "kestrix-server: cannot listen on %s:%d: %s\n", o.listenAddr.c_str(), o.port,
                     std::strerror(errno));
        return -1;
    }
    socklen_t alen = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr *>(&addr), &alen);
    return lfd;
}

// Serves connections until a stop is asked for.
void acceptConnections(ServerShared &shared, Registry &reg, int lfd, int loginTimeout, int &reserve)
{
    const int one = 1;
    int nextId = 0;
    bool outOfDescriptors = false;
    while (!stopping) {
        reapConnections(reg);
        int wait = loginTimeout > 0 ? enforceLoginDeadlines(shared, reg, loginTimeout) : -1;
        pollfd p[2] = {{lfd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(p, 2, wait) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents) {
            char drain[64];
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
            continue;  // the loop condition sees a stop
        }
        if (!(p[0].revents & POLLIN))
            continue;
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr *>(&peer), &plen, SOCK_CLOEXEC);
        if (fd < 0) {
            int why = errno;
            if (why != EMFILE && why != ENFILE && why != ENOBUFS && why != ENOMEM)
                continue;  // the client gave up before it was taken (or EINTR)
            if (!outOfDescriptors)
                logLine(shared, std::string("cannot accept connections: ") + std::strerror(why) +
                                    "; refusing new clients until resources are free");
            outOfDescriptors = true;
            bool descriptors = why == EMFILE || why == ENFILE;
            if ((!descriptors || !refuseForLackOfDescriptors(lfd, reserve)) && !stopping) {
                // Nothing to answer with: wait a little instead of spinning.
                pollfd w = {wakePipe[0], POLLIN, 0};
                ::poll(&w, 1, 100);
            }
            continue;
        }
        if (outOfDescriptors) {
            logLine(shared, "accepting connections again");
            outOfDescriptors = false;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Session s;
        s.id = ++nextId;
        s.peer = asIPv6(peer);
        sockaddr_storage self{};
        socklen_t slen = sizeof self;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &slen);
        s.self = asIPv6(self);
        // Who is waiting to log in: the local user who owns the peer's
        // socket, else the peer's host.
        unsigned uid = 0;
        std::string peerKey = peerUid(s.peer, s.self, uid) ? "uid " + std::to_string(uid) : endpointText(s.peer);
        if (peerKey.rfind("uid ", 0) != 0)
            peerKey.erase(peerKey.rfind(':'));
        std::lock_guard<std::mutex> g(reg.lock);
        if (reg.open >= size_t(reg.limits.total)) {
            refuse(fd, "Too many connections");
            logRefusal(shared, reg.refusals, s.id, "too many connections");
            continue;
        }
        int &pending = reg.pendingByPeer[peerKey];
        if (pending >= reg.limits.perPeer) {
            refuse(fd, "Too many connections waiting to log in from this peer");
            logRefusal(shared, reg.refusals, s.id, "too many connections waiting to log in from " + peerKey);
            continue;
        }
        logLine(shared, "connection " + std::to_string(s.id) + " from " + endpointText(s.peer));
        Connection &c = reg.conns[s.id];
        c.fd = fd;
        c.peerKey = peerKey;
        ++pending;
        try {
            c.thread = std::thread(serveConnection, std::ref(shared), std::ref(reg), s, fd);
        } catch (const std::system_error &) {
            // Out of threads: refuse this one connection, keep serving.
            reg.conns.erase(s.id);
            countDown(reg.pendingByPeer, peerKey);
            refuse(fd, "Server busy");
            logLine(shared, "connection " + std::to_string(s.id) + " refused: cannot start a thread");
            continue;
        }
        ++reg.open;
        if (loginTimeout > 0)
            reg.loginDeadlines.emplace_back(Clock::now() + std::chrono::seconds(loginTimeout), s.id);
    }
}

// Tells every connection to finish, waits for them (not for ever) and
// releases what the server holds.
void drainAtStop(ServerShared &shared, Registry &reg, int lfd, int reserve)
{
    ::close(lfd);
    std::unique_lock<std::mutex> g(reg.lock);
    for (auto &entry : reg.conns)
        if (entry.second.fd >= 0)
            ::shutdown(entry.second.fd, SHUT_RDWR);
    // Each connection thread finishes its command, closes its database and
    // leaves; a stuck one does not keep the process alive for ever.
    reg.idle.wait_for(g, std::chrono::seconds(15), [&] { return reg.open == 0; });
    bool clean = reg.open == 0;
    g.unlock();
    logLine(shared, clean ? "stopped" : "stopped with connections still open");
    if (!clean)
        std::_Exit(0);
    reapConnections(reg);
    stopCheckpointer(shared.checkpoints);
    if (reserve >= 0)
        ::close(reserve);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
}

}  // namespace

int main(int argc, char **argv)
{
    ServerShared shared;
    Options o;
    int status = parseOptions(argc, argv, shared, o);
    if (status < 0)
        status = prepareStore(shared, o);
    if (status >= 0)
        return status;
    sockaddr_storage addr{};
    socklen_t addrLen = 0;
    if (!listenAddress(o, addr, addrLen))
        return 2;
    if (o.demo) {
        std::string err;
        if (!(shared.pgStore ? pgCreateDemo(shared, err) : createDemo(shared, err))) {
            std::fprintf(stderr, "kestrix-server: cannot create the demo database: %s\n", err.c_str());
            return 2;
        }
    }

    std::string limitNote = fitToDescriptors(o);
    int lfd = listenOn(o, addr, addrLen);
    if (lfd < 0)
        return 2;
    // The listening line names the address as given, [::1]:PORT for IPv6.
    sockaddr_in6 listening = asIPv6(addr);

    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kestrix-server: pipe");
        return 2;
    }
    int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction sa {};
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

    logLine(shared, "listening on " + (addr.ss_family == AF_INET6
                                           ? "[" + o.listenAddr + "]:" + std::to_string(ntohs(listening.sin6_port))
                                           : endpointText(listening)));
    logLine(shared, "at most " + std::to_string(o.maxConnections) + " connections" + limitNote);

    Registry reg;
    reg.limits = o.limits;
    reg.limits.total = o.maxConnections;
    reg.limits.perUser = o.maxUserConnections > 0 ? o.maxUserConnections : std::max(4, o.maxConnections / 10);
    logLine(shared, "at most " + std::to_string(reg.limits.perUser) + " connections a user, " +
                        std::to_string(reg.limits.perPeer) + " waiting to log in from one peer, " +
                        std::to_string(reg.limits.adminReserve) + " kept for the admin");
    acceptConnections(shared, reg, lfd, o.loginTimeout, reserve);
    drainAtStop(shared, reg, lfd, reserve);
    return 0;
}
