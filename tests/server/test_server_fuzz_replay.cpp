// Every file of the server's fuzz corpus goes through the fuzz entry, with
// its checks: whole packets only, no session above its rights, no claim on
// a database left behind.
#include "tests/server/fuzz/fuzz_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

TEST(ServerFuzzCorpus, EveryFileReplays)
{
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(SERVER_FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        serverFuzzOneInput(bytes.data(), bytes.size());
        files++;
    }
    EXPECT_GT(files, 0);
}
