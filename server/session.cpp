#include "server/session.h"

#include "server/like.h"
#include "server/peer.h"
#include "server/sql.h"
#include "server/store_pg.h"
#include "server/wire.h"

#include <arpa/inet.h>
#include <cstdio>
#include <dirent.h>
#include <sqlite3.h>
#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kxs {

static const char *const kCommandNames[] = {"???", "Quit", "Init DB", "Query", "DB List", "Table List",
                                            "Field List", "Create DB", "Drop DB", "Reload ACL", "Shutdown", "???"};

void logLine(ServerShared &shared, const std::string &text)
{
    if (!shared.logFile)
        return;
    std::lock_guard<std::mutex> g(shared.logLock);
    std::fprintf(shared.logFile, "kestrix-server: %s\n", text.c_str());
    std::fflush(shared.logFile);
}

std::string greetingPayload(const ServerShared &shared)
{
    return "0:" + std::to_string(kProtocolVersion) + ":kestrix-server 0.4 (mSQL protocol on " +
           (shared.pgStore ? "PostgreSQL" : "SQLite") + ") pipelining\n";
}

bool validDbName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

static std::string dbPath(const ServerShared &shared, const std::string &name)
{
    return shared.dataDir + "/" + name + ".db";
}

static bool fileExists(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

sqlite3 *openDatabase(const ServerShared &shared, const std::string &name, bool create, std::string &err)
{
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    // Through the VFS that counts temporary files (tempfiles.h).
    if (sqlite3_open_v2(dbPath(shared, name).c_str(), &db, flags, countingVfsName()) != SQLITE_OK) {
        err = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    // A double-quoted name must never fall back to being a string.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + shared.syncMode +
                          "; PRAGMA case_sensitive_like=ON;";
    char *msg = nullptr;
    if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        err = msg ? msg : "cannot set up database";
        sqlite3_free(msg);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// --- replies -------------------------------------------------------------

static void okReply(std::string &reply)
{
    appendPacket(reply, "0:\n");
}

static void failReply(ServerShared &shared, Session &s, int code, const std::string &why, std::string &reply)
{
    appendError(reply, why);
    const char *cmd = code < 0 ? "Login" : code <= 11 ? kCommandNames[code] : "???";
    logLine(shared, "connection " + std::to_string(s.id) + " (" + (s.user.empty() ? "-" : s.user) + "): " + cmd +
                        " failed: " + why);
}

// --- schema --------------------------------------------------------------

// The columns of one of the database's own ordinary tables. Read from
// the schema table and a PRAGMA statement only: a table-valued function
// such as pragma_table_info answers to a name that a table may take.
static bool tableSchema(Session &s, const std::string &table, std::vector<ColumnInfo> &cols)
{
    cols.clear();
    if (!s.schemaQuery &&
        sqlite3_prepare_v2(s.db,
                           "SELECT name FROM main.sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE "
                           "AND rootpage > 0 AND sql NOT LIKE 'CREATE VIRTUAL %'",
                           -1, &s.schemaQuery, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt *found = s.schemaQuery;
    sqlite3_bind_text(found, 1, table.data(), int(table.size()), SQLITE_TRANSIENT);
    bool ordinary = sqlite3_step(found) == SQLITE_ROW;
    sqlite3_reset(found);
    sqlite3_clear_bindings(found);
    // validName admits no '"', so the quoted name is the name.
    sqlite3_stmt *st = nullptr;
    if (!ordinary || !validName(table) ||
        sqlite3_prepare_v2(s.db, ("PRAGMA main.table_info(\"" + table + "\")").c_str(), -1, &st, nullptr) !=
            SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    bool usable = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ColumnInfo c;
        const unsigned char *name = sqlite3_column_text(st, 1);
        c.name = name ? reinterpret_cast<const char *>(name) : "";
        // A file from elsewhere may hold a name no description can carry.
        if (c.name.size() > kMaxNameLength)
            usable = false;
        const unsigned char *decl = sqlite3_column_text(st, 2);
        typeFromDecl(decl ? reinterpret_cast<const char *>(decl) : "", c.type, c.length);
        c.notNull = sqlite3_column_int(st, 3) != 0;
        c.primaryKey = sqlite3_column_int(st, 5) != 0;
        cols.push_back(std::move(c));
    }
    sqlite3_finalize(st);
    if (!usable)
        cols.clear();
    return !cols.empty();
}

// A table name the store answers to by itself: its own prefixes, and the
// table-valued functions and virtual table modules it knows. Such a table
// would hide them, or they it.
static bool storeReservesName(Session &s, const std::string &table)
{
    std::string low = table;
    for (char &c : low)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (low.rfind("sqlite_", 0) == 0 || low.rfind("pragma_", 0) == 0)
        return true;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(s.db, "PRAGMA module_list", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return true;
    }
    bool reserved = false;
    while (!reserved && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(st, 0);
        reserved = name && sqlite3_stricmp(reinterpret_cast<const char *>(name), table.c_str()) == 0;
    }
    sqlite3_finalize(st);
    return reserved;
}

std::string fieldRow(const std::string &table, const ColumnInfo &c)
{
    std::string row;
    appendValue(row, table);
    appendValue(row, c.name);
    appendValue(row, std::to_string(c.type));
    appendValue(row, std::to_string(c.length));
    appendValue(row, c.notNull ? "Y" : "N");
    appendValue(row, c.primaryKey ? "Y" : "N");
    return row;
}

std::string resultFieldRow(const std::string &table, ColumnInfo c)
{
    if (c.type == 0) {  // nothing but NULLs: call it a real
        c.type = kRealType;
        c.length = 8;
    }
    if (c.type == kCharType && c.length == 0)
        c.length = 1;
    return fieldRow(table, c);
}

// --- statement limits ----------------------------------------------------

// SQLite calls checkStatement every kProgressSteps virtual machine steps
// of a running statement: past the time limit, or once the client has
// hung up, the statement stops. The socket is polled at most every
// kHangupPoll, the clock read every time.
constexpr int kProgressSteps = 1000;
constexpr auto kHangupPoll = std::chrono::milliseconds(20);

// The client has shut down its sending side. A local client that only
// half-closed still holds its socket (the kernel gives it an inode) and
// waits for the answer; one that closed it has none. A peer on another
// host cannot be asked and counts as gone. Asked at most every
// kPeerRecheck.
constexpr auto kPeerRecheck = std::chrono::milliseconds(250);

static bool stillReading(Session &s, std::chrono::steady_clock::time_point now)
{
    if (now - s.lastPeerCheck >= kPeerRecheck) {
        s.lastPeerCheck = now;
        PeerSocket found;
        s.peerReading = lookupPeerSocket(s.peer, s.self, found) && found.inode != 0;
    }
    return s.peerReading;
}

static int checkStatement(void *arg)
{
    Session &s = *static_cast<Session *>(arg);
    auto now = std::chrono::steady_clock::now();
    if (now >= s.deadline) {
        s.stopped = Session::Stop::TimeLimit;
        return 1;
    }
    if (s.fd >= 0 && now - s.lastPoll >= kHangupPoll) {
        s.lastPoll = now;
        pollfd p{s.fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            if (!(p.revents & (POLLHUP | POLLERR)) && stillReading(s, now))
                return 0;
            s.stopped = Session::Stop::Hangup;
            return 1;
        }
    }
    return 0;
}

// like(pattern, text) for LIKE, NOT LIKE and (over lower()) CLIKE: see
// like.h. A long match checks the limits as the steps around it do.
static void likeFunction(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return;  // NULL
    Session &s = *static_cast<Session *>(sqlite3_user_data(ctx));
    const char *pattern = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    size_t patternBytes = size_t(sqlite3_value_bytes(argv[0]));
    const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
    size_t textBytes = size_t(sqlite3_value_bytes(argv[1]));
    if (!pattern || !text) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    LikeResult r = likeMatch(std::string_view(pattern, patternBytes), std::string_view(text, textBytes),
                             [&s] { return checkStatement(&s) == 0; });
    if (r == LikeResult::Stopped)
        sqlite3_result_error(ctx, "interrupted", -1);
    else
        sqlite3_result_int(ctx, r == LikeResult::Match);
}

// Another process holds the database: wait, but not past the statement's
// own limit or its client's hang-up.
static int waitWhileBusy(void *arg, int count)
{
    Session &s = *static_cast<Session *>(arg);
    constexpr int kBusyTries = 1000;  // 10 s at 10 ms
    if (count >= kBusyTries)
        return 0;
    if (checkStatement(&s)) {
        if (s.stopped == Session::Stop::TimeLimit)
            s.stopped = Session::Stop::LockWait;
        return 0;
    }
    ::usleep(10000);
    return 1;
}

// Takes the database's write lock, queueing behind the other writers of
// this server; false (with s.stopped set) past the limit or the hang-up.
static bool takeWriteLock(Session &s, std::unique_lock<std::timed_mutex> &lock)
{
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (checkStatement(&s)) {
            if (s.stopped == Session::Stop::TimeLimit)
                s.stopped = Session::Stop::LockWait;
            return false;
        }
    }
    return true;
}

static void startCommand(const ServerShared &shared, Session &s)
{
    auto now = std::chrono::steady_clock::now();
    s.stopped = Session::Stop::None;
    s.lastPoll = now;
    s.temp.limit = shared.maxTempBytes;
    s.temp.exceeded = false;
    setTempBudget(&s.temp);
    s.lastPeerCheck = {};
    s.deadline = shared.statementTimeout > 0 ? now + std::chrono::seconds(shared.statementTimeout)
                                             : std::chrono::steady_clock::time_point::max();
}

bool statementShouldStop(Session &s)
{
    return checkStatement(&s) != 0;
}

std::string stoppedText(const ServerShared &shared, const Session &s)
{
    if (s.temp.exceeded)
        return "Statement stopped: it needed more temporary storage than the server's limit of " +
               std::to_string(shared.maxTempBytes) + " bytes";
    switch (s.stopped) {
    case Session::Stop::TimeLimit:
        return "Statement stopped: it ran longer than the server's limit of " +
               std::to_string(shared.statementTimeout) + (shared.statementTimeout == 1 ? " second" : " seconds");
    case Session::Stop::LockWait:
        return "Statement stopped: it waited for other connections' changes longer than the server's limit of " +
               std::to_string(shared.statementTimeout) + (shared.statementTimeout == 1 ? " second" : " seconds");
    case Session::Stop::Hangup:
        return "Statement stopped: the client closed the connection";
    case Session::Stop::None:
        break;
    }
    return std::string();
}

// The reply text for a statement SQLite did not finish.
static std::string statementError(const ServerShared &shared, Session &s)
{
    std::string stopped = stoppedText(shared, s);
    return stopped.empty() ? plainSqliteError(sqlite3_errmsg(s.db)) : stopped;
}

// --- queries -------------------------------------------------------------

static void bindParams(sqlite3_stmt *st, const std::vector<Param> &params)
{
    for (size_t k = 0; k < params.size(); ++k) {
        const Param &p = params[k];
        int idx = int(k) + 1;
        switch (p.kind) {
        case Param::Null: sqlite3_bind_null(st, idx); break;
        case Param::Int: sqlite3_bind_int64(st, idx, p.i); break;
        case Param::Real: sqlite3_bind_double(st, idx, p.d); break;
        case Param::Text: sqlite3_bind_text(st, idx, p.s.data(), int(p.s.size()), SQLITE_STATIC); break;
        }
    }
}

struct OutField {
    std::string table;
    ColumnInfo info;
    bool fromSchema = false;
    std::string function;
};

static void appendCell(std::string &row, sqlite3_stmt *st, int i, int type)
{
    int storage = sqlite3_column_type(st, i);
    if (storage == SQLITE_NULL) {
        appendNull(row);
        return;
    }
    if (type == kRealType && (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER)) {
        appendValue(row, formatReal(sqlite3_column_double(st, i)));
        return;
    }
    if (storage == SQLITE_FLOAT) {
        appendValue(row, formatReal(sqlite3_column_double(st, i)));
        return;
    }
    if (storage == SQLITE_INTEGER) {
        appendIntValue(row, sqlite3_column_int64(st, i));
        return;
    }
    const char *bytes = static_cast<const char *>(sqlite3_column_blob(st, i));
    int n = sqlite3_column_bytes(st, i);
    appendValue(row, std::string_view(bytes ? bytes : "", size_t(n)));
}

// What a result's columns are, as far as the statement tells; the rest is
// decided by the values.
static std::vector<OutField> describeColumns(Session &s, sqlite3_stmt *st, const Translation &t)
{
    int n = sqlite3_column_count(st);
    std::vector<OutField> fields(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        OutField &f = fields[size_t(i)];
        const char *table = sqlite3_column_table_name(st, i);
        const char *origin = sqlite3_column_origin_name(st, i);
        const char *decl = nullptr;
        int notNull = 0, pk = 0;
        if (table && origin &&
            sqlite3_table_column_metadata(s.db, "main", table, origin, &decl, nullptr, &notNull, &pk, nullptr) ==
                SQLITE_OK) {
            f.table = table;
            f.info.name = origin;
            typeFromDecl(decl ? decl : "", f.info.type, f.info.length);
            f.info.notNull = notNull != 0;
            f.info.primaryKey = pk != 0;
            f.fromSchema = true;
        } else {
            f.table = t.table;
            const char *name = sqlite3_column_name(st, i);
            if (!t.star && size_t(i) < t.items.size()) {
                f.info.name = t.items[size_t(i)].display;
                f.function = t.items[size_t(i)].function;
            } else {
                f.info.name = name ? name : "";
            }
            if (f.function == "count") {
                f.info.type = kIntType;
                f.info.length = 4;
            } else if (f.function == "avg") {
                f.info.type = kRealType;
                f.info.length = 8;
            } else {
                f.info.type = 0;  // decided by the first value seen
            }
        }
    }
    return fields;
}

static std::string tooLarge(const ServerShared &shared)
{
    return "Result too large: it would pass the server's limit of " + std::to_string(shared.maxReplyBytes) +
           " bytes";
}

static bool runSelect(const ServerShared &shared, Session &s, const Translation &t, Reply &reply, std::string &err)
{
    sqlite3_stmt *st = cachedStatement(s.statements, s.db, t.sql, err);
    if (!st) {
        err = plainSqliteError(err);
        return false;
    }
    auto fail = [&](StatementUse &use, bool forget) {
        use.st = nullptr;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (forget)
            forgetStatement(s.statements, t.sql);
        resetReply(reply);
        return false;
    };
    StatementUse use(st);
    bindParams(st, t.params);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        err = statementError(shared, s);
        return fail(use, true);
    }
    // Described after the first step: a statement that SQLite prepared
    // again for a changed schema may have other columns than before.
    std::vector<OutField> fields = describeColumns(s, st, t);
    const int n = int(fields.size());
    const uint64_t limit = shared.maxReplyBytes;

    beginRows(reply);
    std::string &rows = reply.bytes;
    long count = 0;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
        for (OutField &f : fields) {
            if (f.info.type != 0)
                continue;
            int i = int(&f - fields.data());
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: f.info.type = kIntType; f.info.length = 4; break;
            case SQLITE_FLOAT: f.info.type = kRealType; f.info.length = 8; break;
            case SQLITE_NULL: break;
            default: f.info.type = kCharType; break;
            }
        }
        // Each row packet is built where it goes, without a copy.
        size_t start = beginPacket(rows);
        for (int i = 0; i < n; ++i) {
            OutField &f = fields[size_t(i)];
            if (!f.fromSchema && (f.info.type == kCharType || f.info.type == 0))
                f.info.length = std::max(f.info.length, sqlite3_column_bytes(st, i));
            appendCell(rows, st, i, f.info.type);
        }
        if (finishPacket(rows, start) > size_t(kMaxPayload)) {
            err = "Row too long for a packet";
            return fail(use, false);
        }
        ++count;
        if (limit && rowBytes(reply) > limit) {
            err = tooLarge(shared);
            return fail(use, false);
        }
        if (!spoolRows(reply, s.spool, err))
            return fail(use, false);
    }
    if (rc != SQLITE_DONE) {
        err = statementError(shared, s);
        return fail(use, true);
    }

    putStatus(reply, std::to_string(count) + ":" + std::to_string(n) + "\n");
    appendEndOfStream(rows);
    for (OutField &f : fields)
        appendPacket(rows, resultFieldRow(f.table, f.info));
    appendEndOfStream(rows);
    if (limit && replyBytes(reply) > limit) {
        err = tooLarge(shared);
        return fail(use, false);
    }
    return true;
}

// The statements that frame a change, prepared once per database.
enum Control { Begin, Commit, Cookie, BeginRead, Savepoint, Release };

// Runs one of them; false with the reason in err. value gets the first
// column of a row, where there is one.
static bool stepControl(const ServerShared &shared, Session &s, Control which, std::string &err,
                        long long *value = nullptr)
{
    static const char *const texts[] = {"BEGIN IMMEDIATE", "COMMIT", "PRAGMA schema_version", "BEGIN",
                                        "SAVEPOINT change", "RELEASE change"};
    sqlite3_stmt *&st = s.control[which];
    int rc = SQLITE_OK;
    if (!st && sqlite3_prepare_v3(s.db, texts[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        rc = sqlite3_errcode(s.db);
    if (st) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && value)
            *value = sqlite3_column_int64(st, 0);
        sqlite3_reset(st);
    }
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return true;
    err = statementError(shared, s);
    return false;
}

// One change is one transaction, begun before its schema is read: the
// columns a statement was checked against are the columns it writes, even
// when another process changes the schema. Rolled back unless committed.
// A select is checked and run in one read transaction for the same reason.
struct WriteTransaction {
    const ServerShared &shared;
    Session &s;
    bool open = false;

    bool begin(std::string &err, Control how = Begin) { return open = stepControl(shared, s, how, err); }
    bool commit(std::string &err)
    {
        if (!stepControl(shared, s, Commit, err))
            return false;
        open = false;
        return true;
    }
    // Also runs while an exception unwinds: nothing here may throw.
    ~WriteTransaction()
    {
        if (open && !sqlite3_get_autocommit(s.db))
            sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

// Inside a write transaction: when the schema cookie moved (a change of
// this connection or of anybody else), the columns looked up and the
// statements prepared before are forgotten.
static bool checkSchemaCookie(const ServerShared &shared, Session &s, std::string &err)
{
    long long cookie = -1;
    if (!stepControl(shared, s, Cookie, err, &cookie))
        return false;
    if (cookie != s.schemaCookie) {
        s.schemas.clear();
        clearStatements(s.statements);
        s.schemaCookie = cookie;
    }
    return true;
}

static std::string lowerName(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

static bool runChange(const ServerShared &shared, Session &s, const Translation &t, Reply &reply,
                      std::string &err)
{
    sqlite3_stmt *st = cachedStatement(s.statements, s.db, t.sql, err);
    if (!st) {
        err = plainSqliteError(err);
        return false;
    }
    int rc;
    {
        StatementUse use(st);
        bindParams(st, t.params);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE)
            err = statementError(shared, s);
    }
    if (rc != SQLITE_DONE) {
        forgetStatement(s.statements, t.sql);
        return false;
    }
    long changes = (t.kind == StatementKind::CreateTable || t.kind == StatementKind::DropTable)
                       ? 0
                       : long(sqlite3_changes(s.db));
    appendPacket(reply.bytes, std::to_string(changes) + ":\n");
    return true;
}

// Columns of a table, looked up once while the schema cookie holds.
static SchemaLookup knownSchemas(Session &s)
{
    return [&s](const std::string &table, std::vector<ColumnInfo> &cols) {
        std::string key = lowerName(table);
        auto known = s.schemas.find(key);
        if (known != s.schemas.end()) {
            cols = known->second;
            return true;
        }
        if (!tableSchema(s, table, cols))
            return false;
        s.schemas.emplace(std::move(key), cols);
        return true;
    };
}

// One change of a group, inside the group's transaction: under its own
// savepoint, so that a refused statement takes back only what it did.
static bool runGroupedChange(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply,
                             std::string &err)
{
    Translation t;
    if (!translate(sql, knownSchemas(s), t, err))
        return false;
    if (t.kind != StatementKind::Insert && t.kind != StatementKind::Update && t.kind != StatementKind::Delete) {
        err = "Internal error: only inserts, updates and deletes are grouped";
        return false;
    }
    if (!stepControl(shared, s, Savepoint, err))
        return false;
    // Taken back unless released, also while an exception unwinds.
    struct Undo {
        const ServerShared &shared;
        Session &s;
        bool released = false;
        ~Undo()
        {
            // A statement SQLite stopped may have ended the transaction.
            if (released || sqlite3_get_autocommit(s.db))
                return;
            if (sqlite3_exec(s.db, "ROLLBACK TO change", nullptr, nullptr, nullptr) == SQLITE_OK)
                sqlite3_exec(s.db, "RELEASE change", nullptr, nullptr, nullptr);
            else
                sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    } undo{shared, s};
    if (runChange(shared, s, t, reply, err) && stepControl(shared, s, Release, err)) {
        undo.released = true;
        return true;
    }
    resetReply(reply);
    return false;
}

After refuseCommand(ServerShared &shared, Session &s, const std::string &payload, const std::string &why,
                    Reply &reply)
{
    resetReply(reply);
    long code = leadingInt(payload);
    failReply(shared, s, code >= 0 && code <= 11 ? int(code) : 0, why, reply.bytes);
    return After::Continue;
}

bool beginChangeGroup(ServerShared &shared, Session &s, std::string &err)
{
    if (shared.pgStore) {
        startCommand(shared, s);
        return pgBeginGroup(shared, s, err);
    }
    if (!s.db || !s.writeLock) {
        err = "No database selected";
        return false;
    }
    // Like a lone writer, the group waits for the lock no longer than
    // its own time limit.
    startCommand(shared, s);
    std::unique_lock<std::timed_mutex> g(*s.writeLock, std::defer_lock);
    if (!takeWriteLock(s, g)) {
        err = statementError(shared, s);
        return false;
    }
    g.release();
    s.groupLocked = true;
    if (stepControl(shared, s, Begin, err) && checkSchemaCookie(shared, s, err))
        return true;
    abandonChangeGroup(s);
    return false;
}

bool changeGroupOpen(const Session &s)
{
    if (s.pg)
        return pgGroupOpen(s);
    return s.db && !sqlite3_get_autocommit(s.db);
}

bool commitChangeGroup(ServerShared &shared, Session &s, std::string &err)
{
    // The commit is the group's own step: it gets its own time.
    startCommand(shared, s);
    if (shared.pgStore)
        return pgCommitGroup(shared, s, err);
    bool ok = changeGroupOpen(s) && stepControl(shared, s, Commit, err);
    if (!ok && err.empty())
        err = "The group's transaction was rolled back";
    abandonChangeGroup(s);
    return ok;
}

void abandonChangeGroup(Session &s)
{
    if (s.pg)
        pgAbandonGroup(s);
    if (s.db && !sqlite3_get_autocommit(s.db))
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (s.groupLocked)
        s.writeLock->unlock();
    s.groupLocked = false;
}

static bool startsWithSelect(const std::string &sql)
{
    size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    if (sql.size() - i < 6)
        return false;
    std::string word = sql.substr(i, 6);
    for (char &c : word)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return word == "select";
}

static bool runQuery(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply,
                     std::string &err)
{
    if (shared.pgStore)
        return pgRunQuery(shared, s, sql, reply, err);
    Translation t;
    if (startsWithSelect(sql)) {
        SchemaLookup lookup = [&s](const std::string &table, std::vector<ColumnInfo> &cols) {
            return tableSchema(s, table, cols);
        };
        WriteTransaction read{shared, s};
        if (!read.begin(err, BeginRead) || !translate(sql, lookup, t, err))
            return false;
        if (t.kind == StatementKind::Select)
            return runSelect(shared, s, t, reply, err) && read.commit(err);
    }
    if (s.readOnly) {
        err = "Write access to database \"" + s.dbName + "\" denied";
        return false;
    }
    if (s.grouped)
        return runGroupedChange(shared, s, sql, reply, err);
    // Writers to one database queue on its lock, and check and change
    // their schema in one transaction.
    std::unique_lock<std::timed_mutex> g(*s.writeLock, std::defer_lock);
    if (!takeWriteLock(s, g)) {
        err = statementError(shared, s);
        return false;
    }
    WriteTransaction txn{shared, s};
    if (!txn.begin(err) || !checkSchemaCookie(shared, s, err))
        return false;
    SchemaLookup lookup = knownSchemas(s);
    if (!translate(sql, lookup, t, err))
        return false;
    if (t.kind == StatementKind::CreateTable && storeReservesName(s, t.table)) {
        err = "Name \"" + t.table + "\" is reserved for the database's own use";
        return false;
    }
    if (t.kind == StatementKind::Select)
        return txn.commit(err) && runSelect(shared, s, t, reply, err);
    if (!runChange(shared, s, t, reply, err) || !txn.commit(err)) {
        resetReply(reply);
        return false;
    }
    return true;
}

// --- databases -----------------------------------------------------------

// The databases of the data directory that s may select.
static std::vector<std::string> listDatabases(ServerShared &shared, Session &s, std::string &err)
{
    std::vector<std::string> names;
    if (shared.pgStore) {
        if (!pgListDatabases(shared, s, names, err))
            return names;
    } else {
        DIR *d = ::opendir(shared.dataDir.c_str());
        if (!d)
            return names;
        while (dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0) {
                std::string base = n.substr(0, n.size() - 3);
                if (validDbName(base) && fileExists(shared.dataDir + "/" + n))
                    names.push_back(base);
            }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (!s.admin) {
        std::lock_guard<std::mutex> g(shared.aclLock);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const std::string &n) {
                                       return aclDbAccess(shared.acl, n, s.user) == DbAccess::None;
                                   }),
                    names.end());
    }
    return names;
}

// The caller holds shared.dbLock.
static void releaseDbLocked(ServerShared &shared, Session &s)
{
    if (s.dbName.empty())
        return;
    pgReleaseDb(s);
    sqlite3_finalize(s.schemaQuery);
    s.schemaQuery = nullptr;
    clearStatements(s.statements);
    for (sqlite3_stmt *&st : s.control) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    s.schemas.clear();
    s.schemaCookie = -1;
    sqlite3_close(s.db);
    s.db = nullptr;
    s.writeLock.reset();
    auto it = shared.dbUsers.find(s.dbName);
    if (it != shared.dbUsers.end() && --it->second <= 0)
        shared.dbUsers.erase(it);
    s.dbName.clear();
}

static void releaseDb(ServerShared &shared, Session &s)
{
    std::lock_guard<std::mutex> g(shared.dbLock);
    releaseDbLocked(shared, s);
}

void endSession(ServerShared &shared, Session &s)
{
    releaseDb(shared, s);
    pgEndSession(s);
    spoolClear(s.spool);
}

static bool isAdmin(const Session &s, const ServerShared &shared, std::string &err)
{
    if (s.user != shared.adminUser) {
        err = "Permission denied: \"" + s.user + "\" is not the server's admin user";
        return false;
    }
    if (!s.admin) {
        err = "Permission denied: cannot verify that this connection belongs to \"" + s.user + "\"";
        return false;
    }
    return true;
}

static bool selectDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    if (!validDbName(name)) {
        err = "Bad database name \"" + name + "\"";
        return false;
    }
    DbAccess access = DbAccess::Write;
    if (!s.admin) {
        std::lock_guard<std::mutex> g(shared.aclLock);
        access = aclDbAccess(shared.acl, name, s.user);
    }
    if (access == DbAccess::None) {
        err = "Access to database \"" + name + "\" denied";
        return false;
    }
    std::lock_guard<std::mutex> g(shared.dbLock);
    if (shared.pgStore) {
        long long id = 0;
        if (!pgFindDb(shared, s, name, id, err))
            return false;
        releaseDbLocked(shared, s);
        pgUseDb(s, id);
        s.dbName = name;
        s.readOnly = access == DbAccess::Read;
        s.dbDenied = false;
        ++shared.dbUsers[name];
        return true;
    }
    if (!fileExists(dbPath(shared, name))) {
        err = "Unknown database \"" + name + "\"";
        return false;
    }
    std::string why;
    sqlite3 *db = openDatabase(shared, name, false, why);
    if (!db) {
        err = "Cannot open database \"" + name + "\": " + why;
        return false;
    }
    // A refused Init DB leaves the current database selected.
    releaseDbLocked(shared, s);
    sqlite3_progress_handler(db, kProgressSteps, checkStatement, &s);
    sqlite3_busy_handler(db, waitWhileBusy, &s);
    sqlite3_create_function(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &s, likeFunction, nullptr, nullptr);
    s.logWatch.cp = &shared.checkpoints;
    s.logWatch.name = name;
    watchLog(db, s.logWatch);
    s.db = db;
    s.dbName = name;
    s.readOnly = access == DbAccess::Read;
    s.dbDenied = false;
    ++shared.dbUsers[name];
    auto &lock = shared.writeLocks[name];
    if (!lock)
        lock = std::make_shared<std::timed_mutex>();
    s.writeLock = lock;
    return true;
}

static bool createDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    if (!validDbName(name)) {
        err = "Bad database name \"" + name + "\"";
        return false;
    }
    std::lock_guard<std::mutex> g(shared.dbLock);
    if (shared.pgStore)
        return pgCreateDb(shared, s, name, err);
    if (fileExists(dbPath(shared, name))) {
        err = "Database \"" + name + "\" exists";
        return false;
    }
    std::string why;
    sqlite3 *db = openDatabase(shared, name, true, why);
    if (!db) {
        err = "Cannot create database \"" + name + "\": " + why;
        return false;
    }
    sqlite3_close(db);
    return true;
}

static bool dropDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    if (!validDbName(name)) {
        err = "Bad database name \"" + name + "\"";
        return false;
    }
    std::unique_lock<std::mutex> g(shared.dbLock);
    // A checkpoint still copying into the file finishes first.
    waitForCheckpoint(shared.checkpoints, name, g);
    std::string path = dbPath(shared, name);
    if (!shared.pgStore && !fileExists(path)) {
        err = "Unknown database \"" + name + "\"";
        return false;
    }
    auto it = shared.dbUsers.find(name);
    int others = it == shared.dbUsers.end() ? 0 : it->second - (s.dbName == name ? 1 : 0);
    if (others > 0) {
        err = "Database \"" + name + "\" is in use by " + std::to_string(others) + " other connection(s)";
        return false;
    }
    // Only a drop that goes ahead takes the session off its database.
    if (s.dbName == name)
        releaseDbLocked(shared, s);
    if (shared.pgStore)
        return pgDropDb(shared, s, name, err);
    if (::unlink(path.c_str()) != 0) {
        err = "Cannot remove database \"" + name + "\"";
        return false;
    }
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    ::unlink((path + "-journal").c_str());
    return true;
}

// --- commands ------------------------------------------------------------

After handleLogin(ServerShared &shared, Session &s, const std::string &payload, std::string &reply)
{
    std::string name = payload;
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    bool ok = !name.empty() && name.size() <= 64;
    for (char c : name)
        if (!std::isgraph(static_cast<unsigned char>(c)) || c == ':')
            ok = false;
    s.user = ok ? name : std::string();
    if (!ok) {
        failReply(shared, s, -1, "Bad login name", reply);
        return After::Close;
    }
    // The name is only claimed; for a peer on this host the kernel says
    // whose socket it is. A loopback peer it cannot place is not trusted.
    if (!shared.trustLoginNames) {
        if (!s.peerOwner.empty() && s.peerOwner != name) {
            failReply(shared, s, -1,
                      "Access to server denied: this connection belongs to \"" + s.peerOwner + "\", not \"" +
                          name + "\"",
                      reply);
            return After::Close;
        }
        if (s.peerOwner.empty() && isLoopback(s.peer)) {
            failReply(shared, s, -1, "Access to server denied: cannot verify that this connection belongs to \"" +
                                         name + "\"",
                      reply);
            return After::Close;
        }
    }
    s.admin = name == shared.adminUser && s.peerOwner == name;
    bool allowed = true;
    {
        std::lock_guard<std::mutex> g(shared.aclLock);
        s.aclGeneration = shared.aclGeneration;
        if (!s.admin)
            allowed = aclAllowsLogin(shared.acl, name);
    }
    if (!allowed) {
        failReply(shared, s, -1, "Access to server denied for \"" + name + "\"", reply);
        return After::Close;
    }
    s.loggedIn = true;
    s.spool.user = name;
    okReply(reply);
    return After::Continue;
}

// After Reload ACL a session's login and database access are taken from
// the new list on its next command. False when the user may no longer
// log in at all.
static bool refreshAccess(ServerShared &shared, Session &s, std::string &err)
{
    if (s.aclGeneration == shared.aclGeneration)
        return true;
    std::lock_guard<std::mutex> g(shared.aclLock);
    s.aclGeneration = shared.aclGeneration;
    if (s.admin)
        return true;
    if (!aclAllowsLogin(shared.acl, s.user)) {
        err = "Access to server denied for \"" + s.user + "\"";
        return false;
    }
    if (!s.dbName.empty()) {
        DbAccess access = aclDbAccess(shared.acl, s.dbName, s.user);
        s.dbDenied = access == DbAccess::None;
        s.readOnly = access == DbAccess::Read;
    }
    return true;
}

// A command that works on the selected database: false with the reply
// made when there is none or its access was withdrawn.
static bool haveDb(ServerShared &shared, Session &s, int code, std::string &reply)
{
    if (s.dbName.empty())
        failReply(shared, s, code, "No database selected", reply);
    else if (s.dbDenied)
        failReply(shared, s, code, "Access to database \"" + s.dbName + "\" denied", reply);
    else
        return true;
    return false;
}

static After runCommand(ServerShared &shared, Session &s, const std::string &payload, Reply &out)
{
    std::string &reply = out.bytes;
    size_t colon = payload.find(':');
    size_t i = 0;
    while (i < payload.size() && payload[i] == ' ')
        ++i;
    size_t digits = i;
    while (digits < payload.size() && std::isdigit(static_cast<unsigned char>(payload[digits])))
        ++digits;
    if (colon == std::string::npos || digits == i || digits != colon || digits - i > 4) {
        failReply(shared, s, 0, "Bad command packet", reply);
        return After::Continue;
    }
    if (payload.find('\0') != std::string::npos) {
        failReply(shared, s, 0, "Bad command packet (NUL byte)", reply);
        return After::Continue;
    }
    int code = int(leadingInt(payload));
    std::string arg = payload.substr(colon + 1);
    if (!arg.empty() && arg.back() == '\n')
        arg.pop_back();
    std::string err;
    if (code != 1 && !refreshAccess(shared, s, err)) {
        failReply(shared, s, code, err, reply);
        return After::Close;
    }

    switch (code) {
    case 1:
        return After::Close;
    case 2:
        if (!selectDb(shared, s, arg, err))
            failReply(shared, s, code, err, reply);
        else
            okReply(reply);
        return After::Continue;
    case 3:
        if (haveDb(shared, s, code, reply) && !runQuery(shared, s, arg, out, err)) {
            failReply(shared, s, code, err, reply);
            // Nobody is left to read the reply.
            if (s.stopped == Session::Stop::Hangup)
                return After::Close;
        }
        return After::Continue;
    case 4:
        for (const std::string &n : listDatabases(shared, s, err)) {
            std::string row;
            appendValue(row, n);
            appendPacket(reply, row);
        }
        if (!err.empty()) {
            resetReply(out);
            failReply(shared, s, code, err, reply);
            return After::Continue;
        }
        appendEndOfStream(reply);
        return After::Continue;
    case 5: {
        if (!haveDb(shared, s, code, reply))
            return After::Continue;
        if (shared.pgStore) {
            std::vector<std::string> names;
            if (!pgListTables(shared, s, names, err)) {
                failReply(shared, s, code, err, reply);
                return After::Continue;
            }
            for (const std::string &n : names) {
                std::string row;
                appendValue(row, n);
                appendPacket(reply, row);
            }
            appendEndOfStream(reply);
            return After::Continue;
        }
        // Only names a description can carry, as tableSchema allows.
        static const std::string listing =
            "SELECT name FROM main.sqlite_schema WHERE type='table' AND rootpage > 0 AND name NOT LIKE "
            "'sqlite\\_%' ESCAPE '\\' AND sql NOT LIKE 'CREATE VIRTUAL %' AND length(name) <= " +
            std::to_string(kMaxNameLength) + " ORDER BY name";
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(s.db, listing.c_str(), int(listing.size()), &st, nullptr);
        std::string rows;
        int rc = SQLITE_ERROR;
        while (st && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string row;
            appendValue(row, reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            appendPacket(rows, row);
        }
        if (rc != SQLITE_DONE) {
            err = plainSqliteError(sqlite3_errmsg(s.db));
            sqlite3_finalize(st);
            failReply(shared, s, code, err, reply);
            return After::Continue;
        }
        sqlite3_finalize(st);
        reply += rows;
        appendEndOfStream(reply);
        return After::Continue;
    }
    case 6: {
        std::vector<ColumnInfo> cols;
        if (!haveDb(shared, s, code, reply))
            return After::Continue;
        PgTable pgTable;
        if (arg.size() > kMaxNameLength)
            failReply(shared, s, code, nameTooLong(arg), reply);
        else if (shared.pgStore && !validName(arg))
            failReply(shared, s, code, "Unknown table \"" + arg + "\"", reply);
        else if (shared.pgStore && !pgFieldList(shared, s, arg, pgTable, err))
            failReply(shared, s, code, err, reply);
        else if (shared.pgStore) {
            for (const ColumnInfo &c : pgTable.cols)
                appendPacket(reply, fieldRow(arg, c));
            appendEndOfStream(reply);
        } else if (!validName(arg) || !tableSchema(s, arg, cols))
            failReply(shared, s, code, "Unknown table \"" + arg + "\"", reply);
        else {
            for (const ColumnInfo &c : cols)
                appendPacket(reply, fieldRow(arg, c));
            appendEndOfStream(reply);
        }
        return After::Continue;
    }
    case 7:
    case 8:
    case 9:
    case 10:
        if (!isAdmin(s, shared, err)) {
            failReply(shared, s, code, err, reply);
            return After::Continue;
        }
        if (code == 7 && !createDb(shared, s, arg, err)) {
            failReply(shared, s, code, err, reply);
            return After::Continue;
        }
        if (code == 8 && !dropDb(shared, s, arg, err)) {
            failReply(shared, s, code, err, reply);
            return After::Continue;
        }
        if (code == 9) {
            if (shared.aclPath.empty()) {
                failReply(shared, s, code, "The server runs without an access list", reply);
                return After::Continue;
            }
            Acl fresh;
            if (!loadAcl(shared.aclPath, fresh, err)) {
                failReply(shared, s, code, err, reply);
                return After::Continue;
            }
            std::lock_guard<std::mutex> g(shared.aclLock);
            shared.acl = std::move(fresh);
            ++shared.aclGeneration;
        }
        okReply(reply);
        if (code == 10) {
            logLine(shared, "shutdown requested by connection " + std::to_string(s.id) + " (" + s.user + ")");
            return After::Shutdown;
        }
        return After::Continue;
    default:
        failReply(shared, s, code, "Unknown command " + std::to_string(code), reply);
        return After::Continue;
    }
}

After handleCommand(ServerShared &shared, Session &s, const std::string &payload, Reply &reply)
{
    startCommand(shared, s);
    const char *why = nullptr;
    try {
        return runCommand(shared, s, payload, reply);
    } catch (const std::bad_alloc &) {
        why = "Out of memory: the server could not finish this command";
    } catch (const std::exception &) {
        why = "Internal error: the server could not finish this command";
    }
    // Whatever the command held is released by now; only it fails.
    resetReply(reply);
    try {
        long code = leadingInt(payload);
        failReply(shared, s, code >= 0 && code <= 11 ? int(code) : 0, why, reply.bytes);
    } catch (const std::exception &) {
        resetReply(reply);
        appendError(reply.bytes, why);
    }
    return After::Continue;
}

} // namespace kxs
