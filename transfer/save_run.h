// The statement sequence of a save: checks, drop and create (replace),
// one insert per row, the insert failure log and the status texts. The
// statements go out through a function the caller gives, so that the
// sequence runs the same against the server and in tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "transfer/save_sql.h"

// What became of one statement.
struct SendOutcome {
    bool ok = true;
    bool lost = false;  // the connection is gone: nothing more can be sent
    std::string error;  // the server's or the library's text when not ok
    bool sent = true;   // lost only: false when it never left, so it cannot have run
};

struct SaveIo {
    std::function<SendOutcome(const std::string &statement)> send;
    // Many statements at once (sent ahead of their answers where the
    // server takes that): one outcome each, in order; after a lost one
    // every later one is lost too. Unset: send, one at a time.
    std::function<std::vector<SendOutcome>(const std::vector<std::string> &statements)> sendMany;
    // Shows a text in the status line (a failed drop's reason).
    std::function<void(const std::string &text)> status;
    // Called after every row with the rows done so far and all of them.
    std::function<void(int done, int total)> progress;
};

struct SaveReport {
    std::string status;    // the status line's text at the end
    bool refused = false;  // a check stopped the save: nothing was sent
    bool lost = false;     // the connection was lost on the way
    int written = 0;
    int failed = 0;
};

// Writes grid to table under the field list's columns: mode saveReplace
// drops and creates the table first (after checking the whole save, so
// that nothing is dropped that cannot be rebuilt), saveAppend only
// inserts. Every refused row goes into the insert failure log, which is
// begun afresh once the checks have passed. Writes the debug lines of
// cMsql and insertRows. A lost connection stops the save at once.
SaveReport runSave(const std::string &table, int mode, const std::vector<SaveColumn> &fields,
                   const std::vector<std::string> &labels, const SaveGrid &grid, const SaveIo &io);
