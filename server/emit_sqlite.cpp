/*
 * Writes a parsed statement back as SQLite text, with its names in double quotes and its literals
 * as "?" parameters. emitSqlite clears the Translation, copies what describes the statement, lets
 * the emitter build the text, and moves that text into out.sql at the end. A "?" carries no
 * number, so values must be pushed in the order in which their marks appear in the text. Names
 * stay as the statement gives them, and type conversion is left to SQLite.
 */
#include "server/emit_sqlite.h"

namespace kxs {

namespace {

struct SqliteEmitter {
    Translation &out;
    std::string sql;

    // The quotes let a name that is also an SQL keyword pass as a name.
    static std::string quoteName(const std::string &name)
    {
        // validName admits no '"', so no doubling is needed.
        return "\"" + name + "\"";
    }

    void param(const Param &p)
    {
        out.params.push_back(p);
        sql += "?";
    }

    void column(const ColumnRef &ref)
    {
        // The qualifier is repeated as written, so it has to match a table name or alias in the
        // FROM list.
        if (!ref.qualifier.empty())
            sql += quoteName(ref.qualifier) + ".";
        sql += quoteName(ref.column);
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
        case Condition::Compare:
            // No conversion is needed here: SQLite applies the field's affinity to a bound value,
            // so '12' against an int field compares as 12.
            operand(c.left);
            sql += " " + c.op + " ";
            operand(c.right);
            break;
        case Condition::IsNull:
        case Condition::IsNotNull:
            operand(c.left);
            sql += c.kind == Condition::IsNull ? " IS NULL" : " IS NOT NULL";
            break;
        case Condition::Like:
            // like() is the server's own matcher (like.h).
            if (c.caseless) {
                // SQLite turns "x LIKE y" into a call of the function like(), so lowering both
                // sides is enough to ignore case, whichever matcher is installed.
                sql += "lower(";
                operand(c.left);
                sql += std::string(")") + (c.negated ? " NOT LIKE " : " LIKE ") + "lower(";
                param(c.pattern);
                sql += ")";
            } else {
                operand(c.left);
                sql += c.negated ? " NOT LIKE " : " LIKE ";
                param(c.pattern);
            }
            break;
        case Condition::Not:
        case Condition::Group:
        case Condition::And:
        case Condition::Or: emitConnective(c, sql, [this](const Condition &part) { condition(part); }); break;
        }
    }

    void where(const ParsedStatement &p)
    {
        if (!p.hasWhere)
            return;
        sql += " WHERE ";
        condition(p.where);
    }

    void createTable(const ParsedStatement &p)
    {
        sql = "CREATE TABLE " + quoteName(p.table) + " (";
        for (size_t k = 0; k < p.columns.size(); ++k) {
            const ColumnInfo &c = p.columns[k];
            if (k)
                sql += ", ";
            sql += quoteName(c.name) + " ";
            // "int" matters: "INTEGER PRIMARY KEY" would make the field an alias of the rowid, and
            // a plain scan would follow the key instead of the order of insertion. The length in
            // char(n) is kept in the declaration, but SQLite does not enforce it.
            sql += c.type == kIntType ? "int" : c.type == kRealType ? "real" : "char(" + std::to_string(c.length) + ")";
            if (c.notNull)
                sql += " NOT NULL";
            if (c.primaryKey)
                sql += " PRIMARY KEY";
        }
        sql += ")";
    }

    void insert(const ParsedStatement &p)
    {
        sql = "INSERT INTO " + quoteName(p.table) + " (";
        // Targets and values are two lists paired by position, so both loops must keep their
        // order.
        for (size_t k = 0; k < p.targets.size(); ++k)
            sql += (k ? ", " : "") + quoteName(p.targets[k]);
        sql += ") VALUES (";
        for (size_t k = 0; k < p.values.size(); ++k) {
            if (k)
                sql += ", ";
            param(p.values[k]);
        }
        sql += ")";
    }

    void update(const ParsedStatement &p)
    {
        sql = "UPDATE " + quoteName(p.table) + " SET ";
        for (size_t k = 0; k < p.targets.size(); ++k) {
            if (k)
                sql += ", ";
            sql += quoteName(p.targets[k]) + " = ";
            // The SET values are pushed before those of the WHERE, as their marks come first in
            // the text.
            param(p.values[k]);
        }
        where(p);
    }

    void select(const ParsedStatement &p)
    {
        sql = "SELECT ";
        if (p.distinct)
            sql += "DISTINCT ";
        // SQLite leaves the rowid out of *, so no list of fields has to be written.
        if (p.star)
            sql += "*";
        for (size_t k = 0; k < p.items.size(); ++k) {
            const SelectColumn &c = p.items[k];
            if (k)
                sql += ", ";
            if (c.item.function.empty()) {
                column(c.column);
                continue;
            }
            sql += c.item.function + "(";
            if (c.countStar) {
                sql += "*";
            } else {
                // DISTINCT belongs inside the parentheses, as in count(DISTINCT "city"), where it
                // applies to the aggregate's input and not to the result rows.
                if (c.distinct)
                    sql += "DISTINCT ";
                column(c.column);
            }
            sql += ")";
        }
        sql += " FROM ";
        for (size_t k = 0; k < p.sources.size(); ++k) {
            if (k)
                sql += ", ";
            sql += quoteName(p.sources[k].table);
            if (!p.sources[k].alias.empty())
                sql += " AS " + quoteName(p.sources[k].alias);
        }
        where(p);
        for (size_t k = 0; k < p.order.size(); ++k) {
            sql += k ? ", " : " ORDER BY ";
            column(p.order[k].column);
            // With no direction given, none is written, and SQLite then sorts ascending with NULL
            // first.
            if (p.order[k].direction == OrderKey::Desc)
                sql += " DESC";
            else if (p.order[k].direction == OrderKey::Asc)
                sql += " ASC";
        }
        if (p.hasLimit) {
            sql += " LIMIT ";
            // Bound like any other value, and the last parameter of a select.
            param(p.limit);
        }
    }
};

}  // namespace

// Looks up no table, so unlike emitPg it has no failure to report.
void emitSqlite(const ParsedStatement &p, Translation &out)
{
    out = Translation();
    out.kind = p.kind;
    out.table = p.table;
    out.star = p.star;
    out.items = selectItems(p);
    // The emitter pushes parameters straight into out, so out must have been cleared before this
    // point.
    SqliteEmitter e{out, {}};
    switch (p.kind) {
    case StatementKind::CreateTable: e.createTable(p); break;
    case StatementKind::DropTable: e.sql = "DROP TABLE " + SqliteEmitter::quoteName(p.table); break;
    case StatementKind::Insert: e.insert(p); break;
    case StatementKind::Update: e.update(p); break;
    case StatementKind::Delete:
        e.sql = "DELETE FROM " + SqliteEmitter::quoteName(p.table);
        e.where(p);
        break;
    case StatementKind::Select: e.select(p); break;
    }
    out.sql = std::move(e.sql);
}

}  // namespace kxs
