// The debug log's line writer, with no X: every layer may trace.
#pragma once

#include <cstdio>

// Debug Kestrix ON/OFF, and the log the lines go to.
extern int debugMode;
extern FILE *debugLog;

// Writes one diagnostic line into the debug log while debug mode is on.
void debugLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
