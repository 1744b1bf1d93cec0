// Runs a real kestrix-server as a child process for tests.
#include "tests/support/server_proc.h"
#include "tests/support/pg_cluster.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/msql.h"
#include "client/msql_internal.h"

// Temporary directories go when the test process that made them ends
// (not a forked child of it), unless KESTRIX_KEEP_TEST_DATA is set.
static std::vector<std::string> madeDirs;
static pid_t madeBy;

static void removeMadeDirs()
{
    // A forked child inherits the exit handler and the list, so the pid check keeps it from
    // deleting directories its parent still uses.
    if (getpid() != madeBy || std::getenv("KESTRIX_KEEP_TEST_DATA"))
        return;
    std::error_code ignored;
    for (const auto &dir : madeDirs)
        std::filesystem::remove_all(dir, ignored);
}

std::string makeTempDir(const char *tag)
{
    std::string pattern = std::string("/tmp/kestrix-") + tag + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer; made
    // points into that buffer and is copied before it goes.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char *made = mkdtemp(buffer.data());
    if (!made)
        return "";
    // The first directory registers the handler, once for the whole process; later ones only join
    // the list.
    if (madeDirs.empty()) {
        madeBy = getpid();
        std::atexit(removeMadeDirs);
    }
    madeDirs.push_back(made);
    return made;
}

bool haveSqliteTool()
{
    return std::system("command -v sqlite3 >/dev/null") == 0;
}

// text as one word for the shell: in single quotes, a quote in it as '\''.
static std::string shellQuoted(const std::string &text)
{
    // For example, it's becomes 'it'\''s': close the quotes, add an escaped quote, open them
    // again.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool runSqliteTool(const std::string &file, const std::string &sql)
{
    return std::system(("sqlite3 " + shellQuoted(file) + " " + shellQuoted(sql)).c_str()) == 0;
}

// The port from the server's "listening on ADDR:PORT" line, 0 until it is there.
static int listeningPort(const std::string &logPath)
{
    std::ifstream log(logPath);
    std::string line;
    const std::string mark = "kestrix-server: listening on ";
    while (std::getline(log, line)) {
        if (line.rfind(mark, 0) != 0)
            continue;
        size_t colon = line.rfind(':');
        return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    }
    return 0;
}

// In a forked child: becomes the program args[0], or exits with 127.
[[noreturn]] static void execArgs(std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // A parent waiting for the child sees a failed execv as exit status 127.
    _exit(127);
}

// Builds the argument list, forks, and polls the log until the child reports its port. The
// ServerProcess carries the state between runs: its directory, database and port stay set after a
// stop, so starting the same struct again brings the server back on the same data and port.
bool startServer(ServerProcess &server, const std::vector<std::string> &extraArgs)
{
    if (server.dataDir.empty())
        server.dataDir = makeTempDir("data");
    server.logPath = server.dataDir + "/server.log";
    std::vector<std::string> args = {KESTRIX_SERVER_PATH, "--data", server.dataDir, "--port",
                                     std::to_string(server.port)};
    // An explicit pgConninfo wins over the test cluster; with neither, no --store argument is
    // added here.
    if (!server.pgConninfo.empty()) {
        args.insert(args.end(), {"--store", "postgresql", "--pg", server.pgConninfo});
    } else if (testingOnPostgres() && !server.sqliteStore) {
        if (server.pgDatabase.empty())
            server.pgDatabase = makeTestPgDatabase();
        if (server.pgDatabase.empty())
            return false;
        args.insert(args.end(), {"--store", "postgresql", "--pg", testPgConninfo(server.pgDatabase)});
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    // On a restart the log still holds the earlier run's listening line, which the polling below
    // would take for the new server's. On a first start there is no file yet and the call just
    // fails.
    truncate(server.logPath.c_str(), 0);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A test that crashes must not leave its server behind, holding
        // the runner's output pipe open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int log = open(server.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, STDERR_FILENO);
            dup2(log, STDOUT_FILENO);
            close(log);
        }
        // Nothing of the test's own (client sockets it still holds) goes
        // with the server: its descriptors are its own.
        closefrom(3);
        // The hard limit decides: while it is 0, fdSoftLimit is ignored too.
        if (server.fdHardLimit) {
            rlimit rl{server.fdSoftLimit, server.fdHardLimit};
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        execArgs(args);
    }
    server.pid = pid;
    // Up to ten seconds for the listening line; a server that exits is done.
    for (int i = 0; i < 1000; i++) {
        int port = listeningPort(server.logPath);
        if (port > 0) {
            // With port 0 the server chose its own; keeping the number lets a restart ask for it
            // again.
            server.port = port;
            setenv("MSQL_TCP_PORT", std::to_string(port).c_str(), 1);
            return true;
        }
        int status;
        // This waitpid has reaped the child, so the pid is cleared at once: it may be reused, and
        // a later stopServer must not signal a stranger.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            server.pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    killServer(server);
    return false;
}

static void endServer(ServerProcess &server, int signal)
{
    // Makes a second stop harmless, and keeps -1 from kill, where it would mean every process the
    // user may signal.
    if (server.pid <= 0)
        return;
    kill(server.pid, signal);
    int status;
    // A signal to the test process can interrupt the wait; without the retry the server could
    // still be running on return.
    while (waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
    }
    server.pid = -1;
}

int waitForExit(pid_t pid, int timeoutMs)
{
    // Polls every 10 ms and at least once: a timeout of 25 checks at about 0, 10 and 20 ms. Once a
    // status has been returned the child is reaped, and its pid must not be waited for again.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int runServerToEnd(const std::vector<std::string> &args, int timeoutMs)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> all = {KESTRIX_SERVER_PATH};
        all.insert(all.end(), args.begin(), args.end());
        execArgs(all);
    }
    int status = waitForExit(pid, timeoutMs);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

void stopServer(ServerProcess &server)
{
    endServer(server, SIGTERM);
}

void killServer(ServerProcess &server)
{
    endServer(server, SIGKILL);
}

bool runSql(const ServerProcess &server, const std::string &db, const std::vector<std::string> &statements, bool create,
            std::string *error)
{
    // Unlike withOwnConnection, this leaves the variable pointing at this server afterwards.
    setenv("MSQL_TCP_PORT", std::to_string(server.port).c_str(), 1);
    auto fail = [&](const std::string &what) {
        if (error)
            *error = what + ": " + msqlErrorText;
        return false;
    };
    int sock = msqlConnect("127.0.0.1");
    if (sock < 0)
        return fail("connect");
    if (create && msqlCreateDB(sock, db.c_str()) < 0) {
        msqlClose(sock);
        return fail("create " + db);
    }
    if (msqlSelectDB(sock, db.c_str()) < 0) {
        msqlClose(sock);
        return fail("select " + db);
    }
    for (const auto &statement : statements) {
        if (msqlQuery(sock, statement.c_str()) < 0) {
            msqlClose(sock);
            return fail(statement);
        }
        // A stored result is freed unread; only success counts here, and querySql is the one that
        // returns rows.
        if (msqlResult *result = msqlStoreResult())
            msqlFreeResult(result);
    }
    msqlClose(sock);
    return true;
}

long serverStatusKb(const ServerProcess &server, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(server.pid) + "/status");
    std::string line;
    // The key must include its colon, as the number is read right after it; atol skips the blanks
    // and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double serverCpuSeconds(const ServerProcess &server)
{
    std::ifstream in("/proc/" + std::to_string(server.pid) + "/stat");
    std::string text;
    // The command name stands in parentheses and may itself hold blanks or parentheses, so fields
    // are counted only from the last closing one.
    if (!std::getline(in, text) || text.rfind(')') == std::string::npos)
        return -1;
    // After the name: state is field 3, user and system time 14 and 15.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k)
        if (k == 14 || k == 15)
            ticks += std::atol(field.c_str());
    // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 seconds.
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

void withOwnConnection(const ServerProcess &server, const std::function<void(int sock)> &use)
{
    // The program's last failure is left as it found it, lost connection and all.
    std::string kept = msqlErrorText;
    bool keptDropped = msqlConnectionDropped();
    const char *oldPort = getenv("MSQL_TCP_PORT");
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    std::optional<std::string> port;
    if (oldPort)
        port = oldPort;
    setenv("MSQL_TCP_PORT", std::to_string(server.port).c_str(), 1);
    int sock = msqlConnect("127.0.0.1");
    // Runs even when the connection failed, so use must check for a negative sock itself.
    use(sock);
    if (sock >= 0)
        msqlClose(sock);
    // Comes after msqlClose, so that nothing done on this connection, closing included, shows in
    // the restored text.
    msqlLib::setErrorText(kept, keptDropped);
    // An unset variable is not the same as an empty one, so it is removed again if it was not
    // there before.
    if (port)
        setenv("MSQL_TCP_PORT", port->c_str(), 1);
    else
        unsetenv("MSQL_TCP_PORT");
}

bool querySql(const ServerProcess &server, const std::string &db, const std::string &statement,
              std::vector<std::vector<std::string>> *rows, std::string *error, const char *nullText)
{
    rows->clear();
    bool ok = false;
    withOwnConnection(server, [&](int sock) {
        // Stops at the first call that fails, so the error text read below belongs to that call.
        ok = sock >= 0 && msqlSelectDB(sock, db.c_str()) == 0 && msqlQuery(sock, statement.c_str()) == 0;
        msqlResult *result = ok ? msqlStoreResult() : nullptr;
        // Must be read inside the callback: withOwnConnection puts the older error text back
        // before it returns.
        if (!ok && error)
            *error = statement + ": " + msqlErrorText;
        // A statement that succeeds without a result leaves rows empty and still returns true.
        if (!result)
            return;
        int fields = msqlNumFields(result);
        while (msqlRow row = msqlFetchRow(result)) {
            std::vector<std::string> values;
            for (int j = 0; j < fields; j++)
                values.push_back(row[j] ? row[j] : nullText);
            rows->push_back(values);
        }
        msqlFreeResult(result);
    });
    return ok;
}

// True when every thread of pid is stopped (state T, or t when traced).
static bool allThreadsStopped(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return false;
    bool all = true;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread that ends during the scan leaves line empty and counts as not stopped;
        // pauseServer then simply looks again.
        std::ifstream stat(tasks + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t paren = line.rfind(')');
        // The state follows the command name.
        if (paren == std::string::npos || paren + 2 >= line.size() ||
            (line[paren + 2] != 'T' && line[paren + 2] != 't'))
            all = false;
    }
    closedir(dir);
    return all;
}

bool pauseServer(const ServerProcess &server)
{
    // A stopped process still dies of SIGKILL, but SIGTERM stays pending until it is continued, so
    // end a paused server with killServer or send SIGCONT first.
    if (kill(server.pid, SIGSTOP) != 0)
        return false;
    // 2500 tries, 2 ms apart, make about five seconds.
    for (int tries = 0; tries < 2500; tries++) {
        if (allThreadsStopped(server.pid))
            return true;
        usleep(2000);
    }
    return false;
}
