// The server's pure parts: statement translation, tokens, the access
// list, the /proc/net/tcp lookup, the login check, packet framing and
// the LIKE matcher.
#include "server/acl.h"
#include "server/like.h"
#include "server/peer.h"
#include "server/emit_pg.h"
#include "server/session.h"
#include "server/sql.h"
#include "server/wire.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sqlite3.h>

using namespace kxs;

namespace {

// Table t: a char(5) not null, b int primary key, c real; and two more
// for joins.
bool schemaOfT(const std::string &table, std::vector<ColumnInfo> &cols)
{
    // Each row gives name, type code, length, not-null flag and key flag, in that order. parts and
    // cust both have id and name, so an unqualified name over the two is ambiguous, while c exists
    // only in t.
    if (table == "t")
        cols = {{"a", kCharType, 5, true, false}, {"b", kIntType, 4, true, true}, {"c", kRealType, 8, false, false}};
    else if (table == "parts")
        cols = {{"id", kIntType, 4, true, true},
                {"name", kCharType, 20, false, false},
                {"price", kRealType, 8, false, false}};
    else if (table == "cust")
        cols = {{"id", kIntType, 4, false, false},
                {"name", kCharType, 20, false, false},
                {"city", kCharType, 20, false, false}};
    else
        return false;
    // Reached only when cols was filled. An unknown table returns false above and leaves cols as
    // it was; the translator turns that into an "Unknown table" error.
    return true;
}

// One expected translation: the source statement, the SQLite text with ? in place of its literals,
// and the bound values in the order of those placeholders.
struct Accepted {
    const char *msql;
    const char *sqlite;
    std::vector<std::string> params;  // "i:7", "r:2.5", "s:text", "null"
};

// Tags a bound value with its kind, so that the comparison catches a wrong type as well as a wrong
// value: an integer 2 reads "i:2", a real 2 reads "r:2.0", and the text null reads "s:null" rather
// than "null".
std::string describe(const Param &p)
{
    switch (p.kind) {
    case Param::Null: return "null";
    case Param::Int: return "i:" + std::to_string(p.i);
    case Param::Real: return "r:" + formatReal(p.d);
    case Param::Text: return "s:" + p.s;
    }
    // Only a kind outside the four cases gets here; the result then matches no expected parameter.
    return "?";
}

}  // namespace

// Runs each statement through translate with schemaOfT as the catalogue and compares the SQL text
// and the parameters separately. Both must match exactly, down to spacing, quoting and the order
// of the values.
TEST(ServerTranslate, AcceptedStatementsBecomeBoundSqlite)
{
    // A literal takes the type of the field it meets: 2 for the real field c is bound as r:2.0,
    // while -3 beside the int field b stays i:-3. A comparison with NULL becomes IS NULL or IS NOT
    // NULL and binds nothing, and LIMIT's number is bound too. An insert without a field list gets
    // the schema's fields written out.
    const Accepted cases[] = {
        {"select * from parts", "SELECT * FROM \"parts\"", {}},
        {"SELECT name, price FROM parts WHERE id = 7 ",
         "SELECT \"name\", \"price\" FROM \"parts\" WHERE \"id\" = ?",
         {"i:7"}},
        {"select p.name, c.name from parts p, cust c where p.id = c.id and (p.price < 5.5 or not c.city like "
         "'B%') order by p.name desc, c.id",
         "SELECT \"p\".\"name\", \"c\".\"name\" FROM \"parts\" AS \"p\", \"cust\" AS \"c\" WHERE \"p\".\"id\" = "
         "\"c\".\"id\" AND (\"p\".\"price\" < ? OR NOT \"c\".\"city\" LIKE ?) ORDER BY \"p\".\"name\" DESC, "
         "\"c\".\"id\"",
         {"r:5.5", "s:B%"}},
        {"select a from t where c = NULL or c <> null",
         "SELECT \"a\" FROM \"t\" WHERE \"c\" IS NULL OR \"c\" IS NOT NULL",
         {}},
        {"select count(*), max(c) from t where a >= 'x' and b != -3;",
         "SELECT count(*), max(\"c\") FROM \"t\" WHERE \"a\" >= ? AND \"b\" <> ?",
         {"s:x", "i:-3"}},
        {"select * from t where a clike 'AB%' limit 10",
         "SELECT * FROM \"t\" WHERE lower(\"a\") LIKE lower(?) LIMIT ?",
         {"s:AB%", "i:10"}},
        {"create table t2 (a char(20) not null, b int primary key, c real)",
         "CREATE TABLE \"t2\" (\"a\" char(20) NOT NULL, \"b\" int NOT NULL PRIMARY KEY, \"c\" real)",
         {}},
        {"drop table t", "DROP TABLE \"t\"", {}},
        {"insert into t values ('x', 1, 2)",
         "INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (?, ?, ?)",
         {"s:x", "i:1", "r:2.0"}},
        {"insert into t (b, a) values (-5, 'it\\'s')",
         "INSERT INTO \"t\" (\"b\", \"a\") VALUES (?, ?)",
         {"i:-5", "s:it's"}},
        {"insert into t values ('a', 2, NULL)",
         "INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (?, ?, ?)",
         {"s:a", "i:2", "null"}},
        {"update t set a = 'bolt' where b = 7 ", "UPDATE \"t\" SET \"a\" = ? WHERE \"b\" = ?", {"s:bolt", "i:7"}},
        {"update t set c = 1.5e2, b = 3", "UPDATE \"t\" SET \"c\" = ?, \"b\" = ?", {"r:150.0", "i:3"}},
        {"delete from t where not (a = 'q' or b < 2)",
         "DELETE FROM \"t\" WHERE NOT (\"a\" = ? OR \"b\" < ?)",
         {"s:q", "i:2"}},
        {"DELETE FROM t", "DELETE FROM \"t\"", {}},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.msql);
        Translation t;
        std::string err;
        // ASSERT leaves the whole test at the first refused statement, so the cases after it do
        // not run; a mere mismatch below lets the loop go on.
        ASSERT_TRUE(translate(c.msql, schemaOfT, t, err)) << err;
        EXPECT_EQ(t.sql, c.sqlite);
        std::vector<std::string> got;
        // The parameters are kept in placeholder order, so a swap of two of them fails here even
        // if the SQL text is right.
        for (const Param &p : t.params)
            got.push_back(describe(p));
        EXPECT_EQ(got, c.params);
    }
}

// Statements that must be refused, each with a part of its error text, mixed with close neighbours
// that must pass. The accepted ones mark where a rule ends: b < c compares int with real and goes
// through, a = b compares char with int and does not.
TEST(ServerTranslate, RefusedStatementsGivePlainReasons)
{
    // An empty reason marks a statement that must be accepted. The numbers in the texts follow
    // from schemaOfT: 'toolong' has 7 characters and field a holds 5, hence (7 > 5), and
    // 3000000000 is above the largest 32-bit int, 2147483647.
    const std::pair<const char *, const char *> cases[] = {
        {"create table t ()", "No fields defined for table \"t\""},
        {"create table t (a blob)", "Unknown field type \"blob\""},
        {"create table t (a char(0))", "Bad length for char field \"a\""},
        {"create table t (a char(2.5))", "Bad length for char field \"a\""},
        {"create table t (a int, A int)", "Field \"A\" defined twice"},
        {"create table t (a int primary key, b int primary key)", "Only one primary key allowed"},
        {"create table t (a char(20000), b char(20000))", "would be too long for a packet"},
        {"create table cust(", "Syntax error: unexpected end of statement"},
        {"insert into t values ('toolong', 1, 1)", "Value for field \"a\" is too long (7 > 5)"},
        {"insert into t values (1, 1, 1)", "wrong type (char expected)"},
        {"insert into t values ('x', 'y', 1)", "wrong type (int expected)"},
        {"insert into t values ('x', 1.5, 1)", "wrong type (int expected)"},
        {"insert into t values ('x', 1, 'z')", "wrong type (real expected)"},
        {"insert into t values ('x', 3000000000, 1)", "Value for int field \"b\" out of range"},
        {"insert into t values ('x')", "Too few values for table \"t\""},
        {"insert into t values ('x', 1, 2, 3)", "Too many values for table \"t\""},
        {"insert into t values (NULL, 1, 2)", "Field \"a\" cannot be null"},
        {"insert into t (a) values ('x')", "Field \"b\" cannot be null"},
        {"insert into t (a, b, a) values ('x', 1, 'y')", "Field \"a\" named twice"},
        {"insert into nosuch values (1)", "Unknown table \"nosuch\""},
        {"insert into t (zz) values (1)", "Unknown field \"t.zz\""},
        {"update t set a = NULL", "Field \"a\" cannot be null"},
        {"update t set q = 1", "Unknown field \"t.q\""},
        {"select * from t where a = 'open", "Unterminated string"},
        {"select * from t; drop table t", "Syntax error near \"drop table t\""},
        {"select * from t where a = \"x\"", "Syntax error near \"\"x\"\""},
        {"select * from sqlite_master", "Bad name \"sqlite_master\""},
        {"select * from t where 1 = 1 or a = NULL", ""},  // accepted: literal on the left
        {"select * from t where NULL = a", "NULL can only be compared on the right"},
        {"select * from t where a < NULL", "NULL can only be compared with = or <>"},
        {"select * from t order", "Syntax error"},
        {"select from t", "Syntax error near \"from t\""},
        {"grant all on t to bob", "Unsupported statement \"grant\""},
        {"", "Empty query"},
        {"   ", "Empty query"},
        {"select 12abc from t", "Syntax error near \"12abc"},
        {"select * from t where a like 5", "LIKE needs a quoted pattern"},
        // Fields of other kinds, and DISTINCT ordered by what it hides:
        // each store would answer in its own way.
        {"select * from t where a = b", "Cannot compare field \"a\" (char) with field \"b\" (int)"},
        {"delete from t where not (t.c <> a)", "Cannot compare field \"c\" (real) with field \"a\" (char)"},
        {"update t set b = 1 where b = 1 and a < b", "Cannot compare field \"a\" (char) with field \"b\" (int)"},
        {"select * from t where b < c or a = a", ""},
        {"select distinct a from t order by b", "Field \"b\" of ORDER BY must be selected too with SELECT DISTINCT"},
        {"select distinct a, count(b) from t order by b", "Field \"b\" of ORDER BY must be selected"},
        {"select distinct a, T.b from t order by t.B desc, a", ""},
        {"select distinct * from t order by c", ""},
        {"select a from t order by b", ""},
    };
    for (const auto &[sql, reason] : cases) {
        SCOPED_TRACE(sql);
        Translation t;
        std::string err;
        bool ok = translate(sql, schemaOfT, t, err);
        // With no reason given, only acceptance is checked; the search below would find an empty
        // string in any error text and prove nothing.
        if (!*reason) {
            EXPECT_TRUE(ok) << err;
            continue;
        }
        ASSERT_FALSE(ok);
        // A substring is enough here, so a case can name just the telling part, such as "wrong
        // type (int expected)", without the field it concerns.
        EXPECT_NE(err.find(reason), std::string::npos) << err;
    }
}

// Names that SQLite would resolve by itself, such as rowid, oid, _rowid_ or json_each, must be
// refused because the schema callback does not know them. The second half checks that the same
// rules let through what lies just inside the limits.
TEST(ServerTranslate, OnlyTheTablesOwnFieldsLongNamesAndRealsInRange)
{
    // One character over the limit of 64; the name of exactly 64 at the end of this test must
    // pass.
    const std::string over(65, 'x');
    // The message quotes only the first 64 characters of the name and then three dots, so an
    // overlong name cannot make an overlong error.
    const std::string tooLong = "Name \"" + std::string(64, 'x') + "...\" is too long (at most 64 characters)";
    // An alias replaces the table's name: after "from parts p" the field parts.id is unknown,
    // though p.id would be found. 1e400 and -2e308 lie beyond what a double holds, about 1.8e308
    // either way, and the LIMIT value does not fit in 64 bits.
    const std::pair<std::string, std::string> cases[] = {
        {"select * from pragma_database_list", "Unknown table \"pragma_database_list\""},
        {"select a from t, json_each", "Unknown table \"json_each\""},
        {"drop table nosuch", "Unknown table \"nosuch\""},
        {"delete from dbstat where a = 1", "Unknown table \"dbstat\""},
        {"select rowid from t", "Unknown field \"rowid\""},
        {"select t.oid from t", "Unknown field \"t.oid\""},
        {"select a from t where _rowid_ = 1", "Unknown field \"_rowid_\""},
        {"select a from t order by rowid", "Unknown field \"rowid\""},
        {"select max(oid) from t", "Unknown field \"oid\""},
        {"update t set a = 'x' where rowid = 1", "Unknown field \"rowid\""},
        {"select p.a from t p, parts q where q.id = p.zz", "Unknown field \"p.zz\""},
        {"select name from parts, cust", "Ambiguous field \"name\""},
        {"select parts.id from parts p", "Unknown field \"parts.id\""},
        {"select nosuch.a from t", "Unknown field \"nosuch.a\""},
        {"create table " + over + " (a int)", tooLong},
        {"create table x (" + over + " int)", tooLong},
        {"select a from t " + over, tooLong},
        {"select " + over + " from t", tooLong},
        {"insert into t (" + over + ") values (1)", tooLong},
        {"insert into t values ('x', 1, 1e400)", "Number 1e400 is out of range"},
        {"insert into t values ('x', 1, -2e308)", "Number -2e308 is out of range"},
        {"select * from t where c = 1e309", "Number 1e309 is out of range"},
        {"select * from t limit 12345678901234567890", "LIMIT needs a whole number"},
    };
    for (const auto &[sql, reason] : cases) {
        // The trace is cut at 80 characters, since some statements carry a 65-character name.
        SCOPED_TRACE(sql.substr(0, 80));
        Translation t;
        std::string err;
        EXPECT_FALSE(translate(sql, schemaOfT, t, err));
        // The whole message must match here, unlike the substring search of the test before.
        EXPECT_EQ(err, reason);
    }
    // The edges that must pass: names match without regard to case (T.A finds field a of t), one
    // table may appear twice under two aliases, and the two numbers are the largest double and
    // about the smallest above zero.
    const char *accepted[] = {
        "select T.A, p.name, cust.city from t, parts p, cust where p.id = cust.id and b = 1 order by c",
        "select count(*) from parts p, parts q where p.id = q.id",
        "delete from cust where cust.city = 'x'",
        "update parts set price = 1.7976931348623157e308 where parts.id = 1",
        "select * from t where c > 4.9e-324",
    };
    for (const char *sql : accepted) {
        Translation t;
        std::string err;
        EXPECT_TRUE(translate(sql, schemaOfT, t, err)) << sql << ": " << err;
    }
    Translation t;
    std::string err;
    std::string fits(64, 'y');
    // The limit holds for table and field names alike, and both are exactly 64 characters here.
    EXPECT_TRUE(translate("create table " + fits + " (" + fits + " int)", schemaOfT, t, err)) << err;
}

TEST(ServerTranslate, LiteralTextNeverReachesTheSqliteStatement)
{
    // Whatever a quoted literal holds stays one bound value.
    const char *attacks[] = {
        "select * from t where a = 'x\\' or 1=1 --'",
        "select * from t where a = 'x\"; drop table t; --'",
        "select * from t where b = 1 or a = '\\'); drop table t; --'",
    };
    // In each statement a backslash keeps the inner quote from ending the literal, or the literal
    // holds a double quote and a semicolon. The text up to the last quote is therefore one value,
    // including the parts that look like SQL.
    for (const char *sql : attacks) {
        SCOPED_TRACE(sql);
        Translation t;
        std::string err;
        ASSERT_TRUE(translate(sql, schemaOfT, t, err)) << err;
        EXPECT_EQ(t.sql.find("drop"), std::string::npos);
        EXPECT_EQ(t.sql.find("1=1"), std::string::npos);
        // Stronger than the two searches above: every literal becomes a ?, so no single quote at
        // all may remain in the statement.
        EXPECT_EQ(t.sql.find('\''), std::string::npos);
    }
}

// The display name is the item as it was written, qualifier included, while the function name is
// held apart from it and is empty for a plain field. That lets a reply tell an aggregate from a
// column.
TEST(ServerTranslate, SelectItemsKeepNamesForAggregates)
{
    Translation t;
    std::string err;
    ASSERT_TRUE(translate("select count(*), min(t.c), a from t", schemaOfT, t, err)) << err;
    // Has to be an ASSERT: the lines below index items[0] to items[2] and would read past the end
    // of a shorter list.
    ASSERT_EQ(t.items.size(), 3u);
    EXPECT_EQ(t.items[0].display, "count(*)");
    EXPECT_EQ(t.items[0].function, "count");
    EXPECT_EQ(t.items[1].display, "min(t.c)");
    EXPECT_EQ(t.items[2].display, "a");
    EXPECT_EQ(t.items[2].function, "");
    EXPECT_EQ(t.table, "t");
}

// Checks how the tokenizer unescapes string literals: the backslash is dropped and the character
// after it is kept as it is, so \b gives b and no control character.
TEST(ServerTokens, BackslashMakesTheNextCharacterLiteral)
{
    // These are C++ literals, so each backslash of the statement is written twice. The fourth case
    // is '\\\'' to the tokenizer: an escaped backslash, an escaped quote and the closing quote,
    // which leaves a backslash and a quote.
    const std::pair<const char *, const char *> cases[] = {
        {"'plain'", "plain"},
        {"'it\\'s'", "it's"},
        {"'back\\\\slash'", "back\\slash"},
        {"'\\\\\\''", "\\'"},
        {"'a\\bc'", "abc"},
        {"''", ""},
        {"'colon: and\nnewline'", "colon: and\nnewline"},
    };
    for (const auto &[sql, value] : cases) {
        SCOPED_TRACE(sql);
        std::vector<Token> toks;
        std::string err;
        ASSERT_TRUE(tokenize(sql, toks, err)) << err;
        // The string is followed by exactly one further token. A literal split at an escaped quote
        // would give more.
        ASSERT_EQ(toks.size(), 2u);
        EXPECT_EQ(toks[0].kind, TokenKind::String);
        EXPECT_EQ(toks[0].text, value);
    }
    std::vector<Token> toks;
    std::string err;
    // The backslash takes the last quote as a plain character, so nothing closes the string.
    EXPECT_FALSE(tokenize("'ends in backslash\\'", toks, err));
    EXPECT_EQ(err, "Unterminated string");
    // A character that belongs to no token fails the whole call; it is not skipped.
    EXPECT_FALSE(tokenize("select a ` from t", toks, err));
}

// Declared types are read without regard to case and reduced to three protocol types. varchar(7)
// becomes a char of length 7, text, which declares no length, gets 255, and int and real have the
// fixed lengths 4 and 8.
TEST(ServerTypes, DeclaredTypesMapToProtocolCodes)
{
    const struct {
        const char *decl;
        int type, length;
    } cases[] = {
        {"char(20)", kCharType, 20},  {"int", kIntType, 4},     {"real", kRealType, 8},   {"INTEGER", kIntType, 4},
        {"varchar(7)", kCharType, 7}, {"double", kRealType, 8}, {"text", kCharType, 255}, {"", kCharType, 255},
    };
    for (const auto &c : cases) {
        // No case expects length 0, so an output that typeFromDecl left untouched shows up as a
        // failure.
        int type = 0, length = 0;
        typeFromDecl(c.decl, type, length);
        EXPECT_EQ(type, c.type) << c.decl;
        EXPECT_EQ(length, c.length) << c.decl;
    }
}

// A whole number keeps a ".0" so that a reader can tell it from an int, unless the text already
// has an exponent, as in 1e+300.
TEST(ServerTypes, RealsGoOutExactAndLookReal)
{
    EXPECT_EQ(formatReal(2.0), "2.0");
    EXPECT_EQ(formatReal(1.25), "1.25");
    EXPECT_EQ(formatReal(0.1), "0.1");
    EXPECT_EQ(formatReal(-3.5), "-3.5");
    EXPECT_EQ(formatReal(1e300), "1e+300");
    // The sum is not exactly 0.3, and a text rounded to 0.3 would read back as a different double.
    // Parsing the text must give the very same value.
    EXPECT_EQ(std::stod(formatReal(0.1 + 0.2)), 0.1 + 0.2);
}

// SQLite's messages are rewritten by their known forms. The "main." prefix is dropped, a table
// name is found with or without quotes, a NOT NULL failure names only the field while a UNIQUE
// failure keeps table and field, and a message of no known form passes unchanged.
TEST(ServerTypes, SqliteErrorsBecomePlainTexts)
{
    EXPECT_EQ(plainSqliteError("no such table: main.x"), "Unknown table \"x\"");
    EXPECT_EQ(plainSqliteError("no such column: p.zz"), "Unknown field \"p.zz\"");
    EXPECT_EQ(plainSqliteError("table \"t\" already exists"), "Table \"t\" exists");
    EXPECT_EQ(plainSqliteError("table t already exists"), "Table \"t\" exists");
    EXPECT_EQ(plainSqliteError("NOT NULL constraint failed: t.a"), "Field \"a\" cannot be null");
    EXPECT_EQ(plainSqliteError("UNIQUE constraint failed: t.b"), "Non unique value for unique index (t.b)");
    EXPECT_EQ(plainSqliteError("something else"), "something else");
}

TEST(ServerNames, OnlyPlainNamesPass)
{
    // Letters, digits and underscores pass, as long as the first character is not a digit.
    for (const char *good : {"parts", "P_1", "_x", "a1"})
        EXPECT_TRUE(validName(good)) << good;
    // The prefix sqlite_ is refused in any case, since SQLite reserves it for its own tables.
    // Letters outside ASCII are refused as well.
    for (const char *bad : {"", "1a", "a-b", "a b", "a.b", "sqlite_x", "SQLITE_master", "x\"y", "ä"})
        EXPECT_FALSE(validName(bad)) << bad;
}

// One list answers two separate questions, who may log in and what a user may do with a database.
// Neither lookup consults the other: carol may not log in, yet has a defined access to each
// database.
TEST(ServerAcl, RulesDecideLoginAndDatabaseAccess)
{
    Acl acl;
    std::string err;
    // Comments may fill a line or follow a rule, and one rule may name several users.
    ASSERT_TRUE(parseAcl("# staff only\n"
                         "deny mallory\n"
                         "allow alice bob   # trailing comment\n"
                         "deny *\n"
                         "database sales alice\n"
                         "readonly sales bob\n"
                         "readonly open *\n",
                         acl, err))
        << err;
    // The closing "deny *" does not take back the earlier allow of alice and bob, but it shuts out
    // carol, whom no rule names.
    EXPECT_TRUE(aclAllowsLogin(acl, "alice"));
    EXPECT_TRUE(aclAllowsLogin(acl, "bob"));
    EXPECT_FALSE(aclAllowsLogin(acl, "mallory"));
    EXPECT_FALSE(aclAllowsLogin(acl, "carol"));
    EXPECT_EQ(aclDbAccess(acl, "sales", "alice"), DbAccess::Write);
    EXPECT_EQ(aclDbAccess(acl, "sales", "bob"), DbAccess::Read);
    // Once any rule names a database, users it does not cover get nothing, so carol has no access
    // to sales. A database without rules, such as other, is open for writing.
    EXPECT_EQ(aclDbAccess(acl, "sales", "carol"), DbAccess::None);
    EXPECT_EQ(aclDbAccess(acl, "open", "carol"), DbAccess::Read);
    EXPECT_EQ(aclDbAccess(acl, "other", "carol"), DbAccess::Write);

    // An empty list restricts nobody.
    Acl empty;
    ASSERT_TRUE(parseAcl("", empty, err));
    EXPECT_TRUE(aclAllowsLogin(empty, "anyone"));

    const std::pair<const char *, const char *> bad[] = {
        {"allow\n", "line 1: no user named"},
        {"\n\npermit bob\n", "line 3: unknown rule (allow, deny, database or readonly expected)"},
        {"database\n", "line 1: database name missing"},
        {"database sales\n", "line 1: no user named"},
    };
    for (const auto &[text, reason] : bad) {
        // Starts each case from a copy of a filled list, so that a parse which clears or extends
        // its output before failing is noticed by the rule count below.
        Acl kept = acl;
        EXPECT_FALSE(parseAcl(text, kept, err)) << text;
        EXPECT_EQ(err, reason);
        EXPECT_EQ(kept.rules.size(), acl.rules.size()) << "a failed parse must not change the list";
    }
}

// The table has an entry for either end of the connection, with local and remote address swapped.
// The client's owner stands in the row whose local side is the client, here uid 1000; taking the
// server's row instead would give uid 0.
TEST(ServerPeer, FindsTheOwnerOfThePeerSocket)
{
    // Server 127.0.0.1:1112 (0x0458), client 127.0.0.1:40000 (0x9C40) owned by uid 1000.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0458 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:0458 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
        "   2: 0100007F:9C40 0100007F:0458 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n";
    sockaddr_in server{}, client{};
    server.sin_family = client.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &client.sin_addr);
    // The port is stored in network byte order, as in a real socket address; 1112 is 0458 in the
    // table's hexadecimal.
    server.sin_port = htons(1112);
    client.sin_port = htons(40000);
    // No row has uid 99, so the 1000 expected below must have been written by the lookup.
    unsigned uid = 99;
    ASSERT_TRUE(findSocketOwner(table, client, server, uid));
    EXPECT_EQ(uid, 1000u);

    // A peer on another host has no entry of its own here.
    sockaddr_in remote = client;
    inet_pton(AF_INET, "192.0.2.7", &remote.sin_addr);
    // Only the host differs from the client found above and the port is the same, so a lookup that
    // compared ports alone would wrongly succeed. The next check does the reverse, with the same
    // host and another port.
    EXPECT_FALSE(findSocketOwner(table, remote, server, uid));
    sockaddr_in otherPort = client;
    otherPort.sin_port = htons(40001);
    EXPECT_FALSE(findSocketOwner(table, otherPort, server, uid));

    // Closed by its process, a socket lingers without an inode (and may be
    // shown as root's): it proves nothing about who is talking.
    const std::string orphaned =
        table.substr(0, table.find("   2:")) +
        "   2: 0100007F:9C40 0100007F:0458 04 00000001:00000000 01:00000013 00000000     0        0 0 2\n";
    // Addresses and ports still match, so the inode of 0 alone must make the lookup fail.
    EXPECT_FALSE(findSocketOwner(orphaned, client, server, uid));

    EXPECT_TRUE(isLoopback(client));
    EXPECT_FALSE(isLoopback(remote));
}

// Feeds handleLogin a session built by hand, without a socket, and checks the reply bytes, whether
// the connection goes on, and the admin flag. The name the client claims is set against the
// account that owns its socket, then against the access list.
TEST(ServerLogin, TheClaimedNameMeetsTheKernelsAccount)
{
    // Peers the process tests cannot make: on another host, or unplaceable.
    const struct {
        // An empty owner means that the account behind the connection is unknown. The admin flag
        // is expected only in the first row, where a local peer's known owner matches the claimed
        // admin name; that login also passes "deny *". With trust set, the name admin may be
        // claimed by others, but it brings no admin rights and the list applies to it.
        const char *peer, *owner, *claimed;
        bool trust;
        const char *acl;
        const char *reply;  // "" for a login that goes through
        bool admin;
    } cases[] = {
        {"127.0.0.1", "admin", "admin", false, "deny *\n", "", true},
        {"127.0.0.1", "bob", "bob", false, "", "", false},
        {"127.0.0.1", "bob", "admin", false, "",
         "Access to server denied: this connection belongs to \"bob\", not \"admin\"", false},
        {"127.0.0.1", "", "bob", false, "",
         "Access to server denied: cannot verify that this connection belongs to \"bob\"", false},
        {"127.0.0.1", "", "admin", true, "", "", false},
        {"127.0.0.1", "bob", "admin", true, "deny *\n", "Access to server denied for \"admin\"", false},
        // Another host: any name but the admin's means what the list says.
        {"192.0.2.7", "", "bob", false, "", "", false},
        {"192.0.2.7", "", "admin", false, "", "", false},
        {"192.0.2.7", "", "admin", false, "deny *\n", "Access to server denied for \"admin\"", false},
        {"192.0.2.7", "", "mallory", false, "deny mallory\n", "Access to server denied for \"mallory\"", false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.peer) + " owned by '" + k.owner + "' claims " + k.claimed);
        // Shared state and session are made anew for each case, so no rule or flag carries over
        // from the one before.
        ServerShared shared;
        shared.adminUser = "admin";
        shared.logFile = nullptr;
        shared.trustLoginNames = k.trust;
        std::string err;
        ASSERT_TRUE(parseAcl(k.acl, shared.acl, err)) << err;
        Session s;
        s.peer.sin6_family = AF_INET6;
        // The session keeps its peer as an IPv6 address, so an IPv4 peer has to be written in its
        // IPv4-mapped form.
        inet_pton(AF_INET6, ("::ffff:" + std::string(k.peer)).c_str(), &s.peer.sin6_addr);
        s.peerOwner = k.owner;
        std::string reply;
        After next = handleLogin(shared, s, std::string(k.claimed) + "\n", reply);
        std::string want;
        // The expected reply is framed by the server's own appendPacket, so the length in front is
        // compared too. "0:" reports success and "-1:" comes before an error text.
        appendPacket(want, *k.reply ? "-1:" + std::string(k.reply) + "\n" : "0:\n");
        EXPECT_EQ(reply, want);
        // A refused login ends the connection; the client gets no second try on it.
        EXPECT_EQ(next, *k.reply ? After::Close : After::Continue);
        EXPECT_EQ(s.admin, k.admin);
    }
}

// Covers the low-level encoding: the 4-byte length before a packet, the number a payload starts
// with, length-prefixed row values and the cut of an overlong error.
TEST(ServerWire, LengthsAndLeadingIntegers)
{
    // The values sit at the edges of one and two bytes and at both ends of the signed range, so a
    // lost sign or a dropped high byte shows.
    for (int32_t v : {0, 1, 255, 256, 32768, 32769, -1, -100, INT32_MAX, INT32_MIN}) {
        unsigned char b[4];
        storeLength(b, v);
        EXPECT_EQ(loadLength(b), v);
    }
    unsigned char b[4];
    storeLength(b, 0x01020304);
    // The lowest byte goes first whatever the machine's own order, which a round trip alone would
    // not prove.
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[3], 1);

    // Reading stops at the first character that is no digit, after optional spaces and a sign.
    // Text without a number gives 0, so a caller cannot tell it from a real 0.
    EXPECT_EQ(leadingInt("-100:\n"), -100);
    EXPECT_EQ(leadingInt("  42:x"), 42);
    EXPECT_EQ(leadingInt("+7"), 7);
    EXPECT_EQ(leadingInt("abc"), 0);
    EXPECT_EQ(leadingInt(""), 0);

    std::string row;
    appendValue(row, "a:b");
    appendNull(row);
    appendValue(row, "");
    // The length in front makes a colon inside a value harmless: "a:b" is sent as 3:a:b. NULL is
    // -2: with no data after it, which keeps it apart from the empty value 0:.
    EXPECT_EQ(row, "3:a:b-2:0:");

    std::string out;
    // The error is cut so that the payload, prefix included, comes to exactly kMaxPayload; the 4
    // length bytes are not counted in it.
    appendError(out, std::string(40000, 'x'));
    EXPECT_EQ(size_t(loadLength(reinterpret_cast<const unsigned char *>(out.data()))), size_t(kMaxPayload));
    EXPECT_EQ(out.size(), size_t(kMaxPayload) + 4);
}

// Fixed cases pin down the known corners, then random ones compare likeMatch with SQLite itself,
// so that both stores answer LIKE in the same way.
TEST(ServerLike, MatchesAsSqlitesCaseSensitiveLike)
{
    // likeMatch asks this callback whether to continue; always saying yes rules out the Stopped
    // result.
    const std::function<bool()> always = [] { return true; };
    // The _ stands for one character, not one byte: the two bytes c3 a9 are a single UTF-8 letter,
    // so "_" matches them and "__" does not. Parts of a pattern may not overlap in the text:
    // "%ab%ab" needs two separate ab, which "aba" lacks.
    const struct {
        const char *pattern, *text;
        bool match;
    } cases[] = {
        {"", "", true},       {"", "a", false},        {"%", "", true},           {"%", "abc", true},
        {"a%", "abc", true},  {"%c", "abc", true},     {"%b%", "abc", true},      {"a%a", "a", false},
        {"a%a", "aa", true},  {"_", "\xc3\xa9", true}, {"__", "\xc3\xa9", false}, {"a_c", "abc", true},
        {"A%", "abc", false}, {"%a_b%", "xaxb", true}, {"%ab%ab", "abab", true},  {"%ab%ab", "aba", false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.pattern) + " / " + k.text);
        EXPECT_EQ(likeMatch(k.pattern, k.text, always), k.match ? LikeResult::Match : LikeResult::NoMatch);
    }
    // Random small patterns against SQLite's own matcher.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // SQLite's LIKE ignores the case of ASCII letters unless told otherwise. The random pieces
    // hold no capitals, so case itself is tested by the "A%" row above.
    sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    // The pattern is parameter 1 and the text parameter 2, though they appear in the opposite
    // order in the SQL.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?2 LIKE ?1", -1, &st, nullptr), SQLITE_OK);
    // A fixed seed, used with plain remainders and no library distribution, gives the same 5000
    // pairs on each run and platform, so a failure can be repeated.
    std::mt19937 rng(24);
    // Texts hold the wildcards' own characters too, as plain characters.
    const std::vector<std::string> patternPieces = {"a", "b", "%", "_", "\xc3\xa9"};
    const std::vector<std::string> textPieces = {"a", "b", "a", "b", "_", "%", "\xc3\xa9"};
    auto make = [&](const std::vector<std::string> &pieces) {
        std::string out;
        // Joins 0 to 6 pieces, so empty patterns and empty texts occur as well.
        for (int n = int(rng() % 7); n > 0; --n)
            out += pieces[rng() % pieces.size()];
        return out;
    };
    for (int i = 0; i < 5000; ++i) {
        std::string pattern = make(patternPieces), text = make(textPieces);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so both strings must stay
        // alive and unchanged until the step is done; they live to the end of this round.
        sqlite3_bind_text(st, 1, pattern.data(), int(pattern.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, text.data(), int(text.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        bool want = sqlite3_column_int(st, 0) != 0;
        // Must come after the column is read and before the next round binds, since SQLite refuses
        // to bind to a statement that has been stepped and not reset.
        sqlite3_reset(st);
        ASSERT_EQ(likeMatch(pattern, text, always) == LikeResult::Match, want) << pattern << " / " << text;
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one
    // open.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A long match has to ask its callback now and then and give up when told to, so that one query
// cannot hold the server for as long as the match takes.
TEST(ServerLike, ALongMatchAsksWhetherToGoOnAndStops)
{
    // Naive matching of this is some 2.5e8 comparisons in one call.
    const std::string text(32000, 'a'), pattern = "%" + std::string(15998, 'a') + "_b%";
    int asked = 0;
    // The callback agrees twice and refuses the third time. Stopped must be told apart from
    // NoMatch, because the search was not finished.
    EXPECT_EQ(likeMatch(pattern, text, [&] { return ++asked < 3; }), LikeResult::Stopped);
    // Exactly three: after the refusal the matcher neither asks again nor goes on.
    EXPECT_EQ(asked, 3);
    // Without '_' it is one linear search, whatever the lengths.
    asked = 0;
    // The text holds no b, so the search has to run to its end, and still the callback is not
    // asked once.
    EXPECT_EQ(likeMatch("%" + std::string(15999, 'a') + "b%", text, [&] { return ++asked < 3; }), LikeResult::NoMatch);
    EXPECT_EQ(asked, 0);
}

// The PostgreSQL text of parsed statements: server-given names only, every
// literal a parameter, literals turned as SQLite turns them next to a
// field of the other kind, NULL first when ascending.
TEST(PgEmitter, StatementsReachPostgresOnlyThroughServerGivenNames)
{
    // Maps the name used in statements to the PostgreSQL table behind it. The emitter gets
    // pointers into this map, which stay valid because nothing is added or removed once the cases
    // run.
    std::map<std::string, PgTable> tables;
    auto table = [&](const std::string &name, const std::string &pgName) {
        PgTable t;
        t.name = name;
        t.pgName = pgName;
        // The columns come from the same function the parser uses, so a field's position, and with
        // it its name c1, c2 or c3, is the same for both.
        schemaOfT(name, t.cols);
        tables[name] = t;
    };
    table("t", "kx_1.t_1");
    table("parts", "kx_1.t_2");
    table("cust", "kx_1.t_3");
    PgTableOf tableOf = [&](const std::string &name) -> const PgTable * {
        auto it = tables.find(name);
        // A null pointer tells the emitter that the table is not known.
        return it == tables.end() ? nullptr : &it->second;
    };
    struct Case {
        const char *msql;
        const char *pg;
        std::vector<std::string> params;
    };
    // Tables become s0, s1 in FROM order and fields c1, c2 by position. SQLite sorts numbers
    // before text, so b < 'x' holds for any b that is not NULL and becomes a CASE with no
    // parameter. Unsorted single-table selects are ordered by kx_row. NULLS FIRST and LAST are
    // spelt out since PostgreSQL's defaults are the reverse of SQLite's, and ESCAPE '' keeps a
    // backslash in a pattern plain.
    const Case cases[] = {
        {"select * from t", "SELECT s0.c1, s0.c2, s0.c3 FROM kx_1.t_1 AS s0 ORDER BY s0.kx_row", {}},
        {"select a from t where b = '7'",
         "SELECT s0.c1 FROM kx_1.t_1 AS s0 WHERE s0.c2 = $1 ORDER BY s0.kx_row",
         {"i:7"}},
        {"select a from t where b < 'x'",
         "SELECT s0.c1 FROM kx_1.t_1 AS s0 WHERE (CASE WHEN s0.c2 IS NULL THEN NULL ELSE TRUE END) ORDER BY s0.kx_row",
         {}},
        {"select a from t where 'x' < b",
         "SELECT s0.c1 FROM kx_1.t_1 AS s0 WHERE (CASE WHEN s0.c2 IS NULL THEN NULL ELSE FALSE END) ORDER BY "
         "s0.kx_row",
         {}},
        {"select a from t where a = 12",
         "SELECT s0.c1 FROM kx_1.t_1 AS s0 WHERE s0.c1 = $1 ORDER BY s0.kx_row",
         {"s:12"}},
        {"select p.name, c.city from parts p, cust c where p.id = c.id order by c.city desc, p.name",
         "SELECT s0.c2, s1.c3 FROM kx_1.t_2 AS s0, kx_1.t_3 AS s1 WHERE s0.c1 = s1.c1 ORDER BY s1.c3 DESC NULLS "
         "LAST, s0.c2 ASC NULLS FIRST",
         {}},
        {"select count(*), avg(c) from t where a clike 'x%' limit 3",
         "SELECT count(*), avg(CAST(s0.c3 AS float8)) FROM kx_1.t_1 AS s0 WHERE lower(s0.c1) LIKE lower($1) "
         "ESCAPE '' LIMIT $2",
         {"s:x%", "i:3"}},
        {"select a from t where b not like '1%'",
         "SELECT s0.c1 FROM kx_1.t_1 AS s0 WHERE CAST(s0.c2 AS text) NOT LIKE $1 ESCAPE '' ORDER BY s0.kx_row",
         {"s:1%"}},
        {"update t set c = 2 where a = 'q' or not (c is null)",
         "UPDATE kx_1.t_1 AS s0 SET c3 = $1 WHERE s0.c1 = $2 OR NOT (s0.c3 IS NULL)",
         {"r:2", "s:q"}},
        {"delete from t where c <> NULL", "DELETE FROM kx_1.t_1 AS s0 WHERE s0.c3 IS NOT NULL", {}},
        {"insert into t (b, a) values (1, 'x')", "INSERT INTO kx_1.t_1 (c2, c1) VALUES ($1, $2)", {"i:1", "s:x"}},
        {"drop table parts", "DROP TABLE kx_1.t_2", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msql);
        ParsedStatement p;
        std::string err;
        // Parsing and emitting are two steps here: the parser checks the statement against the
        // schema, and the emitter then needs only the parsed form and the table lookup.
        ASSERT_TRUE(parseStatement(c.msql, schemaOfT, p, err)) << err;
        PgStatement st;
        ASSERT_TRUE(emitPg(p, tableOf, st, err)) << err;
        EXPECT_EQ(st.sql, c.pg);
        std::vector<std::string> got;
        // Reals are compared by the part before the point only, so 2.0 reads "r:2" here, where
        // describe would give "r:2.0".
        for (const Param &v : st.params)
            got.push_back(v.kind == Param::Int    ? "i:" + std::to_string(v.i)
                          : v.kind == Param::Real ? "r:" + formatReal(v.d).substr(0, formatReal(v.d).find('.'))
                          : v.kind == Param::Text ? "s:" + v.s
                                                  : "null");
        EXPECT_EQ(got, c.params);
    }
}

// The client's field names do not appear in the new table, only c1 to c3. kx_row is numbered by
// PostgreSQL itself and is the column that selects without an ORDER BY sort by.
TEST(PgEmitter, NewTablesKeepTypesKeysAndByteOrder)
{
    // COLLATE "C" makes text compare byte by byte, whatever the locale of the PostgreSQL database.
    // The declared length 20 is not part of the column type, which is plain text.
    EXPECT_EQ(
        pgCreateTable("kx_4.t_9", {{"id", kIntType, 4, true, true},
                                   {"name", kCharType, 20, false, false},
                                   {"price", kRealType, 8, true, false}}),
        "CREATE TABLE kx_4.t_9 (kx_row bigint GENERATED ALWAYS AS IDENTITY UNIQUE, c1 integer NOT NULL PRIMARY KEY, "
        "c2 text COLLATE \"C\", c3 double precision NOT NULL)");
}
