/*
 * Swaps the program's global debugLog for a temporary stream; logText rereads it from the start
 * and stops at its end, so later trace lines append.
 */
#include "tests/support/debug_log.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "shell/state.h"

void debugOn()
{
    debugLog = tmpfile();
    ASSERT_NE(debugLog, nullptr);
    debugMode = 1;
}

std::string logText()
{
    fflush(debugLog);
    rewind(debugLog);
    std::string text;
    for (int c; (c = fgetc(debugLog)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

void debugOff()
{
    if (debugLog)
        fclose(debugLog);
    debugLog = nullptr;
    debugMode = 0;
}
