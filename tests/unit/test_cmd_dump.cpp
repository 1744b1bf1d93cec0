// The Debug menu's dumps of Flist and CmList, and how they share the log
// file with an open debug log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "commands/dump.h"
#include "grid/field_list.h"
#include "shell/command_list.h"

namespace {

// Checks what dumpIntoLog puts into a file when it is given writeFieldList or writeCommandList,
// and what happens to the debug log meanwhile. The fixture points the global lists at heads of its
// own, the tests fill them through addField and addCommand, and fileText then reads the finished
// dump back by path. The walks behind a dump also write trace lines when debug mode is on, so
// several tests compare two outputs: the dump's file and the debug log.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads through the stream itself, because a tmpfile() has no path that fileText could open.
std::string streamText(FILE *stream)
{
    fflush(stream);
    rewind(stream);
    std::string text;
    // An int, so that EOF stays distinct from a byte 0xFF.
    int c;
    while ((c = fgetc(stream)) != EOF)
        text += static_cast<char>(c);
    return text;
}

// The heads live in the fixture and the two vectors own the entries, so the lists are valid just
// for the length of one test.
class Dump : public ::testing::Test {
protected:
    FlistEntry fieldHead;
    CommandEntry commandHead;
    std::vector<FlistEntry *> fields;
    std::vector<CommandEntry *> commands;
    std::string path;

    void SetUp() override
    {
        // These globals outlive a test; without the reset they would point into the fixture of the
        // test before.
        flistHead = &fieldHead;
        flistCursor = &fieldHead;
        fldsCount = 0;
        commandList = &commandHead;
        commandCount = 0;
        debugMode = 0;
        debugLog = nullptr;
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char dir[] = "/tmp/kestrix-dump-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/kestrix.log";
    }
    void TearDown() override
    {
        // A test that closes debugLog itself has to set it to null, or the stream would be closed
        // twice here.
        if (debugLog)
            fclose(debugLog);
        debugLog = nullptr;
        debugMode = 0;
        for (FlistEntry *e : fields)
            delete e;
        for (CommandEntry *e : commands)
            delete e;
        // The file goes first, since rmdir removes empty directories only.
        unlink(path.c_str());
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
    void addField(const char *name, int type, int length)
    {
        auto *e = new FlistEntry;
        e->name = name;
        e->type = type;
        e->length = length;
        // The index is the count before this entry: 0 for the first, 1 for the second. It is the
        // number at the start of a dumped line.
        e->index = fldsCount++;
        fields.push_back(e);
        // In a ring, the place before the head is the end of the list, so entries stand in the
        // order of the calls.
        flistInsertBefore(flistHead, e);
    }
    void addCommand(const std::string &text)
    {
        auto *e = new CommandEntry;
        e->text = text;
        e->length = static_cast<int>(text.size());
        commands.push_back(e);
        // commandCount is left to cmListInsert, unlike fldsCount, which addField raises by itself.
        cmListInsert(commandList, e);
    }
    // Debug mode on with its own log stream (not the dump's file).
    FILE *debugToStream()
    {
        debugLog = tmpfile();
        debugMode = 1;
        return debugLog;
    }
};

TEST_F(Dump, FieldListOneLinePerEntryInListOrder)
{
    addField("id", 'N', 2);
    addField("name", 'C', 20);
    ASSERT_TRUE(dumpIntoLog(path, writeFieldList));
    EXPECT_EQ(fileText(path), "0 Field: type N\tname id  \tlen 2\n"
                              "1 Field: type C\tname name  \tlen 20\n");
    // The dump moves through the list with the shared cursor and has to leave it at the head.
    EXPECT_EQ(flistCursor, flistHead);
}

TEST_F(Dump, EmptyFieldListGivesEmptyFile)
{
    ASSERT_TRUE(dumpIntoLog(path, writeFieldList));
    EXPECT_EQ(fileText(path), "");
}

TEST_F(Dump, CommandListCountThenOldestFirst)
{
    addCommand("a");
    addCommand("b");
    ASSERT_TRUE(dumpIntoLog(path, writeCommandList));
    EXPECT_EQ(fileText(path), "Command Input are: 2\n"
                              "1: Command List: a\n"
                              "2: Command List: b\n");
}

TEST_F(Dump, EmptyCommandListGivesTheCountLineOnly)
{
    ASSERT_TRUE(dumpIntoLog(path, writeCommandList));
    EXPECT_EQ(fileText(path), "Command Input are: 0\n");
}

TEST_F(Dump, CommandListKeepsDuplicatesAndEmptyStatements)
{
    addCommand("select * from t");
    addCommand("");
    addCommand("select * from t");
    ASSERT_TRUE(dumpIntoLog(path, writeCommandList));
    EXPECT_EQ(fileText(path), "Command Input are: 3\n"
                              "1: Command List: select * from t\n"
                              "2: Command List: \n"
                              "3: Command List: select * from t\n");
}

TEST_F(Dump, WalkTracesGoToTheDebugLogOnly)
{
    addField("id", 'N', 2);
    addField("name", 'C', 20);
    addCommand("a");
    addCommand("b");
    FILE *log = debugToStream();

    ASSERT_TRUE(dumpIntoLog(path, writeCommandList));
    EXPECT_EQ(fileText(path), "Command Input are: 2\n"
                              "1: Command List: a\n"
                              "2: Command List: b\n");
    ASSERT_TRUE(dumpIntoLog(path, writeFieldList));
    EXPECT_EQ(fileText(path), "0 Field: type N\tname id  \tlen 2\n"
                              "1 Field: type C\tname name  \tlen 20\n");

    EXPECT_EQ(debugLog, log);
    // Commands are traced newest first although the dump lists them oldest first. 78 is the
    // character code of the type 'N'.
    EXPECT_EQ(streamText(log), "CmList Rewinding b(1)\n"
                               "CmList Rewinding a(1)\n"
                               "Flist Rewinding id(78)\n");
}

// The debug log open on the dump's own file, as "Debug Kestrix ON" leaves
// it: lines logged before the dump are emptied away with the file, the
// dump is left whole, and the log goes on after it.
TEST_F(Dump, DebugLogOnTheSameFileContinuesAfterTheDump)
{
    addCommand("a");
    addCommand("b");
    debugLog = fopen(path.c_str(), "w+");
    ASSERT_NE(debugLog, nullptr);
    debugMode = 1;
    // Longer than the dump, so that any remains of the old text would show behind it.
    fputs("a line logged long before the dump, longer than the dump itself will be\n"
          "and a second one\n",
          debugLog);

    ASSERT_TRUE(dumpIntoLog(path, writeCommandList));
    const std::string dump = "Command Input are: 2\n"
                             "1: Command List: a\n"
                             "2: Command List: b\n";
    // The trace lines of the walk are not in the file yet; they turn up behind the dump once the
    // log is closed.
    EXPECT_EQ(fileText(path), dump);

    debugLine("after the dump\n");
    fclose(debugLog);
    debugLog = nullptr;
    EXPECT_EQ(fileText(path), dump + "CmList Rewinding b(1)\n"
                                     "CmList Rewinding a(1)\n"
                                     "after the dump\n");
}

TEST_F(Dump, UnwritableLogFileWritesNothingAndKeepsTheDebugLog)
{
    addCommand("a");
    FILE *log = debugToStream();
    EXPECT_FALSE(dumpIntoLog("/nonexistent-kestrix-dir/kestrix.log", writeCommandList));
    EXPECT_EQ(debugLog, log);
    EXPECT_EQ(dumpFile, nullptr);
    debugLine("still logging\n");
    // With debug mode on and a command listed, a walk would have left a trace line; its absence
    // shows that the writer did not run.
    EXPECT_EQ(streamText(log), "still logging\n");
}

}  // namespace
