#include "server/sql_parse.h"

#include "server/wire.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

namespace kxs {

static std::string lower(const std::string &s)
{
    return lowerAscii(s);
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
        "all",  "and",   "as",      "asc",  "by",     "char", "clike", "create", "delete", "desc", "distinct",
        "drop", "from",  "insert",  "int",  "into",   "is",   "key",   "like",   "limit",  "not",  "null",
        "or",   "order", "primary", "real", "select", "set",  "table", "update", "values", "where"};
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
    return "Name \"" + name.substr(0, kMaxNameLength) + "...\" is too long (at most " + std::to_string(kMaxNameLength) +
           " characters)";
}

namespace {

struct Parser {
    const std::string &sqlText;
    std::vector<Token> toks;
    size_t at = 0;
    std::string err;
    ParsedStatement *out = nullptr;
    const SchemaLookup *schema = nullptr;

    // Every column a statement names: it must belong to one of the
    // statement's tables, so nothing but the tables' own fields (no rowid,
    // no store function) reaches the store.
    std::vector<ColumnRef> columnsNamed;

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
        return fail(syntaxNear(sqlText, t.pos));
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

    bool expectKeyword(const char *word) { return acceptKeyword(word) || syntax(); }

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

    bool expectPunct(const char *p) { return acceptPunct(p) || syntax(); }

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


    // [table '.'] column
    bool columnRef(ColumnRef &ref, std::string *display = nullptr)
    {
        std::string first;
        if (!name(first))
            return false;
        if (acceptPunct(".")) {
            std::string second;
            if (!name(second))
                return false;
            ref = {first, second};
            if (display)
                *display = first + "." + second;
        } else {
            ref = {"", first};
            if (display)
                *display = first;
        }
        columnsNamed.push_back(ref);
        return true;
    }

    bool addSource(const std::string &table, const std::string &alias)
    {
        Source src;
        src.table = table;
        src.alias = alias;
        if (!tableColumns(table, src.cols))
            return false;
        out->sources.push_back(std::move(src));
        return true;
    }

    // Every column named must be a field of the statement's tables; a
    // qualifier names a table by its alias when it has one.
    bool checkColumnsNamed()
    {
        for (const ColumnRef &ref : columnsNamed) {
            int found = 0;
            for (const Source &src : out->sources) {
                if (!ref.qualifier.empty() && lower(ref.qualifier) != lower(src.alias.empty() ? src.table : src.alias))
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

    // The field a checked reference names: its source and its description.
    const ColumnInfo *resolved(const ColumnRef &ref, size_t &source) const
    {
        for (size_t k = 0; k < out->sources.size(); ++k) {
            const Source &src = out->sources[k];
            if (!ref.qualifier.empty() && lower(ref.qualifier) != lower(src.alias.empty() ? src.table : src.alias))
                continue;
            if (const ColumnInfo *c = findColumn(src.cols, ref.column)) {
                source = k;
                return c;
            }
        }
        return nullptr;
    }

    static const char *typeName(int type) { return type == kIntType ? "int" : type == kRealType ? "real" : "char"; }

    // A char field compared with a numeric one is refused: each store
    // would convert by rules of its own.
    bool checkComparisons(const Condition &c)
    {
        for (const Condition &part : c.parts)
            if (!checkComparisons(part))
                return false;
        if (c.kind != Condition::Compare || !c.left.isColumn || !c.right.isColumn)
            return true;
        size_t ls = 0, rs = 0;
        const ColumnInfo *l = resolved(c.left.column, ls), *r = resolved(c.right.column, rs);
        if (!l || !r || (l->type == kCharType) == (r->type == kCharType))
            return true;
        return fail("Cannot compare field \"" + l->name + "\" (" + typeName(l->type) + ") with field \"" + r->name +
                    "\" (" + typeName(r->type) + ")");
    }

    // With DISTINCT, rows are ordered by fields they show only.
    bool checkDistinctOrder()
    {
        if (!out->distinct || out->star)
            return true;
        for (const OrderKey &key : out->order) {
            size_t ks = 0;
            const ColumnInfo *k = resolved(key.column, ks);
            bool shown = false;
            for (const SelectColumn &sc : out->items) {
                size_t is = 0;
                if (sc.item.function.empty() && !sc.countStar && resolved(sc.column, is) == k && is == ks)
                    shown = true;
            }
            if (k && !shown)
                return fail("Field \"" + k->name + "\" of ORDER BY must be selected too with SELECT DISTINCT");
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

    bool operand(Operand &o, bool &isNull)
    {
        isNull = false;
        if (isLiteralStart()) {
            if (!literal(o.value))
                return false;
            isNull = o.value.kind == Param::Null;
            return true;
        }
        o.isColumn = true;
        return columnRef(o.column);
    }

    bool comparison(Condition &c)
    {
        bool leftNull = false;
        if (!operand(c.left, leftNull))
            return false;
        if (leftNull)
            return fail("NULL can only be compared on the right of = or <>");
        if (acceptKeyword("is")) {
            bool negated = acceptKeyword("not");
            if (!expectKeyword("null"))
                return false;
            c.kind = negated ? Condition::IsNotNull : Condition::IsNull;
            return true;
        }
        bool negated = false;
        if (isKeyword("not") && (isKeyword("like", 1) || isKeyword("clike", 1))) {
            negated = true;
            ++at;
        }
        if (isKeyword("like") || isKeyword("clike")) {
            c.kind = Condition::Like;
            c.caseless = isKeyword("clike");
            c.negated = negated;
            ++at;
            if (peek().kind != TokenKind::String)
                return fail("LIKE needs a quoted pattern");
            literal(c.pattern);
            return true;
        }
        const Token &op = peek();
        static const std::set<std::string> ops = {"=", "<>", "!=", "<", ">", "<=", ">="};
        if (op.kind != TokenKind::Punct || !ops.count(op.text))
            return syntax();
        std::string opText = op.text == "!=" ? "<>" : op.text;
        ++at;
        bool rightNull = false;
        if (!operand(c.right, rightNull))
            return false;
        if (rightNull) {
            // mSQL tests for NULL with = and <>.
            if (opText == "=")
                c.kind = Condition::IsNull;
            else if (opText == "<>")
                c.kind = Condition::IsNotNull;
            else
                return fail("NULL can only be compared with = or <>");
            return true;
        }
        c.kind = Condition::Compare;
        c.op = opText;
        return true;
    }

    bool condPrimary(Condition &c, int depth)
    {
        if (depth > 200)
            return fail("Condition nested too deeply");
        if (acceptKeyword("not")) {
            c.kind = Condition::Not;
            c.parts.resize(1);
            return condPrimary(c.parts[0], depth + 1);
        }
        if (isPunct("(")) {
            ++at;
            c.kind = Condition::Group;
            c.parts.resize(1);
            if (!condOr(c.parts[0], depth + 1))
                return false;
            return expectPunct(")");
        }
        return comparison(c);
    }

    bool condAnd(Condition &c, int depth)
    {
        Condition first;
        if (!condPrimary(first, depth))
            return false;
        if (!isKeyword("and")) {
            c = std::move(first);
            return true;
        }
        c.kind = Condition::And;
        c.parts.push_back(std::move(first));
        while (acceptKeyword("and")) {
            c.parts.emplace_back();
            if (!condPrimary(c.parts.back(), depth))
                return false;
        }
        return true;
    }

    bool condOr(Condition &c, int depth)
    {
        Condition first;
        if (!condAnd(first, depth))
            return false;
        if (!isKeyword("or")) {
            c = std::move(first);
            return true;
        }
        c.kind = Condition::Or;
        c.parts.push_back(std::move(first));
        while (acceptKeyword("or")) {
            c.parts.emplace_back();
            if (!condAnd(c.parts.back(), depth))
                return false;
        }
        return true;
    }

    bool optionalWhere()
    {
        if (!acceptKeyword("where"))
            return true;
        out->hasWhere = true;
        return condOr(out->where, 0);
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
                return fail("Value for field \"" + col.name + "\" is too long (" + std::to_string(p.s.size()) + " > " +
                            std::to_string(col.length) + ")");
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
        std::set<std::string> seen;
        long rowBytes = 0;
        int keys = 0;
        for (;;) {
            ColumnInfo col;
            if (!name(col.name))
                return false;
            if (!seen.insert(lower(col.name)).second)
                return fail("Field \"" + col.name + "\" defined twice");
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
                    return fail("Bad length for char field \"" + col.name + "\"");
                long n = std::strtol(len.text.c_str(), nullptr, 10);
                if (n < 1 || n > kMaxPayload || len.text.size() > 6)
                    return fail("Bad length for char field \"" + col.name + "\"");
                ++at;
                if (!expectPunct(")"))
                    return false;
                col.type = kCharType;
                col.length = int(n);
                rowBytes += n + long(std::to_string(n).size()) + 1;
            } else if (word == "int") {
                col.type = kIntType;
                col.length = 4;
                rowBytes += 14;
            } else if (word == "real") {
                col.type = kRealType;
                col.length = 8;
                rowBytes += 30;
            } else {
                return fail("Unknown field type \"" + t.text + "\"");
            }
            for (;;) {
                if (isKeyword("not") && isKeyword("null", 1)) {
                    at += 2;
                    col.notNull = true;
                } else if (isKeyword("primary") && isKeyword("key", 1)) {
                    at += 2;
                    col.primaryKey = true;
                } else {
                    break;
                }
            }
            if (col.primaryKey && ++keys > 1)
                return fail("Only one primary key allowed");
            // A key value must exist: mSQL keys are never NULL.
            if (col.primaryKey)
                col.notNull = true;
            out->columns.push_back(std::move(col));
            if (acceptPunct(","))
                continue;
            if (!expectPunct(")"))
                return false;
            break;
        }
        if (rowBytes > kMaxPayload)
            return fail("Row of table \"" + table + "\" would be too long for a packet");
        return end();
    }

    bool dropTable()
    {
        out->kind = StatementKind::DropTable;
        std::string table;
        if (!expectKeyword("table") || !name(table))
            return false;
        out->table = table;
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
        for (size_t k = 0; k < targets.size(); ++k) {
            if (!checkValue(*targets[k], values[k]))
                return false;
            out->targets.push_back(targets[k]->name);
        }
        out->values = std::move(values);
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
        const std::vector<ColumnInfo> cols = out->sources.back().cols;
        std::set<std::string> seen;
        for (;;) {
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
            out->targets.push_back(c->name);
            out->values.push_back(std::move(p));
            if (!acceptPunct(","))
                break;
        }
        return optionalWhere() && end() && checkColumnsNamed() && (!out->hasWhere || checkComparisons(out->where));
    }

    bool deleteFrom()
    {
        out->kind = StatementKind::Delete;
        std::string table;
        if (!expectKeyword("from") || !name(table))
            return false;
        out->table = table;
        return optionalWhere() && end() && addSource(table, "") && checkColumnsNamed() &&
               (!out->hasWhere || checkComparisons(out->where));
    }

    bool selectItem()
    {
        static const std::set<std::string> aggregates = {"count", "sum", "min", "max", "avg"};
        SelectColumn sc;
        const Token &t = peek();
        if (t.kind == TokenKind::Word && aggregates.count(lower(t.text)) && isPunct("(", 1)) {
            sc.item.function = lower(t.text);
            at += 2;
            if (sc.item.function == "count" && acceptPunct("*")) {
                sc.countStar = true;
                sc.item.display = "count(*)";
            } else {
                std::string inner;
                sc.distinct = acceptKeyword("distinct");
                if (!columnRef(sc.column, &inner))
                    return false;
                sc.item.display = sc.item.function + "(" + (sc.distinct ? "distinct " : "") + inner + ")";
            }
            if (!expectPunct(")"))
                return false;
        } else {
            if (!columnRef(sc.column, &sc.item.display))
                return false;
        }
        out->items.push_back(std::move(sc));
        return true;
    }

    bool select()
    {
        out->kind = StatementKind::Select;
        out->distinct = acceptKeyword("distinct");
        if (acceptPunct("*")) {
            out->star = true;
        } else {
            for (;;) {
                if (!selectItem())
                    return false;
                if (!acceptPunct(","))
                    break;
            }
        }
        if (!expectKeyword("from"))
            return false;
        for (bool first = true;; first = false) {
            std::string table;
            if (!name(table))
                return false;
            if (first)
                out->table = table;
            std::string alias;
            if (acceptKeyword("as")) {
                if (!name(alias))
                    return false;
            } else if (peek().kind == TokenKind::Word && !reservedWords().count(lower(peek().text))) {
                if (!name(alias))
                    return false;
            }
            if (!addSource(table, alias))
                return false;
            if (!acceptPunct(","))
                break;
        }
        if (!optionalWhere())
            return false;
        if (acceptKeyword("order")) {
            if (!expectKeyword("by"))
                return false;
            for (;;) {
                OrderKey key;
                if (!columnRef(key.column))
                    return false;
                if (acceptKeyword("desc"))
                    key.direction = OrderKey::Desc;
                else if (acceptKeyword("asc"))
                    key.direction = OrderKey::Asc;
                out->order.push_back(std::move(key));
                if (!acceptPunct(","))
                    break;
            }
        }
        if (acceptKeyword("limit")) {
            const Token &t = peek();
            if (t.kind != TokenKind::Number || t.text.find_first_of(".eE") != std::string::npos)
                return fail("LIMIT needs a whole number");
            if (!literal(out->limit) || out->limit.kind != Param::Int)
                return fail("LIMIT needs a whole number");
            out->hasLimit = true;
        }
        return end() && checkColumnsNamed() && (!out->hasWhere || checkComparisons(out->where)) && checkDistinctOrder();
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

}  // namespace

bool parseStatement(const std::string &sql, const SchemaLookup &schema, ParsedStatement &out, std::string &err)
{
    out = ParsedStatement();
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

std::vector<SelectItem> selectItems(const ParsedStatement &p)
{
    std::vector<SelectItem> items;
    for (const SelectColumn &c : p.items)
        items.push_back(c.item);
    return items;
}

}  // namespace kxs
