// bench_logins [--seconds S] [--idle N] [--rounds N]
//
// Logins a second to kestrix-server (connect, greeting, login of the
// tester's own name, which the server checks against the kernel's owner
// of the socket, close) with no other sockets on the machine, against the
// same with N idle TCP sockets (default 20,000: N/2 loopback connections,
// both ends) held open beside it. The rounds alternate between the two;
// the ratio is the median of none / with. Also the server's CPU time a
// login.
#include "bench/bench_support.h"
#include "tests/server/raw_client.h"
#include "tests/support/server_proc.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string loginName()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

struct Figures {
    double perSecond = 0;
    double cpuMsPerLogin = 0;
};

// Logins one after the other for the given time.
bool measure(const ServerProcess &server, double forSeconds, Figures &f)
{
    const std::string name = loginName();
    double cpu0 = serverCpuSeconds(server);
    auto start = std::chrono::steady_clock::now();
    long n = 0;
    while (seconds(start) < forSeconds) {
        RawClient c;
        std::string err;
        if (!c.connectTo(server.port) || !c.login(name, &err)) {
            std::fprintf(stderr, "bench: login %ld failed: %s\n", n, err.c_str());
            c.close();
            return false;
        }
        // Reset: a closed login leaves no TIME_WAIT entry behind to
        // change what the machine holds.
        linger reset{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        c.close();
        ++n;
    }
    double took = seconds(start);
    f.perSecond = double(n) / took;
    f.cpuMsPerLogin = (serverCpuSeconds(server) - cpu0) * 1000.0 / double(n);
    return true;
}

// count/2 loopback connections: this process holds the connecting ends,
// a child the accepted ones. Returns the child, -1 on failure.
pid_t holdIdleSockets(int count, std::vector<int> &mine)
{
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(lfd, 4096) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    const int pairs = count / 2;
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        std::vector<int> held;
        for (int i = 0; i < pairs; ++i) {
            int fd = ::accept(lfd, nullptr, nullptr);
            if (fd < 0)
                _exit(1);
            held.push_back(fd);
        }
        char b = 'r';
        if (::write(ready[1], &b, 1) != 1)
            _exit(1);
        ::pause();
        _exit(0);
    }
    ::close(ready[1]);
    ::close(lfd);
    for (int i = 0; i < pairs; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "bench: idle socket %d: %s\n", i, std::strerror(errno));
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        mine.push_back(fd);
    }
    char b = 0;
    bool ok = ::read(ready[0], &b, 1) == 1;
    ::close(ready[0]);
    if (!ok) {
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// Reset, not closed: no TIME_WAIT entries are left for the next round.
void releaseIdleSockets(pid_t child, std::vector<int> &mine)
{
    linger reset{1, 0};
    for (int fd : mine) {
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
    mine.clear();
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

int numberArg(const char *text)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    return *end || v <= 0 || v > 1000000 ? -1 : int(v);
}

long tcpSocketLines()
{
    long n = 0;
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = std::fopen(path, "r");
        if (!f)
            continue;
        int c;
        while ((c = std::fgetc(f)) != EOF)
            n += c == '\n';
        std::fclose(f);
        --n;  // the header
    }
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    int secondsEach = 1, idle = 20000, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        int *target = !std::strcmp(argv[i], "--seconds")  ? &secondsEach
                      : !std::strcmp(argv[i], "--idle")   ? &idle
                      : !std::strcmp(argv[i], "--rounds") ? &rounds
                                                          : nullptr;
        if (!target || i + 1 >= argc || (*target = numberArg(argv[++i])) < 0) {
            std::fprintf(stderr, "usage: bench_logins [--seconds S] [--idle N] [--rounds N]\n");
            return 2;
        }
    }
    // Room for our half of the idle connections.
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < rlim_t(idle / 2 + 256)) {
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, rlim_t(idle / 2 + 256));
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    ServerProcess server;
    if (!startServer(server)) {
        std::fprintf(stderr, "bench: kestrix-server did not start\n");
        return 1;
    }
    std::printf("logins a second to kestrix-server, one client, %d s a measure: no other sockets against %d idle "
                "ones\n",
                secondsEach, idle);
    std::vector<double> ratios, none, with, cpuNone, cpuWith;
    Figures warm;
    bool ok = measure(server, 0.3, warm);
    for (int r = 0; ok && r < rounds; ++r) {
        Figures a, b;
        long quiet = tcpSocketLines();
        ok = measure(server, secondsEach, a);
        std::vector<int> mine;
        pid_t child = ok ? holdIdleSockets(idle, mine) : -1;
        ok = ok && child > 0;
        long lines = ok ? tcpSocketLines() : 0;
        ok = ok && measure(server, secondsEach, b);
        if (child > 0)
            releaseIdleSockets(child, mine);
        if (!ok)
            break;
        none.push_back(a.perSecond);
        with.push_back(b.perSecond);
        cpuNone.push_back(a.cpuMsPerLogin);
        cpuWith.push_back(b.cpuMsPerLogin);
        ratios.push_back(a.perSecond / b.perSecond);
        std::printf("  round %d: %ld TCP sockets %7.0f/s (%.3f ms CPU a login)  %ld sockets %7.0f/s (%.3f ms)  "
                    "ratio %.2f\n",
                    r + 1, quiet, a.perSecond, a.cpuMsPerLogin, lines, b.perSecond, b.cpuMsPerLogin, ratios.back());
    }
    stopServer(server);
    std::filesystem::remove_all(server.dataDir);
    if (!ok) {
        std::fprintf(stderr, "bench: a round failed\n");
        return 1;
    }
    std::printf("%-40s %10s %10s %8s\n", "medians", "none", "idle", "ratio");
    std::printf("%-40s %10.0f %10.0f %8.2f\n", "logins a second", median(none), median(with), median(ratios));
    std::printf("%-40s %10.3f %10.3f\n", "server CPU ms a login", median(cpuNone), median(cpuWith));
    std::printf("login ratio, none / %d idle sockets: %.2f\n", idle, median(ratios));
    return 0;
}
