// libFuzzer target over the reply and row-stream reading.
#include "tests/client/fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzOneInput(data, size);
    return 0;
}
