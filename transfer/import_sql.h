// The statements a dBASE import sends, built from plain values: the
// table name a path gives, the checks its names must pass, the drop and
// create statements and one insert per record. Nothing here needs a
// display or a server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/dbf_reader.h"

// A numeric field at most this wide becomes an int column: any such
// text fits the server's 32-bit int.
inline constexpr int widestIntField = 9;

// The table name of a path: the part after the last '/', leading dots
// skipped, up to the next '.' (/data/cust.dbf: cust, /data/.x.dbf: x,
// /data/orders: orders, .dbf: dbf).
std::string importTableName(std::string_view path);

// Why a file with these fields cannot go into a table of that name, or ""
// when it can: the table and every field name must be an identifier that
// is no SQL keyword, field names must differ ignoring case, and there must
// be at least one field.
std::string importProblem(std::string_view table, const std::vector<DbfDescriptor> &fields);

// What one field becomes in the statements.
struct ImportColumn {
    std::string_view name;
    int type = 0;
    int length = 0;
    int decimals = 0;
};
ImportColumn importColumn(const DbfDescriptor &field);

// " NAME char(20)", " AGE int", " PRICE real": C, D (char(8)), L (char(1))
// and any other type are char columns; N is int up to widestIntField digits
// without decimals, real otherwise; F is real.
std::string importColumnDefinition(const ImportColumn &column);
// "drop table cust"
std::string importDropStatement(std::string_view table);
// "create table cust( NAME char(20), AGE int, PRICE real)"
std::string importCreateStatement(std::string_view table, const std::vector<ImportColumn> &columns);

// True when a field of this type goes into a char column (quoted).
bool isCharImport(int type);

// Appends the value of one field's bytes. A char column gets the text up
// to its first NUL, without trailing blanks (C) or surrounding blanks
// (other types), quoted; no text or "(null)" gives '!n'. A numeric column
// gets the text without surrounding blanks and NULs; blank or all '*'
// gives 0. Returns false when a numeric text is no number (it is appended
// as it stands, for the report).
bool appendImportValue(std::string &out, int type, std::string_view bytes);

// "insert into cust values ('JOHN SMITH',42,1.50)": one value per column,
// in order, from values (one view per column). Returns false when some
// numeric value is no number: such a statement must not be sent.
bool buildImportInsert(std::string &out, std::string_view table, const std::vector<ImportColumn> &columns,
                       const std::vector<std::string_view> &values);
