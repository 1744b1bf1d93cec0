/*
 * sql.h - mSQL statements in, store statements with bound values out.
 *
 * A statement is tokenized (sql_tokenize.h), parsed and checked
 * (sql_parse.h), and emitted for the store (emit_sqlite.h, emit_pg.h).
 * Raw client text is never copied into the output. It needs no database:
 * the schema of a table comes from a lookup function supplied by the
 * caller.
 */
#ifndef KESTRIX_SERVER_SQL_H
#define KESTRIX_SERVER_SQL_H

#include "server/emit_sqlite.h"
#include "server/sql_parse.h"
#include "server/sql_tokenize.h"

#include <string>

namespace kxs {

// Translates one mSQL statement into SQLite text. False with a plain
// reason in err.
bool translate(const std::string &sql, const SchemaLookup &schema, Translation &out, std::string &err);

// Turns an SQLite error message into the reply text a client shows.
std::string plainSqliteError(const std::string &message);

// Text of a real value as it goes out on the wire: the shortest text that
// reads back to the same double, with ".0" when it would look integral.
std::string formatReal(double value);

}  // namespace kxs

#endif
