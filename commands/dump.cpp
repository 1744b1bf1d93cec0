// "Debug Field Data" and "Debug Command List": dumps of Flist and CmList
// into the log file, shown in a viewer afterwards.
#include "commands/dump.h"

#include <cstdlib>

#include "commands/callbacks.h"
#include "grid/field_list.h"
#include "shell/command_list.h"
#include "shell/state.h"
#include "shell/status.h"

void writeFieldList(FILE *out)
{
    flistRewind();
    while (flistCursor != flistHead) {
        fprintf(out, "%d Field: type %c\tname %s  \tlen %d\n", flistCursor->index, flistCursor->type,
                flistCursor->name.c_str(), flistCursor->length);
        flistCursor = flistCursor->next;
    }
}

void writeCommandList(FILE *out)
{
    fprintf(out, "Command Input are: %d\n", commandCount);
    cmListWalk(commandList);
    int number = 1;
    for (CommandEntry *entry = commandList->newer; entry != commandList; entry = entry->newer)
        fprintf(out, "%d: Command List: %s\n", number++, entry->text.c_str());
}

bool dumpIntoLog(const std::string &path, void (*writer)(FILE *out))
{
    // The debug log may be open on the same file with lines still in its
    // buffer: write them out now (the dump empties the file anyway), and
    // keep what is logged during the dump aside until the dump is closed.
    FILE *log = debugLog;
    char *held = nullptr;
    size_t heldLength = 0;
    if (log) {
        fflush(log);
        FILE *hold = open_memstream(&held, &heldLength);
        if (hold)
            debugLog = hold;
    }

    dumpFile = fopen(path.c_str(), "w+");
    bool opened = dumpFile != nullptr;
    if (opened) {
        writer(dumpFile);
        fclose(dumpFile);
        dumpFile = nullptr;
    }

    if (log && debugLog != log) {
        fclose(debugLog);
        debugLog = log;
        // Go on after the dump rather than at the old offset, which would
        // overwrite it or leave a gap.
        fseek(log, 0, SEEK_END);
        fwrite(held, 1, heldLength, log);
    }
    free(held);
    return opened;
}

KESTRIX_CB(debugFieldDataCB)
{
    (void)clientData;
    (void)callData;
    showStatus("On Debugging Kestrix Fileds!");
    dumpIntoLog(settings.logFile, writeFieldList);
    viewLogCB(w, nullptr, nullptr);
}

KESTRIX_CB(debugCommandListCB)
{
    (void)clientData;
    (void)callData;
    showStatus("On Debugging Kestrix Command Lists!");
    dumpIntoLog(settings.logFile, writeCommandList);
    viewLogCB(w, nullptr, nullptr);
}
