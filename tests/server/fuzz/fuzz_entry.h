// One fuzz input through kestrix-server's request handling: the login line
// and then command packets, on a small database in a temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0 says who the peer is and whether login names are trusted; the
// rest is packet payloads, each ended by 0xFF (0xFF 0xFF stands for a
// 0xFF byte inside a payload). The first payload is the login line, up
// to eight commands follow.
void serverFuzzOneInput(const uint8_t *data, size_t size);
