/*
 * tempfiles.h - a bound on what one statement's temporary files (the
 * sorter's runs, a temporary index) hold. Databases are opened through a
 * thin VFS over the default one that counts the bytes of every temporary
 * file a connection writes; past the bound a write fails as a full disk
 * would, and the statement stops.
 */
#ifndef KESTRIX_SERVER_TEMPFILES_H
#define KESTRIX_SERVER_TEMPFILES_H

#include <cstdint>

struct sqlite3_vfs;

namespace kxs {

struct TempBudget {
    uint64_t limit = 0;  // 0: no bound
    uint64_t used = 0;   // bytes the open temporary files hold
    bool exceeded = false;
};

// The budget the temporary files opened on this thread are counted in:
// each connection runs on its own thread. Null: not counted.
void setTempBudget(TempBudget *budget);

// The name of the counting VFS over the current default one, registered
// on first use; null when it cannot be made.
const char *countingVfsName();

}  // namespace kxs

#endif
