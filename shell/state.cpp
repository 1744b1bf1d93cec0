// Definitions of the program-wide state (see state.h).
#include "shell/state.h"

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
int selectedRow, selectedColumn;
std::string cellText;

FlistEntry *flistHead;
FlistEntry *flistCursor;
CommandEntry *commandList;
int commandCount;
CommandEntry *transList;
int transCount;

std::string commandText;

int transactionMode;
FILE *dumpFile;

Settings settings;
