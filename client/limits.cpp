// Time limits of connecting and of each reply: set by the caller, or by
// the environment, which wins.
#include <climits>
#include <cstdlib>
#include <ctime>

#include "client/msql_internal.h"

namespace msqlLib {

static long long setConnectMs = defaultConnectLimitMs;
static long long setReplyMs = defaultReplyLimitMs;
// -1 means the environment sets no limit. 0 is a real setting, so the tests below use >= 0.
static long long environmentConnectMs = -1;
static long long environmentReplyMs = -1;

// A negative argument leaves that limit as it was, so one can be changed without the other.
void setLimits(long long connectMs, long long replyMs)
{
    if (connectMs >= 0)
        setConnectMs = connectMs;
    if (replyMs >= 0)
        setReplyMs = replyMs;
}

// Whole seconds, with blanks allowed around them: " 30 " gives 30000, while "5s", "-1" and blanks
// alone give -1.
long long environmentLimitMs(const char *value)
{
    if (value == nullptr)
        return -1;
    const char *p = value;
    while (*p == ' ' || *p == '\t')
        p++;
    long long seconds = 0;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; p++) {
        seconds = seconds * 10 + (*p - '0');
        // Tested after each digit, so a long row of digits is refused before seconds can overflow.
        if (seconds > INT_MAX)
            return -1;
    }
    if (p == digits)
        return -1;
    while (*p == ' ' || *p == '\t')
        p++;
    return *p == '\0' ? seconds * 1000 : -1;
}

void readLimitEnvironment()
{
    environmentConnectMs = environmentLimitMs(getenv("MSQL_CONNECT_TIMEOUT"));
    environmentReplyMs = environmentLimitMs(getenv("MSQL_TIMEOUT"));
}

long long connectLimitMs()
{
    return environmentConnectMs >= 0 ? environmentConnectMs : setConnectMs;
}

long long replyLimitMs()
{
    return environmentReplyMs >= 0 ? environmentReplyMs : setReplyMs;
}

void resetLimits()
{
    setConnectMs = defaultConnectLimitMs;
    setReplyMs = defaultReplyLimitMs;
    environmentConnectMs = environmentReplyMs = -1;
}

// Monotonic time does not jump when the system clock is set. Its start is arbitrary, so only
// differences between two readings mean anything.
long long steadyNowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace msqlLib

extern "C" void msqlSetTimeouts(int connectSeconds, int replySeconds)
{
    // The LL suffix makes the product a long long, so a large number of seconds does not overflow
    // int.
    msqlLib::setLimits(connectSeconds < 0 ? -1 : connectSeconds * 1000LL,
                       replySeconds < 0 ? -1 : replySeconds * 1000LL);
}
