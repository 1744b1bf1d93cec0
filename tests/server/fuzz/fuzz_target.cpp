// libFuzzer target over kestrix-server's login and command handling.
#include "tests/server/fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    serverFuzzOneInput(data, size);
    return 0;
}
