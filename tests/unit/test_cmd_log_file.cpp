// Reading the log file whole for the viewer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "commands/viewer.h"

namespace {

class LogFile : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        char name[] = "/tmp/kestrix-logfile-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const char *name, const std::string &content)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The text read, or "(null)" when reading failed.
    static std::string read(const std::string &path, size_t *length = nullptr)
    {
        char *text = readWholeFile(path.c_str(), length);
        if (!text)
            return "(null)";
        std::string copy(text);
        free(text);
        return copy;
    }
};

TEST_F(LogFile, ReadsTheWholeFile)
{
    std::string content;
    for (int i = 0; i < 3000; i++)
        content += "Enter row: " + std::to_string(i) + "\tcol: 1\n";
    size_t length = 0;
    EXPECT_EQ(read(write("kestrix.log", content), &length), content);
    EXPECT_EQ(length, content.size());
}

TEST_F(LogFile, EmptyFileIsAnEmptyText)
{
    EXPECT_EQ(read(write("kestrix.log", "")), "");
}

TEST_F(LogFile, MissingFileOrDirectoryFails)
{
    EXPECT_EQ(read(dir + "/never-written.log"), "(null)");
    EXPECT_EQ(read(dir), "(null)");
}

// Under AddressSanitizer a refused allocation also writes a note of its
// own ("==PID==WARNING: AddressSanitizer failed to allocate ...").
static std::string withoutSanitizerNotes(const std::string &text)
{
    std::string out;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(begin, end - begin);
        if (!(line.rfind("==", 0) == 0 && line.find("==WARNING: AddressSanitizer") != std::string::npos))
            out += line;
        begin = end;
    }
    return out;
}

// A file far larger than memory (sparse, so it costs no disk) cannot be
// allocated: the failure is reported on standard error, not a crash.
TEST_F(LogFile, TooLargeForMemoryFails)
{
    std::ifstream policy("/proc/sys/vm/overcommit_memory");
    int mode = 1;
    policy >> mode;
    if (mode == 1)
        GTEST_SKIP() << "memory overcommit is unlimited here; a huge allocation would succeed";
    std::string path = dir + "/huge.log";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(1) << 42), 0);
    close(fd);

    testing::internal::CaptureStderr();
    std::string text = read(path);
    std::string err = withoutSanitizerNotes(testing::internal::GetCapturedStderr());
    EXPECT_EQ(text, "(null)");
    EXPECT_EQ(err, "Could not allocate enough memory :(\n");
}

}  // namespace
