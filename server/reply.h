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
#include <string>
#include <string_view>

namespace kxs {

// Rows are kept in memory up to this many bytes, then spooled.
constexpr size_t kSpoolAt = 4 << 20;
// Room kept in front of a row stream for the status packet that leads it.
constexpr size_t kHeadRoom = 48;

struct Spool {
    std::string dir;    // where the file is made; /tmp when that fails
    int fd = -1;        // made for a reply that needs it
    uint64_t size = 0;  // bytes of the reply in progress
};

struct Reply {
    std::string bytes;      // framed packets, sent from `start`
    size_t start = 0;
    // When spool is set, its bytes go out between bytes[start, split) and
    // bytes[split, end).
    Spool *spool = nullptr;
    size_t split = 0;
};

// Empties the reply and its spool; a large buffer is given back.
void resetReply(Reply &r);

// Sends the whole reply; false when the peer is gone.
bool sendReply(int fd, const Reply &r);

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

// Appends data to the spool's file. False with err on failure.
bool spoolAppend(Spool &spool, std::string_view data, std::string &err);
// Forgets the spooled bytes and closes the file.
void spoolClear(Spool &spool);

} // namespace kxs

#endif
