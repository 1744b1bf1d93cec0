/*
 * sql_parse.h - an mSQL statement read into a plain structure, with every
 * check made that needs no store: names, column types, values against
 * their columns, char lengths, the fields a statement may name. A store's
 * emitter (emit_sqlite.h, emit_pg.h) turns the result into its own text;
 * nothing of the client's text but checked names and bound values gets
 * there. The schema of a table comes from a lookup supplied by the caller.
 */
#ifndef KESTRIX_SERVER_SQL_PARSE_H
#define KESTRIX_SERVER_SQL_PARSE_H

#include "client/msql_protocol.h"
#include "server/sql_tokenize.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxs {

// Type codes as the protocol sends them.
constexpr int kIntType = MSQL_INT_TYPE;
constexpr int kCharType = MSQL_CHAR_TYPE;
constexpr int kRealType = MSQL_REAL_TYPE;

struct ColumnInfo {
    std::string name;
    int type = kCharType;
    int length = 0;  // char(n): n; int: 4; real: 8
    bool notNull = false;
    bool primaryKey = false;
};

// Maps a declared column type ("char(20)", "int", "real", or anything a
// foreign file holds) to a protocol type and length.
void typeFromDecl(const std::string &decl, int &type, int &length);

struct Param {
    enum Kind { Null, Int, Real, Text } kind = Null;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

enum class StatementKind { CreateTable, DropTable, Insert, Select, Update, Delete };

// What the caller needs to describe a select item that the store cannot
// trace back to a table column (an aggregate).
struct SelectItem {
    std::string display;   // e.g. "count(*)"
    std::string function;  // lower case aggregate name, empty for a column
};

// A field as written: [qualifier '.'] column.
struct ColumnRef {
    std::string qualifier, column;
};

// A value in a condition: a field or a literal.
struct Operand {
    bool isColumn = false;
    ColumnRef column;
    Param value;
};

struct Condition {
    enum Kind { Compare, IsNull, IsNotNull, Like, Not, Group, And, Or } kind = Compare;
    Operand left, right;                     // Compare: left op right; IsNull, Like: left
    std::string op;                          // = <> < > <= >= (!= is read as <>)
    Param pattern;                           // Like
    bool negated = false, caseless = false;  // Like
    std::vector<Condition> parts;            // Not, Group: one; And, Or: two or more
};

// Writes a condition's connective (NOT, parentheses, AND, OR), which every
// store spells alike, with part written by the emitter's own walk.
template <class Part> void emitConnective(const Condition &c, std::string &sql, Part &&part)
{
    switch (c.kind) {
    case Condition::Not:
        sql += "NOT ";
        part(c.parts[0]);
        break;
    case Condition::Group:
        sql += "(";
        part(c.parts[0]);
        sql += ")";
        break;
    case Condition::And:
    case Condition::Or:
        for (size_t k = 0; k < c.parts.size(); ++k) {
            if (k)
                sql += c.kind == Condition::And ? " AND " : " OR ";
            part(c.parts[k]);
        }
        break;
    default: break;
    }
}

struct SelectColumn {
    SelectItem item;
    bool distinct = false;  // count(distinct x) and its kin
    bool countStar = false;
    ColumnRef column;  // unless countStar
};

struct Source {
    std::string table, alias;
    std::vector<ColumnInfo> cols;
};

struct OrderKey {
    ColumnRef column;
    enum { Default, Asc, Desc } direction = Default;
};

struct ParsedStatement {
    StatementKind kind = StatementKind::Select;
    std::string table;  // the (first) table named

    // create table: the fields as declared
    std::vector<ColumnInfo> columns;

    // insert: target fields (their names as the schema has them) and values
    std::vector<std::string> targets;
    std::vector<Param> values;

    // update: target fields and their values, as for insert

    // select
    bool distinct = false;
    bool star = false;
    std::vector<SelectColumn> items;  // empty for '*'
    std::vector<Source> sources;      // also update and delete: their table
    std::vector<OrderKey> order;
    bool hasLimit = false;
    Param limit;

    // select, update, delete
    bool hasWhere = false;
    Condition where;
};

// Returns false when the table is not one of the database's own tables.
using SchemaLookup = std::function<bool(const std::string &table, std::vector<ColumnInfo> &columns)>;

// Reads and checks one mSQL statement. False with a plain reason in err.
bool parseStatement(const std::string &sql, const SchemaLookup &schema, ParsedStatement &out, std::string &err);

// Longest login, database, table or field name: keeps every field
// description well inside one packet (the client checks names against the
// same bound).
constexpr size_t kMaxNameLength = MSQL_MAX_NAME_LENGTH;

// A protocol name (table, column): letters, digits and '_', not starting
// with a digit, not reserved by SQLite. Length is checked apart, so that
// a long name gets its own reason.
bool validName(const std::string &name);

// The reason a name longer than kMaxNameLength is refused.
std::string nameTooLong(const std::string &name);

// The select items as the field descriptions need them.
std::vector<SelectItem> selectItems(const ParsedStatement &p);

}  // namespace kxs

#endif
