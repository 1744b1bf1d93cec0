// Field list operations. Every walk stops at the head, so a list that a
// caller has left in a strange state cannot send the cursor round forever.
// The list owns its entries: one is released as soon as it leaves the list.
#include "grid/field_list.h"

// Where the cursor stands right after flistUnlink: a copy of the removed
// entry, fields and links, so that a caller can still read it and step
// back into the list from it while the entry itself is gone.
static FlistEntry removedEntry;

static void forgetRemovedEntry()
{
    removedEntry = FlistEntry{};
    removedEntry.prev = removedEntry.next = &removedEntry;
}

void flistInsertBefore(FlistEntry *ref, FlistEntry *entry)
{
    entry->prev = ref->prev;
    entry->next = ref;
    ref->prev->next = entry;
    ref->prev = entry;
}

void flistUnlink()
{
    FlistEntry *entry = flistCursor;
    if (entry == flistHead || entry == &removedEntry)  // the head is never removed
        return;
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    removedEntry = *entry;
    flistCursor = &removedEntry;
    delete entry;
}

void flistRewind()
{
    if (flistCursor == flistHead)
        flistCursor = flistHead->prev;
    while (flistCursor != flistHead->next) {
        flistCursor = flistCursor->prev;
        if (flistCursor != flistHead)
            debugLine("Flist Rewinding %s(%d)\n", flistCursor->name.c_str(), flistCursor->type);
    }
}

void flistSeek(int k)
{
    flistRewind();
    while (flistCursor->index < k) {
        flistCursor = flistCursor->next;
        if (flistCursor == flistHead)  // no entry carries k: stay on the head
            return;
        if (flistCursor->index < k)
            debugLine("Flist Rewinding %s(%d)\n", flistCursor->name.c_str(), flistCursor->type);
    }
}

void flistRenumber()
{
    for (int i = 0; i < fldsCount; i++) {
        if (flistCursor == flistHead)
            break;
        flistCursor->index = i;
        flistCursor = flistCursor->next;
    }
}

void emptyFlds()
{
    while (flistHead->prev != flistHead) {
        FlistEntry *entry = flistHead->prev;
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
        debugLine("Flist Removing %s(%d)\n", entry->name.c_str(), entry->type);
        delete entry;
    }
    fldsCount = 0;
    flistCursor = flistHead;
    forgetRemovedEntry();  // its links may name entries just released
}

void flistDeleteSelected()
{
    flistSeek(selectedColumn);
    flistUnlink();
}

std::vector<FlistEntry> flistSnapshot()
{
    std::vector<FlistEntry> entries;
    for (FlistEntry *e = flistHead->next; e != flistHead && entries.size() < static_cast<size_t>(fldsCount);
         e = e->next)
        entries.push_back(*e);
    return entries;
}

void flistRestore(const std::vector<FlistEntry> &entries)
{
    // Put back as it was, without the trace lines of an emptying.
    while (flistHead->next != flistHead) {
        FlistEntry *e = flistHead->next;
        flistHead->next = e->next;
        delete e;
    }
    flistHead->prev = flistHead;
    fldsCount = 0;
    for (const FlistEntry &kept : entries) {
        auto *e = new FlistEntry(kept);
        e->index = fldsCount++;
        flistInsertBefore(flistHead, e);
    }
    flistCursor = flistHead;
}
