// The statement history on disk: what goes in comes back whole, the file
// is the user's alone, it keeps the last statements, and two programs
// adding at once lose and mix nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/history_store.h"

namespace {

// Drives historyAppend and historyRead against real files, each test in a fresh folder so that no
// statement carries over. historyPath turns its three parts into a file path, appends go to that
// path one by one, and a final read is compared with what went in. The last test forks two writers
// and waits for both before it reads.
std::string tempFolder()
{
    char name[] = "/tmp/kestrix-history-XXXXXX";
    return mkdtemp(name) ? name : "";
}

TEST(HistoryStore, StatementsComeBackWholeInAFileOfTheUserAlone)
{
    // Neither state nor kestrix exists in the new folder, so both must be made by the time the
    // first append succeeds.
    std::string folder = tempFolder() + "/state/kestrix";
    std::string path = historyPath(folder, "localhost:1112", "demo");
    EXPECT_EQ(path, folder + "/history-localhost%3A1112-demo");
    // The slash becomes %2F, so a name with ../ in it stays a plain file name inside the folder.
    EXPECT_EQ(historyPath(folder, "h", "../x"), folder + "/history-h-..%2Fx");
    EXPECT_TRUE(historyRead(path).empty());
    const std::vector<std::string> statements = {"select * from parts", "insert into t values ('a\\b')",
                                                 "select 1\nfrom t", "", "caf\xe9"};
    std::string why;
    for (const std::string &s : statements)
        ASSERT_TRUE(historyAppend(path, s, why)) << why;
    EXPECT_EQ(historyRead(path), statements);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HistoryStore, KeepsTheLastThousand)
{
    std::string path = historyPath(tempFolder(), "s", "d");
    std::string why;
    for (int i = 0; i < 2500; i++)
        ASSERT_TRUE(historyAppend(path, "select " + std::to_string(i), why)) << why;
    std::vector<std::string> kept = historyRead(path);
    ASSERT_EQ(kept.size(), maxRememberedStatements);
    // 2500 statements numbered from 0 leave 1500 to 2499, which is 1000.
    EXPECT_EQ(kept.front(), "select 1500");
    EXPECT_EQ(kept.back(), "select 2499");
}

TEST(HistoryStore, TwoProgramsAddingAtOnceLoseNothing)
{
    std::string path = historyPath(tempFolder(), "s", "d");
    const int each = 700;  // past the cut, so that replaces meet appends
    pid_t children[2];
    for (int p = 0; p < 2; p++) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            std::string why;
            for (int i = 0; i < each; i++)
                if (!historyAppend(path, "p" + std::to_string(p) + " statement " + std::to_string(i), why))
                    _exit(1);
            // _exit ends the child here, so it neither runs the remaining tests nor the exit
            // handlers copied from the parent.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> kept = historyRead(path);
    ASSERT_EQ(kept.size(), maxRememberedStatements);
    // Every line whole, each program's in its own order, the newest of both kept.
    int last[2] = {-1, -1};
    for (const std::string &line : kept) {
        ASSERT_TRUE(line.rfind("p0 statement ", 0) == 0 || line.rfind("p1 statement ", 0) == 0) << line;
        int p = line[1] - '0';
        // The checked prefix is 13 characters long, so the number starts there.
        int i = std::stoi(line.substr(13));
        EXPECT_GT(i, last[p]) << line;
        last[p] = i;
    }
    // At most 700 statements of the other program can follow a program's last one, fewer than the
    // 1000 kept, so number 699 of both must survive.
    EXPECT_EQ(last[0], each - 1);
    EXPECT_EQ(last[1], each - 1);
}

}  // namespace
