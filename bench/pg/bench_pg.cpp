// bench_pg [--seconds S] [--clients N]
//
// On a private PostgreSQL cluster (tests/server/pg_cluster), side by side:
//  1. select of 20,000 rows x 10 fields through kestrix-server on
//     PostgreSQL and the client library, against the same select of the
//     same rows sent with libpq straight to PostgreSQL (median of 5);
//  2. 20,000 inserts sent ahead of their answers (msqlQueryBatch, groups
//     committed by the server), against the same inserts in libpq's
//     pipeline mode on one connection, committed every 1,000;
//  3. N clients (default 64) of mixed statements (insert, update, select,
//     create and drop of their own tables) for S seconds (default 10)
//     spread over three kestrix-server processes on one PostgreSQL, and
//     the same clients on one kestrix-server on SQLite: statements a
//     second each.
// Last line: the two ratios (targets 1.3 and 1.5) and the loads.
#include "bench/bench_support.h"
#include "client/msql.h"
#include "tests/support/server_proc.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Must stay a multiple of 1000: the libpq side sends whole groups of a thousand without clipping
// the last one, so with 20500 it would insert 21000 rows, and its select would then miss the row
// count checked in main.
constexpr int kRows = 20000;

// Ten literals in the column order shared by kColumns and kPgColumns. Every value follows from i
// alone, so both sides insert the same rows: i = 1000 gives 1000, 'name 1000', 23, 1000.25, 'city
// 0', 7000, 'note for row 1000', 1.5, 'tag10', 0.
std::string rowValues(int i)
{
    std::string n = std::to_string(i);
    return n + ", 'name " + n + "', " + std::to_string(i % 977) + ", " + n + ".25, 'city " + std::to_string(i % 50) +
           "', " + std::to_string(i * 7 % 10007) + ", 'note for row " + n + "', " + std::to_string(i % 3) + ".5, 'tag" +
           std::to_string(i % 11) + "', " + std::to_string(i % 2);
}

// The same ten columns in the same order as kPgColumns. The inserts name no columns, so a change
// in the order here needs the same change there and in rowValues.
const char *kColumns = "(id int primary key, name char(20), qty int, price real, city char(20), code int, "
                       "note char(40), weight real, tag char(10), flag int)";
const char *kPgColumns = "(id integer primary key, name text, qty integer, price double precision, city text, "
                         "code integer, note text, weight double precision, tag text, flag integer)";

// Hands ok back unchanged, so a whole chain of calls can be tested and reported in one condition.
bool must(bool ok, const char *what)
{
    if (!ok)
        std::fprintf(stderr, "bench_pg: %s failed: %s\n", what, msqlErrorText);
    return ok;
}

// Inserts rows first to first + count - 1 in batches of up to 1000, the last one shorter if count
// is no multiple of 1000. Stops at the first batch for which the call itself returns a negative
// value.
bool batchInserts(int sock, const std::string &table, int first, int count)
{
    std::vector<std::string> texts;
    std::vector<const char *> ptrs;
    // One outcome slot for each statement of the largest batch. A larger batch size needs a larger
    // vector.
    std::vector<msqlOutcome> out(1000);
    for (int at = first; at < first + count; at += 1000) {
        texts.clear();
        ptrs.clear();
        for (int i = at; i < std::min(first + count, at + 1000); ++i)
            texts.push_back("insert into " + table + " values (" + rowValues(i) + ")");
        // Pointers are taken only once texts is complete: a push_back that makes the vector grow
        // moves its strings and would leave earlier c_str() pointers dangling.
        for (const std::string &t : texts)
            ptrs.push_back(t.c_str());
        if (msqlQueryBatch(sock, ptrs.data(), int(ptrs.size()), out.data()) < 0)
            return false;
    }
    return true;
}

// Consumes r, which the caller must not use afterwards. The message is printed before PQclear
// because it belongs to the result; a null r counts as failure, and PQclear accepts it.
bool pgOk(PGresult *r)
{
    bool ok = r && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
    if (!ok && r)
        std::fprintf(stderr, "bench_pg: %s", PQresultErrorMessage(r));
    PQclear(r);
    return ok;
}

// The same inserts in libpq's pipeline mode, one transaction a thousand.
double libpqPipelinedInserts(PGconn *conn, const std::string &table, int first)
{
    double t0 = nowMs();
    // From here until PQexitPipelineMode the statements go out by PQsendQueryParams with zero
    // parameters, which uses the extended protocol that pipeline mode is built on. Building the
    // SQL text falls inside the measured time, as it does for batchInserts.
    PQenterPipelineMode(conn);
    int pending = 0;
    for (int at = first; at < first + kRows; at += 1000) {
        PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
        for (int i = at; i < at + 1000; ++i) {
            std::string sql = "insert into " + table + " values (" + rowValues(i) + ")";
            PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        }
        PQsendQueryParams(conn, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQpipelineSync(conn);
        // BEGIN, a thousand inserts and COMMIT give one result each. A failed statement and those
        // skipped after it also yield a result each, so the count still reaches zero.
        pending += 1002;
        // Read this thousand's results (the server answers in order).
        while (pending > 0) {
            PGresult *r = PQgetResult(conn);
            // In pipeline mode a null only marks the end of one statement's results, not the end
            // of the group, so it is passed over without being counted.
            if (!r)
                continue;
            ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                continue;
            }
            if (st != PGRES_COMMAND_OK)
                std::fprintf(stderr, "bench_pg: %s", PQresultErrorMessage(r));
            PQclear(r);
            --pending;
        }
        // The sync point has a result of its own, behind the null that ends COMMIT. It is taken
        // here so that the next group starts with its own BEGIN, and because pipeline mode cannot
        // be left with results still unread.
        for (bool synced = false; !synced;) {
            PGresult *r = PQgetResult(conn);
            if (r)
                synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
        }
    }
    PQexitPipelineMode(conn);
    return nowMs() - t0;
}

// One client of the mixed load: statements answered until the deadline.
long mixedClient(int port, int k, double secs)
{
    // Runs in a forked child, so the changed port reaches neither the parent nor the other
    // clients.
    setenv("MSQL_TCP_PORT", std::to_string(port).c_str(), 1);
    int sock = msqlConnect("127.0.0.1");
    if (sock < 0 || msqlSelectDB(sock, "load") != 0)
        return 0;
    std::string own = "own" + std::to_string(k);
    long done = 0, next = 0;
    auto start = std::chrono::steady_clock::now();
    while (::seconds(start) < secs) {
        // Each client has its own range of a million ids, so inserts of different clients don't
        // collide on the primary key: client 3 in round 5 uses 3000005. This holds while a client
        // stays below a million rounds.
        std::string id = std::to_string(k * 1000000 + next);
        // The insert comes first so that the update and the selects by id find their row. Every
        // 20th round, starting with round 0, creates and drops the client's own table within that
        // same round, so the name is free again for the next time.
        const std::string stmts[] = {
            "insert into shared values (" + id + ", 'client " + std::to_string(k) + "', " + std::to_string(next) + ")",
            "update shared set n = n where id = " + id,
            "select id, who from shared where id = " + id,
            next % 20 == 0 ? "create table " + own + " (a int)" : "select count(*) from shared where n = 1",
            next % 20 == 0 ? "drop table " + own : "select who from shared where id = " + id,
        };
        for (const std::string &s : stmts) {
            // A failed statement is left out of the count but doesn't stop the client.
            if (msqlQuery(sock, s.c_str()) < 0)
                continue;
            if (msqlResult *r = msqlStoreResult())
                msqlFreeResult(r);
            ++done;
        }
        // The deadline is tested between rounds only, so a round of five once begun is finished
        // and counted.
        ++next;
    }
    msqlClose(sock);
    return done;
}

// Forks one process per client and adds up the counts they send through a pipe. A client that
// could not connect sends 0.
double mixedLoad(const std::vector<int> &ports, int clients, double secs)
{
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    std::vector<pid_t> kids;
    for (int k = 0; k < clients; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            // Clients are dealt to the ports in turn: 64 clients on three ports make 22, 21 and
            // 21.
            long n = mixedClient(ports[size_t(k) % ports.size()], k, secs);
            // A write this small to a pipe is atomic, so counts from clients finishing together
            // don't mix.
            if (write(fds[1], &n, sizeof n) != sizeof n)
                _exit(1);
            // _exit leaves out the atexit handlers and stdio buffers copied from the parent, which
            // remain the parent's to run and flush.
            _exit(0);
        }
        kids.push_back(pid);
    }
    // The parent must close its own write end, or the read loop below would never see end of file
    // once the last child is gone.
    close(fds[1]);
    long total = 0, n = 0;
    while (read(fds[0], &n, sizeof n) == sizeof n)
        total += n;
    close(fds[0]);
    for (pid_t p : kids)
        waitpid(p, nullptr, 0);
    return double(total) / secs;
}

bool prepareLoad(const ServerProcess &server)
{
    return runSql(server, "load", {"create table shared (id int primary key, who char(20), n int)"}, true);
}

}  // namespace

int main(int argc, char **argv)
{
    double secs = 10;
    int clients = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            secs = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--clients"))
            clients = std::atoi(argv[i + 1]);
    }
    std::string dir = "/tmp/kxpg-bench-" + std::to_string(getpid());
    std::string script = KESTRIX_PG_CLUSTER_SCRIPT;
    if (std::system((script + " start " + dir + " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "bench_pg: cannot start a PostgreSQL cluster\n");
        return 1;
    }
    // A host that begins with a slash makes libpq use the Unix socket in that directory.
    std::string conninfo = "host=" + dir + " port=5432 user=kx dbname=postgres";
    // Stays 1 until the last figures are printed, so a break out of the block below ends in a
    // failing exit status, after the same cleanup as a good run.
    int status = 1;
    std::vector<ServerProcess> fronts(3);
    ServerProcess lite;
    lite.sqliteStore = true;
    do {
        bool up = true;
        for (ServerProcess &f : fronts) {
            f.pgConninfo = conninfo;
            up = up && startServer(f, {"--sync", "full"});
        }
        if (!must(up && startServer(lite), "starting the servers"))
            break;
        PGconn *conn = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn) != CONNECTION_OK) {
            std::fprintf(stderr, "bench_pg: %s", PQerrorMessage(conn));
            break;
        }
        setenv("MSQL_TCP_PORT", std::to_string(fronts[0].port).c_str(), 1);
        int sock = msqlConnect("127.0.0.1");
        if (!must(sock >= 0 && msqlCreateDB(sock, "bench") >= 0 && msqlSelectDB(sock, "bench") == 0, "connect"))
            break;
        if (!must(msqlQuery(sock, (std::string("create table wide ") + kColumns).c_str()) >= 0, "create"))
            break;
        // Inserts, pipelined, through the server and with libpq.
        double t0 = nowMs();
        if (!must(batchInserts(sock, "wide", 0, kRows), "pipelined inserts"))
            break;
        double serverInsertMs = nowMs() - t0;
        if (!pgOk(PQexec(conn, (std::string("create table direct ") + kPgColumns).c_str())))
            break;
        double libpqInsertMs = libpqPipelinedInserts(conn, "direct", 0);

        // The select, five times each way.
        std::vector<double> viaServer, viaLibpq;
        // Both ways are timed in turn within each round, so a change in the machine's speed meets
        // both, and the median drops outliers. Each time covers sending the query, fetching all
        // rows and freeing them.
        for (int round = 0; round < 5; ++round) {
            t0 = nowMs();
            if (!must(msqlQuery(sock, "select * from wide") >= 0, "select"))
                break;
            msqlResult *r = msqlStoreResult();
            long n = r ? msqlNumRows(r) : 0;
            msqlFreeResult(r);
            viaServer.push_back(nowMs() - t0);
            t0 = nowMs();
            PGresult *pr = PQexec(conn, "select * from direct");
            long m = PQntuples(pr);
            PQclear(pr);
            viaLibpq.push_back(nowMs() - t0);
            if (n != kRows || m != kRows)
                std::fprintf(stderr, "bench_pg: %ld and %ld rows, not %d\n", n, m, kRows);
        }
        msqlClose(sock);
        PQfinish(conn);
        // The same select through kestrix-server on SQLite: what the
        // protocol and the client library cost by themselves.
        setenv("MSQL_TCP_PORT", std::to_string(lite.port).c_str(), 1);
        sock = msqlConnect("127.0.0.1");
        std::vector<double> viaLite;
        if (must(sock >= 0 && msqlCreateDB(sock, "bench") >= 0 && msqlSelectDB(sock, "bench") == 0 &&
                     msqlQuery(sock, (std::string("create table wide ") + kColumns).c_str()) >= 0 &&
                     batchInserts(sock, "wide", 0, kRows),
                 "the SQLite side")) {
            for (int round = 0; round < 5; ++round) {
                t0 = nowMs();
                if (msqlQuery(sock, "select * from wide") >= 0)
                    msqlFreeResult(msqlStoreResult());
                viaLite.push_back(nowMs() - t0);
            }
        }
        msqlClose(sock);
        std::printf("the same select through kestrix-server on SQLite: %.1f ms\n", median(viaLite));
        double selectRatio = median(viaServer) / median(viaLibpq);
        double insertRatio = serverInsertMs / libpqInsertMs;
        std::printf("select of %d rows x 10: kestrix-server on PostgreSQL %.1f ms, libpq %.1f ms: %.2f\n", kRows,
                    median(viaServer), median(viaLibpq), selectRatio);
        std::printf("%d pipelined inserts: kestrix-server on PostgreSQL %.0f ms, libpq pipeline mode %.0f ms: %.2f\n",
                    kRows, serverInsertMs, libpqInsertMs, insertRatio);
        // Shows the figures so far before the two loads, which take about twice secs.
        std::fflush(stdout);

        // One front-end is enough for PostgreSQL, since all three share that cluster; the SQLite
        // server has a store of its own.
        if (!must(prepareLoad(fronts[0]) && prepareLoad(lite), "preparing the load"))
            break;
        std::vector<int> pgPorts;
        for (const ServerProcess &f : fronts)
            pgPorts.push_back(f.port);
        double pgRate = mixedLoad(pgPorts, clients, secs);
        double liteRate = mixedLoad({lite.port}, clients, secs);
        std::printf("mixed load, %d clients, %.0f s: three front-ends on PostgreSQL %.0f statements/s, one on "
                    "SQLite %.0f statements/s\n",
                    clients, secs, pgRate, liteRate);
        std::printf("select %.2f (target 1.3), inserts %.2f (target 1.5), load %.0f/s on PostgreSQL vs %.0f/s on "
                    "SQLite\n",
                    selectRatio, insertRatio, pgRate, liteRate);
        status = 0;
    } while (false);
    // The servers stop before their data directories are removed, and the cluster goes last
    // because the front-ends work on it.
    for (ServerProcess &f : fronts)
        stopServer(f);
    stopServer(lite);
    for (ServerProcess &f : fronts)
        std::filesystem::remove_all(f.dataDir);
    std::filesystem::remove_all(lite.dataDir);
    std::system((script + " stop " + dir + " >/dev/null").c_str());
    return status;
}
