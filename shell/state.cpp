// Definitions of the program-wide state (see state.h).
#include "shell/state.h"

#include <cstdarg>

Widget mainW, tableMW, dbaseCombo, tableCombo, statusField, tf, CommandHistory;

int serverSocket = -1;
std::vector<std::string> dbNames;
int dbCount;
int currentDb = -1;
std::vector<std::string> tableNames;
int tableCount;
int currentTable;
std::string currentTableName;
msqlResult *currentResult;
std::string connectedServer;
std::string connectedDb;
ShownTable shownTable;
bool gridUnsaved = false;

int fldsCount;
int rowsCount;
int selectedRow, selectedColumn;
std::string cellText;

FlistEntry *flistHead;
FlistEntry *flistCursor;
CommandEntry *commandList;
int commandCount;
CommandEntry *transList;
int transCount;

std::string commandText;

int debugMode;
int transactionMode;
FILE *debugLog;
FILE *dumpFile;

Pixel redPixel, greenPixel, greyPixel, blackPixel, backgroundPixel;

Settings settings;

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
