#include "server/group_commit.h"

#include "server/store_pg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/socket.h>
#include <vector>

namespace kxs {

bool groupableChange(const Session &s, const std::string &payload)
{
    if (s.dbName.empty() || s.readOnly || s.dbDenied || payload.compare(0, 2, "3:") != 0)
        return false;
    size_t i = 2;
    while (i < payload.size() && std::isspace(static_cast<unsigned char>(payload[i])))
        ++i;
    std::string word;
    while (i < payload.size() && std::isalpha(static_cast<unsigned char>(payload[i])) && word.size() < 7)
        word += char(std::tolower(static_cast<unsigned char>(payload[i++])));
    if (i < payload.size() && std::isalnum(static_cast<unsigned char>(payload[i])))
        return false;
    return word == "insert" || word == "update" || word == "delete";
}

// True when the unread bytes hold a whole packet, or a length readPacket
// refuses at once.
static bool wholePacket(const PacketReader &r)
{
    size_t have = r.end - r.at;
    if (have < 4)
        return false;
    int32_t n = loadLength(reinterpret_cast<const unsigned char *>(r.buf.data() + r.at));
    return n < 0 || n > kMaxPayload || have >= 4 + size_t(n);
}

bool packetAtHand(PacketReader &r)
{
    if (wholePacket(r))
        return true;
    for (;;) {
        if (r.buf.size() - r.end < 4096) {
            // Room for a burst of statements, kept moderate: the buffer
            // stays with the connection.
            r.buf.erase(0, r.at);
            r.end -= r.at;
            r.at = 0;
            if (r.buf.size() - r.end < 4096)
                r.buf.resize(std::max(r.buf.size() * 2, size_t(16384)));
        }
        ssize_t got = ::recv(r.fd, r.buf.data() + r.end, r.buf.size() - r.end, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return true;  // the end of the stream is at hand: readPacket says so
        if (got < 0)
            return wholePacket(r);
        r.end += size_t(got);
        if (wholePacket(r))
            return true;
    }
}

namespace {

struct Answer {
    std::string bytes;  // the framed reply
    bool done = false;
    long queued = -1;  // PostgreSQL: the change sent ahead, answered at the end
};

bool answeredDone(const std::string &bytes)
{
    return bytes.size() >= 4 && bytes.compare(4, 2, "-1") != 0;
}

// Turns the answers that said done into failures: their group was not
// kept.
void failDone(ServerShared &shared, Session &s, std::vector<Answer> &answers, const std::string &why)
{
    for (Answer &a : answers) {
        if (!a.done)
            continue;
        a.bytes.clear();
        appendError(a.bytes, why);
        a.done = false;
        logLine(shared, "connection " + std::to_string(s.id) + " (" + (s.user.empty() ? "-" : s.user) +
                            "): Query failed: " + why);
    }
}

// The answers of the changes sent ahead to PostgreSQL, now that the group
// has ended.
void fillQueued(ServerShared &shared, Session &s, std::vector<Answer> &answers)
{
    for (Answer &a : answers) {
        if (a.queued < 0)
            continue;
        std::string text;
        a.done = pgChangeOutcome(s, a.queued, text);
        a.queued = -1;
        if (a.done) {
            appendPacket(a.bytes, text + ":\n");
            continue;
        }
        appendError(a.bytes, text);
        logLine(shared, "connection " + std::to_string(s.id) + " (" + (s.user.empty() ? "-" : s.user) +
                            "): Query failed: " + text);
    }
}

}  // namespace

After runChangeGroup(ServerShared &shared, Session &s, PacketReader &in, std::string &payload, Reply &reply,
                     HeldPacket &held)
{
    std::string err;
    if (!beginChangeGroup(shared, s, err)) {
        // It has waited its whole time for the write lock already.
        if (s.stopped == Session::Stop::LockWait)
            return refuseCommand(shared, s, payload, err, reply);
        return handleCommand(shared, s, payload, reply);  // alone, as ever; it meets the same trouble
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<Answer> answers;
    After next = After::Continue;
    bool open = true;
    for (;;) {
        resetReply(reply);
        s.grouped = true;
        next = handleCommand(shared, s, payload, reply);
        s.grouped = false;
        Answer a;
        a.queued = pgTakeQueued(s);
        a.bytes.assign(reply.bytes, reply.start, std::string::npos);
        a.done = a.queued < 0 && answeredDone(a.bytes);
        answers.push_back(std::move(a));
        if (!changeGroupOpen(s)) {
            // SQLite took the whole transaction back with the failed
            // statement (PostgreSQL lost it): the ones before it are not
            // kept either.
            open = false;
            fillQueued(shared, s, answers);
            const std::string &last = answers.back().bytes;
            std::string failure = answers.back().done ? std::string() : last.substr(std::min(last.size(), size_t(7)));
            if (!failure.empty() && failure.back() == '\n')
                failure.pop_back();
            failDone(shared, s, answers, "Not kept: a later statement of the same group failed (" + failure + ")");
            abandonChangeGroup(s);
            break;
        }
        if (next != After::Continue || answers.size() >= kGroupStatements ||
            std::chrono::steady_clock::now() - start >= kGroupTime || !packetAtHand(in))
            break;
        held.result = readPacket(in, payload, &held.announced);
        if (held.result != ReadResult::Ok || !groupableChange(s, payload)) {
            held.held = true;
            break;
        }
    }
    if (open) {
        if (next == After::Continue || next == After::Shutdown) {
            bool committed = commitChangeGroup(shared, s, err);
            fillQueued(shared, s, answers);
            if (!committed)
                failDone(shared, s, answers, "Not kept: the group's commit failed: " + err);
        } else {
            abandonChangeGroup(s);  // nobody is left to hear of it
            fillQueued(shared, s, answers);
        }
    }
    resetReply(reply);
    size_t size = 0;
    for (const Answer &a : answers)
        size += a.bytes.size();
    reply.bytes.reserve(size);
    for (const Answer &a : answers)
        reply.bytes += a.bytes;
    return next;
}

}  // namespace kxs
