// A kestrix-server child process on a free loopback port, for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    std::string dataDir;  // made fresh by startServer unless set before
    std::string logPath;  // the server's standard error
    // On the PostgreSQL store (KESTRIX_TEST_STORE=postgresql): the test
    // cluster's database that holds this server's databases, made fresh
    // by startServer unless set before (as for a restart).
    std::string pgDatabase;
    bool sqliteStore = false;  // SQLite even when the tests run on PostgreSQL
    std::string pgConninfo;    // a PostgreSQL of the test's own, instead of the test cluster
    // Descriptor limits (soft, hard) the server starts with; 0: inherited.
    unsigned long fdSoftLimit = 0, fdHardLimit = 0;
};

// Starts the server on --port 0 (or on server.port when it is set, as for a
// restart) and waits for its "listening" line. Also sets MSQL_TCP_PORT so
// that the client library reaches it. false when it did not come up.
bool startServer(ServerProcess &server, const std::vector<std::string> &extraArgs = {});
// Runs kestrix-server with args to its end; returns its exit status, or
// -1 when it had to be killed after timeoutMs.
int runServerToEnd(const std::vector<std::string> &args, int timeoutMs = 10000);
// Waits for a child to exit; its exit status, or -1 on timeout or signal.
int waitForExit(pid_t pid, int timeoutMs);
// Holds the server with SIGSTOP: its connections stay open, nothing
// answers. kill only asks for the stop, and each thread takes it on its way
// back from the kernel, so this waits until every thread has stopped.
// false when they did not within a few seconds.
bool pauseServer(const ServerProcess &server);
// SIGTERM and wait; killServer uses SIGKILL (a crash).
void stopServer(ServerProcess &server);
void killServer(ServerProcess &server);
// Runs statements on database db through the client library on a
// connection of its own (creating db first when create is set); returns
// false and fills error on the first failure.
bool runSql(const ServerProcess &server, const std::string &db, const std::vector<std::string> &statements, bool create,
            std::string *error = nullptr);
// Runs use on a connection of its own to the server (sock -1 when none
// could be opened), then closes it. A test reads the program's failure
// text and reconnects through its own port (a proxy's, say) after looking
// at the server, so MSQL_TCP_PORT and the library's error text are left as
// they were.
void withOwnConnection(const ServerProcess &server, const std::function<void(int sock)> &use);
// The rows of one statement on database db, read through the client
// library on a connection of its own (NULL reads as nullText); false and
// error filled on a failure. The library's error text is left as it was.
bool querySql(const ServerProcess &server, const std::string &db, const std::string &statement,
              std::vector<std::vector<std::string>> *rows, std::string *error = nullptr, const char *nullText = "");
// SQLite's own tool on a data file of a stopped server, for what no
// statement of the server can make, or to check the file. haveSqliteTool:
// whether it is installed; runSqliteTool: false when sql failed.
bool haveSqliteTool();
bool runSqliteTool(const std::string &file, const std::string &sql);
// A fresh empty temporary directory.
std::string makeTempDir(const char *tag);
// The running server's own figures: a line of /proc/PID/status in kB
// (key as "VmHWM:"), and the CPU seconds it has used; -1 when unknown.
long serverStatusKb(const ServerProcess &server, const char *key);
double serverCpuSeconds(const ServerProcess &server);
