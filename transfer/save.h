// The save entries of the File menu: the grid written back to a server
// table through saveTable, under the table on show, as its backup, or
// under a name typed at a prompt (transfer/prompt.h).
#pragma once

#include <string>

#include "shell/state.h"
#include "transfer/save_sql.h"

// Writes what the grid shows (an edit still open included) to table name:
// saveReplace drops, creates and fills it; saveAppend adds the rows. The
// outcome, or why nothing was sent, goes into the status line.
void saveTable(const std::string &name, int mode);

// Save As > "SQL Table": saveTable(name, saveReplace), the table on show
// saved as "Save" saves it, and a table of that name that exists on the
// server only after a question (Replace, Cancel) naming what it holds.
void saveAsTable(const std::string &name);

// "parts changed on the server since it was fetched: 301 rows now, 300
// then. Replace it with the grid anyway?", asked before Save drops a
// table that another client has changed since the grid's fetch (or the
// last save).
std::string changedOnServerQuestion(const std::string &table, const TableSnapshot &then, const TableSnapshot &now);

// Why "Save" and "Save_to_Bkp" must not write over the table on show: no
// table picked (the grid shows a statement's result or nothing), no
// connection, or the connection is not on the server and database the table
// came from. "" when they may.
std::string shownTableProblem(const ShownTable &shown, bool connected, const std::string &server,
                              const std::string &db);
