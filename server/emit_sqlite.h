/*
 * emit_sqlite.h - a parsed statement as SQLite text: every literal a '?'
 * parameter, every name a checked, double-quoted identifier.
 */
#ifndef KESTRIX_SERVER_EMIT_SQLITE_H
#define KESTRIX_SERVER_EMIT_SQLITE_H

#include "server/sql_parse.h"

#include <string>
#include <vector>

namespace kxs {

struct Translation {
    StatementKind kind = StatementKind::Select;
    std::string sql;  // store text with a placeholder for every literal
    std::vector<Param> params;
    std::string table;              // the (first) table named
    std::vector<SelectItem> items;  // select list; empty for '*'
    bool star = false;
};

void emitSqlite(const ParsedStatement &p, Translation &out);

}  // namespace kxs

#endif
