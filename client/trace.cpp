// Library tracing on standard output, by classes chosen once per process
// through REDEZAV_DEBUG.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/msql_internal.h"

namespace msqlLib {

// Reads REDEZAV_DEBUG into a set of class bits and prints trace messages for the classes switched
// on. readTraceClasses sets the bits and traceLine tests them before it formats anything, so
// messages sent before that first call are dropped. resetTraceClasses clears both the bits and the
// mark that traceClassesDone reports.
int traceClasses = 0;
static int traceClassesRead = 0;

static const char dashes[] = "\n-------------------------------------------------------\n";

void readTraceClasses()
{
    // Counted before the variable is looked up, so traceClassesDone also answers true when
    // REDEZAV_DEBUG is unset.
    traceClassesRead++;
    const char *value = getenv("REDEZAV_DEBUG");
    if (value == nullptr)
        return;
    std::string copy(value);
    fputs(dashes, stdout);
    fputs("REDEZAV_DEBUG found. libmsql started with the following:-\n\n", stdout);
    static const struct {
        const char *token;
        int bit;
        const char *banner;
    } classes[] = {
        {"msql_query", traceQuery, "Debug level : query\n"},
        {"msql_api", traceApi, "Debug level : api\n"},
        {"msql_malloc", traceMalloc, "Debug level : malloc\n"},
    };
    size_t pos = 0;
    // With "msql_query:msql_api" the tokens start at 0 and 11; after the last one pos is size + 1,
    // which ends the loop. Unknown and empty tokens are skipped.
    while (pos <= copy.size()) {
        size_t end = copy.find(':', pos);
        if (end == std::string::npos)
            end = copy.size();
        std::string token = copy.substr(pos, end - pos);
        if (!token.empty()) {
            for (const auto &c : classes) {
                if (token == c.token) {
                    traceClasses |= c.bit;
                    fputs(c.banner, stdout);
                }
            }
        }
        pos = end + 1;
    }
    fputs(dashes, stdout);
    fputs("\n", stdout);
    fflush(stdout);
}

void resetTraceClasses()
{
    traceClasses = 0;
    traceClassesRead = 0;
}

bool traceClassesDone()
{
    return traceClassesRead != 0;
}

void traceLine(int cls, const char *format, ...)
{
    // With the class off nothing is formatted.
    if ((cls & traceClasses) == 0 || format == nullptr)
        return;
    char message[traceBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    printf("[libmsql] %s", message);
    fflush(stdout);
}

}  // namespace msqlLib
