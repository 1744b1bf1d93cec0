/*
 * Stands in for the disk under SQLite: opening a name finds or creates an entry in one
 * process-wide map, and reads, writes and locks then work on that entry's memory. Main databases
 * are also tied to a real file on disk, which decides whether they exist; journals and WALs live
 * in the map alone. Each open handle shares ownership of its entry, so connections to one path see
 * the same bytes and the same locks. memVfsInstall has to run before SQLite opens anything that
 * should land here, and nothing guards the map against use from several threads.
 */
#include "tests/server/fuzz/mem_vfs.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kShmRegion = 32768;

struct Handle;

// Locks follow SQLite's rules between the connections of this process, so
// that one connection closing does not fold the WAL another still uses.
struct MemFile {
    std::string data;
    std::vector<std::unique_ptr<char[]>> shm;  // WAL index regions
    int shared = 0;
    Handle *reserved = nullptr, *pending = nullptr, *exclusive = nullptr;
    int shmShared[SQLITE_SHM_NLOCK] = {};
    Handle *shmExclusive[SQLITE_SHM_NLOCK] = {};
};

// Keyed by path exactly as SQLite passes it. Erasing an entry only drops the map's share: handles
// still open keep their bytes and locks until they close.
std::map<std::string, std::shared_ptr<MemFile>> files;
sqlite3_vfs *realVfs = nullptr;

// SQLite allocates this as raw memory, so no constructor or destructor runs; that is why file is a
// plain pointer to a shared_ptr. base must stay first, because handle() casts the sqlite3_file
// pointer straight to a Handle.
struct Handle {
    sqlite3_file base;
    std::shared_ptr<MemFile> *file;  // owned; freed by xClose
    int level;
    unsigned shmShared, shmExclusive;  // bit per shm lock slot
};

Handle &handle(sqlite3_file *f)
{
    return *reinterpret_cast<Handle *>(f);
}

MemFile &of(sqlite3_file *f)
{
    return **handle(f).file;
}

// Raises a handle's lock. The checks refuse only what another handle holds, so a handle is never
// blocked by its own lower lock.
int memLock(sqlite3_file *f, int want)
{
    Handle &h = handle(f);
    MemFile &m = of(f);
    if (h.level >= want)
        return SQLITE_OK;
    auto other = [&](Handle *holder) { return holder && holder != &h; };
    switch (want) {
    case SQLITE_LOCK_SHARED:
        if (other(m.pending) || other(m.exclusive))
            return SQLITE_BUSY;
        ++m.shared;
        break;
    case SQLITE_LOCK_RESERVED:
        if (other(m.reserved))
            return SQLITE_BUSY;
        m.reserved = &h;
        break;
    default:  // PENDING, EXCLUSIVE
        if (other(m.reserved) || other(m.pending) || other(m.exclusive))
            return SQLITE_BUSY;
        // PENDING is taken before the readers are counted, so no new reader can get in while the
        // old ones finish. With two readers, one asking for EXCLUSIVE sees shared == 2 and gets
        // SQLITE_BUSY, its level unchanged; once the other leaves, shared is 1 and a retry
        // succeeds.
        m.pending = &h;
        if (want == SQLITE_LOCK_EXCLUSIVE) {
            if (m.shared > 1)
                return SQLITE_BUSY;  // readers left: PENDING stays, as in unix
            m.exclusive = &h;
        }
        break;
    }
    h.level = want;
    return SQLITE_OK;
}

int memUnlock(sqlite3_file *f, int to)
{
    Handle &h = handle(f);
    MemFile &m = of(f);
    // Ownership is tested by pointer and not by level, since a failed try for EXCLUSIVE leaves
    // PENDING held by a handle whose level is still lower.
    if (to < SQLITE_LOCK_EXCLUSIVE && m.exclusive == &h)
        m.exclusive = nullptr;
    if (to < SQLITE_LOCK_PENDING && m.pending == &h)
        m.pending = nullptr;
    if (to < SQLITE_LOCK_RESERVED && m.reserved == &h)
        m.reserved = nullptr;
    // Reads the old level to tell whether this handle was counted as a reader, so it has to come
    // before the level is lowered.
    if (to < SQLITE_LOCK_SHARED && h.level >= SQLITE_LOCK_SHARED)
        --m.shared;
    if (h.level > to)
        h.level = to;
    return SQLITE_OK;
}

int memCheckReserved(sqlite3_file *f, int *out)
{
    *out = of(f).reserved != nullptr;
    return SQLITE_OK;
}

// Slots the handle doesn't hold are left as they are, so closing and unmapping can pass the whole
// range.
void releaseShmLocks(Handle &h, MemFile &m, int from, int n)
{
    for (int i = from; i < from + n; ++i) {
        unsigned bit = 1u << i;
        if (h.shmShared & bit)
            --m.shmShared[i];
        if (m.shmExclusive[i] == &h)
            m.shmExclusive[i] = nullptr;
        h.shmShared &= ~bit;
        h.shmExclusive &= ~bit;
    }
}

int memClose(sqlite3_file *f)
{
    Handle &h = handle(f);
    memUnlock(f, SQLITE_LOCK_NONE);
    releaseShmLocks(h, of(f), 0, SQLITE_SHM_NLOCK);
    // Comes last, as releasing the locks still reaches the MemFile through this pointer.
    delete h.file;
    return SQLITE_OK;
}

int memRead(sqlite3_file *f, void *buf, int amount, sqlite3_int64 offset)
{
    const std::string &d = of(f).data;
    size_t at = size_t(offset), n = size_t(amount);
    size_t have = at < d.size() ? std::min(n, d.size() - at) : 0;
    if (have)
        std::memcpy(buf, d.data() + at, have);
    // SQLite requires the missing part of a short read to be zeroed. Reading 64 bytes at offset 80
    // of a 100-byte file copies 20, clears 44 and returns SQLITE_IOERR_SHORT_READ.
    if (have < n) {
        std::memset(static_cast<char *>(buf) + have, 0, n - have);
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int memWrite(sqlite3_file *f, const void *buf, int amount, sqlite3_int64 offset)
{
    std::string &d = of(f).data;
    size_t end = size_t(offset) + size_t(amount);
    // Writing past the end fills the gap with zeros, as a sparse file would read.
    if (d.size() < end)
        d.resize(end, '\0');
    std::memcpy(d.data() + offset, buf, size_t(amount));
    return SQLITE_OK;
}

int memTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    std::string &d = of(f).data;
    if (d.size() > size_t(size))
        d.resize(size_t(size));
    return SQLITE_OK;
}

int memSync(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int memFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    *size = sqlite3_int64(of(f).data.size());
    return SQLITE_OK;
}

int memFileControl(sqlite3_file *, int, void *)
{
    // Tells SQLite that the request isn't handled here, so it falls back to its defaults.
    return SQLITE_NOTFOUND;
}

int memSectorSize(sqlite3_file *)
{
    return 4096;
}

int memDevice(sqlite3_file *)
{
    return 0;
}

int memShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    auto &shm = of(f).shm;
    *out = nullptr;
    if (size != kShmRegion)
        return SQLITE_IOERR_SHMMAP;
    if (size_t(region) >= shm.size()) {
        // Success with a null pointer means the region doesn't exist yet, which isn't an error
        // when SQLite didn't ask to extend.
        if (!extend)
            return SQLITE_OK;
        while (shm.size() <= size_t(region)) {
            // Every region is its own allocation, so pointers already handed out stay valid when
            // the vector grows.
            shm.emplace_back(new char[kShmRegion]);
            std::memset(shm.back().get(), 0, kShmRegion);
        }
    }
    *out = shm[size_t(region)].get();
    return SQLITE_OK;
}

int memShmLock(sqlite3_file *f, int from, int n, int flags)
{
    Handle &h = handle(f);
    MemFile &m = of(f);
    if (flags & SQLITE_SHM_UNLOCK) {
        releaseShmLocks(h, m, from, n);
        return SQLITE_OK;
    }
    bool exclusive = flags & SQLITE_SHM_EXCLUSIVE;
    // All slots are checked before any is taken, so SQLITE_BUSY leaves nothing half locked. The
    // handle's own shared lock is subtracted and doesn't block its exclusive request.
    for (int i = from; i < from + n; ++i) {
        bool mineShared = h.shmShared & (1u << i);
        if ((m.shmExclusive[i] && m.shmExclusive[i] != &h) || (exclusive && m.shmShared[i] - (mineShared ? 1 : 0) > 0))
            return SQLITE_BUSY;
    }
    for (int i = from; i < from + n; ++i) {
        unsigned bit = 1u << i;
        if (exclusive) {
            m.shmExclusive[i] = &h;
            h.shmExclusive |= bit;
        } else if (!(h.shmShared & bit)) {
            ++m.shmShared[i];
            h.shmShared |= bit;
        }
    }
    return SQLITE_OK;
}

void memShmBarrier(sqlite3_file *) {}

int memShmUnmap(sqlite3_file *f, int deleteFlag)
{
    releaseShmLocks(handle(f), of(f), 0, SQLITE_SHM_NLOCK);
    if (deleteFlag)
        of(f).shm.clear();
    return SQLITE_OK;
}

// Version 2 brings the shared-memory calls that WAL mode needs; the two null entries at the end
// are the memory-mapping calls of version 3.
const sqlite3_io_methods memMethods = {
    2,          memClose,      memRead,          memWrite,       memTruncate,   memSync,   memFileSize,
    memLock,    memUnlock,     memCheckReserved, memFileControl, memSectorSize, memDevice, memShmMap,
    memShmLock, memShmBarrier, memShmUnmap,      nullptr,        nullptr,
};

bool realFileExists(const char *path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int memOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    // SQLite calls xClose whenever pMethods is set, even after a failed open, so it stays null
    // until the handle is complete.
    f->pMethods = nullptr;
    std::shared_ptr<MemFile> file;
    if (!name) {
        file = std::make_shared<MemFile>();  // a temporary file
    } else if (flags & SQLITE_OPEN_MAIN_DB) {
        // The real file says whether the database exists.
        bool exists = realFileExists(name);
        if (!exists && !(flags & SQLITE_OPEN_CREATE))
            return SQLITE_CANTOPEN;
        std::shared_ptr<MemFile> &slot = files[name];
        if (!exists) {
            int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                return SQLITE_CANTOPEN;
            ::close(fd);
            // A new entry replaces whatever the map still held, so a database whose real file was
            // unlinked and created again starts out empty.
            slot = std::make_shared<MemFile>();
        } else if (!slot) {
            slot = std::make_shared<MemFile>();
        }
        file = slot;
    } else {
        auto it = files.find(name);
        if (it == files.end()) {
            if (!(flags & SQLITE_OPEN_CREATE))
                return SQLITE_CANTOPEN;
            it = files.emplace(name, std::make_shared<MemFile>()).first;
        }
        file = it->second;
    }
    auto *h = reinterpret_cast<Handle *>(f);
    h->file = new std::shared_ptr<MemFile>(std::move(file));
    h->level = SQLITE_LOCK_NONE;
    h->shmShared = h->shmExclusive = 0;
    f->pMethods = &memMethods;
    if (outFlags)
        *outFlags = flags;
    return SQLITE_OK;
}

int memDelete(sqlite3_vfs *, const char *name, int)
{
    files.erase(name);
    return SQLITE_OK;
}

int memAccess(sqlite3_vfs *, const char *name, int, int *out)
{
    // An empty file counts as absent, whichever kind of access is asked about.
    auto it = files.find(name);
    *out = it != files.end() && !it->second->data.empty();
    return SQLITE_OK;
}

int memFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    // The name is passed on unchanged, so SQLite's paths match the keys used by memVfsPut and
    // memVfsContent.
    sqlite3_snprintf(size, out, "%s", name);
    return SQLITE_OK;
}

int memRandomness(sqlite3_vfs *, int n, char *out)
{
    return realVfs->xRandomness(realVfs, n, out);
}

int memSleep(sqlite3_vfs *, int us)
{
    return realVfs->xSleep(realVfs, us);
}

int memCurrentTime(sqlite3_vfs *, double *now)
{
    return realVfs->xCurrentTime(realVfs, now);
}

int memLastError(sqlite3_vfs *, int, char *)
{
    return 0;
}

// The second field is the number of bytes SQLite allocates for each open file, so it must cover
// the whole Handle.
sqlite3_vfs memVfs = {
    1,
    int(sizeof(Handle)),
    1024,
    nullptr,
    "kestrix-fuzz-mem",
    nullptr,
    memOpen,
    memDelete,
    memAccess,
    memFullPathname,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    memRandomness,
    memSleep,
    memCurrentTime,
    memLastError,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

void memVfsInstall()
{
    if (realVfs)
        return;
    sqlite3_initialize();
    // The previous default has to be looked up before the new one is registered; otherwise realVfs
    // would point at memVfs and memSleep and the other forwarding calls would recurse without end.
    realVfs = sqlite3_vfs_find(nullptr);
    sqlite3_vfs_register(&memVfs, 1);
}

std::string memVfsContent(const std::string &path)
{
    auto it = files.find(path);
    return it == files.end() ? std::string() : it->second->data;
}

void memVfsClear()
{
    files.clear();
}

void memVfsPut(const std::string &path, const std::string &content)
{
    auto &slot = files[path];
    // A fresh MemFile also drops old locks and WAL index regions; handles still open on the path
    // keep the previous one.
    slot = std::make_shared<MemFile>();
    slot->data = content;
}
