// kestrix-server through the project's client library, as the program
// itself talks to it.
#include "client/msql.h"
#include "tests/server/fixture.h"

#include <cstring>
#include <filesystem>

namespace {

struct LibraryTest : ServerTest {
    // Stays -1 until msqlConnect succeeds, which tells TearDown whether there is a connection to
    // close.
    int sock = -1;
    bool trustLoginNames() override { return false; }  // the library sends the tester's own name
    void SetUp() override
    {
        // The base class goes first, because the library needs a running server to connect to.
        ServerTest::SetUp();
        sock = msqlConnect("127.0.0.1");
        ASSERT_GE(sock, 0) << msqlErrorText;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so sock may still be -1
        // here.
        if (sock >= 0)
            msqlClose(sock);
        ServerTest::TearDown();
    }
    void run(const std::string &sql) { ASSERT_EQ(msqlQuery(sock, sql.c_str()), 0) << sql << ": " << msqlErrorText; }
    // Creating a database does not select it, so both calls are needed before a statement can name
    // a table.
    void useNewDb(const char *db)
    {
        ASSERT_EQ(msqlCreateDB(sock, db), 0) << msqlErrorText;
        ASSERT_EQ(msqlSelectDB(sock, db), 0) << msqlErrorText;
    }
};

}  // namespace

TEST_F(LibraryTest, HandshakeAndCatalogCalls)
{
    EXPECT_EQ(msqlServerVersion(), 6);
    EXPECT_NE(std::strstr(msqlServerGreeting(), "kestrix-server"), nullptr);
    // Created out of order on purpose: the list below must come back as a, b, c.
    for (const char *db : {"b", "a", "c"})
        ASSERT_EQ(msqlCreateDB(sock, db), 0) << msqlErrorText;
    msqlResult *dbs = msqlListDBs(sock);
    ASSERT_NE(dbs, nullptr) << msqlErrorText;
    EXPECT_EQ(msqlNumRows(dbs), 3);
    std::vector<std::string> names;
    // A null row ends the loop. The names are copied into strings, so they outlive msqlFreeResult.
    while (msqlRow row = msqlFetchRow(dbs))
        names.push_back(row[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    msqlFreeResult(dbs);

    EXPECT_EQ(msqlSelectDB(sock, "nosuch"), -1);
    EXPECT_STREQ(msqlErrorText, "Unknown database \"nosuch\"");
    ASSERT_EQ(msqlSelectDB(sock, "a"), 0) << msqlErrorText;
    msqlResult *tables = msqlListTables(sock);
    ASSERT_NE(tables, nullptr);
    // A database without tables gives a result with no rows, not a null pointer; null is kept for
    // errors, as with the unknown table further down.
    EXPECT_EQ(msqlNumRows(tables), 0);
    msqlFreeResult(tables);

    run("create table parts (id int primary key, name char(20) not null, price real)");
    msqlResult *fields = msqlListFields(sock, "parts");
    ASSERT_NE(fields, nullptr) << msqlErrorText;
    // The description of a table travels in the fields of the result, which is why there are three
    // fields and no rows.
    EXPECT_EQ(msqlNumRows(fields), 0);
    ASSERT_EQ(msqlNumFields(fields), 3);
    // An int is 4 long and a real 8, while a char has its declared length. The primary key carries
    // the not-null flag too, although the create statement does not say "not null" for id.
    struct Want {
        const char *name;
        int type, length, flags;
    } want[] = {{"id", MSQL_INT_TYPE, 4, MSQL_NOT_NULL_FLAG | MSQL_PRI_KEY_FLAG},
                {"name", MSQL_CHAR_TYPE, 20, MSQL_NOT_NULL_FLAG},
                {"price", MSQL_REAL_TYPE, 8, 0}};
    for (const Want &w : want) {
        msqlField *f = msqlFetchField(fields);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->table, "parts");
        EXPECT_STREQ(f->name, w.name);
        EXPECT_EQ(f->type, w.type) << w.name;
        EXPECT_EQ(f->length, w.length) << w.name;
        EXPECT_EQ(f->flags, w.flags) << w.name;
    }
    EXPECT_EQ(msqlFetchField(fields), nullptr);
    msqlFreeResult(fields);
    EXPECT_EQ(msqlListFields(sock, "nosuch"), nullptr);
    EXPECT_STREQ(msqlErrorText, "Unknown table \"nosuch\"");

    tables = msqlListTables(sock);
    ASSERT_NE(tables, nullptr);
    ASSERT_EQ(msqlNumRows(tables), 1);
    EXPECT_STREQ(msqlFetchRow(tables)[0], "parts");
    msqlFreeResult(tables);

    EXPECT_EQ(msqlDropDB(sock, "c"), 0) << msqlErrorText;
    // The second drop finds nothing and fails, and the file of the database must be gone from the
    // data directory as well.
    EXPECT_EQ(msqlDropDB(sock, "c"), -1);
    EXPECT_FALSE(std::filesystem::exists(server.dataDir + "/c.db"));
    EXPECT_EQ(msqlReloadAcl(sock), -1) << "no access list given";
    EXPECT_STREQ(msqlErrorText, "The server runs without an access list");
}

TEST_F(LibraryTest, QueriesStoreRowsNullsAndDescriptions)
{
    useNewDb("shop");
    run("create table parts (id int primary key, name char(20), price real)");
    run("insert into parts values (1, 'bolt', 0.5)");
    run("insert into parts values (2, 'nut', NULL)");
    run("insert into parts (id, name) values (3, '')");
    EXPECT_EQ(msqlStoreResult(), nullptr) << "a change brings no result set";

    run("select * from parts order by id");
    msqlResult *r = msqlStoreResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(msqlNumRows(r), 3);
    EXPECT_EQ(msqlNumFields(r), 3);
    msqlRow row = msqlFetchRow(r);
    EXPECT_STREQ(row[0], "1");
    EXPECT_STREQ(row[1], "bolt");
    EXPECT_STREQ(row[2], "0.5");
    row = msqlFetchRow(r);
    EXPECT_EQ(row[2], nullptr) << "NULL arrives as a null entry";
    row = msqlFetchRow(r);
    ASSERT_NE(row[1], nullptr) << "an empty text is not NULL";
    EXPECT_STREQ(row[1], "");
    EXPECT_EQ(msqlFetchRow(r), nullptr);
    // Fields have a cursor of their own: after the last row has been read, the first call still
    // gives the first field.
    msqlField *f = msqlFetchField(r);
    EXPECT_STREQ(f->name, "id");
    EXPECT_EQ(f->flags, MSQL_NOT_NULL_FLAG | MSQL_PRI_KEY_FLAG);
    msqlFreeResult(r);

    EXPECT_EQ(msqlQuery(sock, "insert into parts values (1, 'again', 1)"), -1);
    EXPECT_STREQ(msqlErrorText, "Non unique value for unique index (parts.id)");
    // The text has 25 characters for a field of 20. It is refused as a whole and not cut to fit.
    EXPECT_EQ(msqlQuery(sock, "insert into parts values (4, 'a name longer than twenty', 1)"), -1);
    EXPECT_STREQ(msqlErrorText, "Value for field \"name\" is too long (25 > 20)");
    // Still three rows, so neither of the two refused inserts left anything behind.
    run("select count(*) from parts");
    r = msqlStoreResult();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(msqlFetchRow(r)[0], "3");
    msqlFreeResult(r);
}

TEST_F(LibraryTest, EscapedValuesRoundTripThroughTheLibrary)
{
    useNewDb("shop");
    run("create table t (id int, v char(30))");
    // Quotes and backslashes alone and together, then a colon and a newline, which also frame a
    // command on the wire ("3:" in front, a newline at the end). The backslash at the end of a
    // value would swallow the closing quote if it were not escaped.
    const std::vector<std::string> values = {"it's", "a\\b", "\\'\\'", "x:y\nz", "end\\", "'"};
    for (size_t i = 0; i < values.size(); ++i)
        run("insert into t values(" + std::to_string(i) + "," + quoted(values[i]) + ")");
    // Ordered by id, which is the index in values, so that rows and expected texts can be walked
    // side by side.
    run("select v from t order by id");
    msqlResult *r = msqlStoreResult();
    ASSERT_NE(r, nullptr);
    for (const std::string &v : values) {
        msqlRow row = msqlFetchRow(r);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::string(row[0]), v);
    }
    msqlFreeResult(r);
    // The grid's update statement form, with its trailing blank.
    run("update t set v = " + quoted("o'neil\\") + " where id = 0 ");
    // The same escaping has to work in a comparison: only row 0, just changed from "it's", may
    // match.
    run("select v from t where v = " + quoted("o'neil\\"));
    r = msqlStoreResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(msqlNumRows(r), 1);
    msqlFreeResult(r);
}

TEST_F(LibraryTest, SaveAndImportStatementShapesAreAccepted)
{
    useNewDb("shop");
    // What the save and import forms send: drop, create, inserts.
    EXPECT_EQ(msqlQuery(sock, "drop table cust"), -1);
    // The drop above fails because there is no such table yet, and the create after it must work
    // all the same.
    run("create table cust( NAME char(20), AGE int, PRICE real)");
    run("insert into cust values ('JOHN',42,1.50)");
    run("insert into cust values('JOHN SMITH',42,1.5)");
    // Blanks around values, a missing blank before the bracket and an exponent are all accepted,
    // so three rows are stored.
    run("insert into cust values ('!n', 0 , 1e2 )");
    EXPECT_EQ(msqlQuery(sock, "create table cust2("), -1);
    run("SELECT * FROM cust");
    msqlResult *r = msqlStoreResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(msqlNumRows(r), 3);
    msqlFreeResult(r);
}

TEST_F(LibraryTest, ShutdownThroughTheLibrary)
{
    EXPECT_EQ(msqlShutdown(sock), 0) << msqlErrorText;
    EXPECT_EQ(waitForExit(server.pid, 10000), 0);
    // The process has ended, and its number may go to another one, so it must not be kept for the
    // teardown to act on.
    server.pid = -1;
}

struct LibraryDemo : LibraryTest {
    // Only the options differ; connecting and closing are inherited from LibraryTest.
    std::vector<std::string> serverArgs() override { return {"--demo"}; }
};

TEST_F(LibraryDemo, TheProgramsTableFetchWorksOnTheDemo)
{
    ASSERT_EQ(msqlSelectDB(sock, "demo"), 0) << msqlErrorText;
    run("SELECT * FROM parts");
    msqlResult *r = msqlStoreResult();
    ASSERT_NE(r, nullptr);
    EXPECT_GE(msqlNumRows(r), 200);
    msqlField *f = msqlFetchField(r);
    EXPECT_STREQ(f->name, "id");
    f = msqlFetchField(r);
    EXPECT_STREQ(f->name, "name");
    EXPECT_EQ(f->type, MSQL_CHAR_TYPE);
    EXPECT_EQ(f->length, 20);
    msqlFreeResult(r);
}
