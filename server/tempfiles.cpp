/*
 * Puts a counting layer over SQLite's default VFS, so that the temporary files a thread opens are
 * charged to that thread's budget. countingVfsName registers the layer and returns the name a
 * connection has to be opened with; setTempBudget chooses the budget for files opened afterwards.
 * Opening a temporary file places a small header before the base VFS's own file object, and from
 * then on writes, truncations and the close adjust the count before or after passing the call on.
 * Other files go straight to the base VFS and are never counted.
 */
#include "server/tempfiles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>

namespace kxs {

namespace {

// Read only when a file is opened; the file then keeps that pointer whatever the thread sets
// later.
thread_local TempBudget *threadBudget = nullptr;

// SQLite sees only base, so it must stay the first member for the cast in asTemp to hold. The base
// VFS's file object follows directly behind this struct, in the room that szOsFile reserves.
struct TempFile {
    sqlite3_file base;
    TempBudget *budget;
    sqlite3_int64 size;  // bytes counted for this file
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};

TempFile *asTemp(sqlite3_file *f)
{
    return reinterpret_cast<TempFile *>(f);
}

// Counts growth to newSize; false (nothing counted) past the bound.
bool grow(TempFile *t, sqlite3_int64 newSize)
{
    // Rewriting bytes inside the counted size costs nothing.
    if (newSize <= t->size)
        return true;
    if (!t->budget) {
        t->size = newSize;
        return true;
    }
    uint64_t more = uint64_t(newSize - t->size);
    // A limit of 0 means no bound, though use is still added up. Example: size 4096, used 4096,
    // limit 10000; a write of 4096 bytes at offset 8192 asks for size 12288, so more is 8192 and
    // 12288 > 10000 refuses it. The gap before the offset is charged too.
    if (t->budget->limit && t->budget->used + more > t->budget->limit) {
        t->budget->exceeded = true;
        return false;
    }
    t->budget->used += more;
    t->size = newSize;
    return true;
}

// Gives back what lies above newSize. The subtraction is capped at used, which is unsigned and
// would otherwise wrap round to a huge value.
void shrink(TempFile *t, sqlite3_int64 newSize)
{
    if (newSize >= t->size)
        return;
    if (t->budget)
        t->budget->used -= std::min(t->budget->used, uint64_t(t->size - newSize));
    t->size = newSize;
}

int tempClose(sqlite3_file *f)
{
    TempFile *t = asTemp(f);
    shrink(t, 0);
    int rc = t->real()->pMethods ? t->real()->pMethods->xClose(t->real()) : SQLITE_OK;
    return rc;
}
int tempRead(sqlite3_file *f, void *buf, int n, sqlite3_int64 off)
{
    return asTemp(f)->real()->pMethods->xRead(asTemp(f)->real(), buf, n, off);
}
int tempWrite(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off)
{
    TempFile *t = asTemp(f);
    // Charged before the write, so a refused one never reaches the disk; SQLite reports
    // SQLITE_FULL to the statement.
    if (!grow(t, off + n))
        return SQLITE_FULL;
    return t->real()->pMethods->xWrite(t->real(), buf, n, off);
}
int tempTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    TempFile *t = asTemp(f);
    int rc = t->real()->pMethods->xTruncate(t->real(), size);
    // Bytes are given back only once the base VFS has really cut the file.
    if (rc == SQLITE_OK)
        shrink(t, size);
    return rc;
}
int tempSync(sqlite3_file *f, int flags)
{
    return asTemp(f)->real()->pMethods->xSync(asTemp(f)->real(), flags);
}
int tempFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return asTemp(f)->real()->pMethods->xFileSize(asTemp(f)->real(), size);
}
int tempLock(sqlite3_file *f, int level)
{
    return asTemp(f)->real()->pMethods->xLock(asTemp(f)->real(), level);
}
int tempUnlock(sqlite3_file *f, int level)
{
    return asTemp(f)->real()->pMethods->xUnlock(asTemp(f)->real(), level);
}
int tempCheckReserved(sqlite3_file *f, int *out)
{
    return asTemp(f)->real()->pMethods->xCheckReservedLock(asTemp(f)->real(), out);
}
int tempFileControl(sqlite3_file *f, int op, void *arg)
{
    return asTemp(f)->real()->pMethods->xFileControl(asTemp(f)->real(), op, arg);
}
int tempSectorSize(sqlite3_file *f)
{
    return asTemp(f)->real()->pMethods->xSectorSize(asTemp(f)->real());
}
int tempDeviceCharacteristics(sqlite3_file *f)
{
    return asTemp(f)->real()->pMethods->xDeviceCharacteristics(asTemp(f)->real());
}

// Version 1: temporary files are never shared or mapped.
const sqlite3_io_methods tempMethods = {1,
                                        tempClose,
                                        tempRead,
                                        tempWrite,
                                        tempTruncate,
                                        tempSync,
                                        tempFileSize,
                                        tempLock,
                                        tempUnlock,
                                        tempCheckReserved,
                                        tempFileControl,
                                        tempSectorSize,
                                        tempDeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

// The kinds of file that count. Main databases, their rollback journals and WAL files are not
// among them.
constexpr int kTempFlags = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_TEMP_JOURNAL |
                           SQLITE_OPEN_SUBJOURNAL;

// Must not move once registered: SQLite keeps the address of vfs, zName points into name and
// pAppData points back to this object. Hence the map holds it by unique_ptr.
struct Counting {
    sqlite3_vfs vfs{};
    sqlite3_vfs *base = nullptr;
    std::string name;
};

int countingOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    sqlite3_vfs *base = static_cast<Counting *>(vfs->pAppData)->base;
    // The base VFS fills f itself here, so later calls on this file bypass the temp functions
    // altogether.
    if (!(flags & kTempFlags))
        return base->xOpen(base, name, f, flags, outFlags);
    TempFile *t = asTemp(f);
    std::memset(t, 0, sizeof *t);
    int rc = base->xOpen(base, name, t->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
        // With null methods SQLite will not call xClose on a file that failed to open.
        t->base.pMethods = nullptr;
        return rc;
    }
    t->budget = threadBudget;
    t->base.pMethods = &tempMethods;
    return SQLITE_OK;
}


// The base functions must be given their own VFS, not the wrapper, as they may read its pAppData.
sqlite3_vfs *baseOf(sqlite3_vfs *vfs)
{
    return static_cast<Counting *>(vfs->pAppData)->base;
}
int countingAccess(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    return baseOf(vfs)->xAccess(baseOf(vfs), name, flags, out);
}
int countingFullPathname(sqlite3_vfs *vfs, const char *name, int n, char *out)
{
    return baseOf(vfs)->xFullPathname(baseOf(vfs), name, n, out);
}
void *countingDlOpen(sqlite3_vfs *vfs, const char *name)
{
    return baseOf(vfs)->xDlOpen ? baseOf(vfs)->xDlOpen(baseOf(vfs), name) : nullptr;
}
void countingDlError(sqlite3_vfs *vfs, int n, char *out)
{
    if (baseOf(vfs)->xDlError)
        baseOf(vfs)->xDlError(baseOf(vfs), n, out);
}
void (*countingDlSym(sqlite3_vfs *vfs, void *h, const char *sym))(void)
{
    return baseOf(vfs)->xDlSym ? baseOf(vfs)->xDlSym(baseOf(vfs), h, sym) : nullptr;
}
void countingDlClose(sqlite3_vfs *vfs, void *h)
{
    if (baseOf(vfs)->xDlClose)
        baseOf(vfs)->xDlClose(baseOf(vfs), h);
}
int countingRandomness(sqlite3_vfs *vfs, int n, char *out)
{
    return baseOf(vfs)->xRandomness(baseOf(vfs), n, out);
}
int countingSleep(sqlite3_vfs *vfs, int us)
{
    return baseOf(vfs)->xSleep(baseOf(vfs), us);
}
int countingCurrentTime(sqlite3_vfs *vfs, double *out)
{
    return baseOf(vfs)->xCurrentTime(baseOf(vfs), out);
}
int countingLastError(sqlite3_vfs *vfs, int n, char *out)
{
    return baseOf(vfs)->xGetLastError ? baseOf(vfs)->xGetLastError(baseOf(vfs), n, out) : 0;
}
int countingCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    sqlite3_vfs *b = baseOf(vfs);
    // The 64-bit clock exists only from version 2 of the VFS structure, so the version is checked
    // before the field is read.
    if (b->iVersion >= 2 && b->xCurrentTimeInt64)
        return b->xCurrentTimeInt64(b, out);
    // Otherwise Julian days are turned into milliseconds: 2440587.5 days times 86400000 gives
    // 210866760000000.
    double now = 0;
    int rc = b->xCurrentTime(b, &now);
    *out = sqlite3_int64(now * 86400000.0);
    return rc;
}

std::mutex wrappersLock;
std::map<sqlite3_vfs *, std::unique_ptr<Counting>> wrappers;

}  // namespace

// Null stops counting for files opened later on this thread. A budget must outlive every file
// opened under it, because closing the file still writes to it.
void setTempBudget(TempBudget *budget)
{
    threadBudget = budget;
}

const char *countingVfsName()
{
    std::lock_guard<std::mutex> g(wrappersLock);
    sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
    if (!base)
        return nullptr;
    // If a wrapper has itself become the default, wrapping it again would count each file twice.
    for (auto &[b, w] : wrappers)
        if (&w->vfs == base)
            return w->name.c_str();  // already the default
    // This inserts an empty entry first, so wrappers.size() below is already 1 for the first
    // wrapper, as in "kestrix-counting-1-unix".
    std::unique_ptr<Counting> &w = wrappers[base];
    if (!w) {
        auto made = std::make_unique<Counting>();
        made->base = base;
        made->name = "kestrix-counting-" + std::to_string(wrappers.size()) + "-" + base->zName;
        sqlite3_vfs &v = made->vfs;
        v.iVersion = 2;
        // Room for the header plus the base's file object: with a 24-byte header and a base of 120
        // bytes, 144.
        v.szOsFile = int(std::max(size_t(base->szOsFile), sizeof(TempFile) + size_t(base->szOsFile)));
        v.mxPathname = base->mxPathname;
        v.zName = made->name.c_str();
        v.pAppData = made.get();
        v.xOpen = countingOpen;
        v.xDelete = [](sqlite3_vfs *vfs, const char *name, int sync) {
            return baseOf(vfs)->xDelete(baseOf(vfs), name, sync);
        };
        v.xAccess = countingAccess;
        v.xFullPathname = countingFullPathname;
        v.xDlOpen = countingDlOpen;
        v.xDlError = countingDlError;
        v.xDlSym = countingDlSym;
        v.xDlClose = countingDlClose;
        v.xRandomness = countingRandomness;
        v.xSleep = countingSleep;
        v.xCurrentTime = countingCurrentTime;
        v.xGetLastError = countingLastError;
        v.xCurrentTimeInt64 = countingCurrentTimeInt64;
        // The 0 leaves the default VFS as it was. On failure the empty entry is removed, so a
        // later call tries again.
        if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) {
            wrappers.erase(base);
            return nullptr;
        }
        w = std::move(made);
    }
    return w->name.c_str();
}

}  // namespace kxs
