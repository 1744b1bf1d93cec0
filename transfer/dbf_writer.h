// Writing a table as a dBASE III file (.dbf) that other tools read:
// version 0x03 without memo, character fields and numbers without '*'
// fills. Everything is checked before the file is touched, so a refusal
// leaves an existing file as it was. Nothing here needs a display.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/write_file.h"

inline constexpr int dbfMaxCharLength = 254;
inline constexpr int dbfMaxNumberLength = 19;
inline constexpr int dbfMaxFields = 255;  // dBASE IV's
inline constexpr int dbfMaxDecimals = 15;
// dBASE III's limits: a file past them is still read by the tools, as
// dBASE IV reads it, and the status line says so.
inline constexpr int dbaseThreeFields = 128;
inline constexpr int dbaseRecordLength = 4000;
inline constexpr int dbfNameLength = 10;
// The language driver byte: ANSI / ISO-8859-1, the bytes as the server
// sent them.
inline constexpr unsigned char dbfLanguageDriver = 0x57;

// One field of the file: upper-case name of at most 10 characters, type
// 'C' or 'N', length and decimals.
struct DbfOutField {
    std::string name;
    char type = 'C';
    int length = 1;
    int decimals = 0;
    char source = 'C';  // the column's type: 'R' numbers are read as reals
};

// The fields for columns and their cells, or why the table cannot be
// written (problem non-empty, naming the row and column, or both names
// that clash). 'N' columns become N without decimals, 'R' columns N with
// the decimals their numbers need (at most 15 significant digits, rounded
// to what fits 19 characters and 15 decimals), every other type C; widths
// come from the data. The program's '!n' counts as an empty cell.
struct DbfPlan {
    std::vector<DbfOutField> fields;
    std::string problem;
    std::string rounded;  // the columns whose numbers lost decimals, ", " between them
};
DbfPlan planDbf(const std::vector<OutColumn> &columns, int rows, const CellReader &cell);

// The field's bytes for a cell's text, exactly field.length of them: C
// left-aligned, N right-aligned in C-locale form and rounded to its
// decimals, blanks for an empty cell and for '!n'.
// Only for texts that planDbf accepted for this field.
std::string dbfValue(const DbfOutField &field, std::string_view text);

// What the status line adds for a written file: the dBASE III limits it
// passes (fields, record length) and the columns whose numbers were rounded.
std::string dbfLimitNotes(const DbfPlan &plan);

// The header: 32 bytes, one descriptor per field and the 0x0D.
std::string dbfHeader(const std::vector<DbfOutField> &fields, uint32_t records, const std::tm &date);

// Writes the table to the file typedName stands for (trimmed, ".dbf" added
// when it has no extension) through a temporary file and a rename, dated
// today (the local date of now).
WriteOutcome writeDbf(std::string_view typedName, const std::vector<OutColumn> &columns, int rows,
                      const CellReader &cell, std::time_t now = std::time(nullptr));
