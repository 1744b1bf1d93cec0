#include "tests/server/fixture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string myName()
{
    const passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

void removeTree(const std::string &dir)
{
    if (dir.rfind("/tmp/", 0) != 0)
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

int waitForExit(pid_t pid, int timeoutMs)
{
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
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = waitForExit(pid, timeoutMs);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

int logCount(const ServerProcess &server, const std::string &text)
{
    std::ifstream log(server.logPath);
    std::string line;
    int n = 0;
    while (std::getline(log, line))
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

bool ServerTest::restart(bool crash)
{
    if (crash)
        killServer(server);
    else
        stopServer(server);
    server.port = 0;
    return start();
}

RawClient ServerTest::client(const std::string &user)
{
    RawClient c;
    EXPECT_TRUE(c.connectTo(server.port));
    std::string err;
    EXPECT_TRUE(c.login(user, &err)) << err;
    return c;
}

RawClient ServerTest::clientOn(const std::string &db, bool create)
{
    RawClient c = client();
    if (create) {
        RawReply r = c.command(7, db);
        EXPECT_TRUE(r.ok) << r.error;
    }
    RawReply r = c.command(2, db);
    EXPECT_TRUE(r.ok) << r.error;
    return c;
}
