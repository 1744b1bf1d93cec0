// bench_pipeline [--clients N] [--seconds S] [--sync full|normal]
//
// N clients (default 64), each its own process on loopback, insert into one
// table of kestrix-server for S seconds (default 30): first one statement
// at a time (msqlQuery, as every client did so far), then in batches sent
// ahead of their answers (msqlQueryBatch). Each side: statements a second
// answered as done, and whether every one of them is in the table after
// (nothing answered lost). The ratio pipelined / one at a time is the
// last line. Bounded: each client stops at its deadline by itself.
#include "bench/bench_support.h"
#include "client/msql.h"
#include "tests/support/server_proc.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string insertOf(long id)
{
    std::string n = std::to_string(id);
    return "insert into load values (" + n + ", 'client row " + n + "', " + std::to_string(id % 1000) + ", " + n +
           ".5)";
}

// One client: inserts ids from first on until the deadline; writes the
// number answered as done to fd.
void client(long first, double seconds, bool pipelined, int fd)
{
    long done = 0;
    int sock = msqlConnect("127.0.0.1");
    if (sock >= 0 && msqlSelectDB(sock, "bench") == 0) {
        auto start = std::chrono::steady_clock::now();
        long next = first;
        std::vector<std::string> texts;
        std::vector<const char *> ptrs;
        std::vector<msqlOutcome> out(200);
        while (::seconds(start) < seconds) {
            if (!pipelined) {
                if (msqlQuery(sock, insertOf(next++).c_str()) != 0)
                    break;
                done++;
                continue;
            }
            texts.clear();
            ptrs.clear();
            for (int i = 0; i < 200; i++)
                texts.push_back(insertOf(next++));
            for (const std::string &t : texts)
                ptrs.push_back(t.c_str());
            int r = msqlQueryBatch(sock, ptrs.data(), int(ptrs.size()), out.data());
            for (const msqlOutcome &o : out)
                done += o.status == MSQL_BATCH_DONE;
            if (r < 0)
                break;
        }
        msqlClose(sock);
    }
    ssize_t ignored = write(fd, &done, sizeof done);
    (void)ignored;
}

long rowsOnServer()
{
    long rows = -1;
    int sock = msqlConnect("127.0.0.1");
    if (sock >= 0 && msqlSelectDB(sock, "bench") == 0 && msqlQuery(sock, "select count(*) from load") == 0) {
        if (msqlResult *r = msqlStoreResult()) {
            if (msqlRow row = msqlFetchRow(r))
                rows = row[0] ? atol(row[0]) : -1;
            msqlFreeResult(r);
        }
    }
    if (sock >= 0)
        msqlClose(sock);
    return rows;
}

// Runs the clients; statements a second answered as done, or -1.
double run(int clients, double seconds, bool pipelined, long base, long &answered)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int c = 0; c < clients; c++) {
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            client(base + long(c) * 100000000L, seconds, pipelined, fds[1]);
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(fds[1]);
    answered = 0;
    for (int c = 0; c < clients; c++) {
        long done = 0;
        if (read(fds[0], &done, sizeof done) == sizeof done)
            answered += done;
    }
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    close(fds[0]);
    return answered / ::seconds(start);
}

}  // namespace

int main(int argc, char **argv)
{
    int clients = 64;
    double secs = 30;
    std::string sync = "full";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--clients"))
            clients = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--seconds"))
            secs = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--sync"))
            sync = argv[i + 1];
    }
    if (clients <= 0 || clients > 500 || secs <= 0 || secs > 600 || (sync != "full" && sync != "normal")) {
        fprintf(stderr, "usage: bench_pipeline [--clients N] [--seconds S] [--sync full|normal]\n");
        return 2;
    }
    ServerProcess server;
    if (!startServer(server, {"--sync", sync})) {
        fprintf(stderr, "bench: kestrix-server did not start\n");
        return 1;
    }
    int sock = msqlConnect("127.0.0.1");
    bool ok = sock >= 0 && msqlCreateDB(sock, "bench") == 0 && msqlSelectDB(sock, "bench") == 0 &&
              msqlQuery(sock, "create table load (id int primary key, name char(32), qty int, price real)") == 0;
    if (sock >= 0)
        msqlClose(sock);
    if (!ok) {
        fprintf(stderr, "bench: %s\n", msqlErrorText);
        stopServer(server);
        return 1;
    }
    long lockAnswered = 0, pipeAnswered = 0;
    double lockStep = run(clients, secs, false, 0, lockAnswered);
    long afterLock = rowsOnServer();
    double pipelined = run(clients, secs, true, 50000000L, pipeAnswered);
    long afterPipe = rowsOnServer();
    stopServer(server);
    std::filesystem::remove_all(server.dataDir);
    bool whole = afterLock == lockAnswered && afterPipe == lockAnswered + pipeAnswered;
    printf("%d clients inserting for %.0f s each, loopback, synchronous %s, WAL\n", clients, secs, sync.c_str());
    printf("  one statement at a time: %10.0f statements/s (%ld answered as done, %ld rows in the table)\n", lockStep,
           lockAnswered, afterLock);
    printf("  pipelined, 200 a batch:  %10.0f statements/s (%ld answered as done, %ld rows in the table)\n", pipelined,
           pipeAnswered, afterPipe - afterLock);
    printf("  nothing answered lost: %s\n", whole ? "yes" : "NO");
    printf("ratio pipelined / one at a time: %.2f\n", pipelined / lockStep);
    return whole ? 0 : 1;
}
