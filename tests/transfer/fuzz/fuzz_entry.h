// One fuzz input through the dBASE reader and the import's statements.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes are a whole file. Every statement the import would send is
// taken apart again by the server's own tokenizer and must give back
// each field's value; any difference aborts.
void fuzzDbfInput(const uint8_t *data, size_t size);
