// Helpers shared by the client library tests.
#pragma once

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "client/msql.h"
#include "client/msql_internal.h"
#include "tests/client/peer.h"

namespace testutil {

// Captures everything written to one descriptor (1 or 2) until text().
class CaptureFd {
public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    std::string text();

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    bool done_ = false;
    std::string text_;
};

// Puts the library's globals back to a fresh state between tests.
void resetLibrary();

// The login name the library sends.
std::string loginName();

// The current SIGPIPE handler.
void (*pipeDisposition())(int);

}  // namespace testutil

namespace testutil {

using Rows = std::vector<std::vector<peer::Value>>;
// Every row of a handle from its row cursor on (the cursor ends at the end).
Rows fetchAll(msqlResult *result);

struct FieldInfo {
    std::string table, name;
    int type, length, flags;
    bool operator==(const FieldInfo &) const = default;
};
std::vector<FieldInfo> fetchFields(msqlResult *result);

// A session against a scripted peer: the fixture logs in, the test adds
// the replies, open() connects, finish() closes and waits for the peer.
class Session : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void open();
    void finish();
    // The client's packets after the login name (Quit included).
    std::vector<std::string> commands() const;
    peer::Script script;
    int sock = -1;
    bool closed = false;
};

}  // namespace testutil

namespace testutil {

// An in-memory server behind the library's socket seam: serves fixed bytes
// in reads of at most 3 bytes, keeps the whole packets written to it, and
// fails the Nth read, write or wait for bytes. After a failed write it is
// dead: every read and write fails.
struct Countdown {
    std::string bytes;
    size_t pos = 0;
    int failRead = 0;  // 1-based; 0: never
    int failWrite = 0;
    int failWait = 0;
    int waitResult = 0;  // what the failing wait returns: 0 time up, -1 error
    int waitErrno = 0;
    bool interruptWaits = false;  // every wait is interrupted once first
    int reads = 0;
    int writes = 0;
    int waits = 0;
    bool dead = false;
    std::vector<std::string> written;  // payloads of the packets written whole
    std::string partial;               // bytes of a packet not yet whole
};
extern Countdown cd;
extern const msqlLib::IoOps countdownOps;

}  // namespace testutil
