// The field list: one entry per grid column, circular, with a permanent
// head and the one program-wide cursor flistCursor. Every operation
// leaves the cursor at a known place; callers rely on those places.
// Entries are made with new by their producers; once linked in, the list
// owns them and deletes each one that leaves it (flistUnlink, emptyFlds).
#pragma once

#include <vector>

#include "shell/state.h"

// Links entry between ref's prev and ref (with the head as ref: appends).
void flistInsertBefore(FlistEntry *ref, FlistEntry *entry);
// Unlinks and deletes the entry at the cursor. The cursor then stands on a
// copy of it (same fields and links, not in the list), from which a walk
// steps back into the list as it would from the entry; the copy is valid
// until the next flistUnlink or emptyFlds.
void flistUnlink();
// Cursor to the first entry (the head when the list is empty).
void flistRewind();
// Cursor to the entry whose index is k.
void flistSeek(int k);
// Numbers the entries from the cursor on 0, 1, ... (at most fldsCount).
void flistRenumber();
// Unlinks and deletes every entry, last first; fldsCount becomes 0,
// cursor on the head.
void emptyFlds();
// flistSeek(selectedColumn), then flistUnlink (the cursor on the copy).
void flistDeleteSelected();

// The entries as values, to put back later (after a fetch that failed, an
// import that borrowed the list). At most fldsCount of them.
std::vector<FlistEntry> flistSnapshot();
// Empties the list (without trace lines) and rebuilds it from a snapshot,
// the entries numbered 0, 1, ... in order; fldsCount counts them, the
// cursor is on the head.
void flistRestore(const std::vector<FlistEntry> &entries);
