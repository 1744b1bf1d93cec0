// Every file of the fuzz corpus goes through the fuzzer's entry function.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/client/fuzz/fuzz_entry.h"
#include "tests/client/support.h"

// Feeds each regular file in the corpus directory to the fuzzer's entry function as raw bytes and
// checks that no half-read rows remain in the library afterwards.
TEST(FuzzCorpus, EveryFileReplays)
{
    testutil::resetLibrary();
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        testutil::CaptureFd err(2);  // "Packet too large" lines
        fuzzOneInput(bytes.data(), bytes.size());
        err.text();
        EXPECT_EQ(msqlLib::incomingRows, nullptr);
        files++;
    }
    // An empty corpus directory would otherwise pass without testing anything.
    EXPECT_GT(files, 0);
}
