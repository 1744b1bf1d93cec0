/*
 * Runs mSQL statements on PostgreSQL through libpq. A database is a schema named kx_ plus its id,
 * and the kestrix schema holds the names and types that clients see. pgRunQuery parses with
 * catalogue lookups, lets emitPg write the SQL, then reads a select through a cursor, queues a
 * group's change in a pipeline or runs a single command. PgSession carries the connection, the
 * looked-up tables and the group. A wait can close the connection and leave it null, so code after
 * a wait must look again. A group needs pgBeginGroup, its changes, pgCommitGroup, then
 * pgChangeOutcome.
 */
#include "server/store_pg.h"

#include "server/session.h"
#include "server/sql.h"
#include "server/wire.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kxs {

namespace {

// PostgreSQL's type ids for the values the server binds.
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;

// Owns one PGresult. A null r is allowed and stands for a command that was not sent or a wait that
// was given up: ok() is then false, state() empty and rows() zero, while value() needs a real
// result and a row inside rows(). A bare Result(PQexec(...)) runs a command and drops its answer.
struct Result {
    PGresult *r = nullptr;
    Result() = default;
    explicit Result(PGresult *p) : r(p) {}
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    Result(Result &&o) noexcept : r(o.r) { o.r = nullptr; }
    // Swaps, so the old result is freed when the moved-from object dies. After r = plain(...)
    // pointers taken from the old result are dead.
    Result &operator=(Result &&o) noexcept
    {
        std::swap(r, o.r);
        return *this;
    }
    ~Result() { PQclear(r); }
    bool ok() const
    {
        ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    }
    std::string state() const
    {
        const char *c = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        return c ? c : "";
    }
    std::string value(int row, int col) const { return PQgetvalue(r, row, col); }
    int rows() const { return r ? PQntuples(r) : 0; }
};

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Takes the first line of libpq's message, as a failed connect can report several. conn may be
// null. The text is copied, so this has to be called before PQfinish.
std::string unreachable(PGconn *conn)
{
    std::string why = conn ? trimmed(PQerrorMessage(conn)) : "";
    size_t nl = why.find('\n');
    if (nl != std::string::npos)
        why = why.substr(0, nl);
    return "The database store (PostgreSQL) is not reachable, try again later" + (why.empty() ? "" : ": " + why);
}

// Turns bound values into the parallel arrays libpq takes, all in text form. values points into
// texts, so the object must live until the send call returns, and a copy of it would still point
// into the original. Int 5, Null and Text ab become the texts 5, empty and ab with the types 20, 0
// and 25.
struct Params {
    std::vector<std::string> texts;
    std::vector<const char *> values;
    std::vector<Oid> types;

    explicit Params(const std::vector<Param> &ps)
    {
        texts.reserve(ps.size());
        for (const Param &p : ps) {
            switch (p.kind) {
            case Param::Null:
                // The empty text keeps the arrays in step; the null pointer set below makes the
                // value NULL. Type 0 lets PostgreSQL infer the type.
                texts.emplace_back();
                types.push_back(0);
                break;
            case Param::Int:
                texts.push_back(std::to_string(p.i));
                types.push_back(kInt8Oid);
                break;
            case Param::Real:
                texts.push_back(formatReal(p.d));
                types.push_back(kFloat8Oid);
                break;
            case Param::Text:
                texts.push_back(p.s);
                types.push_back(kTextOid);
                break;
            }
        }
        for (size_t k = 0; k < ps.size(); ++k)
            values.push_back(ps[k].kind == Param::Null ? nullptr : texts[k].c_str());
    }
};

Param textParam(const std::string &s)
{
    Param p;
    p.kind = Param::Text;
    p.s = s;
    return p;
}

Param intParam(long long v)
{
    Param p;
    p.kind = Param::Int;
    p.i = v;
    return p;
}

// PQstatus tells what libpq last noticed and sends nothing, so a connection that died while idle
// counts as up until a command fails.
bool connectionUp(PgSession &ps)
{
    return ps.conn && PQstatus(ps.conn) == CONNECTION_OK;
}

// Opens the session's connection, or opens it again after PostgreSQL went
// away. Statements past the server's limit are stopped by PostgreSQL too.
bool ensureConnection(const ServerShared &shared, PgSession &ps, std::string &err)
{
    if (connectionUp(ps))
        return true;
    if (ps.conn) {
        PQfinish(ps.conn);
        ps.conn = nullptr;
    }
    // A connect_timeout of the operator's conninfo overrides this one.
    const char *keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    // With expansion on, dbname is read as a whole conninfo string whose settings win over entries
    // placed before it. The order of the arrays is what makes the first two mere defaults.
    const char *values[] = {"10", "kestrix-server", shared.pgConninfo.c_str(), nullptr};
    ps.conn = PQconnectdbParams(keys, values, 1);
    if (!ps.conn || PQstatus(ps.conn) != CONNECTION_OK) {
        err = unreachable(ps.conn);
        PQfinish(ps.conn);
        ps.conn = nullptr;
        return false;
    }
    // The string is one round trip and yields the result of its last command, the SELECT; a SET
    // that fails stops it and the connection is given up. With just pg_catalog on the search path,
    // tables must be named with their schema. statement_timeout is in milliseconds, so 30 seconds
    // become 30000, and 0 turns it off.
    std::string setup = "SET search_path = pg_catalog; SET statement_timeout = " +
                        std::to_string(int64_t(shared.statementTimeout) * 1000) +
                        "; SET synchronous_commit = " + (shared.syncMode == "FULL" ? "on" : "off") +
                        "; SET client_connection_check_interval = 1000; SELECT pg_is_in_recovery()";
    Result r(PQexec(ps.conn, setup.c_str()));
    if (!r.ok() || r.rows() != 1) {
        err = unreachable(ps.conn);
        PQfinish(ps.conn);
        ps.conn = nullptr;
        return false;
    }
    ps.replica = r.value(0, 0) == "t";
    // Prepared statements live in a connection, so names remembered from the last one mean nothing
    // here.
    ps.prepared.clear();
    // Only a superuser may bound temporary files; others keep the
    // cluster's own bound.
    if (shared.maxTempBytes > 0)
        Result(PQexec(
            ps.conn,
            ("SET temp_file_limit = " + std::to_string(std::max<uint64_t>(1, shared.maxTempBytes / 1024))).c_str()));
    // The answer to that SET is dropped, so a role that may not use it still connects. The unit is
    // the kilobyte: 10000 bytes become 9, and anything below 1024 becomes 1.
    return true;
}

// Cancels the running statement from a thread of its own: PQcancel waits
// for the server, which may be the one that hangs. done is set once the
// request has been delivered (or has failed).
std::shared_ptr<std::atomic<bool>> cancelAsync(PGconn *conn)
{
    // The PGcancel object has its own copy of what it needs to reach the server, so the detached
    // thread may outlive the connection. done is shared, and whoever lets go last frees it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    PGcancel *c = PQgetCancel(conn);
    if (!c) {
        *done = true;
        return done;
    }
    std::thread([c, done] {
        char buf[256];
        PQcancel(c, buf, sizeof buf);
        PQfreeCancel(c);
        *done = true;
    }).detach();
    return done;
}

// The reply text for a failed statement.
std::string failureText(const ServerShared &shared, Session &s, const Result &r, const PgTable *target)
{
    // The session's own reason comes first: a cancel sent after a hang-up also comes back as 57014
    // and would otherwise be told as a time limit.
    std::string stopped = stoppedText(shared, s);
    if (!stopped.empty())
        return stopped;
    std::string state = r.state();
    if (state == "53400" && std::strstr(PQresultErrorMessage(r.r), "temp_file_limit"))
        return "Statement stopped: it needed more temporary storage than the server's limit of " +
               std::to_string(shared.maxTempBytes) + " bytes";
    if (state == "57014")
        return "Statement stopped: it ran longer than the server's limit of " +
               std::to_string(shared.statementTimeout) + (shared.statementTimeout == 1 ? " second" : " seconds");
    // Told with the first primary key field of the target; with no target or no such field,
    // PostgreSQL's own message is used at the end.
    if (state == "23505" && target) {
        for (const ColumnInfo &c : target->cols)
            if (c.primaryKey)
                return "Non unique value for unique index (" + target->name + "." + c.name + ")";
    }
    // Fields are called c1, c2 and so on in PostgreSQL. c3 gives k = 3 and so the client's name in
    // cols[2]; a number out of range falls through.
    if (state == "23502" && target) {
        const char *col = PQresultErrorField(r.r, PG_DIAG_COLUMN_NAME);
        if (col && col[0] == 'c') {
            size_t k = size_t(std::atol(col + 1));
            if (k >= 1 && k <= target->cols.size())
                return "Field \"" + target->cols[k - 1].name + "\" cannot be null";
        }
    }
    if (state == "25006")
        return "Write access to database \"" + s.dbName + "\" denied: the store is a read-only replica";
    if (state == "42P01" && target)
        return "Unknown table \"" + target->name + "\"";
    if (state == "53300")
        return "Too many connections to the database store (PostgreSQL), try again later";
    // Class 08 is a connection exception, and 57P covers a server shutting down or starting up. An
    // empty Result lands here too, possibly with a null connection, which PQstatus reports as bad.
    if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || !r.r || PQstatus(s.pg->conn) != CONNECTION_OK)
        return unreachable(s.pg->conn);
    const char *msg = PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY);
    return msg ? msg : trimmed(PQresultErrorMessage(r.r));
}

// Runs one statement, watching the time limit and the client's hang-up
// meanwhile; a statement that must stop is cancelled. The result of the
// last command of sql, or an error result.
// Waits for PostgreSQL's answer to what was sent, watching the time limit
// and the client's hang-up meanwhile; a statement that must stop is
// cancelled. The time limit is PostgreSQL's own statement_timeout; the
// server cancels at once only for a client that hung up, and when
// PostgreSQL has let the limit pass.
struct Watch {
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<std::atomic<bool>> cancel;
    Clock::time_point stopSeen{}, cancelledAt{};

    // Until a result can be read without blocking; false when the
    // connection had to be given up (a store that ignores a cancel).
    bool wait(Session &s)
    {
        // A reason to stop does not end the wait, because the answer must still be read before the
        // connection can be used again. A passed time limit leaves PostgreSQL one second to stop
        // by itself, then a cancel is sent, then five seconds follow: with a limit of 30 seconds
        // the connection is given up after about 36. A hang-up skips the first second.
        PGconn *conn = s.pg->conn;
        int sock = PQsocket(conn);
        for (;;) {
            // What has arrived already is read without a system call.
            if (!PQisBusy(conn) || !PQconsumeInput(conn) || !PQisBusy(conn))
                return true;
            // The 20 ms bound how late a limit or a hang-up is noticed. A failed PQconsumeInput
            // above counts as ready, so that PQgetResult can hand out the error.
            pollfd fds[1] = {{sock, POLLIN, 0}};
            ::poll(fds, 1, 20);
            auto now = Clock::now();
            if (stopSeen == Clock::time_point{} && statementShouldStop(s))
                stopSeen = now;
            if (!cancel && stopSeen != Clock::time_point{} &&
                (s.stopped == Session::Stop::Hangup || now - stopSeen > std::chrono::seconds(1))) {
                cancel = cancelAsync(conn);
                cancelledAt = now;
            }
            if (cancel && now - cancelledAt > std::chrono::seconds(5)) {
                // Callers that hold a copy of the pointer must read s.pg->conn again after a false
                // return.
                PQfinish(s.pg->conn);
                s.pg->conn = nullptr;
                return false;
            }
        }
    }

    // A cancel still on its way must not meet the next statement.
    void settle(Session &s)
    {
        // Delivery gets two seconds in steps of 5 ms, then the connection is closed. A caller can
        // therefore find it null with a complete result in hand.
        if (!cancel || !s.pg->conn)
            return;
        for (auto t0 = Clock::now(); !*cancel && Clock::now() - t0 < std::chrono::seconds(2);)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!*cancel) {
            PQfinish(s.pg->conn);
            s.pg->conn = nullptr;
        }
    }
};

Result collect(Session &s);

// Runs one statement under a Watch. The result of the statement, or an
// error result.
Result run(const ServerShared &, Session &s, const std::string &sql, const std::vector<Param> &params,
           int resultFormat = 0)
{
    // Values go out as text; results come back as text, or in binary for resultFormat 1. A refused
    // send gives an empty Result, which failureText tells as an unreachable store.
    PGconn *conn = s.pg->conn;
    Params p(params);
    if (!PQsendQueryParams(conn, sql.c_str(), int(params.size()), p.types.data(), p.values.data(), nullptr, nullptr,
                           resultFormat))
        return Result();
    return collect(s);
}

// Waits for the results of what was sent last; the first error, or the
// last result.
Result collect(Session &s)
{
    // libpq takes no new command until PQgetResult has returned null, so everything is read even
    // after an error. The wait before each PQgetResult keeps that call from blocking past the
    // limits.
    PGconn *conn = s.pg->conn;
    Watch watch;
    if (!watch.wait(s))
        return Result();
    Result last;
    while (PGresult *r = PQgetResult(conn)) {
        Result next(r);
        // Keep the first error; later results say nothing new.
        if (!last.r || last.ok())
            last = std::move(next);
        if (!watch.wait(s))
            return Result();
    }
    watch.settle(s);
    return last;
}

// target is the table whose names may go into err. A failure leaves its SQLSTATE in lastState; a
// success does not touch it, so a caller that relies on it must clear it first.
bool exec(const ServerShared &shared, Session &s, const std::string &sql, const std::vector<Param> &params, Result &out,
          std::string &err, const PgTable *target = nullptr, int resultFormat = 0)
{
    out = run(shared, s, sql, params, resultFormat);
    if (out.ok())
        return true;
    if (s.pg)
        s.pg->lastState = out.state();
    err = failureText(shared, s, out, target);
    return false;
}

// Catalogue statements: short, so no limits are watched.
Result plain(PGconn *conn, const std::string &sql, const std::vector<Param> &params)
{
    // PQexecParams blocks and is not allowed in pipeline mode, so within a group leavePipeline has
    // to come first.
    Params p(params);
    return Result(
        PQexecParams(conn, sql.c_str(), int(params.size()), p.types.data(), p.values.data(), nullptr, nullptr, 0));
}

std::string schemaOf(long long dbId)
{
    return "kx_" + std::to_string(dbId);
}

// The table's description from the catalogue; false when there is none.
bool lookupTable(PgSession &ps, const std::string &name, PgTable &t, bool &failed)
{
    // False has two meanings: with failed set the catalogue could not be read, otherwise the table
    // is unknown. Because of the inner join, a table without fields is unknown too.
    failed = false;
    Result r = plain(ps.conn,
                     "SELECT t.id, t.name, c.name, c.type, c.length, c.not_null, c.primary_key "
                     "FROM kestrix.tables t JOIN kestrix.columns c ON c.table_id = t.id "
                     "WHERE t.db_id = $1 AND t.lname = $2 ORDER BY c.position",
                     {intParam(ps.dbId), textParam(lowerAscii(name))});
    if (!r.ok()) {
        failed = true;
        return false;
    }
    if (r.rows() == 0)
        return false;
    t = PgTable();
    t.name = r.value(0, 1);
    // Database 7 and table id 42 give kx_7.t_42. dropTable cuts the id out of this form again, so
    // the two must stay in step.
    t.pgName = schemaOf(ps.dbId) + ".t_" + r.value(0, 0);
    // The order by position makes cols[0] the description of PostgreSQL's field c1, cols[1] that
    // of c2 and so on.
    for (int i = 0; i < r.rows(); ++i) {
        ColumnInfo c;
        c.name = r.value(i, 2);
        c.type = std::atoi(PQgetvalue(r.r, i, 3));
        c.length = std::atoi(PQgetvalue(r.r, i, 4));
        c.notNull = r.value(i, 5) == "t";
        c.primaryKey = r.value(i, 6) == "t";
        t.cols.push_back(std::move(c));
    }
    return true;
}

bool leavePipeline(const ServerShared &shared, Session &s);

// The function returned holds references, so shared, s and failed must outlive it. Entries are
// kept under the lower-case name; a hit costs no round trip and leaves a running pipeline alone.
SchemaLookup cachedLookup(const ServerShared &shared, Session &s, bool &failed)
{
    return [&shared, &s, &failed](const std::string &name, std::vector<ColumnInfo> &cols) {
        PgSession &ps = *s.pg;
        std::string key = lowerAscii(name);
        auto it = ps.tables.find(key);
        if (it == ps.tables.end()) {
            PgTable t;
            bool f = false;
            // A group that breaks here counts as a failed lookup and not as an unknown table, so
            // that parseFor tells the real cause.
            if (!leavePipeline(shared, s)) {
                failed = true;
                return false;
            }
            if (!lookupTable(ps, name, t, f)) {
                failed = failed || f;
                return false;
            }
            it = ps.tables.emplace(key, std::move(t)).first;
        }
        cols = it->second.cols;
        return true;
    };
}


// --- a group of changes as one pipeline --------------------------------------
//
// BEGIN, then for each change SAVEPOINT, the change (a prepared statement)
// and RELEASE, then COMMIT: all sent without waiting, and read when the
// group ends, so a group costs one round trip instead of one a change.
// After a failed command PostgreSQL skips the rest up to the next Sync;
// then the failed change's savepoint is rolled back and the changes after
// it are sent again. Outcomes wait in PgGroup until group_commit asks.

constexpr size_t kMaxPrepared = 256;

// Gives the next change of a group the full time again, so the limit holds for a change and not
// for the group. A hang-up stays, as that client will not come back.
void restartClock(const ServerShared &shared, Session &s)
{
    if (s.stopped == Session::Stop::Hangup)
        return;
    s.stopped = Session::Stop::None;
    s.deadline = shared.statementTimeout > 0
                     ? std::chrono::steady_clock::now() + std::chrono::seconds(shared.statementTimeout)
                     : std::chrono::steady_clock::time_point::max();
}

// The group cannot go on: every change not answered yet fails with why,
// and a connection in an unknown state is given up.
void breakGroup(Session &s, const std::string &why)
{
    // The first reason is kept, since later ones tend to follow from it. Clearing sent is as
    // needed as closing: no more answers will come, and the loops that wait for sent to empty have
    // to end.
    PgGroup &g = s.pg->group;
    if (!g.broken) {
        g.broken = true;
        g.brokenText = why;
    }
    g.sent.clear();
    if (s.pg->conn) {
        PQfinish(s.pg->conn);
        s.pg->conn = nullptr;
    }
    s.pg->prepared.clear();
}

// Why a connection given up while waiting was given up.
std::string lostText(const ServerShared &shared, const Session &s)
{
    std::string stopped = stoppedText(shared, s);
    return stopped.empty() ? "The database store (PostgreSQL) is not reachable, try again later" : stopped;
}

// Uses PQsendQueryParams even without parameters, because PQsendQuery is not allowed in pipeline
// mode. Each command is noted in group.sent in the order of sending, since readStretch matches
// answers by order alone; a missing note would shift the answers that follow.
bool sendCommand(Session &s, const char *sql, PgSent::Kind kind, size_t change = 0)
{
    if (!PQsendQueryParams(s.pg->conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0))
        return false;
    s.pg->group.sent.push_back({kind, change, {}});
    return true;
}

// Sends change k under its savepoint, preparing its text first when this
// connection has not seen it.
bool sendChange(Session &s, size_t k)
{
    PgSession &ps = *s.pg;
    PGconn *conn = ps.conn;
    const PgStatement &st = ps.group.changes[k].st;
    Params p(st.params);
    // Parameter types are fixed when a text is prepared, so they belong to the key. An int and a
    // string add ,20,25 to the text; with the string NULL it is ,20,0 and a statement of its own.
    std::string key = st.sql;
    for (Oid t : p.types)
        key += "," + std::to_string(t);
    // The savepoint precedes the PREPARE, so that a text PostgreSQL refuses is undone with this
    // change alone.
    if (!sendCommand(s, "SAVEPOINT change", PgSent::Kind::Savepoint, k))
        return false;
    auto it = ps.prepared.find(key);
    if (it == ps.prepared.end()) {
        // At the bound all are dropped together. preparedCount goes on rising, so a new name does
        // not meet an old one even if the DEALLOCATE is skipped after a failure.
        if (ps.prepared.size() >= kMaxPrepared) {
            if (!sendCommand(s, "DEALLOCATE ALL", PgSent::Kind::Other))
                return false;
            ps.prepared.clear();
        }
        std::string name = "kx_s" + std::to_string(++ps.preparedCount);
        if (!PQsendPrepare(conn, name.c_str(), st.sql.c_str(), int(p.types.size()), p.types.data()))
            return false;
        ps.group.sent.push_back({PgSent::Kind::Prepare, k, key});
        // Entered before the answer is known, so that the next change with this key needs no
        // PREPARE of its own. takeResult removes it if PostgreSQL did not carry the PREPARE out.
        it = ps.prepared.emplace(key, name).first;
    }
    if (!PQsendQueryPrepared(conn, it->second.c_str(), int(st.params.size()), p.values.data(), nullptr, nullptr, 0))
        return false;
    ps.group.sent.push_back({PgSent::Kind::Change, k, {}});
    return sendCommand(s, "RELEASE change", PgSent::Kind::Release, k);
}

bool buildChange(const ServerShared &shared, Session &s, PgChange &c, std::string &err);

// What a command's result says for the group.
void takeResult(const ServerShared &shared, Session &s, const PgSent &cmd, const Result &r)
{
    // Judges an answer by the kind of command it belongs to. A change whose commands were skipped
    // stays Sent, which is the mark settleGroup looks for when it sends again.
    PgSession &ps = *s.pg;
    PgGroup &g = ps.group;
    ExecStatusType st = PQresultStatus(r.r);
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    bool skipped = st == PGRES_PIPELINE_ABORTED;
    switch (cmd.kind) {
    // Without the BEGIN, or the return to the savepoint, no later command has a firm base, so a
    // failure ends the whole group.
    case PgSent::Kind::Begin:
    case PgSent::Kind::Undo:
        if (!ok && !skipped)
            breakGroup(s, failureText(shared, s, r, nullptr));
        return;
    case PgSent::Kind::Other:
    case PgSent::Kind::Sync: return;
    case PgSent::Kind::Commit:
        // COMMIT in a failed transaction is answered as a success with the tag ROLLBACK, so the
        // tag decides. A skipped COMMIT leaves committed at 0, and settleGroup sends it again.
        if (ok) {
            g.committed = std::strcmp(PQcmdStatus(r.r), "COMMIT") == 0 ? 1 : -1;
            if (g.committed < 0)
                g.commitText = "The group's transaction was rolled back";
        } else if (!skipped) {
            g.committed = -1;
            g.commitText = failureText(shared, s, r, nullptr);
        }
        return;
    case PgSent::Kind::Prepare:
        // PostgreSQL keeps prepared statements across a rollback, so one that succeeded stays
        // usable. One that failed or was skipped does not exist and must be prepared again.
        if (!ok)
            ps.prepared.erase(cmd.key);
        break;
    case PgSent::Kind::Savepoint:
    case PgSent::Kind::Change:
    case PgSent::Kind::Release: break;
    }
    PgChange &c = g.changes[cmd.change];
    // The answer is the number of rows changed, as text. The clock starts again here because the
    // next change begins now.
    if (ok && cmd.kind == PgSent::Kind::Change) {
        c.state = PgChange::State::Done;
        c.answer = PQcmdTuples(r.r);
        restartClock(shared, s);
        return;
    }
    if (ok || skipped)
        return;
    // The first failure of this stretch: the rest of it was skipped.
    g.undo = true;
    ps.lastState = r.state();
    bool ownText = cmd.kind == PgSent::Kind::Change || cmd.kind == PgSent::Kind::Prepare;
    c.state = PgChange::State::Failed;
    // Comes before the cache is cleared below, since target is one of the cached descriptions.
    c.answer = failureText(shared, s, r, ownText ? c.st.target : nullptr);
    if (ps.lastState == "42P01" && !c.retried) {
        // A table dropped since it was looked up: look again, once.
        ps.tables.clear();
        for (PgChange &other : g.changes)
            if (other.state != PgChange::State::Done)
                other.rebuild = true;
        // Counts as unanswered again. The flag allows this once, so a table that is really gone
        // ends as a failure and not in a loop.
        c.retried = true;
        c.state = PgChange::State::Sent;
    }
    if (s.stopped == Session::Stop::Hangup)
        breakGroup(s, stoppedText(shared, s));
    restartClock(shared, s);
}

// Reads the answers up to and including the Sync just sent.
void readStretch(const ServerShared &shared, Session &s)
{
    // For a SAVEPOINT followed by the Sync the loop reads a result, which is taken, a null, which
    // removes the SAVEPOINT from sent, and the sync mark, which removes the Sync and leaves sent
    // empty.
    PgGroup &g = s.pg->group;
    bool haveResult = false;
    // Counts nulls in a row that follow no result. Two are let pass; a third, or a bad connection,
    // breaks the group, as the loop could otherwise spin without end.
    int emptyReads = 0;
    while (!g.broken && !g.sent.empty()) {
        // A new Watch for each read, as a cancel belongs to the command that was running when it
        // was sent.
        Watch watch;
        if (!watch.wait(s)) {
            breakGroup(s, lostText(shared, s));
            return;
        }
        PGresult *raw = PQgetResult(s.pg->conn);
        watch.settle(s);
        if (!s.pg->conn) {
            breakGroup(s, lostText(shared, s));
            return;
        }
        PgSent &front = g.sent.front();
        if (!raw) {
            // Each command's results end with a null; a Sync has none.
            if (haveResult) {
                g.sent.pop_front();
                haveResult = false;
            } else if (++emptyReads > 2 || PQstatus(s.pg->conn) != CONNECTION_OK) {
                breakGroup(s, unreachable(s.pg->conn));
                return;
            }
            continue;
        }
        emptyReads = 0;
        Result r(raw);
        if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {
            if (front.kind != PgSent::Kind::Sync) {
                breakGroup(s, unreachable(s.pg->conn));
                return;
            }
            g.sent.pop_front();
            continue;
        }
        if (front.kind == PgSent::Kind::Sync || haveResult) {
            if (!r.ok() && PQstatus(s.pg->conn) != CONNECTION_OK) {
                breakGroup(s, unreachable(s.pg->conn));
                return;
            }
            continue;  // a second result of one command says nothing new
        }
        haveResult = true;
        takeResult(shared, s, front, r);
    }
}

// Waits for every answer of what was sent: each change has its outcome
// or was sent again (with the changes after it) past a failure.
void settleGroup(const ServerShared &shared, Session &s)
{
    // Say change 2 of five fails. Changes 0 and 1 are Done, 2 is Failed, and 3 and 4 were skipped
    // and are still Sent. The round then goes back to the savepoint and sends 3 and 4 again, and
    // the next round adds a Sync and reads. A round without a failure ends the loop; any other
    // settles one more change or uses up its single retry, so the rounds are bounded.
    PgSession &ps = *s.pg;
    PgGroup &g = ps.group;
    while (!g.broken && !g.sent.empty()) {
        // The Sync makes PostgreSQL send its answers, and it is the point where skipping after a
        // failure stops.
        if (!PQpipelineSync(ps.conn)) {
            breakGroup(s, unreachable(ps.conn));
            return;
        }
        g.sent.push_back({PgSent::Kind::Sync, 0, {}});
        readStretch(shared, s);
        if (g.broken || !g.undo)
            return;
        g.undo = false;
        // Nothing is on its way now: tables can be looked up again.
        bool lookups = std::any_of(g.changes.begin(), g.changes.end(),
                                   [](const PgChange &c) { return c.rebuild && c.state == PgChange::State::Sent; });
        if (lookups && !PQexitPipelineMode(ps.conn)) {
            breakGroup(s, unreachable(ps.conn));
            return;
        }
        for (PgChange &c : g.changes) {
            if (c.state != PgChange::State::Sent || !c.rebuild)
                continue;
            c.rebuild = false;
            std::string err;
            if (!buildChange(shared, s, c, err)) {
                c.state = PgChange::State::Failed;
                c.answer = err;
            }
        }
        if (lookups && !PQenterPipelineMode(ps.conn)) {
            breakGroup(s, unreachable(ps.conn));
            return;
        }
        // ROLLBACK TO undoes the work but leaves the savepoint standing, hence the RELEASE.
        bool sent = sendCommand(s, "ROLLBACK TO change", PgSent::Kind::Undo) &&
                    sendCommand(s, "RELEASE change", PgSent::Kind::Undo);
        // The order is kept, since a later change may build on an earlier one. Done changes keep
        // their effect and are not sent twice.
        for (size_t k = 0; sent && k < g.changes.size(); ++k)
            if (g.changes[k].state == PgChange::State::Sent)
                sent = sendChange(s, k);
        // The first COMMIT was skipped with the rest, so it has to follow the changes again.
        if (sent && g.commitSent && g.committed == 0)
            sent = sendCommand(s, "COMMIT", PgSent::Kind::Commit);
        if (!sent)
            breakGroup(s, unreachable(ps.conn));
    }
}

// A table's description is needed: what is on its way is read first.
bool leavePipeline(const ServerShared &shared, Session &s)
{
    // With the pipeline off there is nothing to read. This also keeps settleGroup from being
    // entered again through a lookup that it causes itself.
    PgSession &ps = *s.pg;
    if (!ps.conn || PQpipelineStatus(ps.conn) == PQ_PIPELINE_OFF)
        return true;
    settleGroup(shared, s);
    return !ps.group.broken && PQexitPipelineMode(ps.conn);
}

// A name SQLite answers to by itself; refused here too, so that a database
// moves between the stores both ways.
bool reservedOnSqlite(const std::string &table)
{
    // The linked SQLite is asked once, at the first call, and the names are kept for the life of
    // the process. If they cannot be read, the two prefix tests still apply.
    static const std::set<std::string> modules = [] {
        std::set<std::string> names;
        sqlite3 *db = nullptr;
        if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA module_list", -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    names.insert(lowerAscii(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return names;
    }();
    std::string low = lowerAscii(table);
    return low.rfind("sqlite_", 0) == 0 || low.rfind("pragma_", 0) == 0 || modules.count(low);
}

bool createTable(const ServerShared &shared, Session &s, const ParsedStatement &p, std::string &err)
{
    if (reservedOnSqlite(p.table)) {
        err = "Name \"" + p.table + "\" is reserved for the database's own use";
        return false;
    }
    PgSession &ps = *s.pg;
    // A transaction is opened here if none is running, so that the catalogue rows and the table
    // appear together or not at all. In a running one, commit and rollback are left to whoever
    // opened it.
    bool own = !s.grouped && PQtransactionStatus(ps.conn) == PQTRANS_IDLE;
    Result r;
    if (own && !exec(shared, s, "BEGIN", {}, r, err))
        return false;
    auto undo = [&] {
        if (own)
            Result(PQexec(ps.conn, "ROLLBACK"));
        return false;
    };
    // The unique pair of database and lower-case name decides whether the table exists, so no
    // query is needed first that another connection could overtake. Users and users clash here
    // with 23505.
    if (!exec(shared, s, "INSERT INTO kestrix.tables (db_id, name, lname) VALUES ($1, $2, $3) RETURNING id",
              {intParam(ps.dbId), textParam(p.table), textParam(lowerAscii(p.table))}, r, err)) {
        if (r.state() == "23505")
            err = "Table \"" + p.table + "\" exists";
        return undo();
    }
    std::string id = r.value(0, 0);
    std::string sql = "INSERT INTO kestrix.columns (table_id, position, name, type, length, not_null, primary_key) "
                      "VALUES ";
    std::vector<Param> params;
    for (size_t k = 0; k < p.columns.size(); ++k) {
        const ColumnInfo &c = p.columns[k];
        // Each field takes seven parameters: for k = 1, b is 7 and the group is $8 to $14. The
        // last two are sent as the texts true and false and cast, as Param has no boolean kind.
        size_t b = params.size();
        sql += (k ? ", ($" : "($") + std::to_string(b + 1) + ", $" + std::to_string(b + 2) + ", $" +
               std::to_string(b + 3) + ", $" + std::to_string(b + 4) + ", $" + std::to_string(b + 5) + ", $" +
               std::to_string(b + 6) + "::boolean, $" + std::to_string(b + 7) + "::boolean)";
        params.push_back(intParam(std::atoll(id.c_str())));
        params.push_back(intParam(static_cast<long long>(k + 1)));
        params.push_back(textParam(c.name));
        params.push_back(intParam(c.type));
        params.push_back(intParam(c.length));
        params.push_back(textParam(c.notNull ? "true" : "false"));
        params.push_back(textParam(c.primaryKey ? "true" : "false"));
    }
    if (!exec(shared, s, sql, params, r, err) ||
        !exec(shared, s, pgCreateTable(schemaOf(ps.dbId) + ".t_" + id, p.columns), {}, r, err))
        return undo();
    if (own && !exec(shared, s, "COMMIT", {}, r, err))
        return undo();
    return true;
}

bool dropTable(const ServerShared &shared, Session &s, const PgStatement &st, std::string &err)
{
    PgSession &ps = *s.pg;
    bool own = !s.grouped && PQtransactionStatus(ps.conn) == PQTRANS_IDLE;
    Result r;
    if (own && !exec(shared, s, "BEGIN", {}, r, err))
        return false;
    auto undo = [&] {
        if (own)
            Result(PQexec(ps.conn, "ROLLBACK"));
        return false;
    };
    // kx_7.t_42 gives 42.
    std::string id = st.target->pgName.substr(st.target->pgName.find(".t_") + 3);
    if (!exec(shared, s, "DELETE FROM kestrix.tables WHERE id = $1", {intParam(std::atoll(id.c_str()))}, r, err))
        return undo();
    // No row means that another connection dropped the table after it was looked up. The rows of
    // its fields go through the foreign key's cascade.
    if (std::atoi(PQcmdTuples(r.r)) == 0) {
        err = "Unknown table \"" + st.target->name + "\"";
        return undo();
    }
    if (!exec(shared, s, st.sql, {}, r, err, st.target))
        return undo();
    if (own && !exec(shared, s, "COMMIT", {}, r, err))
        return undo();
    // Comes last, because st.target is the cached description that this removes.
    ps.tables.erase(lowerAscii(st.target->name));
    return true;
}

// A bare comparison counts 1; NOT over a comparison in parentheses counts 3.
int nesting(const Condition &c)
{
    int deepest = 0;
    for (const Condition &part : c.parts)
        deepest = std::max(deepest, nesting(part));
    return deepest + 1;
}

// Nesting that SQLite's parser cannot take is refused on this store too,
// so that a statement is refused alike on both: asked of SQLite itself,
// with no tables (the parser fails before any name is looked at).
bool tooDeepForSqlite(const ParsedStatement &p)
{
    if (!p.hasWhere || nesting(p.where) < 20)
        return false;
    struct Handle {
        sqlite3 *db = nullptr;
        ~Handle() { sqlite3_close(db); }
    };
    // Each thread opens its own in-memory database at first use and closes it when the thread
    // ends.
    thread_local Handle h;
    if (!h.db && sqlite3_open(":memory:", &h.db) != SQLITE_OK)
        return false;
    Translation t;
    emitSqlite(p, t);
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(h.db, t.sql.c_str(), int(t.sql.size()), &st, nullptr);
    sqlite3_finalize(st);
    // An unknown table is the expected error and shows that the parser got through the text, so
    // the message is compared and not just the code.
    return rc != SQLITE_OK && std::strcmp(sqlite3_errmsg(h.db), "parser stack overflow") == 0;
}

bool startsWithSelect(const std::string &sql)
{
    size_t i = sql.find_first_not_of(" \t\r\n\f\v");
    return i != std::string::npos && lowerAscii(sql.substr(i, 6)) == "select";
}

// A binary field of a table (integer, double precision, text) in the
// text the client gets; false for another type.
bool binaryValue(Oid type, const char *v, size_t len, std::string &rows)
{
    // PostgreSQL sends binary numbers with the high byte first: 00 00 01 02 gives 1 * 256 + 2 =
    // 258. FF FF FF FF gives 4294967295, which the cast to int32_t turns into -1.
    auto big = [v](size_t n) {
        uint64_t x = 0;
        for (size_t k = 0; k < n; ++k)
            x = x << 8 | static_cast<unsigned char>(v[k]);
        return x;
    };
    char buf[32];
    if (type == kInt4Oid && len == 4) {
        auto end = std::to_chars(buf, buf + sizeof buf, int32_t(uint32_t(big(4)))).ptr;
        appendValue(rows, std::string_view(buf, size_t(end - buf)));
    } else if (type == kInt8Oid && len == 8) {
        auto end = std::to_chars(buf, buf + sizeof buf, int64_t(big(8))).ptr;
        appendValue(rows, std::string_view(buf, size_t(end - buf)));
    } else if (type == kFloat8Oid && len == 8) {
        uint64_t bits = big(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        appendValue(rows, formatReal(d));
    } else if (type == kTextOid) {
        appendValue(rows, std::string_view(v, len));
    } else {
        return false;
    }
    return true;
}

// The rows come through a cursor, a batch at a time, so that a result
// past the reply limit is given up early instead of filling memory.
bool sendSelect(const ServerShared &shared, Session &s, const PgStatement &st, Reply &reply, std::string &err)
{
    PGconn *conn = s.pg->conn;
    bool own = PQtransactionStatus(conn) == PQTRANS_IDLE;
    Result r;
    // Tidies up on every way out. ROLLBACK ends a transaction opened here together with its
    // cursor; in a transaction that was already open, just the cursor is closed.
    struct Close {
        Session &s;
        bool own, open = false;
        ~Close()
        {
            // The connection may have been given up meanwhile.
            if (open && s.pg->conn && PQstatus(s.pg->conn) == CONNECTION_OK)
                Result(PQexec(s.pg->conn, own ? "ROLLBACK" : "CLOSE kx_rows"));
        }
    } close{s, own};
    if (own && !exec(shared, s, "BEGIN", {}, r, err))
        return false;
    // After a BEGIN there is something to undo even if the DECLARE fails; otherwise not before the
    // DECLARE has succeeded.
    close.open = own;
    // Fields of tables come in binary: integers and reals need no
    // parsing here, nor text formatting in PostgreSQL.
    const bool binary = std::all_of(st.fields.begin(), st.fields.end(), [](const PgField &f) { return f.fromSchema; });
    if (!exec(shared, s, "DECLARE kx_rows NO SCROLL CURSOR FOR " + st.sql, st.params, r, err))
        return false;
    close.open = true;
    // A copy, because types and lengths not known beforehand are filled in while the rows go by.
    std::vector<PgField> fields = st.fields;
    const int n = int(fields.size());
    const uint64_t limit = shared.maxReplyBytes;
    // The next batch is asked for before this one is formatted, so that
    // PostgreSQL makes it meanwhile; a reply given up waits for it first.
    bool pending = false;
    auto fetch = [&](int count) {
        std::string sql = "FETCH " + std::to_string(count) + " FROM kx_rows";
        pending = s.pg->conn &&
                  PQsendQueryParams(s.pg->conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, binary ? 1 : 0);
        return pending;
    };
    // An outstanding FETCH must be read before the connection can take the command that Close
    // sends. The reply is emptied so that no rows stand before an error.
    auto fail = [&](const std::string &why) {
        if (pending && s.pg->conn)
            collect(s);
        pending = false;
        err = why;
        resetReply(reply);
        return false;
    };
    beginRows(reply);
    std::string &rows = reply.bytes;
    long count = 0;
    std::vector<Oid> types;
    // The first batch has 1000 rows, later ones 4000: 2500 rows come as 1000 and 1500. Exactly
    // 1000 rows need a second, empty fetch to show the end.
    int batch = 1000;
    if (!fetch(batch))
        return fail(unreachable(s.pg->conn));
    for (;;) {
        r = collect(s);
        pending = false;
        if (!r.ok()) {
            s.pg->lastState = r.state();
            return fail(failureText(shared, s, r, nullptr));
        }
        if (types.empty())
            for (int i = 0; i < n; ++i)
                types.push_back(PQftype(r.r, i));
        const int got = r.rows();
        const int next = 4000;
        // A full batch may have more behind it. PostgreSQL's own timeout counts each FETCH anew,
        // so the session's deadline is what holds the whole select to one limit.
        if (got == batch) {
            // Between batches the statement is the server's own work.
            if (statementShouldStop(s))
                return fail(stoppedText(shared, s));
            if (!fetch(next))
                return fail(unreachable(s.pg->conn));
        }
        for (int row = 0; row < got; ++row) {
            size_t start = beginPacket(rows);
            for (int i = 0; i < n; ++i) {
                PgField &f = fields[size_t(i)];
                if (PQgetisnull(r.r, row, i)) {
                    appendNull(rows);
                    continue;
                }
                const char *v = PQgetvalue(r.r, row, i);
                size_t len = size_t(PQgetlength(r.r, row, i));
                Oid t = types[size_t(i)];
                if (binary) {
                    if (!binaryValue(t, v, len, rows))
                        return fail("Internal error: a value of type " + std::to_string(t) + " came in binary");
                    continue;
                }
                bool real = t == kFloat8Oid || t == kNumericOid;
                // Type 0 means not known yet, and the first value that is not NULL settles it. An
                // int gets length 4 and a real 8, as in ColumnInfo; a char starts at 0 and grows
                // below.
                if (f.info.type == 0) {
                    f.info.type = real ? kRealType : (t == kInt4Oid || t == kInt8Oid) ? kIntType : kCharType;
                    f.info.length = f.info.type == kCharType ? 0 : f.info.type == kIntType ? 4 : 8;
                }
                if (real) {
                    appendValue(rows, formatReal(std::strtod(v, nullptr)));
                } else {
                    // Values of 2, 5 and 3 bytes end in length 5. A field that comes from a table
                    // keeps its declared length.
                    if (!f.fromSchema && f.info.type == kCharType)
                        f.info.length = std::max(f.info.length, int(len));
                    appendValue(rows, std::string_view(v, len));
                }
            }
            // The checks run after each row, so an oversized result stops within one row of the
            // limit. A limit of 0 means none.
            if (finishPacket(rows, start) > size_t(kMaxPayload))
                return fail("Row too long for a packet");
            if (limit && rowBytes(reply) > limit)
                return fail("Result too large: it would pass the server's limit of " + std::to_string(limit) +
                            " bytes");
            if (!spoolRows(reply, s.spool, err))
                return fail(err);
            ++count;
        }
        if (got < batch)
            break;
        batch = next;
    }
    if (own) {
        // Cleared first, so that Close sends no ROLLBACK after the COMMIT, whether that succeeds
        // or not.
        close.open = false;
        if (!exec(shared, s, "COMMIT", {}, r, err)) {
            resetReply(reply);
            return false;
        }
    } else {
        close.open = false;
        if (s.pg->conn)
            Result(PQexec(s.pg->conn, "CLOSE kx_rows"));
    }
    // The count is known only after the last row. Three rows of two fields give 3:2.
    putStatus(reply, std::to_string(count) + ":" + std::to_string(n) + "\n");
    appendEndOfStream(rows);
    // The descriptions follow the rows because the loop above may have set their types and
    // lengths.
    for (const PgField &f : fields)
        appendPacket(rows, resultFieldRow(f.table, f.info));
    appendEndOfStream(rows);
    if (limit && replyBytes(reply) > limit)
        return fail("Result too large: it would pass the server's limit of " + std::to_string(limit) + " bytes");
    return true;
}

// Parses sql against the tables as the catalogue has them; false with err.
bool parseFor(const ServerShared &shared, Session &s, const std::string &sql, ParsedStatement &parsed, std::string &err)
{
    // To parseStatement a failed lookup looks like an unknown table, so the flag is what lets its
    // message be replaced by the real cause.
    bool lookupFailed = false;
    if (!parseStatement(sql, cachedLookup(shared, s, lookupFailed), parsed, err)) {
        if (lookupFailed)
            err = s.pg->group.broken ? s.pg->group.brokenText : unreachable(s.pg->conn);
        return false;
    }
    if (tooDeepForSqlite(parsed)) {
        err = "Condition nested too deeply";
        return false;
    }
    return true;
}

PgTableOf knownTables(PgSession &ps)
{
    // Answers from the cache alone. It is used after a parse, whose lookups have put the
    // statement's tables there.
    return [&ps](const std::string &name) -> const PgTable * {
        auto it = ps.tables.find(lowerAscii(name));
        return it == ps.tables.end() ? nullptr : &it->second;
    };
}

bool buildChange(const ServerShared &shared, Session &s, PgChange &c, std::string &err)
{
    ParsedStatement parsed;
    c.st = PgStatement();
    return parseFor(shared, s, c.sql, parsed, err) && emitPg(parsed, knownTables(*s.pg), c.st, err);
}

// One statement, with its tables as the catalogue had them. retry: a
// table looked up earlier has gone meanwhile; look again.
bool runOnce(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply, std::string &err,
             bool &retry)
{
    retry = false;
    PgSession &ps = *s.pg;
    ParsedStatement parsed;
    bool select = startsWithSelect(sql);
    // Checked before the parse, so that a refused write touches neither the catalogue nor an open
    // pipeline.
    if (!select && (s.readOnly || ps.replica)) {
        err = "Write access to database \"" + s.dbName + "\" denied" +
              (ps.replica && !s.readOnly ? ": the store is a read-only replica" : "");
        return false;
    }
    if (!parseFor(shared, s, sql, parsed, err))
        return false;
    if (parsed.kind == StatementKind::CreateTable) {
        if (!createTable(shared, s, parsed, err))
            return false;
        appendPacket(reply.bytes, "0:\n");
        return true;
    }
    PgStatement st;
    if (!emitPg(parsed, knownTables(ps), st, err))
        return false;
    if (s.grouped) {
        // Sent ahead; answered when the group ends.
        PgGroup &g = ps.group;
        if (g.broken) {
            err = g.brokenText;
            return false;
        }
        // From here on the result is true even if sending fails: the change has its place in the
        // list, and pgChangeOutcome tells later what became of it.
        g.changes.push_back(PgChange{sql, std::move(st), PgChange::State::Sent, {}, false, false});
        // The pipeline is off if the parse needed a lookup. At each 32nd change libpq's buffer is
        // pushed out, so that PostgreSQL can work while more arrive; PQflush gives 1 when data is
        // still waiting, which is no error.
        if (PQpipelineStatus(ps.conn) == PQ_PIPELINE_OFF && !PQenterPipelineMode(ps.conn)) {
            breakGroup(s, unreachable(ps.conn));
        } else if (!sendChange(s, g.changes.size() - 1)) {
            breakGroup(s, unreachable(ps.conn));
        } else if (g.changes.size() % 32 == 0 && PQflush(ps.conn) < 0) {
            breakGroup(s, unreachable(ps.conn));
        }
        g.queued = long(g.changes.size() - 1);
        return true;
    }
    if (parsed.kind == StatementKind::Select) {
        // lastState outlives a statement, and a 42P01 left by an earlier one would start a
        // needless retry.
        ps.lastState.clear();
        if (!sendSelect(shared, s, st, reply, err)) {
            // A table dropped since it was looked up.
            if (ps.lastState == "42P01") {
                // The whole cache goes, as a select can name several tables and the code does not
                // tell which is gone.
                ps.tables.clear();
                retry = true;
            }
            return false;
        }
        return true;
    }
    if (parsed.kind == StatementKind::DropTable)
        return dropTable(shared, s, st, err) && (appendPacket(reply.bytes, "0:\n"), true);
    Result r;
    if (!exec(shared, s, st.sql, st.params, r, err, st.target)) {
        if (r.state() == "42P01") {
            ps.tables.clear();
            retry = true;
        }
        return false;
    }
    appendPacket(reply.bytes, std::string(PQcmdTuples(r.r)) + ":\n");
    return true;
}

bool runStatement(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply, std::string &err)
{
    // There are at most two rounds. The second looks its tables up afresh, and if it fails too its
    // error stands. err and reply are emptied first, so nothing of round one is left in the
    // answer.
    for (int attempt = 0;; ++attempt) {
        bool retry = false;
        err.clear();
        resetReply(reply);
        if (runOnce(shared, s, sql, reply, err, retry))
            return true;
        if (!retry || attempt > 0)
            return false;
    }
}

}  // namespace

bool pgPrepareStore(ServerShared &shared, std::string &err)
{
    PgSession ps;
    if (!ensureConnection(shared, ps, err))
        return false;
    bool ok = true;
    // IF NOT EXISTS does not help two sessions that create the same thing at the same moment,
    // hence the advisory lock. It lasts until the COMMIT, and a server that waited for it then
    // finds everything made. The cascades let one DELETE clear all entries of a database.
    if (!ps.replica) {
        // Several servers may start at once: one makes the catalogue.
        Result r(PQexec(ps.conn,
                        "BEGIN; SELECT pg_advisory_xact_lock(7403555); "
                        "CREATE SCHEMA IF NOT EXISTS kestrix; "
                        "CREATE TABLE IF NOT EXISTS kestrix.databases (id bigint GENERATED ALWAYS AS IDENTITY "
                        "PRIMARY KEY, name text NOT NULL UNIQUE); "
                        "CREATE TABLE IF NOT EXISTS kestrix.tables (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY "
                        "KEY, db_id bigint NOT NULL REFERENCES kestrix.databases (id) ON DELETE CASCADE, name text "
                        "NOT NULL, lname text NOT NULL, UNIQUE (db_id, lname)); "
                        "CREATE TABLE IF NOT EXISTS kestrix.columns (table_id bigint NOT NULL REFERENCES "
                        "kestrix.tables (id) ON DELETE CASCADE, position integer NOT NULL, name text NOT NULL, "
                        "type integer NOT NULL, length integer NOT NULL, not_null boolean NOT NULL, primary_key "
                        "boolean NOT NULL, PRIMARY KEY (table_id, position)); "
                        "COMMIT"));
        if (!r.ok()) {
            err = "cannot make the catalogue: " + trimmed(PQerrorMessage(ps.conn));
            ok = false;
        }
    } else {
        Result r(PQexec(ps.conn, "SELECT 1 FROM kestrix.databases LIMIT 1"));
        if (!r.ok()) {
            err = "the replica holds no catalogue of kestrix-server: " + trimmed(PQerrorMessage(ps.conn));
            ok = false;
        }
    }
    PQfinish(ps.conn);
    return ok;
}

static PgSession &pgOf(Session &s)
{
    if (!s.pg)
        s.pg = std::make_shared<PgSession>();
    return *s.pg;
}

bool pgFindDb(ServerShared &shared, Session &s, const std::string &name, long long &id, std::string &err)
{
    PgSession &ps = pgOf(s);
    if (!ensureConnection(shared, ps, err))
        return false;
    Result r = plain(ps.conn, "SELECT id FROM kestrix.databases WHERE name = $1", {textParam(name)});
    if (!r.ok()) {
        err = unreachable(ps.conn);
        return false;
    }
    if (r.rows() == 0) {
        err = "Unknown database \"" + name + "\"";
        return false;
    }
    id = std::atoll(PQgetvalue(r.r, 0, 0));
    return true;
}

void pgUseDb(Session &s, long long id)
{
    PgSession &ps = pgOf(s);
    ps.dbId = id;
    // The cache is keyed by table name alone, so an entry of the previous database would be taken
    // for a table of this one.
    ps.tables.clear();
}

void pgReleaseDb(Session &s)
{
    if (!s.pg)
        return;
    // The connection stays open for the session's next database. 0 matches none, as identity ids
    // start at 1.
    s.pg->dbId = 0;
    s.pg->tables.clear();
}

void pgEndSession(Session &s)
{
    if (!s.pg)
        return;
    if (s.pg->conn)
        PQfinish(s.pg->conn);
    s.pg.reset();
}

bool pgListDatabases(ServerShared &shared, Session &s, std::vector<std::string> &names, std::string &err)
{
    PgSession &ps = pgOf(s);
    if (!ensureConnection(shared, ps, err))
        return false;
    // COLLATE C sorts by bytes, so the order does not depend on the locale of the cluster.
    Result r(PQexec(ps.conn, "SELECT name FROM kestrix.databases ORDER BY name COLLATE \"C\""));
    if (!r.ok()) {
        err = unreachable(ps.conn);
        return false;
    }
    for (int i = 0; i < r.rows(); ++i)
        names.push_back(r.value(i, 0));
    return true;
}

// The session's connection, when the store may take a new or removed
// database; nullptr with err set otherwise. verb names the change in err.
static PgSession *storeForDatabaseChange(ServerShared &shared, Session &s, const std::string &name, const char *verb,
                                         std::string &err)
{
    PgSession &ps = pgOf(s);
    if (!ensureConnection(shared, ps, err))
        return nullptr;
    if (ps.replica) {
        err = std::string("Cannot ") + verb + " database \"" + name + "\": the store is a read-only replica";
        return nullptr;
    }
    return &ps;
}

// Runs sql (the schema's change and COMMIT) in the transaction that
// changed the catalogue; rolls both back on failure.
static bool commitDatabaseChange(ServerShared &shared, Session &s, PgSession &ps, const std::string &sql,
                                 const std::string &name, const char *verb, std::string &err)
{
    // If the schema's change fails, PostgreSQL drops the rest of the string, COMMIT included, and
    // the transaction stays in a failed state until the ROLLBACK.
    Result r(PQexec(ps.conn, sql.c_str()));
    if (r.ok())
        return true;
    err = std::string("Cannot ") + verb + " database \"" + name + "\": " + failureText(shared, s, r, nullptr);
    Result(PQexec(ps.conn, "ROLLBACK"));
    return false;
}

bool pgCreateDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    PgSession *ps = storeForDatabaseChange(shared, s, name, "create", err);
    if (!ps)
        return false;
    Result r(PQexec(ps->conn, "BEGIN"));
    // The unique name decides whether the database exists. RETURNING gives the id its schema is
    // named after: 7 makes kx_7.
    r = plain(ps->conn, "INSERT INTO kestrix.databases (name) VALUES ($1) RETURNING id", {textParam(name)});
    if (!r.ok()) {
        err = r.state() == "23505" ? "Database \"" + name + "\" exists"
                                   : "Cannot create database \"" + name + "\": " + failureText(shared, s, r, nullptr);
        Result(PQexec(ps->conn, "ROLLBACK"));
        return false;
    }
    return commitDatabaseChange(shared, s, *ps, "CREATE SCHEMA kx_" + r.value(0, 0) + "; COMMIT", name, "create", err);
}

bool pgDropDb(ServerShared &shared, Session &s, const std::string &name, std::string &err)
{
    PgSession *ps = storeForDatabaseChange(shared, s, name, "remove", err);
    if (!ps)
        return false;
    Result r(PQexec(ps->conn, "BEGIN"));
    // The entries of its tables and fields go through the foreign keys, the stored tables
    // themselves through DROP SCHEMA with CASCADE.
    r = plain(ps->conn, "DELETE FROM kestrix.databases WHERE name = $1 RETURNING id", {textParam(name)});
    if (!r.ok() || r.rows() == 0) {
        err = r.ok() ? "Unknown database \"" + name + "\""
                     : "Cannot remove database \"" + name + "\": " + failureText(shared, s, r, nullptr);
        Result(PQexec(ps->conn, "ROLLBACK"));
        return false;
    }
    return commitDatabaseChange(shared, s, *ps, "DROP SCHEMA kx_" + r.value(0, 0) + " CASCADE; COMMIT", name, "remove",
                                err);
}

bool pgListTables(ServerShared &shared, Session &s, std::vector<std::string> &names, std::string &err)
{
    PgSession &ps = pgOf(s);
    if (!ensureConnection(shared, ps, err))
        return false;
    Result r = plain(ps.conn, "SELECT name FROM kestrix.tables WHERE db_id = $1 ORDER BY name COLLATE \"C\"",
                     {intParam(ps.dbId)});
    if (!r.ok()) {
        err = unreachable(ps.conn);
        return false;
    }
    for (int i = 0; i < r.rows(); ++i)
        names.push_back(r.value(i, 0));
    return true;
}

bool pgFieldList(ServerShared &shared, Session &s, const std::string &table, PgTable &out, std::string &err)
{
    PgSession &ps = pgOf(s);
    if (!ensureConnection(shared, ps, err))
        return false;
    // Reads the catalogue and not ps.tables, so a table that another connection has changed is
    // described as it is now.
    bool failed = false;
    if (!lookupTable(ps, table, out, failed)) {
        err = failed ? unreachable(ps.conn) : "Unknown table \"" + table + "\"";
        return false;
    }
    return true;
}

bool pgRunQuery(const ServerShared &shared, Session &s, const std::string &sql, Reply &reply, std::string &err)
{
    PgSession &ps = pgOf(s);
    // A connection lost within a group is not opened again, because the new one would stand
    // outside the group's transaction.
    if (!s.grouped && !ensureConnection(shared, ps, err))
        return false;
    if (s.grouped && (ps.group.broken || !connectionUp(ps))) {
        err = ps.group.broken ? ps.group.brokenText : unreachable(ps.conn);
        return false;
    }
    return runStatement(shared, s, sql, reply, err);
}

bool pgBeginGroup(ServerShared &shared, Session &s, std::string &err)
{
    PgSession &ps = pgOf(s);
    if (!ensureConnection(shared, ps, err))
        return false;
    // Drops the changes and outcomes of the last group, so these must be read before the next one
    // begins.
    ps.group = PgGroup();
    if (!PQenterPipelineMode(ps.conn) || !sendCommand(s, "BEGIN", PgSent::Kind::Begin)) {
        err = unreachable(ps.conn);
        breakGroup(s, err);
        return false;
    }
    ps.group.active = true;
    return true;
}

bool pgGroupOpen(const Session &s)
{
    return s.pg && s.pg->group.active && !s.pg->group.broken && s.pg->conn && PQstatus(s.pg->conn) == CONNECTION_OK;
}

bool pgCommitGroup(ServerShared &shared, Session &s, std::string &err)
{
    if (!pgGroupOpen(s)) {
        err = s.pg && s.pg->group.broken ? s.pg->group.brokenText : "The group's transaction was rolled back";
        pgAbandonGroup(s);
        return false;
    }
    PgSession &ps = *s.pg;
    PgGroup &g = ps.group;
    // The pipeline is off if the last change needed a lookup. After breakGroup nothing is left in
    // sent, so settleGroup returns at once and the reason is told below.
    if ((PQpipelineStatus(ps.conn) == PQ_PIPELINE_OFF && !PQenterPipelineMode(ps.conn)) ||
        !sendCommand(s, "COMMIT", PgSent::Kind::Commit))
        breakGroup(s, unreachable(ps.conn));
    g.commitSent = true;
    settleGroup(shared, s);
    if (!g.broken && !PQexitPipelineMode(ps.conn))
        breakGroup(s, unreachable(ps.conn));
    g.active = false;
    if (g.broken) {
        err = g.brokenText;
        return false;
    }
    // A failed change does not stop the others from being committed; the caller learns of it from
    // pgChangeOutcome.
    if (g.committed > 0)
        return true;
    err = g.committed < 0 ? g.commitText : "The group's transaction was rolled back";
    pgAbandonGroup(s);
    return false;
}

void pgAbandonGroup(Session &s)
{
    if (!s.pg)
        return;
    // Readies the session for single statements. Either the connection is closed, which makes
    // PostgreSQL roll back, or the pipeline is left and a ROLLBACK sent if a transaction is open.
    // The changes stay in the group, so their outcomes can still be read.
    PgSession &ps = *s.pg;
    // Answers still on their way are not worth reading.
    if (!ps.group.sent.empty())
        breakGroup(s, "The group's transaction was rolled back");
    ps.group.active = false;
    if (ps.conn && PQpipelineStatus(ps.conn) != PQ_PIPELINE_OFF && !PQexitPipelineMode(ps.conn))
        breakGroup(s, "The group's transaction was rolled back");
    if (ps.conn && PQstatus(ps.conn) == CONNECTION_OK && PQtransactionStatus(ps.conn) != PQTRANS_IDLE)
        Result(PQexec(ps.conn, "ROLLBACK"));
}

long pgTakeQueued(Session &s)
{
    if (!s.pg)
        return -1;
    // Setting it back to -1 keeps a later statement that queues nothing from being taken for this
    // one.
    long q = s.pg->group.queued;
    s.pg->group.queued = -1;
    return q;
}

bool pgChangeOutcome(const Session &s, long change, std::string &text)
{
    // To be asked once the group has ended; s.pg must exist. The text is the row count of a Done
    // change or the reason of a Failed one, and a change still Sent got no answer and is told with
    // the group's reason. True speaks of the change alone: whether the group was committed is
    // pgCommitGroup's result.
    const PgGroup &g = s.pg->group;
    if (change < 0 || size_t(change) >= g.changes.size()) {
        text = "Internal error: no such change in the group";
        return false;
    }
    const PgChange &c = g.changes[size_t(change)];
    text = c.state != PgChange::State::Sent ? c.answer
           : g.broken                       ? g.brokenText
                                            : "The group's transaction was rolled back";
    return c.state == PgChange::State::Done;
}

// --- moving SQLite databases in ---------------------------------------------

namespace {

struct SqliteTable {
    std::string name;
    std::vector<ColumnInfo> cols;
};

bool readSqliteTables(sqlite3 *db, std::vector<SqliteTable> &tables, std::string &err)
{
    sqlite3_stmt *st = nullptr;
    // Virtual tables have no root page and are left out, as are SQLite's own tables. The
    // underscore is escaped because LIKE takes it for any one character.
    if (sqlite3_prepare_v2(db,
                           "SELECT name FROM main.sqlite_schema WHERE type='table' AND rootpage > 0 AND name NOT "
                           "LIKE 'sqlite\\_%' ESCAPE '\\' AND sql NOT LIKE 'CREATE VIRTUAL %' ORDER BY name",
                           -1, &st, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        return false;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        SqliteTable t;
        t.name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        tables.push_back(std::move(t));
    }
    sqlite3_finalize(st);
    for (SqliteTable &t : tables) {
        if (!validName(t.name) || t.name.size() > kMaxNameLength) {
            err = "table \"" + t.name + "\" has a name the server cannot serve";
            return false;
        }
        if (sqlite3_prepare_v2(db, ("PRAGMA main.table_info(\"" + t.name + "\")").c_str(), -1, &st, nullptr) !=
            SQLITE_OK) {
            err = sqlite3_errmsg(db);
            return false;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            // table_info gives the name in column 1, the declared type in 2, not null in 3, and in
            // 5 the place in the primary key counted from 1, with 0 for a field outside it.
            ColumnInfo c;
            c.name = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
            const unsigned char *decl = sqlite3_column_text(st, 2);
            typeFromDecl(decl ? reinterpret_cast<const char *>(decl) : "", c.type, c.length);
            c.notNull = sqlite3_column_int(st, 3) != 0;
            c.primaryKey = sqlite3_column_int(st, 5) != 0;
            t.cols.push_back(std::move(c));
        }
        sqlite3_finalize(st);
        for (const ColumnInfo &c : t.cols)
            if (!validName(c.name) || c.name.size() > kMaxNameLength) {
                err = "table \"" + t.name + "\" has a field the server cannot serve";
                return false;
            }
    }
    return true;
}

bool copyRows(PGconn *conn, sqlite3 *db, const SqliteTable &t, const std::string &pgName, std::string &err)
{
    // Fields keep their order but not their names: for id and name, the SELECT reads both by name
    // and the INSERT writes to (c1, c2) with the values ($1, $2).
    std::string select = "SELECT ";
    std::string insert = "INSERT INTO " + pgName + " (";
    std::string values;
    for (size_t k = 0; k < t.cols.size(); ++k) {
        select += (k ? ", \"" : "\"") + t.cols[k].name + "\"";
        insert += (k ? ", c" : "c") + std::to_string(k + 1);
        values += (k ? ", $" : "$") + std::to_string(k + 1);
    }
    select += " FROM \"" + t.name + "\" ORDER BY rowid";
    insert += ") VALUES (" + values + ")";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        // A table without rowid keeps its own order.
        select = select.substr(0, select.size() - std::strlen(" ORDER BY rowid"));
        if (sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            err = sqlite3_errmsg(db);
            return false;
        }
    }
    std::string stmtName = "kx_import";
    // No types are given, so PostgreSQL takes each from its target field. The statement name is
    // the same for each table, which is why it is deallocated at the end.
    Result prep(PQprepare(conn, stmtName.c_str(), insert.c_str(), 0, nullptr));
    if (!prep.ok()) {
        err = trimmed(PQerrorMessage(conn));
        sqlite3_finalize(st);
        return false;
    }
    int rc;
    bool ok = true;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> texts(t.cols.size());
        std::vector<const char *> ptrs(t.cols.size());
        for (size_t k = 0; k < t.cols.size(); ++k) {
            // Asked before the value is read, because reading can convert it and the type is then
            // undefined.
            int type = sqlite3_column_type(st, int(k));
            if (type == SQLITE_NULL) {
                ptrs[k] = nullptr;
                continue;
            }
            // An integer that SQLite holds in a real field is sent as a double, like a stored
            // real. For any other integer, sqlite3_column_blob gives its decimal digits as text.
            if (type == SQLITE_FLOAT)
                texts[k] = formatReal(sqlite3_column_double(st, int(k)));
            else if (type == SQLITE_INTEGER && t.cols[k].type == kRealType)
                texts[k] = formatReal(double(sqlite3_column_int64(st, int(k))));
            else
                texts[k].assign(static_cast<const char *>(sqlite3_column_blob(st, int(k))),
                                size_t(sqlite3_column_bytes(st, int(k))));
            ptrs[k] = texts[k].c_str();
        }
        Result r(PQexecPrepared(conn, stmtName.c_str(), int(ptrs.size()), ptrs.data(), nullptr, nullptr, 0));
        if (!r.ok()) {
            err = "table \"" + t.name + "\": " + trimmed(PQresultErrorMessage(r.r));
            ok = false;
        }
    }
    // For a read that ended before the end of the table. A failed insert has cleared ok already
    // and keeps its own message.
    if (ok && rc != SQLITE_DONE) {
        err = sqlite3_errmsg(db);
        ok = false;
    }
    sqlite3_finalize(st);
    Result(PQexec(conn, ("DEALLOCATE " + stmtName).c_str()));
    return ok;
}

}  // namespace

bool pgImportSqlite(ServerShared &shared, const std::string &dir, std::string &err)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d) {
        err = "cannot read " + dir + ": " + std::strerror(errno);
        return false;
    }
    while (dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        // shop.db gives shop, while shop.db-wal does not end in .db and a file called just .db is
        // too short. Names that validDbName refuses are passed over.
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0 && validDbName(n.substr(0, n.size() - 3)))
            names.push_back(n.substr(0, n.size() - 3));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    PgSession ps;
    if (!ensureConnection(shared, ps, err))
        return false;
    // Closes the connection on each return from here on, so nothing below calls PQfinish.
    std::unique_ptr<PGconn, void (*)(PGconn *)> hold(ps.conn, PQfinish);
    // Everything in one transaction: a refusal or a failure changes nothing.
    Result r(PQexec(ps.conn, "BEGIN"));
    bool ok = r.ok();
    for (const std::string &name : names) {
        if (!ok)
            break;
        r = plain(ps.conn, "SELECT 1 FROM kestrix.databases WHERE name = $1", {textParam(name)});
        if (!r.ok() || r.rows() > 0) {
            err = r.ok() ? "database \"" + name + "\" exists in PostgreSQL already; nothing was imported"
                         : trimmed(PQerrorMessage(ps.conn));
            ok = false;
            break;
        }
        sqlite3 *db = nullptr;
        // SQLite can hand back a handle even when the open fails, to carry the message, and it has
        // to be closed. It is null when memory ran out.
        if (sqlite3_open_v2((dir + "/" + name + ".db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            err = "cannot open " + dir + "/" + name + ".db: " + (db ? sqlite3_errmsg(db) : "out of memory");
            sqlite3_close(db);
            ok = false;
            break;
        }
        std::vector<SqliteTable> tables;
        ok = readSqliteTables(db, tables, err);
        if (!ok)
            err = name + ": " + err;
        std::string id;
        if (ok) {
            r = plain(ps.conn, "INSERT INTO kestrix.databases (name) VALUES ($1) RETURNING id", {textParam(name)});
            ok = r.ok();
            if (ok) {
                id = r.value(0, 0);
                r = Result(PQexec(ps.conn, ("CREATE SCHEMA kx_" + id).c_str()));
                ok = r.ok();
            }
            if (!ok)
                err = trimmed(PQerrorMessage(ps.conn));
        }
        for (const SqliteTable &t : tables) {
            if (!ok)
                break;
            r = plain(ps.conn, "INSERT INTO kestrix.tables (db_id, name, lname) VALUES ($1, $2, $3) RETURNING id",
                      {intParam(std::atoll(id.c_str())), textParam(t.name), textParam(lowerAscii(t.name))});
            if (!r.ok()) {
                err = name + "." + t.name + ": " + trimmed(PQerrorMessage(ps.conn));
                ok = false;
                break;
            }
            std::string tid = r.value(0, 0);
            for (size_t k = 0; ok && k < t.cols.size(); ++k) {
                const ColumnInfo &c = t.cols[k];
                r = plain(ps.conn,
                          "INSERT INTO kestrix.columns (table_id, position, name, type, length, not_null, "
                          "primary_key) VALUES ($1, $2, $3, $4, $5, $6::boolean, $7::boolean)",
                          {intParam(std::atoll(tid.c_str())), intParam(static_cast<long long>(k + 1)),
                           textParam(c.name), intParam(c.type), intParam(c.length),
                           textParam(c.notNull ? "true" : "false"), textParam(c.primaryKey ? "true" : "false")});
                ok = r.ok();
            }
            std::string pgName = "kx_" + id + ".t_" + tid;
            if (ok) {
                r = Result(PQexec(ps.conn, pgCreateTable(pgName, t.cols).c_str()));
                ok = r.ok();
            }
            if (!ok)
                err = name + "." + t.name + ": " + trimmed(PQerrorMessage(ps.conn));
            if (ok)
                ok = copyRows(ps.conn, db, t, pgName, err);
            // A message from copyRows does not name the database, so table "t" becomes shop: table
            // "t". One that begins with the name and a dot has it already.
            if (!ok && err.find(name + ".") != 0)
                err = name + ": " + err;
        }
        sqlite3_close(db);
    }
    if (ok) {
        r = Result(PQexec(ps.conn, "COMMIT"));
        // A COMMIT that ended as a rollback still has a success status, so the tag is compared
        // too.
        ok = r.ok() && std::strcmp(PQcmdStatus(r.r), "COMMIT") == 0;
        if (!ok)
            err = "the import's commit failed: " + trimmed(PQerrorMessage(ps.conn));
    } else {
        Result(PQexec(ps.conn, "ROLLBACK"));
    }
    return ok;
}

bool pgCreateDemo(ServerShared &shared, std::string &err)
{
    PgSession ps;
    if (!ensureConnection(shared, ps, err))
        return false;
    // An existing demo database is left as it is, so this can be called at each start.
    Result r = plain(ps.conn, "SELECT 1 FROM kestrix.databases WHERE name = 'demo'", {});
    bool have = r.ok() && r.rows() > 0;
    bool failed = !r.ok();
    if (failed)
        err = trimmed(PQerrorMessage(ps.conn));
    PQfinish(ps.conn);
    if (failed)
        return false;
    if (have)
        return true;
    // Made as an SQLite database first, then moved in like any other.
    char tmpl[] = "/tmp/kestrix-demo-XXXXXX";
    const char *tmp = ::mkdtemp(tmpl);
    if (!tmp) {
        err = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    // createDemo works in shared.dataDir, so that points at the temporary folder during the call
    // and is put back on success and failure alike.
    std::string saved = shared.dataDir;
    shared.dataDir = tmp;
    bool ok = createDemo(shared, err) && pgImportSqlite(shared, tmp, err);
    shared.dataDir = saved;
    std::string db = std::string(tmp) + "/demo.db";
    // SQLite can leave a log, its index or a journal beside the database, and rmdir removes
    // nothing but an empty folder.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((db + suffix).c_str());
    ::rmdir(tmp);
    return ok;
}

}  // namespace kxs
