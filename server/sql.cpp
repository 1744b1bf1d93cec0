#include "server/sql.h"

#include <charconv>

namespace kxs {

std::string formatReal(double value)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

bool translate(const std::string &sql, const SchemaLookup &schema, Translation &out, std::string &err)
{
    out = Translation();
    ParsedStatement parsed;
    if (!parseStatement(sql, schema, parsed, err))
        return false;
    emitSqlite(parsed, out);
    return true;
}

static std::string afterPrefix(const std::string &msg, const std::string &prefix)
{
    std::string rest = msg.substr(prefix.size());
    if (rest.rfind("main.", 0) == 0)
        rest = rest.substr(5);
    return rest;
}

std::string plainSqliteError(const std::string &msg)
{
    if (msg.rfind("no such table: ", 0) == 0)
        return "Unknown table \"" + afterPrefix(msg, "no such table: ") + "\"";
    if (msg.rfind("no such column: ", 0) == 0)
        return "Unknown field \"" + afterPrefix(msg, "no such column: ") + "\"";
    if (msg.rfind("ambiguous column name: ", 0) == 0)
        return "Ambiguous field \"" + afterPrefix(msg, "ambiguous column name: ") + "\"";
    if (msg.rfind("table ", 0) == 0 && msg.size() > 15 && msg.compare(msg.size() - 15, 15, " already exists") == 0) {
        std::string t = msg.substr(6, msg.size() - 21);
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
            t = t.substr(1, t.size() - 2);
        return "Table \"" + t + "\" exists";
    }
    if (msg.rfind("UNIQUE constraint failed: ", 0) == 0 || msg.rfind("PRIMARY KEY constraint failed", 0) == 0)
        return "Non unique value for unique index (" + afterPrefix(msg, msg.substr(0, msg.find(": ") + 2)) + ")";
    if (msg.rfind("NOT NULL constraint failed: ", 0) == 0) {
        std::string col = afterPrefix(msg, "NOT NULL constraint failed: ");
        size_t dot = col.find('.');
        if (dot != std::string::npos)
            col = col.substr(dot + 1);
        return "Field \"" + col + "\" cannot be null";
    }
    if (msg == "database is locked")
        return "Database is busy, try again";
    // Nesting that fits the translator's bound can still be too deep for
    // SQLite's parser, depending on the operators around it.
    if (msg == "parser stack overflow")
        return "Condition nested too deeply";
    return msg;
}

}  // namespace kxs
