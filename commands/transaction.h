// Transaction mode: while it is on, each cell edit's update statement is
// collected in TransList, in edit order (grid/trans_list.h); "Commit
// Transaction" sends them, "Transaction OFF" discards them. Nothing
// reaches the server before the commit.
#pragma once

#include <string>

// What a commit did. A lost connection stops it: the updates not sent stay
// in TransList.
struct CommitOutcome {
    int committed = 0;
    int skipped = 0;
    bool stopped = false;
    std::string status;  // the status line text
};
// Sends the collected updates in order. Before each, a select of the key
// column with the same where part must find exactly one row; otherwise the
// update is skipped and named in the debug log. An update whose numeric
// text is not a number is never sent and counts as skipped.
CommitOutcome commitTransaction();
// Empties TransList; returns how many updates were dropped.
int discardTransaction();
