// The server keeps prepared statements and table columns per connection.
// Whatever changes the schema between two statements of the same shape
// (this connection, another connection, another process on the file),
// the next statement runs on the schema of its time.
#include "tests/server/fixture.h"

#include <sqlite3.h>

namespace {

using Rows = std::vector<RawRow>;

// Runs SQL straight on the database file, as another program would.
void onFile(const ServerProcess &server, const std::string &db, const std::string &sql)
{
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open((server.dataDir + "/" + db + ".db").c_str(), &h), SQLITE_OK);
    sqlite3_busy_timeout(h, 5000);
    char *msg = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(h);
}

// The field descriptions of a reply as "name type length" words.
std::vector<std::string> shape(const RawReply &r)
{
    std::vector<std::string> out;
    for (const RawRow &f : r.fields)
        out.push_back(f[1].value_or("?") + " " + f[2].value_or("?") + " " + f[3].value_or("?"));
    return out;
}

}  // namespace

using ServerStatementCache = ServerTest;

// The same statement texts before and after the table is replaced by one
// of the same name with other columns, changed by each kind of party.
TEST_F(ServerStatementCache, ARecreatedTableIsNeverSeenThroughOldStatements)
{
    SKIP_ON_POSTGRES("changes the file behind the server's back");
    enum class By { Self, OtherConnection, OtherProcess };
    for (By by : {By::Self, By::OtherConnection, By::OtherProcess}) {
        SCOPED_TRACE(int(by));
        const std::string db = "cache" + std::to_string(int(by));
        RawClient c = clientOn(db);
        RawClient other = clientOn(db, false);
        ASSERT_TRUE(c.query("create table t (a int, b char(5))").ok);
        // Each shape twice, so the second run is served from the cache.
        for (int i = 1; i <= 2; ++i) {
            ASSERT_TRUE(c.query("insert into t (a, b) values (" + std::to_string(i) + ", 'x')").ok);
            ASSERT_TRUE(c.query("insert into t values (" + std::to_string(i + 10) + ", 'y')").ok);
            ASSERT_EQ(c.query("select * from t").rows.size(), size_t(2 * i));
            ASSERT_EQ(c.query("select a, b from t where a > 0").rows.size(), size_t(2 * i));
        }
        const char *drop = "drop table t";
        const char *create = "create table t (b char(10), c int, a char(3))";
        if (by == By::Self) {
            ASSERT_TRUE(c.query(drop).ok);
            ASSERT_TRUE(c.query(create).ok);
        } else if (by == By::OtherConnection) {
            ASSERT_TRUE(other.query(drop).ok);
            ASSERT_TRUE(other.query(create).ok);
        } else {
            onFile(server, db, "DROP TABLE t; CREATE TABLE \"t\" (\"b\" char(10), \"c\" int, \"a\" char(3))");
        }

        // a is a char(3) now: the old int check must not let 1 through.
        EXPECT_EQ(c.query("insert into t (a, b) values (1, 'x')").error,
                  "Literal value for field \"a\" is wrong type (char expected)");
        EXPECT_EQ(c.query("insert into t (a, b) values ('abcd', 'x')").error,
                  "Value for field \"a\" is too long (4 > 3)");
        EXPECT_EQ(c.query("insert into t values (3, 4, 'y')").error,
                  "Literal value for field \"b\" is wrong type (char expected)");
        ASSERT_TRUE(c.query("insert into t (a, b) values ('abc', 'longer b')").ok);
        ASSERT_TRUE(c.query("insert into t values ('b2', 7, 'a2')").ok);

        RawReply r = c.query("select * from t");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, "2:3\n");
        EXPECT_EQ(r.rows, (Rows{{"longer b", std::nullopt, "abc"}, {"b2", "7", "a2"}}));
        EXPECT_EQ(shape(r), (std::vector<std::string>{"b 2 10", "c 1 4", "a 2 3"}));
        r = c.query("select a, b from t where a > 0");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(shape(r), (std::vector<std::string>{"a 2 3", "b 2 10"}));
        // The other connection had cached nothing of the new table either.
        EXPECT_EQ(other.query("select c from t where c = 7").rows, (Rows{{"7"}}));
        EXPECT_EQ(other.query("insert into t (a, b) values (5, 'x')").error,
                  "Literal value for field \"a\" is wrong type (char expected)");

        // Gone for good: every cached shape says so.
        if (by == By::OtherProcess)
            onFile(server, db, "DROP TABLE t");
        else
            ASSERT_TRUE((by == By::Self ? c : other).query(drop).ok);
        for (const char *sql : {"select * from t", "select a, b from t where a > 0",
                                "insert into t (a, b) values ('abc', 'x')", "insert into t values ('b', 1, 'a')"})
            EXPECT_EQ(c.query(sql).error, "Unknown table \"t\"") << sql;
    }
}

// Another program adds a column; a cached "select *" shows it at once.
TEST_F(ServerStatementCache, ColumnsAddedOnTheFileShowInCachedSelects)
{
    SKIP_ON_POSTGRES("changes the file behind the server's back");
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table p (id int, name char(8))").ok);
    ASSERT_TRUE(c.query("insert into p values (1, 'bolt')").ok);
    ASSERT_EQ(c.query("select * from p").rows, (Rows{{"1", "bolt"}}));
    ASSERT_EQ(c.query("select * from p").rows, (Rows{{"1", "bolt"}}));
    onFile(server, "shop", "ALTER TABLE p ADD COLUMN price real");
    RawReply r = c.query("select * from p");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, "1:3\n");
    EXPECT_EQ(r.rows, (Rows{{"1", "bolt", std::nullopt}}));
    EXPECT_EQ(shape(r), (std::vector<std::string>{"id 1 4", "name 2 8", "price 3 8"}));
    // An insert without a column list now needs three values.
    EXPECT_EQ(c.query("insert into p values (2, 'nut')").error, "Too few values for table \"p\"");
    EXPECT_TRUE(c.query("insert into p values (2, 'nut', 0.5)").ok);
    EXPECT_EQ(c.query("select price from p where id = 2").rows, (Rows{{"0.5"}}));
}

// More shapes than the cache holds, in turns, with errors between them:
// every answer is still the answer to its own statement.
TEST_F(ServerStatementCache, ManyShapesAndFailuresKeepEveryAnswerRight)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table k (id int primary key, v char(10))").ok);
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(c.query("insert into k values (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')").ok);
    // Shape n: n conditions "id > 0 and id > 1 ... and id > n-1": 51 - n rows
    // and those added in earlier rounds.
    auto shapeQuery = [](int n) {
        std::string sql = "select count(*) from k where id > 0";
        for (int j = 1; j < n; ++j)
            sql += " and id > " + std::to_string(j);
        return sql;
    };
    for (int round = 0; round < 3; ++round) {
        for (int n = 1; n <= 45; ++n) {
            RawReply r = c.query(shapeQuery(n));
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.rows, (Rows{{std::to_string(51 - n + round)}})) << "shape " << n << ", round " << round;
        }
        // A refused key leaves its statement usable for the next value.
        EXPECT_EQ(c.query("insert into k values (1, 'again')").error.rfind("Non unique value", 0), 0u);
        ASSERT_TRUE(c.query("insert into k values (" + std::to_string(100 + round) + ", 'new')").ok);
    }
    EXPECT_EQ(c.query("select count(*) from k").rows, (Rows{{"53"}}));
}

// A table named in another case is the same table, cached or not.
TEST_F(ServerStatementCache, TableNamesInAnyCaseShareTheirColumns)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table Parts (id int, name char(4))").ok);
    ASSERT_TRUE(c.query("insert into parts values (1, 'a')").ok);
    ASSERT_TRUE(c.query("insert into PARTS values (2, 'b')").ok);
    ASSERT_TRUE(c.query("drop table parts").ok);
    ASSERT_TRUE(c.query("create table PARTS (name char(8), id int)").ok);
    EXPECT_TRUE(c.query("insert into Parts values ('longname', 3)").ok);
    EXPECT_EQ(c.query("insert into parts values (4, 'x')").error,
              "Literal value for field \"name\" is wrong type (char expected)");
    EXPECT_EQ(c.query("select * from parts").rows, (Rows{{"longname", "3"}}));
}
