// Transaction mode: while it is on, each cell edit's update statement is
// collected in TransList, in edit order; "Commit Transaction" sends them,
// "Transaction OFF" discards them. Nothing reaches the server before the
// commit.
#pragma once

#include <string>

struct CommandEntry;

// The grid's leave-cell reaction: with transaction mode on, a cell of the
// table on show left with a text other than its own (leftWith) adds the
// cell's update statement to TransList. Its where part names the row by
// the key it was fetched with, or by the key an update collected before
// gave it; rows the fetch did not bring (copies, new rows) are not
// collected.
void collectUpdate(int row, int column, const char *leftWith);

// The TransList entry the last collectUpdate added (null when it added
// none), asked once: the edit's undo step keeps it.
const CommandEntry *takeCollected();
// Takes a collected update out of TransList again (an undone edit); false
// when it is no longer there (committed or discarded).
bool dropCollected(const CommandEntry *entry);

// What a commit did. A lost connection stops it: the updates not sent stay
// in TransList.
struct CommitOutcome {
    int committed = 0;
    int skipped = 0;
    bool stopped = false;
    std::string status;   // the status line text
};
// Sends the collected updates in order. Before each, a select of the key
// column with the same where part must find exactly one row; otherwise the
// update is skipped and named in the debug log. An update whose numeric
// text is not a number is never sent and counts as skipped.
CommitOutcome commitTransaction();
// Empties TransList; returns how many updates were dropped.
int discardTransaction();
