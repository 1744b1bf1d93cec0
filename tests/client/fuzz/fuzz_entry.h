// One fuzz input through the library's reply and row-stream reading.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0 picks how the server bytes are cut into reads and whether the
// server goes silent or closes at their end, byte 1 the calls made; the
// rest is what the server sends.
void fuzzOneInput(const uint8_t *data, size_t size);
