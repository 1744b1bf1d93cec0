#include "tests/server/fuzz/fuzz_entry.h"

#include "tests/server/fuzz/mem_vfs.h"

#include "server/acl.h"
#include "server/reply.h"
#include "server/session.h"
#include "server/wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kxs;

namespace {

const char *const kAclText = "deny mallory\n"
                             "readonly fz reader\n"
                             "database fz writer reader2\n"
                             "database locked nobody_here\n";

const char *const kTemplateSql = "CREATE TABLE t (a int NOT NULL PRIMARY KEY, b char(10), c real);"
                                 "CREATE TABLE u (a int, d char(40) NOT NULL);"
                                 "CREATE TABLE \"where\" (x int);"
                                 "INSERT INTO t VALUES (1, 'one', 1.5), (2, 'two', NULL), (3, NULL, -2.0);"
                                 "INSERT INTO u VALUES (1, 'x'), (NULL, 'it''s'), (3, '');";

// Statements get a budget of SQLite steps, so a join of many tables ends
// as an error instead of a fuzzer timeout; their time limit is another
// part of the server.
int budget = 0;

int spendBudget(void *)
{
    return --budget <= 0;
}

// The bytes of a reply as the client would get them: in memory, with the
// spooled rows of a large result read back from their file.
std::string replyText(const Reply &r)
{
    if (!r.spool || r.spool->size == 0)
        return r.bytes.substr(r.start);
    std::string text = r.bytes.substr(r.start, r.split - r.start);
    std::string rows(size_t(r.spool->size), '\0');
    if (pread(r.spool->fd, rows.data(), rows.size(), 0) != ssize_t(rows.size()))
        __builtin_trap();
    return text + rows + r.bytes.substr(r.split);
}

struct World {
    std::string root;
    ServerShared shared;
    Acl acl;
    std::string templateBytes;

    World()
    {
        memVfsInstall();
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/kestrix-server-fuzz-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            std::abort();
        root = buf.data();
        shared.dataDir = root + "/data";
        shared.aclPath = root + "/acl";
        shared.adminUser = "admin";
        shared.syncMode = "OFF";
        shared.logFile = nullptr;
        ::mkdir(shared.dataDir.c_str(), 0700);
        std::ofstream(shared.aclPath) << kAclText;
        std::string err;
        if (!loadAcl(shared.aclPath, acl, err))
            std::abort();

        sqlite3 *db = openDatabase(shared, "fz", true, err);
        if (!db || sqlite3_exec(db, kTemplateSql, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_close(db);  // the last close folds the WAL into the file
        templateBytes = memVfsContent(dbFile("fz"));
        if (templateBytes.empty())
            std::abort();
    }

    ~World()
    {
        clearDirectory();
        ::rmdir(shared.dataDir.c_str());
        ::unlink(shared.aclPath.c_str());
        ::rmdir(root.c_str());
    }

    std::string dbFile(const char *name) const { return shared.dataDir + "/" + name + ".db"; }

    // The names in the data directory, "." and ".." left out.
    std::vector<std::string> directory() const
    {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(shared.dataDir.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void clearDirectory()
    {
        for (const std::string &n : directory())
            ::unlink((shared.dataDir + "/" + n).c_str());
    }

    // Every input starts from the same two databases and access list. The
    // directory holds their (empty) files; their contents are in memory.
    void reset()
    {
        static const std::vector<std::string> planted = {"fz.db", "locked.db"};
        if (directory() != planted) {
            clearDirectory();
            for (const std::string &n : planted)
                std::ofstream(shared.dataDir + "/" + n);
        }
        memVfsClear();
        for (const char *name : {"fz", "locked"})
            memVfsPut(dbFile(name), templateBytes);
        shared.acl = acl;
        shared.trustLoginNames = false;
    }
};

World &world()
{
    static World w;
    return w;
}

// The reply must be whole packets, none past the protocol's limit.
std::vector<std::string> packets(const std::string &reply)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < reply.size()) {
        if (reply.size() - at < 4)
            __builtin_trap();
        int32_t n = loadLength(reinterpret_cast<const unsigned char *>(reply.data() + at));
        if (n < 0 || n > kMaxPayload || size_t(n) > reply.size() - at - 4)
            __builtin_trap();
        out.push_back(reply.substr(at + 4, size_t(n)));
        at += 4 + size_t(n);
    }
    return out;
}

// A row packet of exactly `values` values ("len:bytes" or "-2:" each).
bool isRow(const std::string &p, long values)
{
    size_t at = 0;
    for (long v = 0; v < values; ++v) {
        size_t colon = p.find(':', at);
        if (colon == std::string::npos || colon == at)
            return false;
        char *end = nullptr;
        long len = std::strtol(p.c_str() + at, &end, 10);
        if (end != p.c_str() + colon)
            return false;
        at = colon + 1;
        if (len == -2)
            continue;
        if (len < 0 || size_t(len) > p.size() - at)
            return false;
        at += size_t(len);
    }
    return at == p.size();
}

// Rows of `values` values from `at` up to the end marker; where it ends.
size_t rowStream(const std::vector<std::string> &ps, size_t at, long values, long *count = nullptr)
{
    long n = 0;
    for (; at < ps.size() && ps[at] != "-100:\n"; ++at, ++n)
        if (!isRow(ps[at], values))
            __builtin_trap();
    if (at == ps.size())
        __builtin_trap();
    if (count)
        *count = n;
    return at + 1;
}

// The reply of each command has the shape the client library reads.
void checkReply(const std::string &command, const std::string &reply)
{
    std::vector<std::string> ps = packets(reply);
    long code = leadingInt(command);
    if (ps.empty()) {
        if (code != 1)  // only Quit goes unanswered
            __builtin_trap();
        return;
    }
    if (ps[0].rfind("-1:", 0) == 0) {
        if (ps.size() != 1 || ps[0].back() != '\n')
            __builtin_trap();
        return;
    }
    size_t end = 1;
    if (code == 4 || code == 5)
        end = rowStream(ps, 0, 1);
    else if (code == 6)
        end = rowStream(ps, 0, 6);
    else if (code == 3) {
        size_t colon = ps[0].find(':');
        if (colon == std::string::npos || ps[0].back() != '\n')
            __builtin_trap();
        long rows = std::strtol(ps[0].c_str(), nullptr, 10);
        long fields = std::strtol(ps[0].c_str() + colon + 1, nullptr, 10);
        if (fields > 0) {
            long seen = 0, described = 0;
            end = rowStream(ps, 1, fields, &seen);
            end = rowStream(ps, end, 6, &described);
            if (seen != rows || described != fields)
                __builtin_trap();
        }
    } else if (ps[0] != "0:\n") {
        __builtin_trap();
    }
    if (end != ps.size())
        __builtin_trap();
}

// What no command sequence may ever bring about.
void checkSession(const ServerShared &shared, const Session &s)
{
    if (s.admin && (s.user != shared.adminUser || s.peerOwner != s.user))
        __builtin_trap();
    if (!s.loggedIn)
        return;
    if (!shared.trustLoginNames && !s.peerOwner.empty() && s.user != s.peerOwner)
        __builtin_trap();
    if (!s.admin && !aclAllowsLogin(shared.acl, s.user))
        __builtin_trap();
    if (s.db && !s.admin && !s.dbDenied) {
        DbAccess a = aclDbAccess(shared.acl, s.dbName, s.user);
        if (a == DbAccess::None || (a == DbAccess::Read) != s.readOnly)
            __builtin_trap();
    }
}

std::vector<std::string> splitPayloads(const uint8_t *data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0xFF) {
            out.back() += char(data[i]);
        } else if (i + 1 < size && data[i + 1] == 0xFF) {
            out.back() += char(0xFF);
            ++i;
        } else {
            out.emplace_back();
        }
    }
    return out;
}

}  // namespace

void serverFuzzOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    World &w = world();
    w.reset();
    ServerShared &shared = w.shared;
    const uint8_t flags = data[0];
    static const char *const owners[] = {"", "admin", "writer", "mallory"};
    shared.trustLoginNames = (flags & 8) != 0;

    Session s;
    s.id = 1;
    s.peerOwner = owners[flags & 3];
    s.peer.sin6_family = s.self.sin6_family = AF_INET6;
    inet_pton(AF_INET6, (flags & 4) ? "::ffff:127.0.0.1" : "::ffff:192.0.2.1", &s.peer.sin6_addr);
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &s.self.sin6_addr);

    std::vector<std::string> payloads = splitPayloads(data + 1, size - 1);
    std::string reply;
    After next = handleLogin(shared, s, payloads[0], reply);
    if (packets(reply).size() != 1)
        __builtin_trap();
    // A refused login says why; an accepted one is a logged-in session.
    if ((next == After::Continue) != s.loggedIn || (next != After::Continue && reply.find("-1:") != 4))
        __builtin_trap();
    checkSession(shared, s);
    // Eight commands after the login reach every state worth reaching;
    // more only make each run slower.
    for (size_t i = 1; i < payloads.size() && i <= 8 && next == After::Continue; ++i) {
        Reply out;
        budget = 20000;
        if (s.db)
            sqlite3_progress_handler(s.db, 50, spendBudget, nullptr);
        next = handleCommand(shared, s, payloads[i], out);
        checkReply(payloads[i], replyText(out));
        resetReply(out);
        checkSession(shared, s);
    }
    endSession(shared, s);
    if (!shared.dbUsers.empty())
        __builtin_trap();
}
