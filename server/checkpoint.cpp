#include "server/checkpoint.h"

#include "server/session.h"

#include <sqlite3.h>

namespace kxs {

// Marks name as being checkpointed while it lives, under dbLock.
struct BusyMark {
    Checkpointer &cp;
    bool marked = false;

    bool mark(const std::string &name)
    {
        // A database nobody has open is checkpointed when its last
        // connection closes; one being dropped is not touched.
        std::lock_guard<std::mutex> d(cp.shared->dbLock);
        auto it = cp.shared->dbUsers.find(name);
        if (it == cp.shared->dbUsers.end() || it->second <= 0 || cp.shared->dbChanging.count(name))
            return false;
        cp.busy = name;
        return marked = true;
    }
    ~BusyMark()
    {
        if (!marked)
            return;
        std::lock_guard<std::mutex> d(cp.shared->dbLock);
        cp.busy.clear();
        cp.idle.notify_all();
    }
};

static void checkpointOne(Checkpointer &cp, const std::string &name)
{
    BusyMark busy{cp};
    if (!busy.mark(name))
        return;
    std::string err;
    if (sqlite3 *db = openDatabase(*cp.shared, name, false, err)) {
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close(db);
    }
}

static void runCheckpoints(Checkpointer &cp)
{
    std::unique_lock<std::mutex> g(cp.lock);
    for (;;) {
        cp.wake.wait(g, [&] { return cp.stopping || !cp.wanted.empty(); });
        if (cp.stopping)
            return;
        auto first = cp.wanted.begin();
        std::string name = std::move(cp.wanted.extract(first).value());
        g.unlock();
        try {
            checkpointOne(cp, name);
        } catch (const std::exception &) {
            // Out of memory: the next request tries again.
        }
        g.lock();
    }
}

static void askForCheckpoint(LogWatch &w, sqlite3 *db, const char *schema, int pages)
{
    if (pages >= kCheckpointInlinePages) {
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return;
    }
    if (pages < w.askedAt)  // the log started again
        w.askedAt = 0;
    if (pages - w.askedAt < kCheckpointPages)
        return;
    w.askedAt = pages;
    Checkpointer &cp = *w.cp;
    std::lock_guard<std::mutex> g(cp.lock);
    if (cp.stopping)
        return;
    if (!cp.worker.joinable())
        cp.worker = std::thread(runCheckpoints, std::ref(cp));
    if (cp.wanted.insert(w.name).second)
        cp.wake.notify_one();
}

static int onCommit(void *arg, sqlite3 *db, const char *schema, int pages)
{
    // Called from inside SQLite: nothing may be thrown through it.
    try {
        askForCheckpoint(*static_cast<LogWatch *>(arg), db, schema, pages);
    } catch (const std::exception &) {
        // No thread or no memory to be had: this connection checkpoints.
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

void watchLog(sqlite3 *db, LogWatch &w)
{
    // Replaces SQLite's automatic checkpoint.
    sqlite3_wal_hook(db, onCommit, &w);
}

void waitForCheckpoint(Checkpointer &cp, const std::string &name, std::unique_lock<std::mutex> &held)
{
    cp.idle.wait(held, [&] { return cp.busy != name; });
}

void stopCheckpointer(Checkpointer &cp)
{
    {
        std::lock_guard<std::mutex> g(cp.lock);
        cp.stopping = true;
    }
    cp.wake.notify_all();
    if (cp.worker.joinable())
        cp.worker.join();
}

}  // namespace kxs
