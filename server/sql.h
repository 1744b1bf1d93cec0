/*
 * sql.h - mSQL statements in, SQLite statements with bound values out.
 *
 * The translator accepts the statements an mSQL client sends (create and
 * drop table, insert, select, update, delete), checks names, types and
 * char lengths, and emits SQLite text in which every literal is a '?'
 * parameter and every name is a checked, double-quoted identifier. Raw
 * client text is never copied into the output. It needs no database: the
 * schema of a table comes from a lookup function supplied by the caller.
 */
#ifndef KESTRIX_SERVER_SQL_H
#define KESTRIX_SERVER_SQL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxs {

enum class TokenKind { Word, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // string literals: the value with escapes resolved
    size_t pos = 0;    // byte offset in the statement
};

// Splits an mSQL statement. A string literal runs between single quotes;
// a backslash inside it makes the next character literal. False with a
// reason in err on an unterminated string or a character outside the
// language.
bool tokenize(const std::string &sql, std::vector<Token> &tokens, std::string &err);

// Type codes as the protocol sends them.
constexpr int kIntType = 1;
constexpr int kCharType = 2;
constexpr int kRealType = 3;

struct ColumnInfo {
    std::string name;
    int type = kCharType;
    int length = 0;  // char(n): n; int: 4; real: 8
    bool notNull = false;
    bool primaryKey = false;
};

// Maps a declared SQLite column type ("char(20)", "int", "real", or
// anything a foreign file holds) to a protocol type and length.
void typeFromDecl(const std::string &decl, int &type, int &length);

struct Param {
    enum Kind { Null, Int, Real, Text } kind = Null;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

enum class StatementKind { CreateTable, DropTable, Insert, Select, Update, Delete };

// What the caller needs to describe a select item that SQLite cannot trace
// back to a table column (an aggregate).
struct SelectItem {
    std::string display;    // e.g. "count(*)"
    std::string function;   // lower case aggregate name, empty for a column
};

struct Translation {
    StatementKind kind = StatementKind::Select;
    std::string sql;              // SQLite text with ? for every literal
    std::vector<Param> params;
    std::string table;            // the (first) table named
    std::vector<SelectItem> items;  // select list; empty for '*'
    bool star = false;
};

// Returns false when the table is not one of the database's own tables.
using SchemaLookup = std::function<bool(const std::string &table, std::vector<ColumnInfo> &columns)>;

// Translates one mSQL statement. False with a plain reason in err.
bool translate(const std::string &sql, const SchemaLookup &schema, Translation &out, std::string &err);

// Longest table or field name: keeps every field description well inside
// one packet (the client checks names against the same bound).
constexpr size_t kMaxNameLength = 64;

// A protocol name (table, column): letters, digits and '_', not starting
// with a digit, not reserved by SQLite. Length is checked apart, so that
// a long name gets its own reason.
bool validName(const std::string &name);

// The reason a name longer than kMaxNameLength is refused.
std::string nameTooLong(const std::string &name);

// Turns an SQLite error message into the reply text a client shows.
std::string plainSqliteError(const std::string &message);

// Text of a real value as it goes out on the wire: the shortest text that
// reads back to the same double, with ".0" when it would look integral.
std::string formatReal(double value);

} // namespace kxs

#endif
