// The debug switch: debugLog is open exactly while debugMode is 1.
#include <cerrno>
#include <cstring>
#include <string>

#include "commands/callbacks.h"
#include "shell/state.h"
#include "shell/status.h"

static void closeDebugLog()
{
    if (debugLog)
        fclose(debugLog);
    debugLog = nullptr;
}

KESTRIX_CB(debugOnCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    // A second switch-on starts a new log; the old stream goes first.
    debugMode = 0;
    closeDebugLog();
    debugLog = fopen(settings.logFile.c_str(), "w+");
    if (!debugLog) {
        std::string text = "Cannot open log file " + settings.logFile + " for writing: " + strerror(errno);
        showStatus(text.c_str());
        return;
    }
    debugMode = 1;
    showStatus("On Debugging Kestrix!");
}

KESTRIX_CB(debugOffCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    debugMode = 0;
    closeDebugLog();
    showStatus("Off Debugging Kestrix!");
}
