// The transaction list: while transaction mode is on, each cell edit's
// update statement is collected in TransList, in edit order. The grid's
// edits collect them; the Transaction menu (commands/transaction.h)
// commits or discards them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "shell/state.h"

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

// For the commit: the oldest collected entry, or null.
CommandEntry *oldestCollected();
// Unlinks and deletes a collected entry.
void removeCollected(CommandEntry *entry);
// The server and database the collected updates were made on: they are
// committed there or nowhere.
const std::string &pendingServer();
const std::string &pendingDb();
// The key a collected update gave a row (by row identity): the row's later
// updates find it on the server by that key once the earlier one is sent.
// Rows not here keep the key they were fetched with, however the grid was
// edited since.
extern std::map<uint64_t, std::string> collectedKeys;
// The statements name currentTableName and go to the connection's
// database: both must be those of the table on show.
bool gridShowsCurrentTable();
// "1 update", "2 updates".
std::string countText(int n, const char *one, const char *many);
