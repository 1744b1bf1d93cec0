// Fetches 100,000 rows of 10 values four ways, side by side, from a local
// peer thread that writes pre-built bytes:
//   msql     msqlQuery + msqlStoreResult + msqlFetchRow over every row
//   read     a bare read() loop draining the same reply bytes
//   hiredis  redisReaderFeed/GetReply over the same values as RESP arrays
//   libpq    PQexec + PQgetvalue over the same values as PostgreSQL
//            RowDescription, DataRow, CommandComplete and ReadyForQuery
// Each is run several times, interleaved; the best time of each counts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <hiredis/hiredis.h>  // redisReaderCreate, redisReply, freeReplyObject
#include <hiredis/read.h>
#include <libpq-fe.h>  // PQconnectdb, PQexec, PQgetvalue

#include "client/msql.h"


namespace {

constexpr int rowCount = 100000;
constexpr int valueCount = 10;
constexpr int rounds = 7;

using Value = std::string;  // "\x01" stands for SQL NULL
const std::string nullValue = "\x01";

std::vector<std::vector<Value>> makeRows()
{
    static const char *const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    std::vector<std::vector<Value>> rows(rowCount);
    char buf[64];
    for (int i = 0; i < rowCount; i++) {
        auto &r = rows[static_cast<size_t>(i)];
        r.push_back(std::to_string(i));
        snprintf(buf, sizeof buf, "name%05d", i);
        r.push_back(buf);
        r.push_back(words[i % 6]);
        snprintf(buf, sizeof buf, "%d.%02d", i % 1000, i % 100);
        r.push_back(buf);
        snprintf(buf, sizeof buf, "2026-%02d-%02d", 1 + i % 12, 1 + i % 28);
        r.push_back(buf);
        r.push_back(i % 7 == 0 ? nullValue : std::string("x:y\n"));
        r.push_back("");
        r.push_back(std::to_string(i * 37 % 100000));
        r.push_back(i % 2 ? "Y" : "N");
        r.push_back(std::string(static_cast<size_t>(i % 16), 'z'));
    }
    return rows;
}

std::string packet(const std::string &payload)
{
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string out(4, '\0');
    for (int i = 0; i < 4; i++)
        out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out + payload;
}

std::string msqlRowPayload(const std::vector<Value> &r)
{
    std::string out;
    for (const Value &v : r) {
        if (v == nullValue)
            out += "-2:";
        else
            out += std::to_string(v.size()) + ":" + v;
    }
    return out;
}

std::string msqlReply(const std::vector<std::vector<Value>> &rows)
{
    std::string out = packet("1:" + std::to_string(valueCount));
    for (const auto &r : rows)
        out += packet(msqlRowPayload(r));
    out += packet("-100:");
    for (int i = 0; i < valueCount; i++)
        out += packet(msqlRowPayload({"bench", "c" + std::to_string(i), "2", "16", "N", "N"}));
    return out + packet("-100:");
}

std::string respReply(const std::vector<std::vector<Value>> &rows)
{
    std::string out;
    for (const auto &r : rows) {
        out += "*" + std::to_string(r.size()) + "\r\n";
        for (const Value &v : r) {
            if (v == nullValue)
                out += "$-1\r\n";
            else
                out += "$" + std::to_string(v.size()) + "\r\n" + v + "\r\n";
        }
    }
    return out;
}

// PostgreSQL wire protocol (version 3): a type byte, a big-endian length
// that counts itself, the body.
void putInt32(std::string &out, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((u >> shift) & 0xff);
}

void putInt16(std::string &out, int16_t v)
{
    uint16_t u = static_cast<uint16_t>(v);
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xff);
}

std::string pgMessage(char type, const std::string &body)
{
    std::string out(1, type);
    putInt32(out, static_cast<int32_t>(body.size() + 4));
    return out + body;
}

std::string pgReadyForQuery()
{
    return pgMessage('Z', "I");
}

// AuthenticationOk, then ReadyForQuery.
std::string pgStartupReply()
{
    std::string ok;
    putInt32(ok, 0);
    return pgMessage('R', ok) + pgReadyForQuery();
}

std::string pgReply(const std::vector<std::vector<Value>> &rows)
{
    std::string description;
    putInt16(description, valueCount);
    for (int i = 0; i < valueCount; i++) {
        description += "c" + std::to_string(i);
        description += '\0';
        putInt32(description, 0);   // table OID
        putInt16(description, 0);   // column number
        putInt32(description, 25);  // type OID: text
        putInt16(description, -1);  // type length: variable
        putInt32(description, -1);  // type modifier
        putInt16(description, 0);   // text format
    }
    std::string out = pgMessage('T', description);
    std::string body;
    for (const auto &r : rows) {
        body.clear();
        putInt16(body, static_cast<int16_t>(r.size()));
        for (const Value &v : r) {
            if (v == nullValue) {
                putInt32(body, -1);
            } else {
                putInt32(body, static_cast<int32_t>(v.size()));
                body += v;
            }
        }
        out += pgMessage('D', body);
    }
    out += pgMessage('C', "SELECT " + std::to_string(rows.size()) + std::string(1, '\0'));
    return out + pgReadyForQuery();
}

bool readExactly(int fd, size_t n)
{
    char buf[4096];
    while (n > 0) {
        ssize_t got = read(fd, buf, std::min(n, sizeof buf));
        if (got <= 0)
            return false;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool readAll(int fd, unsigned char *to, size_t n)
{
    while (n > 0) {
        ssize_t got = read(fd, to, n);
        if (got <= 0)
            return false;
        to += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t put = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        off += static_cast<size_t>(put);
    }
    return true;
}

// The peer: one connection per run. 'm' plays a login and answers one
// command with the mSQL reply; 'r' answers one packet with the mSQL reply;
// 'h' answers one packet with the RESP bytes; 'p' answers a PostgreSQL
// startup message and then one query message with the PostgreSQL reply.
// Every timed run starts by sending its request.
struct Peer {
    int listenFd = -1;
    int port = 0;
    std::string msql, resp, pg;
    std::atomic<char> next{'m'};
    std::thread thread;

    void start()
    {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listenFd, 4) != 0) {
            perror("peer");
            exit(1);
        }
        socklen_t len = sizeof addr;
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        thread = std::thread([this] { serve(); });
    }

    void serve()
    {
        for (;;) {
            int fd = accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                return;
            char kind = next.load();
            if (kind == 'q') {
                close(fd);
                return;
            }
            if (kind == 'm') {
                writeAll(fd, packet("0:6:bench peer\n"));
                unsigned char h[4];
                // Login name, then the query: read each packet whole.
                for (int i = 0; i < 2; i++) {
                    if (read(fd, h, 4) != 4)
                        break;
                    readExactly(fd, h[0] | (h[1] << 8) | (h[2] << 16));
                    if (i == 0)
                        writeAll(fd, packet("0:"));
                    else
                        writeAll(fd, msql);
                }
            } else if (kind == 'p') {
                // Startup: a length that counts itself, then the rest.
                unsigned char h[5];
                if (readAll(fd, h, 4) && readExactly(fd, ((h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3]) - 4u)) {
                    writeAll(fd, pgStartupReply());
                    // The query: a type byte and a length that counts itself.
                    if (readAll(fd, h, 5) && readExactly(fd, ((h[1] << 24) | (h[2] << 16) | (h[3] << 8) | h[4]) - 4u))
                        writeAll(fd, pg);
                }
            } else {
                // Answer a request packet, as the mSQL peer does.
                unsigned char h[4];
                if (read(fd, h, 4) == 4 && readExactly(fd, h[0] | (h[1] << 8) | (h[2] << 16)))
                    writeAll(fd, kind == 'r' ? msql : resp);
            }
            // Wait for the client to close.
            char buf[256];
            while (read(fd, buf, sizeof buf) > 0) {
            }
            close(fd);
        }
    }

    int dial()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            perror("connect");
            exit(1);
        }
        return fd;
    }
};

using Clock = std::chrono::steady_clock;

// What the read and hiredis runs send to ask for their bytes: the same
// command line as the mSQL query, so that every run starts the same way.
const std::string request = packet("3:SELECT * FROM bench\n");

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double runMsql(Peer &peer, long &checksum)
{
    peer.next = 'm';
    int sock = msqlConnect("127.0.0.1");
    if (sock < 0) {
        fprintf(stderr, "connect: %s\n", msqlErrorText);
        exit(1);
    }
    auto t0 = Clock::now();
    if (msqlQuery(sock, "SELECT * FROM bench") != 0) {
        fprintf(stderr, "query: %s\n", msqlErrorText);
        exit(1);
    }
    msqlResult *result = msqlStoreResult();
    int rows = 0;
    while (msqlRow row = msqlFetchRow(result)) {
        checksum += row[1] != nullptr ? row[1][0] : 0;
        rows++;
    }
    auto t1 = Clock::now();
    if (rows != rowCount || msqlNumFields(result) != valueCount) {
        fprintf(stderr, "msql: %d rows\n", rows);
        exit(1);
    }
    msqlFreeResult(result);
    msqlClose(sock);
    return seconds(t0, t1);
}

double runRead(Peer &peer, long &checksum)
{
    peer.next = 'r';
    int fd = peer.dial();
    static std::vector<char> buf(256 * 1024);
    size_t total = 0;
    auto t0 = Clock::now();
    writeAll(fd, request);
    while (total < peer.msql.size()) {
        ssize_t got = read(fd, buf.data(), buf.size());
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
        checksum += buf[0];
    }
    auto t1 = Clock::now();
    if (total != peer.msql.size()) {
        fprintf(stderr, "read: %zu bytes\n", total);
        exit(1);
    }
    close(fd);
    return seconds(t0, t1);
}

double runHiredis(Peer &peer, long &checksum)
{
    peer.next = 'h';
    int fd = peer.dial();
    // 16 KiB reads, as hiredis's own redisBufferRead does: the reader moves
    // its unread bytes down after every reply, so bigger feeds only slow it.
    static std::vector<char> buf(16 * 1024);
    std::vector<void *> replies;
    replies.reserve(rowCount);
    redisReader *reader = redisReaderCreate();
    reader->maxbuf = 0;
    auto t0 = Clock::now();
    writeAll(fd, request);
    while (replies.size() < static_cast<size_t>(rowCount)) {
        ssize_t got = read(fd, buf.data(), buf.size());
        if (got <= 0)
            break;
        if (redisReaderFeed(reader, buf.data(), static_cast<size_t>(got)) != REDIS_OK)
            break;
        void *reply = nullptr;
        while (redisReaderGetReply(reader, &reply) == REDIS_OK && reply != nullptr) {
            redisReply *r = static_cast<redisReply *>(reply);
            checksum += r->element[1]->str[0];
            replies.push_back(reply);
            reply = nullptr;
        }
    }
    auto t1 = Clock::now();
    if (replies.size() != static_cast<size_t>(rowCount)) {
        fprintf(stderr, "hiredis: %zu replies\n", replies.size());
        exit(1);
    }
    for (void *r : replies)
        freeReplyObject(r);
    redisReaderFree(reader);
    close(fd);
    return seconds(t0, t1);
}

double runLibpq(Peer &peer, long &checksum)
{
    peer.next = 'p';
    std::string conninfo = "host=127.0.0.1 port=" + std::to_string(peer.port) +
                           " user=bench dbname=bench sslmode=disable gssencmode=disable";
    PGconn *conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "libpq connect: %s\n", PQerrorMessage(conn));
        exit(1);
    }
    auto t0 = Clock::now();
    PGresult *result = PQexec(conn, "SELECT * FROM bench");
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        fprintf(stderr, "libpq query: %s\n", PQerrorMessage(conn));
        exit(1);
    }
    int rows = PQntuples(result);
    for (int i = 0; i < rows; i++) {
        const char *v = PQgetisnull(result, i, 1) ? nullptr : PQgetvalue(result, i, 1);
        checksum += v != nullptr ? v[0] : 0;
    }
    auto t1 = Clock::now();
    if (rows != rowCount || PQnfields(result) != valueCount) {
        fprintf(stderr, "libpq: %d rows\n", rows);
        exit(1);
    }
    PQclear(result);
    PQfinish(conn);
    return seconds(t0, t1);
}

}  // namespace

// "fetch msql N" runs only the msql fetch, N times, for a profiler.
int main(int argc, char **argv)
{
    bool msqlOnly = argc > 1 && strcmp(argv[1], "msql") == 0;
    int runs = msqlOnly && argc > 2 ? atoi(argv[2]) : rounds;
    auto rows = makeRows();
    Peer peer;
    peer.msql = msqlReply(rows);
    peer.resp = respReply(rows);
    peer.pg = pgReply(rows);
    peer.start();
    setenv("MSQL_TCP_PORT", std::to_string(peer.port).c_str(), 1);

    double bestMsql = 1e9, bestRead = 1e9, bestHiredis = 1e9, bestLibpq = 1e9;
    long checksum = 0;
    for (int i = 0; msqlOnly && i < runs; i++)
        bestMsql = std::min(bestMsql, runMsql(peer, checksum));
    for (int i = 0; !msqlOnly && i < rounds; i++) {
        bestMsql = std::min(bestMsql, runMsql(peer, checksum));
        bestRead = std::min(bestRead, runRead(peer, checksum));
        bestHiredis = std::min(bestHiredis, runHiredis(peer, checksum));
        bestLibpq = std::min(bestLibpq, runLibpq(peer, checksum));
    }
    peer.next = 'q';
    close(peer.dial());
    peer.thread.join();
    close(peer.listenFd);
    if (msqlOnly) {
        printf("msql %.2f ms, best of %d (checksum %ld)\n", bestMsql * 1e3, runs, checksum);
        return 0;
    }

    printf("fetch of %d rows x %d values (mSQL reply %zu bytes, RESP %zu bytes, PostgreSQL "
           "%zu bytes), best of %d (checksum %ld)\n",
           rowCount, valueCount, peer.msql.size(), peer.resp.size(), peer.pg.size(), rounds, checksum);
    printf("  msql    %8.2f ms  %10.0f rows/s\n", bestMsql * 1e3, rowCount / bestMsql);
    printf("  read    %8.2f ms  %10.0f rows/s  (bytes only)\n", bestRead * 1e3, rowCount / bestRead);
    printf("  hiredis %8.2f ms  %10.0f rows/s\n", bestHiredis * 1e3, rowCount / bestHiredis);
    printf("  libpq   %8.2f ms  %10.0f rows/s\n", bestLibpq * 1e3, rowCount / bestLibpq);
    printf("ratio msql/hiredis speed: %.2f (target >= 1.0)\n", bestHiredis / bestMsql);
    printf("ratio msql/read speed:    %.3f (target >= 0.15)\n", bestRead / bestMsql);
    printf("ratio msql/libpq speed:   %.2f (target >= 1.0)\n", bestLibpq / bestMsql);
    return 0;
}
