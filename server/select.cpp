// select.cpp - a select run on SQLite: its rows, and the field
// descriptions that the columns and the values settle.
#include "server/session_internal.h"

#include "server/sql.h"
#include "server/wire.h"

#include <algorithm>
#include <sqlite3.h>

namespace kxs {

// SQLite numbers parameters from 1, so params[0] goes to ?1. SQLITE_STATIC makes SQLite read the
// text in place: params must stay alive and unchanged until the bindings are cleared or replaced.
// In runSelect the Translation holds them for the whole run.
void bindParams(sqlite3_stmt *st, const std::vector<Param> &params)
{
    for (size_t k = 0; k < params.size(); ++k) {
        const Param &p = params[k];
        int idx = int(k) + 1;
        switch (p.kind) {
        case Param::Null: sqlite3_bind_null(st, idx); break;
        case Param::Int: sqlite3_bind_int64(st, idx, p.i); break;
        case Param::Real: sqlite3_bind_double(st, idx, p.d); break;
        case Param::Text: sqlite3_bind_text(st, idx, p.s.data(), int(p.s.size()), SQLITE_STATIC); break;
        }
    }
}

// One result column. While info.type is 0 the type is still open. fromSchema marks a column whose
// type and length come from its declaration, so that values do not widen it.
struct OutField {
    std::string table;
    ColumnInfo info;
    bool fromSchema = false;
    std::string function;
};

// SQLite stores a type with each value, not with the column, so the value's own storage class
// decides the format. The column's type matters in one case: an integer 3 in a real column is sent
// through formatReal, like its neighbours.
static void appendCell(std::string &row, sqlite3_stmt *st, int i, int type)
{
    int storage = sqlite3_column_type(st, i);
    if (storage == SQLITE_NULL) {
        appendNull(row);
        return;
    }
    if (type == kRealType && (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER)) {
        appendValue(row, formatReal(sqlite3_column_double(st, i)));
        return;
    }
    if (storage == SQLITE_FLOAT) {
        appendValue(row, formatReal(sqlite3_column_double(st, i)));
        return;
    }
    if (storage == SQLITE_INTEGER) {
        appendIntValue(row, sqlite3_column_int64(st, i));
        return;
    }
    // The pointer is asked for before the size, the order SQLite advises, as fetching the value
    // may convert it. An empty blob gives a null pointer, hence the "".
    const char *bytes = static_cast<const char *>(sqlite3_column_blob(st, i));
    int n = sqlite3_column_bytes(st, i);
    appendValue(row, std::string_view(bytes ? bytes : "", size_t(n)));
}

// What a result's columns are, as far as the statement tells; the rest is
// decided by the values.
static std::vector<OutField> describeColumns(Session &s, sqlite3_stmt *st, const Translation &t)
{
    int n = sqlite3_column_count(st);
    std::vector<OutField> fields(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        OutField &f = fields[size_t(i)];
        // Both names are null for an expression such as a count. For a plain column they give the
        // real table and column even when the select renames it.
        const char *table = sqlite3_column_table_name(st, i);
        const char *origin = sqlite3_column_origin_name(st, i);
        const char *decl = nullptr;
        int notNull = 0, pk = 0;
        if (table && origin &&
            sqlite3_table_column_metadata(s.db, "main", table, origin, &decl, nullptr, &notNull, &pk, nullptr) ==
                SQLITE_OK) {
            f.table = table;
            f.info.name = origin;
            typeFromDecl(decl ? decl : "", f.info.type, f.info.length);
            f.info.notNull = notNull != 0;
            f.info.primaryKey = pk != 0;
            f.fromSchema = true;
        } else {
            f.table = t.table;
            const char *name = sqlite3_column_name(st, i);
            // Translated items match result columns by position, except with a star, which expands
            // to a number of columns the items do not show.
            if (!t.star && size_t(i) < t.items.size()) {
                f.info.name = t.items[size_t(i)].display;
                f.function = t.items[size_t(i)].function;
            } else {
                f.info.name = name ? name : "";
            }
            // These two are settled without a value, so a count that returns no rows is still
            // described as an integer and not as the real that resultFieldRow falls back to.
            if (f.function == "count") {
                f.info.type = kIntType;
                f.info.length = 4;
            } else if (f.function == "avg") {
                f.info.type = kRealType;
                f.info.length = 8;
            } else {
                f.info.type = 0;  // decided by the first value seen
            }
        }
    }
    return fields;
}

static std::string tooLarge(const ServerShared &shared)
{
    return "Result too large: it would pass the server's limit of " + std::to_string(shared.maxReplyBytes) + " bytes";
}

// Steps the statement once, describes its columns, then frames each row into reply while types and
// lengths are refined from the values. Status and descriptions come last, because both depend on
// the rows.
bool runSelect(const ServerShared &shared, Session &s, const Translation &t, Reply &reply, std::string &err)
{
    sqlite3_stmt *st = cachedStatement(s.statements, s.db, t.sql, err);
    if (!st) {
        err = plainSqliteError(err);
        return false;
    }
    // The one way out after binding. The guard lets go first, since the statement is reset here
    // and may then be dropped from the cache. forget is true when SQLite itself failed, and false
    // when only the reply was refused and the statement can be used again. Set err before calling.
    auto fail = [&](StatementUse &use, bool forget) {
        use.st = nullptr;
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (forget)
            forgetStatement(s.statements, t.sql);
        resetReply(reply);
        return false;
    };
    StatementUse use(st);
    bindParams(st, t.params);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        err = statementError(shared, s);
        return fail(use, true);
    }
    // Described after the first step: a statement that SQLite prepared
    // again for a changed schema may have other columns than before.
    std::vector<OutField> fields = describeColumns(s, st, t);
    const int n = int(fields.size());
    const uint64_t limit = shared.maxReplyBytes;

    beginRows(reply);
    std::string &rows = reply.bytes;
    long count = 0;
    // Starts with the rc of the step above, so the first row is not skipped.
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
        // An open column takes its type from its first value that is not NULL: NULL, NULL, 7
        // becomes an integer of length 4 at the third row. This has to precede the cells, which
        // are formatted by that type.
        for (OutField &f : fields) {
            if (f.info.type != 0)
                continue;
            int i = int(&f - fields.data());
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                f.info.type = kIntType;
                f.info.length = 4;
                break;
            case SQLITE_FLOAT:
                f.info.type = kRealType;
                f.info.length = 8;
                break;
            case SQLITE_NULL: break;
            default: f.info.type = kCharType; break;
            }
        }
        // Each row packet is built where it goes, without a copy.
        size_t start = beginPacket(rows);
        for (int i = 0; i < n; ++i) {
            OutField &f = fields[size_t(i)];
            // The length sent is that of the longest value: "ab" then "abcde" gives 5. A declared
            // column keeps its declared length.
            if (!f.fromSchema && (f.info.type == kCharType || f.info.type == 0))
                f.info.length = std::max(f.info.length, sqlite3_column_bytes(st, i));
            appendCell(rows, st, i, f.info.type);
        }
        if (finishPacket(rows, start) > size_t(kMaxPayload)) {
            err = "Row too long for a packet";
            return fail(use, false);
        }
        ++count;
        // Tested on each row and counting spooled bytes too, so an oversized select stops early
        // instead of running to its end.
        if (limit && rowBytes(reply) > limit) {
            err = tooLarge(shared);
            return fail(use, false);
        }
        // Only after finishPacket: start is an offset into the buffer, which moving the rows out
        // would make wrong.
        if (!spoolRows(reply, s.spool, err))
            return fail(use, false);
    }
    // An error midway discards the rows already made, so the client gets the error and not a short
    // result.
    if (rc != SQLITE_DONE) {
        err = statementError(shared, s);
        return fail(use, true);
    }

    // Three rows of two columns give "3:2\n". At most this is 19 digits, a colon, 10 digits and a
    // newline, 31 bytes, which leaves 17 of kHeadRoom for the framing.
    putStatus(reply, std::to_string(count) + ":" + std::to_string(n) + "\n");
    // The first end marker closes the rows, the second the descriptions.
    appendEndOfStream(rows);
    for (OutField &f : fields)
        appendPacket(rows, resultFieldRow(f.table, f.info));
    appendEndOfStream(rows);
    // Checked again because the status, the descriptions and the end markers add bytes: rows that
    // just fitted may now pass the limit.
    if (limit && replyBytes(reply) > limit) {
        err = tooLarge(shared);
        return fail(use, false);
    }
    return true;
}


}  // namespace kxs
