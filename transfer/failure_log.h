// The insert failure log: "kestrix.log" in the working directory, begun
// afresh by every save and import, one "\nInsert Failed %s" line for each
// statement the server refused, one "\nRecord %d not sent: %s" line for
// each imported record that no statement could carry.
#pragma once

#include <cstdio>
#include <string>

inline constexpr const char *failureLogName = "kestrix.log";

struct FailureLog {
    FILE *file = nullptr;  // null: it could not be created; nothing is recorded
    bool intoDebugLog = false;
    int failures = 0;
};

// Creates the log empty. When the working directory's "kestrix.log" is the
// debug log that debug mode has open, the lines go into the debug log
// instead, which is neither emptied nor closed.
FailureLog openFailureLog();
// Records one refused statement (counted even when nothing can be written).
void logFailedInsert(FailureLog &log, const std::string &statement);
// Records one record that could not be made into a statement:
// "\nRecord %d not sent: %s" (counted like a refused statement).
void logUnsentRecord(FailureLog &log, int record, const std::string &why);
// Closes the log; its lines are on disk afterwards.
void closeFailureLog(FailureLog &log);
