/*
 * checkpoint.h - WAL checkpoints on a thread of their own. SQLite would
 * run a checkpoint inside the commit that fills the log past its mark,
 * so one statement in a thousand would wait for the copy and its fsyncs;
 * here the commit only asks, and a background thread copies the log back
 * into the database on a connection of its own.
 */
#ifndef KESTRIX_SERVER_CHECKPOINT_H
#define KESTRIX_SERVER_CHECKPOINT_H

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct sqlite3;

namespace kxs {

struct ServerShared;

// A checkpoint is asked for each time the log has grown by this many
// pages. Past kCheckpointInlinePages the committing connection runs one
// itself: copying behind the writers, the thread never lets the log start
// again from its beginning, and the log must not grow without end.
constexpr int kCheckpointPages = 1000;
constexpr int kCheckpointInlinePages = 4000;

struct Checkpointer {
    ServerShared *shared = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    std::set<std::string> wanted;  // databases whose log passed the mark
    bool stopping = false;
    std::thread worker;

    // Guarded by shared->dbLock: the database being checkpointed, and the
    // signal that it is done (Drop DB waits for it).
    std::string busy;
    std::condition_variable idle;
};

// What a connection's commit hook needs: the checkpointer and the name of
// the connection's database. It must outlive the connection.
struct LogWatch {
    Checkpointer *cp = nullptr;
    std::string name;
    int askedAt = 0;  // log size at the last request
};

// Routes the checkpoints of db through w.cp instead of SQLite's own.
void watchLog(sqlite3 *db, LogWatch &w);

// Waits, holding shared->dbLock in held, until no checkpoint runs on name.
void waitForCheckpoint(Checkpointer &cp, const std::string &name, std::unique_lock<std::mutex> &held);

// Ends the thread after its current checkpoint.
void stopCheckpointer(Checkpointer &cp);

}  // namespace kxs

#endif
