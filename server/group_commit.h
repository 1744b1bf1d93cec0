/*
 * group_commit.h - consecutive changes that one connection has already
 * sent run in one SQLite transaction, each under its own savepoint, and
 * are answered together once it is committed: one flush to disk for the
 * group instead of one a statement, and every statement answered as done
 * is on disk under the sync setting in force.
 */
#ifndef KESTRIX_SERVER_GROUP_COMMIT_H
#define KESTRIX_SERVER_GROUP_COMMIT_H

#include "server/session.h"
#include "server/wire.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace kxs {

// A group ends at this many statements or after this long, so that other
// connections' writers get their turn.
constexpr size_t kGroupStatements = 1000;
constexpr auto kGroupTime = std::chrono::milliseconds(20);

// A packet that ended a group without belonging to it: the caller handles
// it next, as if it had just read it.
struct HeldPacket {
    bool held = false;
    ReadResult result = ReadResult::Ok;
    int32_t announced = 0;
};

// Whether payload is a Query command with an insert, update or delete on
// a database this session may write.
bool groupableChange(const Session &s, const std::string &payload);

// Whether a whole packet (or the end of the stream) is at hand, so that
// readPacket(r) will not wait; reads what has arrived without waiting.
bool packetAtHand(PacketReader &r);

// Runs payload, a groupable change, and the groupable changes that follow
// it while they are at hand, as one group; leaves every answer in order
// in reply. The packet that ended the group, if any, is left in payload
// with held set.
After runChangeGroup(ServerShared &shared, Session &s, PacketReader &in, std::string &payload, Reply &reply,
                     HeldPacket &held);

}  // namespace kxs

#endif
