// The command list: newest entry next to the head on the older side.
#include "commands/command_list.h"

void cmListInsert(CommandEntry *head, CommandEntry *entry)
{
    entry->older = head->older;
    entry->newer = head;
    head->older->newer = entry;
    head->older = entry;
    commandCount++;
}

void cmListWalk(CommandEntry *head)
{
    CommandEntry *entry = head;
    for (int i = 0; i < commandCount; i++) {
        entry = entry->older;
        if (entry == head)   // fewer entries than counted: never trace the head
            break;
        debugLine("CmList Rewinding %s(%d)\n", entry->text.c_str(), entry->length);
    }
}
