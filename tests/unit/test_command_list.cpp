// The command list: order both ways, counts and the walk's trace lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/command_list.h"
#include "tests/support/debug_log.h"

namespace {

// Checks the ring of command entries around a head that belongs to the fixture. Entries go in
// through insert, and oldestFirst and newestFirst follow the newer and older links from the head
// until they are back at it. The trace that cmListWalk writes after debugOn is read with logText.
// SetUp has to reset the global list and count, which outlive each test.
class CommandList : public ::testing::Test {
protected:
    CommandEntry head;
    std::vector<CommandEntry *> made;

    void SetUp() override
    {
        commandList = &head;
        commandCount = 0;
        debugMode = 0;
        debugLog = nullptr;
    }
    void TearDown() override
    {
        debugOff();
        for (CommandEntry *e : made)
            delete e;
    }
    void insert(const std::string &text)
    {
        auto *e = new CommandEntry;
        e->text = text;
        e->length = static_cast<int>(text.size());
        // The list links the entry itself, so it has to stay alive until TearDown deletes it.
        made.push_back(e);
        cmListInsert(&head, e);
    }
    std::string oldestFirst()
    {
        std::string out;
        for (CommandEntry *e = head.newer; e != &head; e = e->newer) {
            // Each step also checks the opposite link, so a half-linked entry fails here even if
            // the order looks right.
            EXPECT_EQ(e->older->newer, e);
            out += e->text + "|";
        }
        return out;
    }
    std::string newestFirst()
    {
        std::string out;
        for (CommandEntry *e = head.older; e != &head; e = e->older) {
            EXPECT_EQ(e->newer->older, e);
            out += e->text + "|";
        }
        return out;
    }
};

TEST_F(CommandList, WalkOnEmptyListWritesNothing)
{
    debugOn();
    cmListWalk(&head);
    EXPECT_EQ(logText(), "");
    // A head without entries is linked to itself both ways, which is what ends the loops of the
    // fixture at once.
    EXPECT_EQ(head.older, &head);
    EXPECT_EQ(head.newer, &head);
}

TEST_F(CommandList, OrderBothWays)
{
    insert("a");
    insert("bb");
    insert("ccc");
    EXPECT_EQ(commandCount, 3);
    EXPECT_EQ(oldestFirst(), "a|bb|ccc|");
    EXPECT_EQ(newestFirst(), "ccc|bb|a|");
    EXPECT_EQ(head.older->text, "ccc");  // the head's older link: the newest
}

TEST_F(CommandList, WalkTracesNewestFirstWithLengths)
{
    insert("a");
    insert("select * from parts");
    debugOn();
    cmListWalk(&head);
    EXPECT_EQ(logText(), "CmList Rewinding select * from parts(19)\nCmList Rewinding a(1)\n");
    EXPECT_EQ(oldestFirst(), "a|select * from parts|");  // the walk changes nothing
}

TEST_F(CommandList, WalkWritesNothingWhileDebugIsOff)
{
    insert("a");
    debugOn();
    // Turned off after debugOn, so that the flag alone has to silence the walk.
    debugMode = 0;
    cmListWalk(&head);
    EXPECT_EQ(logText(), "");
}

TEST_F(CommandList, DuplicatesAndEmptyTextAreKept)
{
    insert("same");
    insert("same");
    insert("");
    EXPECT_EQ(commandCount, 3);
    // The last bar belongs to the entry with the empty text.
    EXPECT_EQ(oldestFirst(), "same|same||");
    EXPECT_EQ(head.older->length, 0);
}

TEST_F(CommandList, WalkNeverTracesTheHeadWhenTheCountIsAhead)
{
    insert("a");
    // One entry but a count of 3: a walk led by the count alone would run on into the head and
    // trace it.
    commandCount = 3;
    debugOn();
    cmListWalk(&head);
    EXPECT_EQ(logText(), "CmList Rewinding a(1)\n");
}

}  // namespace
