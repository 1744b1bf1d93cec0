// Faults at the client library's socket seam, by countdown over whole user
// actions: the Nth read (or write) that the library makes fails as on a
// broken connection, for N = 1, 2, ... until the action runs untouched.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

enum class SocketOp { read, write };

// One run of the action: which call was to fail, and whether the action
// reached it (false: the action made fewer calls and ran untouched).
struct SocketFaultStep {
    SocketOp op;
    int n;
    bool fired;
};
std::string describe(const SocketFaultStep &step);

struct SocketFaultPlan {
    // At most this many bytes a read or write: 1 makes the nth call the nth
    // byte; 0 leaves the sizes as the library asks (one write a packet),
    // for long actions such as a save of many rows.
    size_t bytesPerCall = 1;
    int limit = 20000;  // steps at the most, both ops together
};

// From now on every read and write of the client library passes the
// seam: the nth call of op fails (ECONNRESET for a read, EPIPE for a
// write), and so does every later read or write on that socket, until the
// library closes it.
void armSocketFault(SocketOp op, int n, size_t bytesPerCall = 1);
// Instead of a fault: right after the nth call of op has returned, run
// atCall (for instance, kill the server while it works on the statement
// just written); every call goes through unchanged.
void armSocketAction(SocketOp op, int n, std::function<void()> atCall, size_t bytesPerCall = 0);
// The system calls again; returns whether the fault fired (or the action ran).
bool disarmSocketFault();

// The countdown loop. For op read, then write, and n = 1, 2, ...: prepare()
// with the seam untouched (bring the program to the state before the
// action), then action() with the nth call of op failing, then
// check(step). Ends each op with the first step that did not fire; stops
// at a fatal test failure or after plan.limit steps. Returns the steps run.
int countdownSocketFaults(const std::function<void()> &prepare, const std::function<void()> &action,
                          const std::function<void(const SocketFaultStep &)> &check, SocketFaultPlan plan = {});
