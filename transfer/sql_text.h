// Text pieces shared by every statement that the saves and the dBASE
// import build. Nothing here needs a display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/msql_protocol.h"

// Longest table or column name a statement may carry: the protocol's,
// which keeps every field description well inside a packet.
inline constexpr size_t maxNameLength = MSQL_MAX_NAME_LENGTH;

// A name the statements may carry: a letter, then letters, digits or '_'.
bool isIdentifier(std::string_view name);
// A word of mSQL's statement language (or of kestrix-server's), in any case.
bool isSqlKeyword(std::string_view name);
// Why name cannot stand in a statement as a table or column name, or ""
// when it can (an identifier, no keyword, at most maxNameLength long). what names the kind in the text ("table",
// "column", ...).
std::string nameProblem(std::string_view name, std::string_view what);

// name in lower case, as the checks for names that differ only in case
// compare it.
std::string lowered(std::string_view name);
// text without the blanks (spaces, tabs) that may stand around a number.
std::string_view trimBlanks(std::string_view text);

// Appends text as a quoted value: between single quotes, with a backslash
// before every single quote and every backslash.
void appendQuotedValue(std::string &out, std::string_view text);

// "drop table NAME".
std::string dropTableStatement(std::string_view table);
// "create table NAME(", then the column definitions, each followed by ","
// but the last, which is followed by ")"; with none, just the start.
std::string createTableStatement(std::string_view table, const std::vector<std::string> &definitions);
