// Every file of the dBASE fuzz corpus goes through the fuzzer's entry
// function, which aborts on any statement the server would read otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/transfer/fuzz/fuzz_entry.h"

TEST(DbfFuzzCorpus, EveryFileReplays)
{
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(DBF_CORPUS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzzDbfInput(bytes.data(), bytes.size());
        // Every cut of a file is a file too.
        for (size_t cut = 0; cut < bytes.size(); cut++)
            fuzzDbfInput(bytes.data(), cut);
        files++;
    }
    EXPECT_GT(files, 10);
}
