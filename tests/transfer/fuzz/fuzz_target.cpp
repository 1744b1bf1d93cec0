// libFuzzer target over the dBASE reader and the import's statements.
#include "tests/transfer/fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzDbfInput(data, size);
    return 0;
}
