// Field list operations. Every walk stops at the head, so a list that a
// caller has left in a strange state cannot send the cursor round forever.
#include "browse/field_list.h"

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
    if (entry == flistHead)   // the head is never removed
        return;
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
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
        if (flistCursor == flistHead)   // no entry carries k: stay on the head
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
    }
    fldsCount = 0;
    flistCursor = flistHead;
}

void flistDeleteSelected()
{
    flistSeek(selectedColumn);
    flistUnlink();
}
