/*
 * Small text helpers for SQL statements: they judge names, trim and lower text, quote values and
 * put together drop and create statements. nameProblem combines the identifier, length and keyword
 * tests into one message, or "" for a good name. The statement builders insert names as given, so
 * a caller has to run nameProblem on them first.
 */
#include "transfer/sql_text.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "grid/update_sql.h"

bool isIdentifier(std::string_view name)
{
    // The cast matters: std::isalpha is undefined for negative values, which a plain char above
    // 127 can be.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool isSqlKeyword(std::string_view name)
{
    // mSQL 2's reserved words, and those kestrix-server reserves besides.
    static constexpr std::array<std::string_view, 56> words = {
        "all",      "and",     "as",     "asc",   "avg",      "between", "by",      "char", "clike", "count",
        "create",   "date",    "delete", "desc",  "distinct", "drop",    "from",    "in",   "index", "insert",
        "int",      "integer", "into",   "is",    "key",      "like",    "limit",   "max",  "min",   "money",
        "not",      "null",    "offset", "on",    "or",       "order",   "primary", "real", "rlike", "select",
        "sequence", "set",     "slike",  "step",  "sum",      "table",   "text",    "time", "uint",  "unique",
        "update",   "value",   "values", "where", "real8",    "int8",
    };
    return std::find(words.begin(), words.end(), lowered(name)) != words.end();
}

std::string lowered(std::string_view name)
{
    std::string lower(name);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The result is a view into the caller's text, so it is valid only as long as that text. Text of
// nothing but blanks gives an empty view.
std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string nameProblem(std::string_view name, std::string_view what)
{
    std::string quoted = "\"" + std::string(name) + "\"";
    if (name.empty())
        return "Empty " + std::string(what) + " name";
    if (!isIdentifier(name))
        return "Bad " + std::string(what) + " name " + quoted + ": a letter, then letters, digits or _";
    // The cut keeps the opening quote and up to 23 characters of the name; the closing quote is
    // added after the dots.
    if (name.size() > maxNameLength)
        return "Bad " + std::string(what) + " name " + quoted.substr(0, 24) + "...\": longer than " +
               std::to_string(maxNameLength) + " characters";
    if (isSqlKeyword(name))
        return "Bad " + std::string(what) + " name " + quoted + ": an SQL keyword";
    return std::string();
}

void appendQuotedValue(std::string &out, std::string_view text)
{
    out += '\'';
    out += sqlQuoteText(text);
    out += '\'';
}

std::string dropTableStatement(std::string_view table)
{
    return "drop table " + std::string(table);
}

// The closing parenthesis comes with the last definition, so the list must hold at least one;
// replaceProblem refuses a grid without columns.
std::string createTableStatement(std::string_view table, const std::vector<std::string> &definitions)
{
    std::string statement = "create table " + std::string(table) + "(";
    for (size_t i = 0; i < definitions.size(); i++) {
        statement += definitions[i];
        statement += i + 1 < definitions.size() ? "," : ")";
    }
    return statement;
}
