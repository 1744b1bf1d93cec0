/*
 * wire.h - packet framing and value encoding of the mSQL protocol
 * (version 6), server side. Parsing works on byte strings so that tests
 * can drive it without a socket; socket I/O is in readPacket/sendAll.
 */
#ifndef KESTRIX_SERVER_WIRE_H
#define KESTRIX_SERVER_WIRE_H

#include "client/msql_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxs {

constexpr int kProtocolVersion = MSQL_PROTOCOL_VERSION;
constexpr int kMaxPayload = MSQL_MAX_PAYLOAD;

void storeLength(unsigned char bytes[4], int32_t value);
int32_t loadLength(const unsigned char bytes[4]);

// Leading decimal integer of a payload, read the way the client reads it:
// white space skipped, optional sign, digits; no number reads as 0.
long leadingInt(std::string_view text);

// Appends one framed packet (length prefix + payload) to out.
void appendPacket(std::string &out, std::string_view payload);

// Appends one value of a row packet: "len:bytes", or "-2:" for NULL.
void appendValue(std::string &row, std::string_view value);
void appendNull(std::string &row);
void appendIntValue(std::string &row, long long value);
// Builds a packet in place: beginPacket leaves room for the length and
// returns where the payload starts; finishPacket fills the length in and
// returns the payload's size.
size_t beginPacket(std::string &out);
size_t finishPacket(std::string &out, size_t payloadStart);

// Row stream end marker and error packets, framed.
void appendEndOfStream(std::string &out);
void appendError(std::string &out, std::string_view text);

enum class ReadResult { Ok, Closed, TooLarge, BadLength };

// Reads one packet from the reader's socket into payload. TooLarge and
// BadLength leave the stream out of step: the caller answers and closes.
// Reads through a buffer: one recv brings a whole command (and what
// follows it), instead of one for the length and one for the payload.
// Bytes read ahead stay in the reader: once a reader is used, every read
// of that socket goes through it.
struct PacketReader {
    int fd = -1;
    std::string buf;
    size_t at = 0;  // start of the unread bytes in buf
    size_t end = 0;
};
ReadResult readPacket(PacketReader &r, std::string &payload, int32_t *announced = nullptr);

// Writes all of data; false when the peer is gone.
bool sendAll(int fd, std::string_view data);

}  // namespace kxs

#endif
