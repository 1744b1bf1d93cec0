// The field list: cursor places after every operation, and its trace lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "grid/field_list.h"
#include "tests/support/debug_log.h"

namespace {

class FieldList : public ::testing::Test {
protected:
    FlistEntry head;

    void SetUp() override
    {
        head.index = -1;
        flistHead = &head;
        flistCursor = &head;
        fldsCount = 0;
        selectedColumn = -1;
        debugMode = 0;
        debugLog = nullptr;
    }
    void TearDown() override
    {
        debugOff();
        emptyFlds();  // the list releases what is still linked
    }
    // A new entry; once linked in, the list owns it.
    static FlistEntry *make(const std::string &name, int index, int type = 'C')
    {
        auto *e = new FlistEntry;
        e->name = name;
        e->index = index;
        e->type = type;
        return e;
    }
    // Appends entries named by names with indices 0, 1, ... as producers do.
    void fill(const std::vector<std::string> &names)
    {
        for (const std::string &n : names) {
            flistInsertBefore(flistHead, make(n, fldsCount));
            fldsCount++;
        }
    }
    // Names and indices in list order from the head, checking both links.
    std::string order()
    {
        std::string out;
        FlistEntry *e = head.next;
        int guard = 0;
        while (e != &head && guard++ < 1000) {
            EXPECT_EQ(e->next->prev, e);
            out += e->name + ":" + std::to_string(e->index) + " ";
            e = e->next;
        }
        EXPECT_EQ(head.next->prev, &head);
        return out;
    }
};

TEST_F(FieldList, RewindEmptyListStaysOnHead)
{
    flistRewind();
    EXPECT_EQ(flistCursor, &head);
    flistSeek(0);
    EXPECT_EQ(flistCursor, &head);
}

TEST_F(FieldList, AppendThenWalkVisitsInOrderAndEndsOnHead)
{
    fill({"a", "b", "c"});
    EXPECT_EQ(flistCursor, &head);  // insertion leaves the cursor alone
    flistRewind();
    EXPECT_EQ(flistCursor->name, "a");
    std::string seen;
    for (int i = 0; i < fldsCount; i++) {
        seen += flistCursor->name;
        flistCursor = flistCursor->next;
    }
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(flistCursor, &head);
    EXPECT_EQ(order(), "a:0 b:1 c:2 ");
}

TEST_F(FieldList, RewindFromAnyPlaceReachesTheFirstEntry)
{
    fill({"a", "b", "c"});
    for (FlistEntry *start : {&head, head.next, head.next->next, head.prev}) {
        flistCursor = start;
        flistRewind();
        EXPECT_EQ(flistCursor, head.next);
    }
}

TEST_F(FieldList, RewindTraceLines)
{
    struct Case {
        int start;  // -1: the head, else the index of the starting entry
        const char *lines;
    };
    const Case cases[] = {
        {-1, "Flist Rewinding b(67)\nFlist Rewinding a(67)\n"},
        {2, "Flist Rewinding b(67)\nFlist Rewinding a(67)\n"},
        {1, "Flist Rewinding a(67)\n"},
        {0, ""},
    };
    fill({"a", "b", "c"});
    debugOn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_EQ(ftruncate(fileno(debugLog), 0), 0);
        rewind(debugLog);
        flistCursor = &head;
        if (c.start >= 0)
            for (int i = 0; i <= c.start; i++)
                flistCursor = flistCursor->next;
        flistRewind();
        EXPECT_EQ(logText(), c.lines);
    }
}

TEST_F(FieldList, NoTraceLinesWhileDebugIsOff)
{
    fill({"a", "b", "c"});
    debugOn();
    debugMode = 0;
    flistRewind();
    flistSeek(2);
    emptyFlds();
    EXPECT_EQ(logText(), "");
}

TEST_F(FieldList, SeekLandsOnEachIndex)
{
    fill({"a", "b", "c", "d"});
    for (int k = 0; k < fldsCount; k++) {
        flistCursor = (k % 2) ? &head : head.prev;  // from different places
        flistSeek(k);
        EXPECT_EQ(flistCursor->index, k);
    }
    flistSeek(0);
    EXPECT_EQ(flistCursor, head.next);
    flistSeek(fldsCount - 1);
    EXPECT_EQ(flistCursor, head.prev);
}

TEST_F(FieldList, SeekTraceLinesNameTheEntriesPassed)
{
    fill({"a", "b", "c", "d"});
    flistCursor = head.next;  // rewinding writes nothing from here
    debugOn();
    flistSeek(3);
    EXPECT_EQ(logText(), "Flist Rewinding b(67)\nFlist Rewinding c(67)\n");
}

TEST_F(FieldList, SeekPastTheLastIndexStopsOnHead)
{
    fill({"a", "b"});
    flistSeek(7);
    EXPECT_EQ(flistCursor, &head);
}

TEST_F(FieldList, EmptyFromAnyCursorPlace)
{
    for (int start = -1; start < 3; start++) {
        SCOPED_TRACE(start);
        fill({"a", "b", "c"});
        flistCursor = &head;
        for (int i = 0; i <= start; i++)
            flistCursor = flistCursor->next;
        emptyFlds();
        EXPECT_EQ(fldsCount, 0);
        EXPECT_EQ(flistCursor, &head);
        EXPECT_EQ(head.next, &head);
        EXPECT_EQ(head.prev, &head);
    }
}

TEST_F(FieldList, EmptyRemovesLastFirstWithTrace)
{
    fill({"a", "b"});
    flistInsertBefore(&head, make("n", 2, 'N'));
    fldsCount++;
    debugOn();
    emptyFlds();
    EXPECT_EQ(logText(), "Flist Removing n(78)\nFlist Removing b(67)\nFlist Removing a(67)\n");
    emptyFlds();  // an empty list: nothing more
    EXPECT_EQ(logText(), "Flist Removing n(78)\nFlist Removing b(67)\nFlist Removing a(67)\n");
}

// The removed entry is released; the cursor stands on a copy of it that
// nothing in the list points to and that still leads back into the list.
TEST_F(FieldList, UnlinkLeavesCursorOnACopyOfTheEntryWithItsLinks)
{
    fill({"a", "b", "c"});
    flistSeek(1);
    FlistEntry *b = flistCursor;
    FlistEntry *a = b->prev, *c = b->next;
    flistUnlink();
    EXPECT_NE(flistCursor, b);
    EXPECT_NE(flistCursor, &head);
    EXPECT_EQ(flistCursor->name, "b");
    EXPECT_EQ(flistCursor->index, 1);
    EXPECT_EQ(flistCursor->prev, a);
    EXPECT_EQ(flistCursor->next, c);
    EXPECT_EQ(order(), "a:0 c:2 ");
    for (FlistEntry *e = head.next; e != &head; e = e->next) {
        EXPECT_NE(e, flistCursor);
        EXPECT_NE(e->next, flistCursor);
        EXPECT_NE(e->prev, flistCursor);
    }
    flistUnlink();  // the copy is not in the list: nothing happens
    EXPECT_EQ(order(), "a:0 c:2 ");
    flistRewind();  // steps back into the list
    EXPECT_EQ(flistCursor, a);
}

// Every way an entry leaves the list, followed by walks and the next
// rebuild: under the sanitizers a released entry that is still read, or
// one never released, fails here.
TEST_F(FieldList, RemovedEntriesAreReleasedAndNeverReadAgain)
{
    struct Case {
        const char *name;
        void (*remove)();
        const char *order;
    };
    const Case cases[] = {
        {"unlink the first",
         [] {
             flistSeek(0);
             flistUnlink();
         },
         "b:0 c:1 "},
        {"unlink the last",
         [] {
             flistSeek(2);
             flistUnlink();
         },
         "a:0 b:1 "},
        {"delete the selected",
         [] {
             selectedColumn = 1;
             flistDeleteSelected();
         },
         "a:0 c:1 "},
        {"unlink twice",
         [] {
             flistSeek(0);
             flistUnlink();
             flistUnlink();
         },
         "b:0 c:1 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emptyFlds();
        fill({"a", "b", "c"});
        c.remove();
        fldsCount--;
        flistRewind();
        flistRenumber();
        EXPECT_EQ(order(), c.order);
        flistSeek(fldsCount - 1);
        EXPECT_EQ(flistCursor, head.prev);
    }
    emptyFlds();
    EXPECT_EQ(head.next, &head);
    flistRewind();
    EXPECT_EQ(flistCursor, &head);
}

TEST_F(FieldList, UnlinkOnHeadDoesNothing)
{
    fill({"a", "b"});
    flistCursor = &head;
    flistUnlink();
    EXPECT_EQ(order(), "a:0 b:1 ");
}

TEST_F(FieldList, RewindAfterUnlinkingTheFirstGoesRoundThroughTheHead)
{
    fill({"a", "b", "c"});
    flistSeek(0);
    flistUnlink();
    debugOn();
    flistRewind();
    EXPECT_EQ(flistCursor->name, "b");
    EXPECT_EQ(logText(), "Flist Rewinding c(67)\nFlist Rewinding b(67)\n");
}

TEST_F(FieldList, RenumberAfterInsertion)
{
    struct Case {
        int before;  // index of the entry the new one goes in front of
        const char *order;
    };
    const Case cases[] = {
        {0, "x:0 a:1 b:2 c:3 "},
        {2, "a:0 b:1 x:2 c:3 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        emptyFlds();
        fill({"a", "b", "c"});
        flistSeek(c.before);
        flistInsertBefore(flistCursor, make("x", 99));
        fldsCount++;
        flistRewind();
        flistRenumber();
        EXPECT_EQ(flistCursor, &head);  // all numbered
        EXPECT_EQ(order(), c.order);
    }
}

TEST_F(FieldList, RenumberStopsAtCountOrHead)
{
    fill({"a", "b", "c"});
    fldsCount = 2;  // fewer than linked: the last keeps its index
    head.prev->index = 42;
    flistRewind();
    flistRenumber();
    EXPECT_EQ(flistCursor, head.prev);
    EXPECT_EQ(order(), "a:0 b:1 c:42 ");

    fldsCount = 5;  // more than linked: stops on the head
    flistSeek(1);
    flistRenumber();
    EXPECT_EQ(flistCursor, &head);
    EXPECT_EQ(order(), "a:0 b:0 c:1 ");
}

TEST_F(FieldList, DeleteSelectedThenRenumber)
{
    struct Case {
        int selected;
        const char *order;
    };
    const Case cases[] = {
        {0, "b:0 c:1 "},
        {1, "a:0 c:1 "},
        {2, "a:0 b:1 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selected);
        emptyFlds();
        fill({"a", "b", "c"});
        selectedColumn = c.selected;
        flistDeleteSelected();
        EXPECT_EQ(flistCursor->index, c.selected);  // on the removed entry's copy
        fldsCount--;
        flistRewind();
        flistRenumber();
        EXPECT_EQ(order(), c.order);
    }
}

}  // namespace
