// schema.cpp - the catalogue of the selected database: its tables, their
// columns and field descriptions, read from SQLite's schema table and
// PRAGMA statements only.
#include "server/session_internal.h"

#include "server/store_pg.h"
#include "server/wire.h"

#include <cctype>
#include <sqlite3.h>

namespace kxs {

// Read from the schema table and a PRAGMA statement only: a table-valued
// function such as pragma_table_info answers to a name that a table may
// take.
bool tableSchema(Session &s, const std::string &table, std::vector<ColumnInfo> &cols)
{
    // Emptied first, and emptied again for an unusable name, so cols holds nothing whenever this
    // returns false.
    cols.clear();
    // Kept in the session after the first call. A failed prepare leaves the pointer null, so the
    // next call tries again.
    if (!s.schemaQuery &&
        sqlite3_prepare_v2(s.db,
                           "SELECT name FROM main.sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE "
                           "AND rootpage > 0 AND sql NOT LIKE 'CREATE VIRTUAL %'",
                           -1, &s.schemaQuery, nullptr) != SQLITE_OK)
        return false;
    // The lookup is reset as soon as its answer is known: a stepped statement left open would hold
    // its read transaction on the database.
    sqlite3_stmt *found = s.schemaQuery;
    sqlite3_bind_text(found, 1, table.data(), int(table.size()), SQLITE_TRANSIENT);
    bool ordinary = sqlite3_step(found) == SQLITE_ROW;
    sqlite3_reset(found);
    sqlite3_clear_bindings(found);
    // validName admits no '"', so the quoted name is the name.
    sqlite3_stmt *st = nullptr;
    if (!ordinary || !validName(table) ||
        sqlite3_prepare_v2(s.db, ("PRAGMA main.table_info(\"" + table + "\")").c_str(), -1, &st, nullptr) !=
            SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    // One overlong column name refuses the whole table; leaving out just that column would
    // describe a table that does not exist.
    bool usable = true;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ColumnInfo c;
        // table_info gives the name in column 1, the declared type in 2, the NOT NULL flag in 3
        // and the place in the primary key in 5. That place counts from 1, so the second column of
        // a two-column key reads 2 and still counts as primary key.
        const unsigned char *name = sqlite3_column_text(st, 1);
        c.name = name ? reinterpret_cast<const char *>(name) : "";
        // A file from elsewhere may hold a name no description can carry.
        if (c.name.size() > kMaxNameLength)
            usable = false;
        const unsigned char *decl = sqlite3_column_text(st, 2);
        typeFromDecl(decl ? reinterpret_cast<const char *>(decl) : "", c.type, c.length);
        c.notNull = sqlite3_column_int(st, 3) != 0;
        c.primaryKey = sqlite3_column_int(st, 5) != 0;
        cols.push_back(std::move(c));
    }
    sqlite3_finalize(st);
    if (!usable)
        cols.clear();
    return !cols.empty();
}

// The store's own prefixes, and the table-valued functions and virtual
// table modules it knows: such a table would hide them, or they it.
bool storeReservesName(Session &s, const std::string &table)
{
    std::string low = table;
    for (char &c : low)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // rfind with position 0 matches at the front only: "SQLITE_x" is reserved, "my_sqlite_x" is
    // not.
    if (low.rfind("sqlite_", 0) == 0 || low.rfind("pragma_", 0) == 0)
        return true;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(s.db, "PRAGMA module_list", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        // When the modules cannot be listed the name counts as reserved, so a possible clash is
        // refused instead of let through.
        return true;
    }
    bool reserved = false;
    while (!reserved && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(st, 0);
        reserved = name && sqlite3_stricmp(reinterpret_cast<const char *>(name), table.c_str()) == 0;
    }
    sqlite3_finalize(st);
    return reserved;
}

// The order of the six values is what the client reads: table, column, type number, length,
// not-null, primary key. Numbers travel as decimal text and flags as Y or N.
std::string fieldRow(const std::string &table, const ColumnInfo &c)
{
    std::string row;
    appendValue(row, table);
    appendValue(row, c.name);
    appendValue(row, std::to_string(c.type));
    appendValue(row, std::to_string(c.length));
    appendValue(row, c.notNull ? "Y" : "N");
    appendValue(row, c.primaryKey ? "Y" : "N");
    return row;
}

// Takes its own copy of c, so the defaults do not reach the caller's column. Length 0 is left, for
// example, by a computed char column whose values were all empty strings.
std::string resultFieldRow(const std::string &table, ColumnInfo c)
{
    if (c.type == 0) {  // nothing but NULLs: call it a real
        c.type = kRealType;
        c.length = 8;
    }
    if (c.type == kCharType && c.length == 0)
        c.length = 1;
    return fieldRow(table, c);
}

// The key of Session::schemas. SQLite matches table names without regard to case, so "Users" and
// "USERS" must share one entry.
static std::string lowerName(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The returned function keeps a reference to s and must not outlive it. It does not compare the
// schema cookie itself: entries that a schema change made stale have to be gone before it is
// called.
SchemaLookup knownSchemas(Session &s)
{
    return [&s](const std::string &table, std::vector<ColumnInfo> &cols) {
        std::string key = lowerName(table);
        auto known = s.schemas.find(key);
        if (known != s.schemas.end()) {
            cols = known->second;
            return true;
        }
        // A failed lookup is not remembered, so a table created later is found on the next try.
        if (!tableSchema(s, table, cols))
            return false;
        s.schemas.emplace(std::move(key), cols);
        return true;
    };
}

// In both stores rows reach reply only once the whole list has been read, so a failure leaves no
// half list in front of the error.
bool tableList(ServerShared &shared, Session &s, std::string &reply, std::string &err)
{
    if (shared.pgStore) {
        std::vector<std::string> names;
        if (!pgListTables(shared, s, names, err))
            return false;
        for (const std::string &n : names)
            appendNameRow(reply, n);
        appendEndOfStream(reply);
        return true;
    }
    // Only names a description can carry, as tableSchema allows.
    static const std::string listing =
        "SELECT name FROM main.sqlite_schema WHERE type='table' AND rootpage > 0 AND name NOT LIKE "
        "'sqlite\\_%' ESCAPE '\\' AND sql NOT LIKE 'CREATE VIRTUAL %' AND length(name) <= " +
        std::to_string(kMaxNameLength) + " ORDER BY name";
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(s.db, listing.c_str(), int(listing.size()), &st, nullptr);
    std::string rows;
    // Starts as an error because a failed prepare leaves st null and skips the loop; the test for
    // SQLITE_DONE then catches that case too.
    int rc = SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st)) == SQLITE_ROW)
        appendNameRow(rows, reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    if (rc != SQLITE_DONE) {
        // The message is copied before the finalize, since later calls on the connection may
        // replace it.
        err = plainSqliteError(sqlite3_errmsg(s.db));
        sqlite3_finalize(st);
        return false;
    }
    sqlite3_finalize(st);
    reply += rows;
    appendEndOfStream(reply);
    return true;
}

bool fieldList(ServerShared &shared, Session &s, const std::string &table, std::string &reply, std::string &err)
{
    if (table.size() > kMaxNameLength) {
        err = nameTooLong(table);
        return false;
    }
    // A malformed name gets the same answer as a missing table, and is turned away before either
    // store is asked.
    std::string unknown = "Unknown table \"" + table + "\"";
    if (!validName(table)) {
        err = unknown;
        return false;
    }
    std::vector<ColumnInfo> cols;
    PgTable pgTable;
    if (shared.pgStore) {
        if (!pgFieldList(shared, s, table, pgTable, err))
            return false;
    } else if (!tableSchema(s, table, cols)) {
        err = unknown;
        return false;
    }
    // The rows carry the table name as the client spelled it, not as the catalogue does. Declared
    // types go out through fieldRow unchanged, as there are no values here to settle them.
    for (const ColumnInfo &c : shared.pgStore ? pgTable.cols : cols)
        appendPacket(reply, fieldRow(table, c));
    appendEndOfStream(reply);
    return true;
}
}  // namespace kxs
