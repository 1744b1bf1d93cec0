// The debug log's line writer (see debug_line.h).
#include "shell/debug_line.h"

#include <cstdarg>

int debugMode;
FILE *debugLog;

void debugLine(const char *format, ...)
{
    if (!debugMode || !debugLog)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(debugLog, format, args);
    va_end(args);
    // Written through: the viewer shows the file while debugging goes on,
    // and a crash loses no line.
    fflush(debugLog);
}
