/*
 * Gives the client tests a fresh library state and two kinds of server to run against. Session
 * uses the scripted peer: SetUp() resets the library and scripts the login, open() connects, and
 * finish() closes and joins, after which commands() can be read. countdownOps serves from memory
 * instead and keeps its whole state in the global cd, which a test assigns anew before each run.
 * The remaining helpers turn output and result handles into plain values to compare.
 */
#include "tests/client/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <unistd.h>

namespace testutil {

CaptureFd::CaptureFd(int fd) : fd_(fd)
{
    // Text buffered before the capture would otherwise be flushed into the file later and look
    // like captured output.
    fflush(stdout);
    fflush(stderr);
    char name[] = "/tmp/kx_capture_XXXXXX";
    file_ = mkstemp(name);
    // The file lives on through its descriptor and disappears when that is closed, even if the
    // test dies.
    unlink(name);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

CaptureFd::~CaptureFd()
{
    text();
}

std::string CaptureFd::text()
{
    // The first call restores the descriptor; later ones, the destructor's included, get the
    // stored text.
    if (done_)
        return text_;
    done_ = true;
    // Flushed while fd_ still leads to the file; after the dup2() below, buffered text would
    // escape the capture.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_, fd_);
    close(saved_);
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t got;
    while ((got = read(file_, buf, sizeof buf)) > 0)
        text_.append(buf, static_cast<size_t>(got));
    close(file_);
    return text_;
}

// choosePort() takes -1 as no services entry, which keeps the tests independent of the machine's
// services database.
static int noService()
{
    return -1;
}

void resetLibrary()
{
    msqlLib::resetPending();
    msqlLib::setIoOps(nullptr);
    msqlLib::setServiceLookup(noService);
    msqlLib::resetTraceClasses();
    unsetenv("REDEZAV_DEBUG");
    unsetenv("MSQL_CONNECT_TIMEOUT");
    unsetenv("MSQL_TIMEOUT");
    msqlLib::resetLimits();
    // Mark the classes as read (none on) so that a connect prints no banner.
    msqlLib::readTraceClasses();
    memset(msqlErrorText, 0, sizeof msqlErrorText);
}

std::string loginName()
{
    struct passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

void (*pipeDisposition())(int)
{
    // With no new action given, sigaction() just reports the current one.
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler;
}

}  // namespace testutil

namespace testutil {

Rows fetchAll(msqlResult *result)
{
    Rows rows;
    // Fetched rows carry no value count, so the node is taken before the first fetch and moved
    // along in step with the cursor.
    msqlRowNode *node = result->nextRow;
    while (msqlRow row = msqlFetchRow(result)) {
        std::vector<peer::Value> values;
        for (int i = 0; i < node->valueCount; i++) {
            if (row[i] == nullptr)
                values.push_back(std::nullopt);
            else
                values.push_back(std::string(row[i]));
        }
        rows.push_back(values);
        node = node->next;
    }
    return rows;
}

std::vector<FieldInfo> fetchFields(msqlResult *result)
{
    std::vector<FieldInfo> out;
    while (msqlField *f = msqlFetchField(result))
        out.push_back({f->table, f->name, f->type, f->length, f->flags});
    return out;
}

void Session::SetUp()
{
    resetLibrary();
    signal(SIGPIPE, SIG_DFL);
    script.login();
}

void Session::TearDown()
{
    // Reached when a test left early on a failed assertion. If the connect itself failed, the
    // script's destructor ends the thread.
    if (!closed && sock >= 0)
        finish();
    signal(SIGPIPE, SIG_DFL);
}

void Session::open()
{
    script.usePort();
    script.start();
    sock = msqlConnect("127.0.0.1");
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_GE(sock, 0) << msqlErrorText;
}

void Session::finish()
{
    if (!closed)
        msqlClose(sock);
    closed = true;
    script.join();
}

std::vector<std::string> Session::commands() const
{
    std::vector<std::string> p = script.packets();
    if (!p.empty())
        p.erase(p.begin());
    return p;
}

}  // namespace testutil

namespace testutil {

Countdown cd;

const msqlLib::IoOps countdownOps = {
    [](int, void *buf, size_t n) -> ssize_t {
        // The counter is raised before the comparison, so a failRead of 0 does not match. A failed
        // read does not set dead.
        if (++cd.reads == cd.failRead || cd.dead) {
            errno = ECONNRESET;
            return -1;
        }
        // Three bytes at most means that even a four-byte length takes two reads. Once the bytes
        // are used up, piece is 0, the end of the stream.
        size_t piece = std::min({n, size_t(3), cd.bytes.size() - cd.pos});
        memcpy(buf, cd.bytes.data() + cd.pos, piece);
        cd.pos += piece;
        return static_cast<ssize_t>(piece);
    },
    [](int, const void *buf, size_t n) -> ssize_t {
        if (++cd.writes == cd.failWrite || cd.dead) {
            cd.dead = true;
            errno = EPIPE;
            return -1;
        }
        // Writes need not match packets, so bytes gather here until a whole one is present: "1:\n"
        // is taken out once 7 bytes have come.
        cd.partial.append(static_cast<const char *>(buf), n);
        while (cd.partial.size() >= 4) {
            size_t len = static_cast<uint32_t>(
                msqlLib::loadLength(reinterpret_cast<const unsigned char *>(cd.partial.data())));
            if (cd.partial.size() < 4 + len)
                break;
            cd.written.push_back(cd.partial.substr(4, len));
            cd.partial.erase(0, 4 + len);
        }
        return static_cast<ssize_t>(n);
    },
    [](int, int) { return 0; },
    [](int) { return 0; },
    [](int, int) {
        ++cd.waits;
        // Odd waits are interrupted and count too, so together with interruptWaits a failWait has
        // to be even: 2 hits the first retry.
        if (cd.interruptWaits && cd.waits % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        if (cd.waits == cd.failWait) {
            errno = cd.waitErrno;
            return cd.waitResult;
        }
        return 1;
    },
};

}  // namespace testutil
