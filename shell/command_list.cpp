// The command list: newest entry next to the head on the older side.
#include "shell/command_list.h"

CommandEntry *newCommandEntry(const std::string &text)
{
    auto *entry = new CommandEntry;
    entry->text = text;
    entry->length = static_cast<int>(text.size());
    return entry;
}

void cmListLink(CommandEntry *head, CommandEntry *entry)
{
    entry->older = head->older;
    entry->newer = head;
    head->older->newer = entry;
    head->older = entry;
}

void cmListInsert(CommandEntry *head, CommandEntry *entry)
{
    cmListLink(head, entry);
    commandCount++;
}

void cmListWalk(CommandEntry *head)
{
    CommandEntry *entry = head;
    for (int i = 0; i < commandCount; i++) {
        entry = entry->older;
        if (entry == head)  // fewer entries than counted: never trace the head
            break;
        debugLine("CmList Rewinding %s(%d)\n", entry->text.c_str(), entry->length);
    }
}
