// What a dBASE import makes of a file, from plain values: the table name
// a path gives, the names the server can take, each field's column and
// value, and the drop, create and insert statements. Nothing here needs a
// display or a server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/dbf_codepage.h"
#include "transfer/dbf_memo.h"
#include "transfer/dbf_reader.h"

// A numeric field at most this wide becomes an int column: any such
// text fits the server's 32-bit int.
inline constexpr int widestIntField = 9;
// Digits a real holds exactly; a whole number with more becomes text.
inline constexpr int realDigits = 15;

// The table name of a path: the part after the last '/', leading dots
// skipped, up to the next '.' (/data/cust.dbf: cust, /data/.x.dbf: x,
// /data/orders: orders, .dbf: dbf).
std::string importTableName(std::string_view path);

// The name the server gets for a table or field name, by one fixed rule:
// every character but ASCII letters, digits and '_' becomes '_'; a name
// that does not begin with a letter gets "T_" (table) or "F_" (field)
// before it; an mSQL keyword gets a '_' after it; a name longer than 64
// characters is cut. An empty field name becomes F_ and its position
// from 1 (F_3). A name that stands unchanged comes back unchanged.
std::string importSqlName(std::string_view name, bool table, int position = 0);

// How one field is read.
enum class ImportKind {
    text,        // C and letters without a form of their own: the bytes as text
    memo,        // M: the block number of a text in the memo file
    number,      // N, F: digits as they stand
    integer,     // I: 4 bytes, signed, least significant first
    binaryReal,  // B of 8 bytes: an IEEE double, least significant byte first
    currency,    // Y: 8 bytes, signed, in ten-thousandths
    date,        // D: YYYYMMDD
    dateTime,    // T: a Julian day and milliseconds, 4 bytes each
    logical,     // L
    nullFlags,   // Visual FoxPro's _NullFlags: read for the nulls, no column
};

// What one field becomes: its column and how its bytes are read.
struct ImportColumn {
    std::string name;      // the name the server gets
    std::string fileName;  // the descriptor's name
    int type = 'C';        // the descriptor's type letter
    int length = 0;
    int decimals = 0;
    ImportKind kind = ImportKind::text;
    char sqlType = 'C';  // 'C' char, 'N' int, 'R' real
    int width = 1;       // of a char column
    int nullBit = -1;    // its bit in _NullFlags, -1 for none
};

// The columns for a file's fields (the _NullFlags field among them, with
// kind nullFlags), names mapped by importSqlName and repeats (ignoring
// case) told apart by "_2", "_3" ... Widths and types are the fields' own
// until sizeImportColumns has seen the values.
std::vector<ImportColumn> importColumns(const std::vector<DbfDescriptor> &fields);

// Why a file with these columns cannot be imported, or "": it needs at
// least one field to import and a table name.
std::string importProblem(std::string_view table, const std::vector<ImportColumn> &columns);

// One field's value as the import sends it.
enum class ValueState {
    value,      // text holds it
    null,       // unknown: NULL
    noLatin1,   // a character without a place in ISO-8859-1 (badByte)
    badMemo,    // the memo could not be read: sent as NULL, the field reported
    notNumber,  // text is no number; the record is not sent
};
struct ImportValue {
    ValueState state = ValueState::null;
    std::string text;
    uint8_t badByte = 0;
};

// What the values of a file are read with.
struct ImportSource {
    DbfCodePage codePage;
    const DbfMemoFile *memo = nullptr;  // null: no memo file
    bool binaryMemoNumbers = false;     // FoxPro M fields of length 4
};

// The value of one field from its bytes (the record's _NullFlags bytes in
// nullFlags, empty when there are none). A char text comes without
// trailing blanks, up to its first NUL, in ISO-8859-1; blank gives '!n'
// (the program's blank), as does "(null)". Blank or '*' numbers and dates
// of blanks or zeros are NULL, as are L's '?' and blank (T and F
// otherwise).
void importValue(const ImportColumn &column, std::string_view bytes, std::string_view nullFlags,
                 const ImportSource &source, ImportValue &out);

// Records what a value needs of its column: char columns as wide as the
// longest text, whole numbers too long for a real exactly as char.
void sizeImportColumn(ImportColumn &column, const ImportValue &value);

// " NAME char(20)", " AGE int", " PRICE real", from sqlType and width.
std::string importColumnDefinition(const ImportColumn &column);
// "drop table cust"
std::string importDropStatement(std::string_view table);
// "create table cust( NAME char(20), AGE int, PRICE real)"; nullFlags
// columns have no column.
std::string importCreateStatement(std::string_view table, const std::vector<ImportColumn> &columns);

// Appends one value: NULL, a quoted text for a char column, the number's
// text otherwise. false when a number is not one (appended as it stands,
// for the report).
bool appendImportValue(std::string &out, const ImportColumn &column, const ImportValue &value);

// "insert into cust values ('JOHN SMITH',42,1.50)": one value per column
// but nullFlags ones, in order. Returns false when some numeric value is
// no number: such a statement must not be sent.
bool buildImportInsert(std::string &out, std::string_view table, const std::vector<ImportColumn> &columns,
                       const std::vector<ImportValue> &values);
