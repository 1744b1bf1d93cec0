/*
 * Gives tests databases on a PostgreSQL cluster that must already be running, reached through a
 * Unix socket folder. The environment picks the store and the folder; the connection string and
 * the command-line tools are built from that same folder, so they reach the same cluster.
 * Databases are created by running createdb and queried by running psql, both as child processes
 * through runTool.
 */
#include "tests/support/pg_cluster.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const char *const kPgBin = "/usr/lib/postgresql/15/bin";

bool testingOnPostgres()
{
    const char *store = std::getenv("KESTRIX_TEST_STORE");
    return store && std::strcmp(store, "postgresql") == 0;
}

std::string testPgSocketDir()
{
    const char *dir = std::getenv("KESTRIX_TEST_PG");
#ifdef KESTRIX_TEST_PG_DIR
    return dir && *dir ? dir : KESTRIX_TEST_PG_DIR;
#else
    return dir && *dir ? dir : "/tmp/kestrix-test-pg";
#endif
}

std::string testPgConninfo(const std::string &db)
{
    return "host=" + testPgSocketDir() + " port=5432 user=kx dbname=" + db;
}

// Runs argv, its standard output into out; its exit status, -1 on failure.
static int runTool(const std::vector<std::string> &argv, std::string *out)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails; _exit keeps the child from running the test process's
        // exit handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    // While the parent held its own write end, read would never report end of file.
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    // Reads on even without out, since a full pipe would block the child.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        if (out)
            out->append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string makeTestPgDatabase(std::string *why)
{
    static std::atomic<int> made{0};
    // Process 4242 makes kxt_4242_0, then kxt_4242_1: the pid separates tests running at once, the
    // counter the databases of one test.
    std::string name = "kxt_" + std::to_string(getpid()) + "_" + std::to_string(made++);
    std::string out;
    if (runTool({std::string(kPgBin) + "/createdb", "-h", testPgSocketDir(), "-p", "5432", "-U", "kx", name}, &out) !=
        0) {
        if (why)
            *why = "createdb failed: is the test cluster running (tests/server/pg_cluster start " + testPgSocketDir() +
                   ")?";
        return "";
    }
    return name;
}

bool runPsql(const std::string &db, const std::string &sql, std::string *out)
{
    return runTool({std::string(kPgBin) + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                    testPgSocketDir(), "-p", "5432", "-U", "kx", "-d", db, "-c", sql},
                   out) == 0;
}
