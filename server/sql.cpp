#include "server/sql.h"

#include "server/wire.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

namespace kxs {

static bool isWordStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

static bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

static bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

static std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

static std::string near(const std::string &sql, size_t pos)
{
    std::string rest = sql.substr(pos, 20);
    return "Syntax error near \"" + rest + "\"";
}

bool tokenize(const std::string &sql, std::vector<Token> &tokens, std::string &err)
{
    tokens.clear();
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i;
        if (isWordStart(c)) {
            size_t j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            t.kind = TokenKind::Word;
            t.text = sql.substr(i, j - i);
            i = j;
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(sql[i + 1]))) {
            size_t j = i;
            while (j < n && isDigit(sql[j]))
                ++j;
            if (j < n && sql[j] == '.') {
                ++j;
                while (j < n && isDigit(sql[j]))
                    ++j;
            }
            if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (sql[k] == '+' || sql[k] == '-'))
                    ++k;
                if (k < n && isDigit(sql[k])) {
                    while (k < n && isDigit(sql[k]))
                        ++k;
                    j = k;
                }
            }
            if (j < n && isWordChar(sql[j])) {
                err = near(sql, i);
                return false;
            }
            t.kind = TokenKind::Number;
            t.text = sql.substr(i, j - i);
            i = j;
        } else if (c == '\'') {
            std::string value;
            size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                if (sql[j] == '\\' && j + 1 < n) {
                    value += sql[j + 1];
                    j += 2;
                } else if (sql[j] == '\'') {
                    closed = true;
                    ++j;
                    break;
                } else {
                    value += sql[j++];
                }
            }
            if (!closed) {
                err = "Unterminated string";
                return false;
            }
            t.kind = TokenKind::String;
            t.text = std::move(value);
            i = j;
        } else {
            static const char *const two[] = {"<>", "!=", "<=", ">="};
            t.kind = TokenKind::Punct;
            for (const char *p : two) {
                if (i + 1 < n && sql[i] == p[0] && sql[i + 1] == p[1]) {
                    t.text = p;
                    break;
                }
            }
            if (t.text.empty()) {
                if (std::string_view("(),.*=<>;+-").find(c) == std::string_view::npos) {
                    err = near(sql, i);
                    return false;
                }
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        tokens.push_back(std::move(t));
    }
    Token end;
    end.kind = TokenKind::End;
    end.pos = n;
    tokens.push_back(end);
    return true;
}

void typeFromDecl(const std::string &declared, int &type, int &length)
{
    std::string decl = lower(declared);
    size_t paren = decl.find('(');
    long n = paren == std::string::npos ? 0 : std::strtol(decl.c_str() + paren + 1, nullptr, 10);
    if (decl.find("int") != std::string::npos) {
        type = kIntType;
        length = 4;
    } else if (decl.find("char") != std::string::npos || decl.find("clob") != std::string::npos ||
               decl.find("text") != std::string::npos) {
        type = kCharType;
        length = n > 0 && n <= INT_MAX ? int(n) : 255;
    } else if (decl.find("real") != std::string::npos || decl.find("floa") != std::string::npos ||
               decl.find("doub") != std::string::npos) {
        type = kRealType;
        length = 8;
    } else {
        type = kCharType;
        length = n > 0 && n <= INT_MAX ? int(n) : 255;
    }
}

static const std::set<std::string> &reservedWords()
{
    static const std::set<std::string> words = {
        "all", "and", "as", "asc", "by", "char", "clike", "create", "delete", "desc",
        "distinct", "drop", "from", "insert", "int", "into", "is", "key", "like",
        "limit", "not", "null", "or", "order", "primary", "real", "select", "set",
        "table", "update", "values", "where"};
    return words;
}

bool validName(const std::string &name)
{
    if (name.empty() || !isWordStart(name[0]))
        return false;
    for (char c : name)
        if (!isWordChar(c))
            return false;
    return lower(name).rfind("sqlite_", 0) != 0;
}

std::string nameTooLong(const std::string &name)
{
    return "Name \"" + name.substr(0, kMaxNameLength) + "...\" is too long (at most " +
           std::to_string(kMaxNameLength) + " characters)";
}

static std::string quoteName(const std::string &name)
{
    // validName admits no '"', so no doubling is needed.
    return "\"" + name + "\"";
}

std::string formatReal(double value)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

namespace {

struct Parser {
    const std::string &sqlText;
    std::vector<Token> toks;
    size_t at = 0;
    std::string err;
    Translation *out = nullptr;
    const SchemaLookup *schema = nullptr;

    // The tables a statement reads, and every column it names: a column
    // must belong to one of them, so nothing but the tables' own fields
    // (no rowid, no SQLite function) reaches SQLite.
    struct Source {
        std::string table, alias;
        std::vector<ColumnInfo> cols;
    };
    struct ColumnName {
        std::string qualifier, column;
    };
    std::vector<Source> sources;
    std::vector<ColumnName> columnsNamed;

    explicit Parser(const std::string &s) : sqlText(s) {}

    const Token &peek(size_t ahead = 0) const
    {
        size_t k = std::min(at + ahead, toks.size() - 1);
        return toks[k];
    }

    bool fail(const std::string &why)
    {
        if (err.empty())
            err = why;
        return false;
    }

    bool syntax()
    {
        const Token &t = peek();
        if (t.kind == TokenKind::End)
            return fail("Syntax error: unexpected end of statement");
        return fail(near(sqlText, t.pos));
    }

    bool isKeyword(const char *word, size_t ahead = 0) const
    {
        const Token &t = peek(ahead);
        return t.kind == TokenKind::Word && lower(t.text) == word;
    }

    bool acceptKeyword(const char *word)
    {
        if (!isKeyword(word))
            return false;
        ++at;
        return true;
    }

    bool expectKeyword(const char *word)
    {
        return acceptKeyword(word) || syntax();
    }

    bool isPunct(const char *p, size_t ahead = 0) const
    {
        const Token &t = peek(ahead);
        return t.kind == TokenKind::Punct && t.text == p;
    }

    bool acceptPunct(const char *p)
    {
        if (!isPunct(p))
            return false;
        ++at;
        return true;
    }

    bool expectPunct(const char *p)
    {
        return acceptPunct(p) || syntax();
    }

    bool name(std::string &result)
    {
        const Token &t = peek();
        if (t.kind != TokenKind::Word || reservedWords().count(lower(t.text)))
            return syntax();
        if (t.text.size() > kMaxNameLength)
            return fail(nameTooLong(t.text));
        if (!validName(t.text))
            return fail("Bad name \"" + t.text + "\"");
        result = t.text;
        ++at;
        return true;
    }

    // A literal value: 'text', [+-]number or NULL.
    bool literal(Param &p)
    {
        const Token &t = peek();
        if (t.kind == TokenKind::String) {
            p.kind = Param::Text;
            p.s = t.text;
            ++at;
            return true;
        }
        if (t.kind == TokenKind::Word && lower(t.text) == "null") {
            p.kind = Param::Null;
            ++at;
            return true;
        }
        bool negative = false;
        size_t start = at;
        if (isPunct("-") || isPunct("+")) {
            negative = peek().text == "-";
            ++at;
        }
        const Token &num = peek();
        if (num.kind != TokenKind::Number) {
            at = start;
            return syntax();
        }
        std::string text = (negative ? "-" : "") + num.text;
        ++at;
        if (text.find_first_of(".eE") == std::string::npos) {
            errno = 0;
            long long v = std::strtoll(text.c_str(), nullptr, 10);
            if (errno != ERANGE) {
                p.kind = Param::Int;
                p.i = v;
                return true;
            }
        }
        p.kind = Param::Real;
        p.d = std::strtod(text.c_str(), nullptr);
        if (std::isinf(p.d))
            return fail("Number " + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + " is out of range");
        return true;
    }

    bool isLiteralStart() const
    {
        const Token &t = peek();
        return t.kind == TokenKind::String || t.kind == TokenKind::Number ||
               (t.kind == TokenKind::Word && lower(t.text) == "null") ||
               ((isPunct("-") || isPunct("+")) && peek(1).kind == TokenKind::Number);
    }

    void emitParam(std::string &sql, const Param &p)
    {
        out->params.push_back(p);
        sql += "?";
    }

    // [table '.'] column
    bool columnRef(std::string &sql, std::string *display = nullptr)
    {
        std::string first;
        if (!name(first))
            return false;
        if (acceptPunct(".")) {
            std::string second;
            if (!name(second))
                return false;
            sql += quoteName(first) + "." + quoteName(second);
            if (display)
                *display = first + "." + second;
            columnsNamed.push_back({first, second});
        } else {
            sql += quoteName(first);
            if (display)
                *display = first;
            columnsNamed.push_back({"", first});
        }
        return true;
    }

    bool addSource(const std::string &table, const std::string &alias)
    {
        Source src;
        src.table = table;
        src.alias = alias;
        if (!tableColumns(table, src.cols))
            return false;
        sources.push_back(std::move(src));
        return true;
    }

    // Every column named must be a field of the statement's tables; a
    // qualifier names a table by its alias when it has one.
    bool checkColumnsNamed()
    {
        for (const ColumnName &ref : columnsNamed) {
            int found = 0;
            for (const Source &src : sources) {
                if (!ref.qualifier.empty() &&
                    lower(ref.qualifier) != lower(src.alias.empty() ? src.table : src.alias))
                    continue;
                if (findColumn(src.cols, ref.column))
                    ++found;
            }
            std::string shown = ref.qualifier.empty() ? ref.column : ref.qualifier + "." + ref.column;
            if (found == 0)
                return fail("Unknown field \"" + shown + "\"");
            if (found > 1 && ref.qualifier.empty())
                return fail("Ambiguous field \"" + shown + "\"");
        }
        return true;
    }

    bool end()
    {
        acceptPunct(";");
        if (peek().kind != TokenKind::End)
            return syntax();
        return true;
    }

    // --- where conditions -------------------------------------------------

    bool operand(std::string &sql, bool &isNull)
    {
        isNull = false;
        if (isLiteralStart()) {
            Param p;
            if (!literal(p))
                return false;
            if (p.kind == Param::Null) {
                isNull = true;
                return true;
            }
            emitParam(sql, p);
            return true;
        }
        return columnRef(sql);
    }

    bool comparison(std::string &sql)
    {
        std::string left;
        bool leftNull = false;
        if (!operand(left, leftNull))
            return false;
        if (leftNull)
            return fail("NULL can only be compared on the right of = or <>");
        if (acceptKeyword("is")) {
            bool negated = acceptKeyword("not");
            if (!expectKeyword("null"))
                return false;
            sql += left + (negated ? " IS NOT NULL" : " IS NULL");
            return true;
        }
        bool negated = false;
        if (isKeyword("not") && (isKeyword("like", 1) || isKeyword("clike", 1))) {
            negated = true;
            ++at;
        }
        if (isKeyword("like") || isKeyword("clike")) {
            bool caseless = isKeyword("clike");
            ++at;
            if (peek().kind != TokenKind::String)
                return fail("LIKE needs a quoted pattern");
            Param p;
            literal(p);
            std::string pat;
            emitParam(pat, p);
            if (caseless)
                sql += "lower(" + left + ")" + (negated ? " NOT LIKE " : " LIKE ") + "lower(" + pat + ")";
            else
                sql += left + (negated ? " NOT LIKE " : " LIKE ") + pat;
            return true;
        }
        const Token &op = peek();
        static const std::set<std::string> ops = {"=", "<>", "!=", "<", ">", "<=", ">="};
        if (op.kind != TokenKind::Punct || !ops.count(op.text))
            return syntax();
        std::string opText = op.text == "!=" ? "<>" : op.text;
        ++at;
        std::string right;
        bool rightNull = false;
        if (!operand(right, rightNull))
            return false;
        if (rightNull) {
            // mSQL tests for NULL with = and <>.
            if (opText == "=")
                sql += left + " IS NULL";
            else if (opText == "<>")
                sql += left + " IS NOT NULL";
            else
                return fail("NULL can only be compared with = or <>");
            return true;
        }
        sql += left + " " + opText + " " + right;
        return true;
    }

    bool condPrimary(std::string &sql, int depth)
    {
        if (depth > 200)
            return fail("Condition nested too deeply");
        if (acceptKeyword("not")) {
            sql += "NOT ";
            return condPrimary(sql, depth + 1);
        }
        if (isPunct("(")) {
            ++at;
            sql += "(";
            if (!condOr(sql, depth + 1))
                return false;
            sql += ")";
            return expectPunct(")");
        }
        return comparison(sql);
    }

    bool condAnd(std::string &sql, int depth)
    {
        if (!condPrimary(sql, depth))
            return false;
        while (acceptKeyword("and")) {
            sql += " AND ";
            if (!condPrimary(sql, depth))
                return false;
        }
        return true;
    }

    bool condOr(std::string &sql, int depth)
    {
        if (!condAnd(sql, depth))
            return false;
        while (acceptKeyword("or")) {
            sql += " OR ";
            if (!condAnd(sql, depth))
                return false;
        }
        return true;
    }

    bool optionalWhere(std::string &sql)
    {
        if (!acceptKeyword("where"))
            return true;
        sql += " WHERE ";
        return condOr(sql, 0);
    }

    // --- value checks for insert and update -------------------------------

    bool checkValue(const ColumnInfo &col, Param &p)
    {
        if (p.kind == Param::Null) {
            if (col.notNull)
                return fail("Field \"" + col.name + "\" cannot be null");
            return true;
        }
        switch (col.type) {
        case kIntType:
            if (p.kind != Param::Int)
                return fail("Literal value for field \"" + col.name + "\" is wrong type (int expected)");
            if (p.i < INT32_MIN || p.i > INT32_MAX)
                return fail("Value for int field \"" + col.name + "\" out of range");
            return true;
        case kRealType:
            if (p.kind == Param::Int) {
                p.kind = Param::Real;
                p.d = double(p.i);
                return true;
            }
            if (p.kind != Param::Real)
                return fail("Literal value for field \"" + col.name + "\" is wrong type (real expected)");
            return true;
        default:
            if (p.kind != Param::Text)
                return fail("Literal value for field \"" + col.name + "\" is wrong type (char expected)");
            if (p.s.size() > size_t(col.length))
                return fail("Value for field \"" + col.name + "\" is too long (" + std::to_string(p.s.size()) +
                            " > " + std::to_string(col.length) + ")");
            return true;
        }
    }

    bool tableColumns(const std::string &table, std::vector<ColumnInfo> &cols)
    {
        if (!(*schema)(table, cols))
            return fail("Unknown table \"" + table + "\"");
        return true;
    }

    static const ColumnInfo *findColumn(const std::vector<ColumnInfo> &cols, const std::string &name)
    {
        for (const ColumnInfo &c : cols)
            if (lower(c.name) == lower(name))
                return &c;
        return nullptr;
    }

    // --- statements ---------------------------------------------------------

    bool createTable()
    {
        out->kind = StatementKind::CreateTable;
        std::string table;
        if (!expectKeyword("table") || !name(table))
            return false;
        out->table = table;
        if (!expectPunct("("))
            return false;
        if (isPunct(")"))
            return fail("No fields defined for table \"" + table + "\"");
        std::string sql = "CREATE TABLE " + quoteName(table) + " (";
        std::set<std::string> seen;
        long rowBytes = 0;
        int keys = 0;
        for (bool first = true;; first = false) {
            std::string col;
            if (!name(col))
                return false;
            if (!seen.insert(lower(col)).second)
                return fail("Field \"" + col + "\" defined twice");
            std::string type;
            const Token &t = peek();
            if (t.kind != TokenKind::Word)
                return syntax();
            std::string word = lower(t.text);
            ++at;
            if (word == "char") {
                if (!expectPunct("("))
                    return false;
                const Token &len = peek();
                if (len.kind != TokenKind::Number || len.text.find_first_of(".eE") != std::string::npos)
                    return fail("Bad length for char field \"" + col + "\"");
                long n = std::strtol(len.text.c_str(), nullptr, 10);
                if (n < 1 || n > kMaxPayload || len.text.size() > 6)
                    return fail("Bad length for char field \"" + col + "\"");
                ++at;
                if (!expectPunct(")"))
                    return false;
                type = "char(" + std::to_string(n) + ")";
                rowBytes += n + long(std::to_string(n).size()) + 1;
            } else if (word == "int") {
                type = "int";
                rowBytes += 14;
            } else if (word == "real") {
                type = "real";
                rowBytes += 30;
            } else {
                return fail("Unknown field type \"" + t.text + "\"");
            }
            bool notNull = false, primary = false;
            for (;;) {
                if (isKeyword("not") && isKeyword("null", 1)) {
                    at += 2;
                    notNull = true;
                } else if (isKeyword("primary") && isKeyword("key", 1)) {
                    at += 2;
                    primary = true;
                } else {
                    break;
                }
            }
            if (primary && ++keys > 1)
                return fail("Only one primary key allowed");
            if (!first)
                sql += ", ";
            sql += quoteName(col) + " " + type;
            // A key value must exist: mSQL keys are never NULL.
            if (notNull || primary)
                sql += " NOT NULL";
            if (primary)
                sql += " PRIMARY KEY";
            if (acceptPunct(","))
                continue;
            if (!expectPunct(")"))
                return false;
            break;
        }
        if (rowBytes > kMaxPayload)
            return fail("Row of table \"" + table + "\" would be too long for a packet");
        sql += ")";
        out->sql = sql;
        return end();
    }

    bool dropTable()
    {
        out->kind = StatementKind::DropTable;
        std::string table;
        if (!expectKeyword("table") || !name(table))
            return false;
        out->table = table;
        out->sql = "DROP TABLE " + quoteName(table);
        std::vector<ColumnInfo> cols;
        return end() && tableColumns(table, cols);
    }

    bool insert()
    {
        out->kind = StatementKind::Insert;
        std::string table;
        if (!expectKeyword("into") || !name(table))
            return false;
        out->table = table;
        std::vector<std::string> names;
        if (acceptPunct("(")) {
            for (;;) {
                std::string col;
                if (!name(col))
                    return false;
                names.push_back(col);
                if (acceptPunct(","))
                    continue;
                if (!expectPunct(")"))
                    return false;
                break;
            }
        }
        if (!expectKeyword("values") || !expectPunct("("))
            return false;
        std::vector<Param> values;
        for (;;) {
            Param p;
            if (!literal(p))
                return false;
            values.push_back(std::move(p));
            if (acceptPunct(","))
                continue;
            if (!expectPunct(")"))
                return false;
            break;
        }
        if (!end())
            return false;

        std::vector<ColumnInfo> cols;
        if (!tableColumns(table, cols))
            return false;
        std::vector<const ColumnInfo *> targets;
        if (names.empty()) {
            for (const ColumnInfo &c : cols)
                targets.push_back(&c);
        } else {
            std::set<std::string> seen;
            for (const std::string &n : names) {
                const ColumnInfo *c = findColumn(cols, n);
                if (!c)
                    return fail("Unknown field \"" + table + "." + n + "\"");
                if (!seen.insert(lower(n)).second)
                    return fail("Field \"" + n + "\" named twice");
                targets.push_back(c);
            }
            for (const ColumnInfo &c : cols)
                if (c.notNull && !seen.count(lower(c.name)))
                    return fail("Field \"" + c.name + "\" cannot be null");
        }
        if (values.size() != targets.size())
            return fail(values.size() < targets.size() ? "Too few values for table \"" + table + "\""
                                                       : "Too many values for table \"" + table + "\"");
        std::string sql = "INSERT INTO " + quoteName(table) + " (";
        std::string vals;
        for (size_t k = 0; k < targets.size(); ++k) {
            if (!checkValue(*targets[k], values[k]))
                return false;
            if (k) {
                sql += ", ";
                vals += ", ";
            }
            sql += quoteName(targets[k]->name);
            emitParam(vals, values[k]);
        }
        out->sql = sql + ") VALUES (" + vals + ")";
        return true;
    }

    bool update()
    {
        out->kind = StatementKind::Update;
        std::string table;
        if (!name(table) || !expectKeyword("set"))
            return false;
        out->table = table;
        if (!addSource(table, ""))
            return false;
        const std::vector<ColumnInfo> &cols = sources.back().cols;
        std::string sql = "UPDATE " + quoteName(table) + " SET ";
        std::set<std::string> seen;
        for (bool first = true;; first = false) {
            std::string col;
            if (!name(col) || !expectPunct("="))
                return false;
            const ColumnInfo *c = findColumn(cols, col);
            if (!c)
                return fail("Unknown field \"" + table + "." + col + "\"");
            if (!seen.insert(lower(col)).second)
                return fail("Field \"" + col + "\" named twice");
            Param p;
            if (!literal(p) || !checkValue(*c, p))
                return false;
            if (!first)
                sql += ", ";
            sql += quoteName(c->name) + " = ";
            emitParam(sql, p);
            if (!acceptPunct(","))
                break;
        }
        if (!optionalWhere(sql) || !end() || !checkColumnsNamed())
            return false;
        out->sql = sql;
        return true;
    }

    bool deleteFrom()
    {
        out->kind = StatementKind::Delete;
        std::string table;
        if (!expectKeyword("from") || !name(table))
            return false;
        out->table = table;
        std::string sql = "DELETE FROM " + quoteName(table);
        if (!optionalWhere(sql) || !end() || !addSource(table, "") || !checkColumnsNamed())
            return false;
        out->sql = sql;
        return true;
    }

    bool selectItem(std::string &sql)
    {
        static const std::set<std::string> aggregates = {"count", "sum", "min", "max", "avg"};
        SelectItem item;
        const Token &t = peek();
        if (t.kind == TokenKind::Word && aggregates.count(lower(t.text)) && isPunct("(", 1)) {
            item.function = lower(t.text);
            at += 2;
            sql += item.function + "(";
            if (item.function == "count" && acceptPunct("*")) {
                sql += "*";
                item.display = "count(*)";
            } else {
                std::string inner;
                bool distinct = acceptKeyword("distinct");
                if (distinct)
                    sql += "DISTINCT ";
                if (!columnRef(sql, &inner))
                    return false;
                item.display = item.function + "(" + (distinct ? "distinct " : "") + inner + ")";
            }
            sql += ")";
            if (!expectPunct(")"))
                return false;
        } else {
            if (!columnRef(sql, &item.display))
                return false;
        }
        out->items.push_back(std::move(item));
        return true;
    }

    bool select()
    {
        out->kind = StatementKind::Select;
        std::string sql = "SELECT ";
        if (acceptKeyword("distinct"))
            sql += "DISTINCT ";
        if (acceptPunct("*")) {
            out->star = true;
            sql += "*";
        } else {
            for (bool first = true;; first = false) {
                if (!first)
                    sql += ", ";
                if (!selectItem(sql))
                    return false;
                if (!acceptPunct(","))
                    break;
            }
        }
        if (!expectKeyword("from"))
            return false;
        sql += " FROM ";
        for (bool first = true;; first = false) {
            std::string table;
            if (!name(table))
                return false;
            if (first)
                out->table = table;
            if (!first)
                sql += ", ";
            sql += quoteName(table);
            std::string alias;
            if (acceptKeyword("as")) {
                if (!name(alias))
                    return false;
            } else if (peek().kind == TokenKind::Word && !reservedWords().count(lower(peek().text))) {
                if (!name(alias))
                    return false;
            }
            if (!alias.empty())
                sql += " AS " + quoteName(alias);
            if (!addSource(table, alias))
                return false;
            if (!acceptPunct(","))
                break;
        }
        if (!optionalWhere(sql))
            return false;
        if (acceptKeyword("order")) {
            if (!expectKeyword("by"))
                return false;
            sql += " ORDER BY ";
            for (bool first = true;; first = false) {
                if (!first)
                    sql += ", ";
                if (!columnRef(sql))
                    return false;
                if (acceptKeyword("desc"))
                    sql += " DESC";
                else if (acceptKeyword("asc"))
                    sql += " ASC";
                if (!acceptPunct(","))
                    break;
            }
        }
        if (acceptKeyword("limit")) {
            const Token &t = peek();
            if (t.kind != TokenKind::Number || t.text.find_first_of(".eE") != std::string::npos)
                return fail("LIMIT needs a whole number");
            Param p;
            if (!literal(p) || p.kind != Param::Int)
                return fail("LIMIT needs a whole number");
            sql += " LIMIT ";
            emitParam(sql, p);
        }
        if (!end() || !checkColumnsNamed())
            return false;
        out->sql = sql;
        return true;
    }

    bool statement()
    {
        if (acceptKeyword("select"))
            return select();
        if (acceptKeyword("insert"))
            return insert();
        if (acceptKeyword("update"))
            return update();
        if (acceptKeyword("delete"))
            return deleteFrom();
        if (acceptKeyword("create"))
            return createTable();
        if (acceptKeyword("drop"))
            return dropTable();
        if (peek().kind == TokenKind::End)
            return fail("Empty query");
        return fail("Unsupported statement \"" + peek().text + "\"");
    }
};

} // namespace

bool translate(const std::string &sql, const SchemaLookup &schema, Translation &out, std::string &err)
{
    out = Translation();
    Parser p(sql);
    if (!tokenize(sql, p.toks, err))
        return false;
    p.out = &out;
    p.schema = &schema;
    if (!p.statement()) {
        err = p.err.empty() ? "Syntax error" : p.err;
        return false;
    }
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

} // namespace kxs
