// Countdown faults at the client library's socket seam (msqlLib::setIoOps).
#include "tests/support/socket_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/msql_internal.h"

namespace {

struct FaultState {
    SocketOp op = SocketOp::read;
    int n = 0;
    size_t bytesPerCall = 1;
    int calls = 0;
    bool fired = false;
    std::set<int> broken;          // sockets whose connection the fault has cut
    std::function<void()> action;  // set: run after the nth call instead of failing it
};
FaultState state;

// Counts one call of op on fd; false when it is to fail.
bool passes(SocketOp op, int fd)
{
    if (state.broken.count(fd))
        return false;
    if (op != state.op || ++state.calls != state.n || state.action)
        return true;
    state.fired = true;
    state.broken.insert(fd);
    return false;
}

// After a call that passed: the action, once, at the nth call of op.
ssize_t after(SocketOp op, ssize_t result)
{
    if (state.action && op == state.op && state.calls == state.n && !state.fired) {
        state.fired = true;
        int saved = errno;
        state.action();
        errno = saved;
    }
    return result;
}

const msqlLib::IoOps faultOps = {
    [](int fd, void *buf, size_t n) -> ssize_t {
        if (!passes(SocketOp::read, fd)) {
            errno = ECONNRESET;
            return -1;
        }
        return after(SocketOp::read,
                     ::read(fd, buf, state.bytesPerCall && n > state.bytesPerCall ? state.bytesPerCall : n));
    },
    [](int fd, const void *buf, size_t n) -> ssize_t {
        if (!passes(SocketOp::write, fd)) {
            errno = EPIPE;
            return -1;
        }
        // Small writes would each wait for the peer's delayed ack.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return after(SocketOp::write,
                     ::write(fd, buf, state.bytesPerCall && n > state.bytesPerCall ? state.bytesPerCall : n));
    },
    [](int fd, int how) { return ::shutdown(fd, how); },
    [](int fd) {
        state.broken.erase(fd);  // the number may come back for a new socket
        return ::close(fd);
    },
    // Waits are no reads or writes and are not counted; on a cut connection
    // the read that follows fails at once, as on a reset socket.
    [](int fd, int timeoutMs) {
        if (state.broken.count(fd))
            return 1;
        struct pollfd p = {fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs);
    },
};

}  // namespace

std::string describe(const SocketFaultStep &step)
{
    return std::string(step.op == SocketOp::read ? "read " : "write ") + std::to_string(step.n) +
           (step.fired ? " failed" : " never reached");
}

void armSocketFault(SocketOp op, int n, size_t bytesPerCall)
{
    state = FaultState{};
    state.op = op;
    state.n = n;
    state.bytesPerCall = bytesPerCall;
    msqlLib::setIoOps(&faultOps);
}

void armSocketAction(SocketOp op, int n, std::function<void()> atCall, size_t bytesPerCall)
{
    armSocketFault(op, n, bytesPerCall);
    state.action = std::move(atCall);
}

bool disarmSocketFault()
{
    msqlLib::setIoOps(nullptr);
    bool fired = state.fired;
    state = FaultState{};
    return fired;
}

int countdownSocketFaults(const std::function<void()> &prepare, const std::function<void()> &action,
                          const std::function<void(const SocketFaultStep &)> &check, SocketFaultPlan plan)
{
    int steps = 0;
    for (SocketOp op : {SocketOp::read, SocketOp::write}) {
        for (int n = 1;; n++) {
            SocketFaultStep step{op, n, false};
            SCOPED_TRACE(std::string(op == SocketOp::read ? "read " : "write ") + std::to_string(n));
            if (++steps > plan.limit) {
                ADD_FAILURE() << "still failing after " << plan.limit << " steps";
                return steps;
            }
            prepare();
            if (::testing::Test::HasFatalFailure())
                return steps;
            armSocketFault(op, n, plan.bytesPerCall);
            action();
            step.fired = disarmSocketFault();
            check(step);
            if (::testing::Test::HasFatalFailure() || !step.fired)
                break;
        }
        if (::testing::Test::HasFatalFailure())
            break;
    }
    return steps;
}
