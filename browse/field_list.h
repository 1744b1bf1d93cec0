// The field list: one entry per grid column, circular, with a permanent
// head and the one program-wide cursor flistCursor. Every operation
// leaves the cursor at a known place; callers rely on those places.
#pragma once

#include "shell/state.h"

// Links entry between ref's prev and ref (with the head as ref: appends).
void flistInsertBefore(FlistEntry *ref, FlistEntry *entry);
// Unlinks the entry at the cursor; the cursor stays on it.
void flistUnlink();
// Cursor to the first entry (the head when the list is empty).
void flistRewind();
// Cursor to the entry whose index is k.
void flistSeek(int k);
// Numbers the entries from the cursor on 0, 1, ... (at most fldsCount).
void flistRenumber();
// Unlinks every entry, last first; fldsCount becomes 0, cursor on the head.
void emptyFlds();
// flistSeek(selectedColumn), then flistUnlink.
void flistDeleteSelected();
