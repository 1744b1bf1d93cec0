/*
 * Turns a parsed statement into PostgreSQL text and a list of parameter values. emitPg looks up
 * the tables first, then lets one emitter append to a single string, while each literal goes to
 * out.params at the moment its $n is written. Field names are resolved to positions and written as
 * sK.cN, with K the place of the source and N the place of the field. Comparisons and LIKE are
 * rewritten where PostgreSQL is stricter about types than SQLite. A select also fills out.fields
 * in the same order as its select list.
 */
#include "server/emit_pg.h"

#include "server/sql.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kxs {

// Fields are named by position, counted from 1, which the emitter's columnText relies on. A key
// "id int NOT NULL" followed by a char field gives c1 integer NOT NULL PRIMARY KEY, c2 text
// COLLATE "C".
std::string pgCreateTable(const std::string &pgName, const std::vector<ColumnInfo> &cols)
{
    // kx_row keeps the order of insertion, which the SQLite store's rowid
    // gives to a select without an order; its index gives that order
    // without a sort.
    std::string sql = "CREATE TABLE " + pgName + " (kx_row bigint GENERATED ALWAYS AS IDENTITY UNIQUE";
    for (size_t k = 0; k < cols.size(); ++k) {
        const ColumnInfo &c = cols[k];
        sql += ", c" + std::to_string(k + 1) + " ";
        // Any type that is neither int nor real becomes text. The declared char length is not part
        // of the PostgreSQL type.
        sql += c.type == kIntType ? "integer" : c.type == kRealType ? "double precision" : "text COLLATE \"C\"";
        if (c.notNull)
            sql += " NOT NULL";
        if (c.primaryKey)
            sql += " PRIMARY KEY";
    }
    return sql + ")";
}

namespace {

// A text as SQLite reads it next to a numeric field: a number when the
// whole text (spaces around it aside) is one.
bool numberFromText(const std::string &s, Param &num)
{
    size_t a = s.find_first_not_of(" \t\n\r");
    size_t b = s.find_last_not_of(" \t\n\r");
    // Empty or blank text is not a number.
    if (a == std::string::npos)
        return false;
    std::string t = s.substr(a, b - a + 1);
    const char *start = t.c_str();
    char *end = nullptr;
    errno = 0;
    // Whole numbers are tried first to keep all 64 bits exact: "12" becomes Int 12. "1e3" skips
    // this step and becomes Real 1000, and so does a run of digits too long for 64 bits, which
    // fails here with ERANGE and is read as a double.
    if (t.find_first_of(".eE") == std::string::npos) {
        long long v = std::strtoll(start, &end, 10);
        if (*end == '\0' && errno != ERANGE && end != start) {
            num.kind = Param::Int;
            num.i = v;
            return true;
        }
    }
    errno = 0;
    double d = std::strtod(start, &end);
    // strtod takes more than SQLite does. "0x1F" would read as 31 and "inf" or "nan" as special
    // values, so the letters x, n and i are refused, as is an overflow such as "1e999".
    if (*end != '\0' || end == start || std::isinf(d) || std::isnan(d) ||
        t.find_first_of("xXnNiI") != std::string::npos)
        return false;
    num.kind = Param::Real;
    num.d = d;
    return true;
}

// Lives for one emitPg call and holds references to its input and output. tables runs parallel to
// p.sources, so the same index serves both.
struct PgEmitter {
    const ParsedStatement &p;
    std::vector<const PgTable *> tables;  // one a source
    PgStatement &out;
    std::string sql;

    void param(const Param &v)
    {
        // Pushed first, so that the new size is the number of this parameter, counted from 1.
        out.params.push_back(v);
        sql += "$" + std::to_string(out.params.size());
    }

    // The source and field a reference names (checked by the parser).
    bool resolve(const ColumnRef &ref, size_t &source, size_t &column) const
    {
        for (size_t k = 0; k < p.sources.size(); ++k) {
            const Source &src = p.sources[k];
            // An alias hides the table's own name, as in SQL. Without a qualifier the first source
            // that has the field wins.
            if (!ref.qualifier.empty() && !sameAscii(ref.qualifier, src.alias.empty() ? src.table : src.alias))
                continue;
            const std::vector<ColumnInfo> &cols = tables[k]->cols;
            for (size_t c = 0; c < cols.size(); ++c) {
                if (sameAscii(cols[c].name, ref.column)) {
                    source = k;
                    column = c;
                    return true;
                }
            }
        }
        return false;
    }

    // column counts from 0, the stored names from 1: source 0 and column 1 give "s0.c2".
    std::string columnText(size_t source, size_t column) const
    {
        return "s" + std::to_string(source) + ".c" + std::to_string(column + 1);
    }

    // Returns null, with text untouched, when the reference does not resolve. The callers that use
    // the result unchecked rely on the parser having verified it.
    const ColumnInfo *info(const ColumnRef &ref, std::string *text = nullptr) const
    {
        size_t k = 0, c = 0;
        if (!resolve(ref, k, c))
            return nullptr;
        if (text)
            *text = columnText(k, c);
        return &tables[k]->cols[c];
    }

    void column(const ColumnRef &ref)
    {
        std::string text;
        info(ref, &text);
        sql += text;
    }

    // A literal compared with a field of type `type`, as SQLite's column
    // affinity turns it.
    bool literalFor(int type, const Param &v, Param &as)
    {
        as = v;
        // PostgreSQL has no comparison of text with a number, so the literal takes the field's
        // kind: 5 against a char field becomes '5'.
        if (type == kCharType && v.kind == Param::Int) {
            as.kind = Param::Text;
            as.s = std::to_string(v.i);
        } else if (type == kCharType && v.kind == Param::Real) {
            as.kind = Param::Text;
            as.s = formatReal(v.d);
        } else if (type != kCharType && v.kind == Param::Text) {
            // '12' against a numeric field becomes 12. False means that the text is no number, and
            // compare then settles the outcome itself.
            return numberFromText(v.s, as);
        }
        return true;
    }

    // Treats three cases apart: a field with a literal, a literal text with a literal number, and
    // the rest, which is written as it stands.
    void compare(const Condition &c)
    {
        // With two fields lit is null, with two literals col is null, so both are set just for a
        // field beside a literal.
        const Operand *col = c.left.isColumn ? &c.left : c.right.isColumn ? &c.right : nullptr;
        const Operand *lit = c.left.isColumn ? (c.right.isColumn ? nullptr : &c.right) : &c.left;
        if (col && lit) {
            std::string colText;
            const ColumnInfo *ci = info(col->column, &colText);
            Param as;
            if (!literalFor(ci->type, lit->value, as)) {
                // A number sorts before any text in SQLite: the outcome is
                // fixed, but NULL stays NULL.
                bool colLeft = col == &c.left;
                // less tells whether the left operand is the smaller one. For a numeric field,
                // price < 'abc' gives TRUE and 'abc' < price gives FALSE, while = gives FALSE on
                // either side.
                bool less = colLeft;  // field < text
                const std::string &op = c.op;
                bool result = op == "<>" || ((op == "<" || op == "<=") && less) || ((op == ">" || op == ">=") && !less);
                // A bare TRUE or FALSE would be wrong for a NULL field: under NOT, a FALSE would
                // turn true and select the row, whereas NULL stays NULL.
                sql += "(CASE WHEN " + colText + " IS NULL THEN NULL ELSE " + (result ? "TRUE" : "FALSE") + " END)";
                return;
            }
            // The operands keep their sides because the operator is not mirrored: 5 < qty becomes
            // "$1 < s0.c4" when qty is the fourth field.
            if (col == &c.left) {
                sql += colText + " " + c.op + " ";
                param(as);
            } else {
                param(as);
                sql += " " + c.op + " " + colText;
            }
            return;
        }
        if (!col) {
            // Two literals: SQLite orders numbers before texts.
            const Param &a = c.left.value, &b = c.right.value;
            bool aText = a.kind == Param::Text, bText = b.kind == Param::Text;
            if (aText != bText) {
                // The number is the smaller side, so 1 < 'a' is TRUE and 'a' < 1 is FALSE. No
                // parameter is pushed for either literal.
                bool less = !aText;
                const std::string &op = c.op;
                bool result = op == "<>" || ((op == "<" || op == "<=") && less) || ((op == ">" || op == ">=") && !less);
                sql += result ? "TRUE" : "FALSE";
                return;
            }
        }
        operand(c.left);
        sql += " " + c.op + " ";
        operand(c.right);
    }

    void operand(const Operand &o)
    {
        if (o.isColumn)
            column(o.column);
        else
            param(o.value);
    }

    void condition(const Condition &c)
    {
        switch (c.kind) {
        case Condition::Compare: compare(c); break;
        case Condition::IsNull:
        case Condition::IsNotNull:
            operand(c.left);
            sql += c.kind == Condition::IsNull ? " IS NULL" : " IS NOT NULL";
            break;
        case Condition::Like: {
            std::string left;
            if (c.left.isColumn) {
                // LIKE in PostgreSQL works on text, so a numeric field is cast and a numeric
                // literal below is turned into text.
                const ColumnInfo *ci = info(c.left.column, &left);
                if (ci->type != kCharType)
                    left = "CAST(" + left + " AS text)";
            } else {
                Param v = c.left.value;
                if (v.kind == Param::Int) {
                    v.kind = Param::Text;
                    v.s = std::to_string(v.i);
                } else if (v.kind == Param::Real) {
                    v.kind = Param::Text;
                    v.s = formatReal(v.d);
                }
                // param appends to sql, but here its "$n" is wanted alone, to be placed inside
                // lower() later. sql is set aside, the placeholder caught in left, and sql put
                // back. The number comes from out.params, so the literal still precedes the
                // pattern.
                std::string save;
                save.swap(sql);
                param(v);
                left = sql;
                sql = std::move(save);
            }
            // No escape character: '%' and '_' are the only specials.
            if (c.caseless) {
                // PostgreSQL takes a backslash as the escape character by default; ESCAPE '' turns
                // that off, so a backslash in the pattern matches itself.
                sql += "lower(" + left + ")" + (c.negated ? " NOT LIKE " : " LIKE ") + "lower(";
                param(c.pattern);
                sql += ") ESCAPE ''";
            } else {
                sql += left + (c.negated ? " NOT LIKE " : " LIKE ");
                param(c.pattern);
                sql += " ESCAPE ''";
            }
            break;
        }
        case Condition::Not:
        case Condition::Group:
        case Condition::And:
        // The nested conditions come back through condition, so they append to the same sql and
        // number their parameters in sequence.
        case Condition::Or: emitConnective(c, sql, [this](const Condition &part) { condition(part); }); break;
        }
    }

    void where()
    {
        if (!p.hasWhere)
            return;
        sql += " WHERE ";
        condition(p.where);
    }

    void select()
    {
        sql = "SELECT ";
        if (p.distinct)
            sql += "DISTINCT ";
        bool aggregate = false;
        // The star is written out field by field, since a real * would also return kx_row.
        if (p.star) {
            for (size_t k = 0; k < p.sources.size(); ++k) {
                for (size_t c = 0; c < tables[k]->cols.size(); ++c) {
                    // fields is filled across all sources, so it is empty just before the very
                    // first column, which needs no comma.
                    if (!out.fields.empty())
                        sql += ", ";
                    sql += columnText(k, c);
                    PgField f;
                    f.table = tables[k]->name;
                    f.info = tables[k]->cols[c];
                    f.fromSchema = true;
                    out.fields.push_back(std::move(f));
                }
            }
        }
        for (size_t k = 0; k < p.items.size(); ++k) {
            const SelectColumn &c = p.items[k];
            if (k)
                sql += ", ";
            PgField f;
            if (c.item.function.empty()) {
                size_t src = 0, col = 0;
                resolve(c.column, src, col);
                sql += columnText(src, col);
                f.table = tables[src]->name;
                f.info = tables[src]->cols[col];
                f.fromSchema = true;
                out.fields.push_back(std::move(f));
                continue;
            }
            aggregate = true;
            // An aggregate has no single schema field behind it: the description takes the
            // statement's table and the item's display text as its name.
            f.table = p.table;
            f.info.name = c.item.display;
            f.function = c.item.function;
            std::string inner;
            const ColumnInfo *ci = c.countStar ? nullptr : info(c.column, &inner);
            if (c.distinct)
                inner = "DISTINCT " + inner;
            if (c.item.function == "count") {
                sql += "count(" + (c.countStar ? std::string("*") : inner) + ")";
                f.info.type = kIntType;
                f.info.length = 4;
            } else if (c.item.function == "avg") {
                // substr(9) cuts off the nine characters of "DISTINCT " so that the cast goes
                // inside it: "DISTINCT s0.c3" becomes "DISTINCT CAST(s0.c3 AS float8)". Without
                // the cast, avg over integers would return numeric instead of the 8-byte real
                // described below.
                std::string arg = c.distinct ? "DISTINCT CAST(" + inner.substr(9) + " AS float8)"
                                             : "CAST(" + inner + " AS float8)";
                sql += "avg(" + arg + ")";
                f.info.type = kRealType;
                f.info.length = 8;
            } else {
                sql += c.item.function + "(" + inner + ")";
                f.info.type = 0;  // decided by the values, as on SQLite
                // 0 for a char field, 4 for an int field, and 8 for the rest.
                f.info.length = ci && ci->type == kCharType ? 0 : ci && ci->type == kIntType ? 4 : 8;
            }
            out.fields.push_back(std::move(f));
        }
        sql += " FROM ";
        for (size_t k = 0; k < p.sources.size(); ++k) {
            if (k)
                sql += ", ";
            // Aliases go by position, so a table joined with itself gets two different ones, such
            // as s0 and s1.
            sql += tables[k]->pgName + " AS s" + std::to_string(k);
        }
        where();
        if (!p.order.empty()) {
            for (size_t k = 0; k < p.order.size(); ++k) {
                sql += k ? ", " : " ORDER BY ";
                column(p.order[k].column);
                // SQLite puts NULL first when ascending.
                sql += p.order[k].direction == OrderKey::Desc ? " DESC NULLS LAST" : " ASC NULLS FIRST";
            }
        } else if (!aggregate && !p.distinct && p.sources.size() == 1) {
            // A join is left to the planner, as SQLite leaves it: sorting
            // its product would cost more than the join itself.
            sql += " ORDER BY s0.kx_row";
        }
        if (p.hasLimit) {
            sql += " LIMIT ";
            param(p.limit);
        }
    }
};

}  // namespace

// out is cleared first, and its sql is set at the very end, so it stays empty on failure.
// out.target is a plain pointer to the table that tableOf returned and must not be used after that
// table is gone.
bool emitPg(const ParsedStatement &p, const PgTableOf &tableOf, PgStatement &out, std::string &err)
{
    out = PgStatement();
    PgEmitter e{p, {}, out, {}};
    for (const Source &src : p.sources) {
        // One entry for each source in the same order, which the emitter's indexes depend on.
        const PgTable *t = tableOf(src.table);
        if (!t) {
            err = "Unknown table \"" + src.table + "\"";
            return false;
        }
        e.tables.push_back(t);
    }
    const PgTable *target = nullptr;
    // A select names its tables through sources alone, and a table about to be created cannot be
    // looked up yet.
    if (p.kind != StatementKind::Select && p.kind != StatementKind::CreateTable) {
        target = tableOf(p.table);
        if (!target) {
            err = "Unknown table \"" + p.table + "\"";
            return false;
        }
        out.target = target;
    }
    switch (p.kind) {
    case StatementKind::CreateTable: break;  // the store names the table first (store_pg.cpp)
    case StatementKind::DropTable: e.sql = "DROP TABLE " + target->pgName; break;
    case StatementKind::Insert: {
        e.sql = "INSERT INTO " + target->pgName + " (";
        std::string values;
        for (size_t k = 0; k < p.targets.size(); ++k) {
            // Position k is tried first, so a list in table order needs no search; otherwise the
            // scan starts at 0. For a table (id, name) and the list (name, id), the first target
            // misses at 0 and is found at 1, giving c2.
            size_t c = k < target->cols.size() && sameAscii(target->cols[k].name, p.targets[k]) ? k : 0;
            while (c < target->cols.size() && !sameAscii(target->cols[c].name, p.targets[k]))
                ++c;
            e.sql += (k ? ", c" : "c") + std::to_string(c + 1);
        }
        e.sql += ") VALUES (";
        for (size_t k = 0; k < p.values.size(); ++k) {
            if (k)
                e.sql += ", ";
            e.param(p.values[k]);
        }
        e.sql += ")";
        break;
    }
    case StatementKind::Update:
        // The alias s0 is what columnText writes in the WHERE. The SET targets stay bare, because
        // PostgreSQL does not accept a qualified name there.
        e.sql = "UPDATE " + target->pgName + " AS s0 SET ";
        for (size_t k = 0; k < p.targets.size(); ++k) {
            size_t c = k < target->cols.size() && sameAscii(target->cols[k].name, p.targets[k]) ? k : 0;
            while (c < target->cols.size() && !sameAscii(target->cols[c].name, p.targets[k]))
                ++c;
            e.sql += (k ? ", c" : "c") + std::to_string(c + 1) + " = ";
            e.param(p.values[k]);
        }
        e.where();
        break;
    case StatementKind::Delete:
        e.sql = "DELETE FROM " + target->pgName + " AS s0";
        e.where();
        break;
    case StatementKind::Select: e.select(); break;
    }
    out.sql = std::move(e.sql);
    return true;
}

}  // namespace kxs
