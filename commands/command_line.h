// The command line: typed statements, their results in the grid, and the
// history of every statement sent.
#pragma once

#include <string>
#include <vector>

// Records text in CmList as the newest entry, then runs it
// (commandText holds it meanwhile and is emptied afterwards).
void enterCommand(const std::string &text);
// Sends commandText. Rows replace the grid (asked first while the grid
// holds unsaved changes: Cancel leaves it as it is); a statement without
// rows shows "Query OK !"; a refused one, or one without a connection,
// "Query Failed !" followed by the reason; rows that cannot be stored for
// lack of memory, the library's text. A create or drop table lists the
// tables again.
void executeCommand();
// Whether statement begins with "create table" or "drop table" (any case).
bool changesTables(const std::string &statement);
// The texts of CmList, oldest first.
std::vector<std::string> historyTexts();
