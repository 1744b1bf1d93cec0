/*
 * One FailureLog carries the file and the count from opening to closing, and its file may be
 * borrowed from the debug log; both log functions count before they test the file, so failures
 * stays right when nothing could be opened.
 */
#include "transfer/failure_log.h"

#include <sys/stat.h>

#include "shell/debug_line.h"

// True when the open debug log and path are one file.
static bool isDebugLog(const char *path)
{
    if (!debugMode || !debugLog)
        return false;
    struct stat open {
    }, named{};
    if (fstat(fileno(debugLog), &open) != 0 || stat(path, &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

FailureLog openFailureLog()
{
    FailureLog log;
    // This test has to come before fopen: "wb" would empty the debug log while debugLog still
    // writes to it.
    if (isDebugLog(failureLogName)) {
        log.file = debugLog;
        log.intoDebugLog = true;
        return log;
    }
    log.file = fopen(failureLogName, "wb");
    return log;
}

void logFailedInsert(FailureLog &log, const std::string &statement)
{
    log.failures++;
    if (log.file)
        fprintf(log.file, "\nInsert Failed %s", statement.c_str());
}

void logUnsentRecord(FailureLog &log, int record, const std::string &why)
{
    log.failures++;
    if (log.file)
        fprintf(log.file, "\nRecord %d not sent: %s", record, why.c_str());
}

void closeFailureLog(FailureLog &log)
{
    if (log.file && log.intoDebugLog)
        fflush(log.file);
    else if (log.file)
        fclose(log.file);
    log.file = nullptr;
}
