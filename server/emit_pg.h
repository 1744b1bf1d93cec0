/*
 * emit_pg.h - a parsed statement as PostgreSQL text. Every table and field
 * is addressed by the name the server gave it (schema kx_N, table t_N,
 * field cN; see store_pg.h), never by a name a client wrote, so nothing
 * but the store's own tables can be reached; every literal is a $n
 * parameter. The text keeps the SQLite store's rules: bytewise ordering
 * of char values (COLLATE "C"), NULL first when ascending, rows of one
 * table in the order they were inserted when no order is asked, and comparisons of a
 * field with a literal of the other kind as SQLite makes them.
 */
#ifndef KESTRIX_SERVER_EMIT_PG_H
#define KESTRIX_SERVER_EMIT_PG_H

#include "server/sql_parse.h"

#include <functional>
#include <string>
#include <vector>

namespace kxs {

// A table as the store keeps it.
struct PgTable {
    std::string name;    // as created
    std::string pgName;  // schema-qualified: kx_3.t_17
    std::vector<ColumnInfo> cols;
};

// A result column as the field description needs it.
struct PgField {
    std::string table;
    ColumnInfo info;
    bool fromSchema = false;  // a table's field: its description is fixed
    std::string function;     // aggregate, lower case
};

struct PgStatement {
    std::string sql;
    std::vector<Param> params;
    std::vector<PgField> fields;      // select only
    const PgTable *target = nullptr;  // insert, update, delete, drop
};

// The table behind a name, as looked up for the parser (null: unknown).
using PgTableOf = std::function<const PgTable *(const std::string &name)>;

// False with err when a table named has gone meanwhile.
bool emitPg(const ParsedStatement &p, const PgTableOf &tableOf, PgStatement &out, std::string &err);

// CREATE TABLE text for the store's table pgName with these fields.
std::string pgCreateTable(const std::string &pgName, const std::vector<ColumnInfo> &cols);

}  // namespace kxs

#endif
