// statement_limits.cpp - a command stops past its time limit, when its
// client hangs up, or after waiting too long for another writer.
#include "server/session_internal.h"

#include "server/like.h"
#include "server/peer.h"
#include "server/sql.h"

#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

namespace kxs {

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

bool takeWriteLock(Session &s, std::unique_lock<std::timed_mutex> &lock)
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

void startCommand(const ServerShared &shared, Session &s)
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
    case Session::Stop::Hangup: return "Statement stopped: the client closed the connection";
    case Session::Stop::None: break;
    }
    return std::string();
}

std::string statementError(const ServerShared &shared, Session &s)
{
    std::string stopped = stoppedText(shared, s);
    return stopped.empty() ? plainSqliteError(sqlite3_errmsg(s.db)) : stopped;
}

void watchStatements(sqlite3 *db, Session &s)
{
    sqlite3_progress_handler(db, kProgressSteps, checkStatement, &s);
    sqlite3_busy_handler(db, waitWhileBusy, &s);
    sqlite3_create_function(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &s, likeFunction, nullptr, nullptr);
}

}  // namespace kxs
