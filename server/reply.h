/*
 * reply.h - a reply on its way to the client. A reply is framed packets
 * in one string; the rows of a large result go to an unnamed temporary
 * file as they are made (the spool), so that a result never has to fit
 * in memory. Either way the whole reply exists before the first byte is
 * sent: the row count leads the rows, and no database lock is held while
 * a slow client reads.
 */
#ifndef KESTRIX_SERVER_REPLY_H
#define KESTRIX_SERVER_REPLY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kxs {

// Rows are kept in memory up to this many bytes, then spooled.
constexpr size_t kSpoolAt = 4 << 20;
// Room kept in front of a row stream for the status packet that leads it.
constexpr size_t kHeadRoom = 48;

// What the spools of every connection may hold together on disk, and
// those of one user: replies that nobody reads must not fill the disk
// under everyone's writes. 0: no bound.
struct SpoolBudget {
    uint64_t maxTotal = uint64_t(1) << 30;
    uint64_t maxPerUser = uint64_t(512) << 20;
    // Free space a spool file never takes, left to the databases.
    uint64_t freeReserve = uint64_t(256) << 20;

    std::mutex lock;
    uint64_t total = 0;
    std::map<std::string, uint64_t> byUser;
};

struct Spool {
    std::string dir;                // where the file is made; /tmp when that fails
    int fd = -1;                    // made for a reply that needs it
    uint64_t size = 0;              // bytes of the reply in progress
    SpoolBudget *budget = nullptr;  // null: no bounds (tests)
    std::string user;
    uint64_t charged = 0;  // taken from the budget
};

struct Reply {
    std::string bytes;  // framed packets, sent from `start`
    size_t start = 0;
    // When spool is set, its bytes go out between bytes[start, split) and
    // bytes[split, end).
    Spool *spool = nullptr;
    size_t split = 0;
};

// Empties the reply and its spool; a large buffer is given back.
void resetReply(Reply &r);

// Sends the whole reply; false when the peer is gone, or (errno
// ETIMEDOUT) when it has taken nothing for timeoutSeconds (0: no limit).
bool sendReply(int fd, const Reply &r, int timeoutSeconds = 0);

// Starts a row stream: leaves kHeadRoom bytes for the status packet.
void beginRows(Reply &r);
// Called after each row: moves the rows made so far to the spool once
// they pass kSpoolAt bytes. False with err when the file cannot be
// written (no space, no temporary directory).
bool spoolRows(Reply &r, Spool &spool, std::string &err);
// Bytes of rows made so far, spooled or not.
uint64_t rowBytes(const Reply &r);
// Bytes of the whole reply as it will be sent.
uint64_t replyBytes(const Reply &r);
// Puts the framed status packet in front of the rows.
void putStatus(Reply &r, std::string_view payload);

// Appends data to the spool's file. False with err on failure, or when
// the budget or the free-space reserve would be passed.
bool spoolAppend(Spool &spool, std::string_view data, std::string &err);
// Forgets the spooled bytes and closes the file.
void spoolClear(Spool &spool);

}  // namespace kxs

#endif
