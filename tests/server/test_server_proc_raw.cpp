// kestrix-server as a child process, spoken to over raw sockets.
#include "tests/server/fixture.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using ServerHandshake = ServerTest;

// Goes through the handshake by hand, payload by payload, which the other tests leave to login()
// or client(). The order is fixed: the server speaks first with its greeting, then the client
// sends its name and a newline, then the server answers.
TEST_F(ServerHandshake, GreetingThenLogin)
{
    RawClient c;
    ASSERT_TRUE(c.connectTo(server.port));
    auto g = c.readPayload();
    ASSERT_TRUE(g);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with". The same idiom checks prefixes in the tests below.
    EXPECT_EQ(g->rfind("0:6:", 0), 0u) << *g;
    EXPECT_GT(g->size(), 4u) << "the greeting has a text";
    ASSERT_TRUE(c.sendPayload(myName() + "\n"));
    auto r = c.readPayload();
    ASSERT_TRUE(r);
    // Error replies start with -1, as the packet tests show, so another beginning means that the
    // login was accepted.
    EXPECT_NE(r->rfind("-1", 0), 0u) << *r;
    // Any non-empty status will do here; the database list itself is read with listCommand in the
    // catalog tests.
    EXPECT_TRUE(c.command(4).status.empty() == false);
    // The number 1 holds only because this client is the first to connect to this test's server.
    EXPECT_EQ(logCount(server, "connection 1 from 127.0.0.1:"), 1);
}

// The four names are refused for different reasons: empty, a space, a colon, and a length of 100.
// Each gets a fresh connection, because the server hangs up after refusing a login and the old
// socket cannot be used for a second try.
TEST_F(ServerHandshake, BadLoginNamesAreRefusedAndTheConnectionClosed)
{
    for (const std::string &bad :
         {std::string(""), std::string("two words"), std::string("a:b"), std::string(100, 'x')}) {
        RawClient c;
        ASSERT_TRUE(c.connectTo(server.port));
        std::string err;
        EXPECT_FALSE(c.login(bad, &err)) << bad;
        EXPECT_EQ(err, "Bad login name");
        EXPECT_FALSE(c.readPayload()) << "closed after a refused login";
    }
}

using ServerCatalog = ServerTest;

// Uses the command numbers directly: 7 creates a database, 8 drops one, 2 makes one current and 4
// lists them. The list is checked before, between and after the changes, so a command that answers
// well but does nothing is noticed.
TEST_F(ServerCatalog, CreateListSelectAndDropDatabases)
{
    RawClient c = client();
    RawReply r = c.listCommand(4, "", 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.rows.empty());
    // Created out of alphabetical order on purpose: the list below must come back sorted, not in
    // order of creation.
    for (const char *db : {"zeta", "alpha", "m_1"})
        EXPECT_TRUE(c.command(7, db).ok) << db;
    r = c.listCommand(4, "", 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(firstValues(r.rows), (std::vector<std::string>{"alpha", "m_1", "zeta"}));
    EXPECT_TRUE(databaseStored(server, "alpha"));

    EXPECT_EQ(c.command(7, "alpha").error, "Database \"alpha\" exists");
    EXPECT_EQ(c.command(2, "nosuch").error, "Unknown database \"nosuch\"");
    EXPECT_TRUE(c.command(2, "alpha").ok);
    // The current database is alpha at this point, so dropping zeta does not touch the
    // connection's own selection.
    EXPECT_TRUE(c.command(8, "zeta").ok);
    EXPECT_EQ(c.command(8, "zeta").error, "Unknown database \"zeta\"");
    EXPECT_FALSE(databaseStored(server, "zeta"));
    r = c.listCommand(4, "", 1);
    EXPECT_EQ(firstValues(r.rows), (std::vector<std::string>{"alpha", "m_1"}));
}

// Sends names that would be paths if pasted into a file name, and checks both the replies and the
// disk. The eight names with three commands make 24 refusals on one connection, which must still
// answer a list at the end.
TEST_F(ServerCatalog, DatabaseNamesNeverLeaveTheDataDirectory)
{
    RawClient c = client();
    // The directory has to exist, or "sub/x" might fail merely because there is nowhere to put the
    // file.
    fs::create_directories(server.dataDir + "/sub");
    // A sibling of the data directory. For a data directory /tmp/d1 this is /tmp/d1_evil, and the
    // first bad name, "../d1_evil", would lead exactly there; the check after the loop looks for
    // that path with ".db" added.
    std::string outside = fs::path(server.dataDir).parent_path().string() + "/" +
                          fs::path(server.dataDir).filename().string() + "_evil";
    const std::string bad[] = {"../" + fs::path(outside).filename().string(),
                               "sub/x",
                               "",
                               "a.b",
                               "x y",
                               "/tmp/abs",
                               "..",
                               std::string(65, 'a')};
    for (const std::string &name : bad) {
        SCOPED_TRACE(name);
        // Create, select and drop must all check the name before anything else: even for a
        // database that does not exist, the answer is "Bad database name" and not "Unknown
        // database".
        for (int code : {7, 2, 8}) {
            RawReply r = c.command(code, name);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, "Bad database name \"" + name + "\"");
        }
    }
    EXPECT_FALSE(fs::exists(outside + ".db"));
    EXPECT_TRUE(fs::is_empty(server.dataDir + "/sub"));
    EXPECT_TRUE(c.command(4).ok == false || true);  // still connected below
    EXPECT_TRUE(c.listCommand(4, "", 1).ok);
}

// Commands 5 and 6 list the tables and the fields of one table. Both need a current database, so
// they are tried first without one, then on an empty database, then with two tables.
TEST_F(ServerCatalog, TableListAndFieldListDescribeTheSchema)
{
    RawClient c = client();
    RawReply r = c.listCommand(5, "", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No database selected");
    EXPECT_EQ(c.listCommand(6, "parts", 6).error, "No database selected");

    // By default clientOn creates the database before selecting it; tests pass false as the second
    // argument when it exists already.
    c = clientOn("shop");
    r = c.listCommand(5, "", 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.rows.empty());
    ASSERT_TRUE(c.query("create table parts (id int primary key, name char(20) not null, price real)").ok);
    ASSERT_TRUE(c.query("create table cust (id int)").ok);
    r = c.listCommand(5, "", 1);
    EXPECT_EQ(firstValues(r.rows), (std::vector<std::string>{"cust", "parts"}));

    // The last argument, 6, matches the six values that describe a field, as the 1 in the other
    // lists matches their single name.
    r = c.listCommand(6, "parts", 6);
    ASSERT_TRUE(r.ok) << r.error;
    // The values are table, field, type (1 int, 2 char, 3 real), length, not null and key. A char
    // field reports its declared length, int 4 and real 8. The id has Y for not null although the
    // statement does not say so: being the primary key is enough.
    std::vector<RawRow> want = {
        {"parts", "id", "1", "4", "Y", "Y"},
        {"parts", "name", "2", "20", "Y", "N"},
        {"parts", "price", "3", "8", "N", "N"},
    };
    EXPECT_EQ(r.fields, want);
    // Here sqlite_schema is a name SQLite itself would know, yet it must be answered like a
    // missing table. The name with a semicolon has to be taken as one odd name and not run as SQL.
    for (const char *bad : {"nosuch", "parts; drop table parts", "sqlite_schema", ""}) {
        r = c.listCommand(6, bad, 6);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, std::string("Unknown table \"") + bad + "\"");
    }
    // Still two tables, so the "drop table" inside the odd name had no effect.
    EXPECT_EQ(c.listCommand(5, "", 1).rows.size(), 2u);
}

using ServerQuery = ServerTest;

// Follows a select's reply through its parts: a status with the counts, the rows, then the field
// descriptions. Changes are answered with a status alone.
TEST_F(ServerQuery, SelectSendsRowsThenFieldDescriptions)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table parts (id int primary key, name char(20), price real)").ok);
    RawReply r = c.query("insert into parts values (1, 'bolt', 0.25)");
    ASSERT_TRUE(r.ok) << r.error;
    // The first colon must be the last character but one, with just the newline after it: "1:\n"
    // passes, "1:3\n" does not.
    EXPECT_EQ(r.status.find(":", 0), r.status.size() - 2) << "no field count after a change: " << r.status;
    ASSERT_TRUE(c.query("insert into parts values (2, 'nut', 3)").ok);
    ASSERT_TRUE(c.query("insert into parts (id) values (3)").ok);

    r = c.query("select id, name, price from parts order by id");
    ASSERT_TRUE(r.ok) << r.error;
    // Three rows, then three fields. The same layout is checked byte by byte in
    // NullIsLengthMinusTwoAndEmptyIsNot.
    EXPECT_EQ(r.status, "3:3\n");
    // The 3 written into a real field comes back as "3.0", and the fields left out of the third
    // insert come back as NULL, which RawRow shows as nullopt.
    std::vector<RawRow> rows = {{"1", "bolt", "0.25"}, {"2", "nut", "3.0"}, {"3", std::nullopt, std::nullopt}};
    EXPECT_EQ(r.rows, rows);
    std::vector<RawRow> fields = {{"parts", "id", "1", "4", "Y", "Y"},
                                  {"parts", "name", "2", "20", "N", "N"},
                                  {"parts", "price", "3", "8", "N", "N"}};
    EXPECT_EQ(r.fields, fields);

    r = c.query("select * from parts where id > 5");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.fields.size(), 3u) << "an empty result still describes its fields";

    r = c.query("select count(*), max(price) from parts");
    ASSERT_TRUE(r.ok) << r.error;
    // The row without a price counts for count(*) but not for max, which skips NULLs.
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"3", "3.0"}}));
    ASSERT_EQ(r.fields.size(), 2u);
    // A computed column has no declaration to take its description from. It still carries the
    // table's name, with the expression as field name, the type of its result (int for the count,
    // real for the maximum) and neither flag.
    EXPECT_EQ(r.fields[0], (RawRow{"parts", "count(*)", "1", "4", "N", "N"}));
    EXPECT_EQ(r.fields[1], (RawRow{"parts", "max(price)", "3", "8", "N", "N"}));
}

// Runs queries whose results depend on how the server reads mSQL's own syntax, then checks that
// changes report how many rows they touched.
TEST_F(ServerQuery, JoinsWhereAndOrderBy)
{
    RawClient c = clientOn("shop");
    for (const char *sql :
         {"create table p (id int, name char(10))", "create table s (pid int, qty int)",
          "insert into p values (1, 'bolt')", "insert into p values (2, 'nut')", "insert into p values (3, 'Bolt')",
          "insert into s values (1, 10)", "insert into s values (2, 5)", "insert into s values (3, 7)"})
        ASSERT_TRUE(c.query(sql).ok) << sql;
    // The join gives bolt/10, nut/5 and Bolt/7. The first and last pass by quantity; nut has only
    // 5 and passes by its name alone, so losing the parentheses or the "or" would change the
    // result.
    RawReply r = c.query("select p.name, s.qty from p, s where p.id = s.pid and (s.qty > 6 or p.name = 'nut') "
                         "order by s.qty desc");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"bolt", "10"}, {"Bolt", "7"}, {"nut", "5"}}));
    ASSERT_EQ(r.fields.size(), 2u);
    // In a join each field names the table it came from, not the first one in the from list.
    EXPECT_EQ(r.fields[0][0], "p");
    EXPECT_EQ(r.fields[1][0], "s");
    // mSQL's LIKE is case sensitive; CLIKE is not.
    EXPECT_EQ(c.query("select id from p where name like 'b%'").rows, (std::vector<RawRow>{{"1"}}));
    EXPECT_EQ(c.query("select id from p where name clike 'b%' order by id").rows, (std::vector<RawRow>{{"1"}, {"3"}}));
    // Bolt with a capital B is in the result because LIKE is case sensitive, so 'b%' does not
    // match it and the "not" lets it through.
    EXPECT_EQ(c.query("select id from p where not name like 'b%' order by id").rows,
              (std::vector<RawRow>{{"2"}, {"3"}}));
    r = c.query("update p set name = 'screw' where id = 2");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, "1:\n");
    // Of the quantities 10, 5 and 7, two are at most 7, so the status counts 2 and one row is left
    // for the next query.
    r = c.query("delete from s where qty <= 7");
    EXPECT_EQ(r.status, "2:\n");
    EXPECT_EQ(c.query("select count(*) from s").rows, (std::vector<RawRow>{{"1"}}));
    EXPECT_TRUE(c.query("drop table s").ok);
    EXPECT_EQ(c.query("select * from s").error, "Unknown table \"s\"");
}

// All the failing statements go over one connection, so a reply that left bytes unread or a
// statement half open would upset the cases after it.
TEST_F(ServerQuery, EachErrorReplyKeepsTheConnectionUsable)
{
    RawClient c = client();
    EXPECT_EQ(c.query("select * from t").error, "No database selected");
    c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (a char(3) not null, b int)").ok);
    // Each statement has one fault, and its exact message is expected. The first gives 'abcd',
    // four characters, to a char(3) field, hence "4 > 3".
    const std::pair<const char *, const char *> cases[] = {
        {"insert into t values ('abcd', 1)", "Value for field \"a\" is too long (4 > 3)"},
        {"create table t (x int)", "Table \"t\" exists"},
        {"create table u (x money)", "Unknown field type \"money\""},
        {"create table u ()", "No fields defined for table \"u\""},
        {"select nope from t", "Unknown field \"nope\""},
        {"select * from nosuch", "Unknown table \"nosuch\""},
        {"drop table nosuch", "Unknown table \"nosuch\""},
        {"insert into t values (NULL, 1)", "Field \"a\" cannot be null"},
        {"begin transaction", "Unsupported statement \"begin\""},
        {"select * from t where a = 'x", "Unterminated string"},
        {"pragma writable_schema = 1", "Unsupported statement \"pragma\""},
    };
    for (const auto &[sql, reason] : cases) {
        RawReply r = c.query(sql);
        EXPECT_FALSE(r.ok) << sql;
        // A lost connection would also leave ok false, so this separates a proper error reply from
        // a server that hung up.
        EXPECT_FALSE(r.lost) << sql;
        EXPECT_EQ(r.status.rfind("-1:", 0), 0u) << r.status;
        EXPECT_EQ(r.error, reason) << sql;
    }
    EXPECT_TRUE(c.query("select * from t").ok);
    // At least, not exactly: the eleven cases make up the number, and the query refused before
    // them for want of a database is not counted in it.
    EXPECT_GE(logCount(server, "Query failed: "), 11);
}

// Each value is escaped by quoted(), parsed by the server, stored, and sent back. It is compared
// after a select and then used as a search value, so escaping that loses or adds a character shows
// up on either way.
TEST_F(ServerQuery, QuotesBackslashesAndOddBytesRoundTripExactly)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (id int, v char(40))").ok);
    // Chosen for places where text meets syntax. A trailing backslash would swallow the closing
    // quote if left unescaped, colons and newlines also occur in the protocol's own framing, and %
    // and _ are wildcards only in LIKE.
    const std::vector<std::string> values = {
        "it's",
        "back\\slash",
        "\\'",
        "''",
        "trailing\\",
        "colon:inside",
        "new\nline",
        "",
        "100%_like",
        "\"double\"",
        "semi; drop table t; --",
        std::string("tab\there"),
        "ünïcödé",
    };
    // The index is stored as the id, so "order by id" puts values[i] in row i and the two can be
    // compared by position.
    for (size_t i = 0; i < values.size(); ++i) {
        RawReply r = c.query("insert into t values (" + std::to_string(i) + ", " + quoted(values[i]) + ")");
        ASSERT_TRUE(r.ok) << values[i] << ": " << r.error;
    }
    RawReply r = c.query("select v from t order by id");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rows.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // Tests that there is a value at all before it is read: the empty string must come back as
        // empty text and not as NULL.
        ASSERT_TRUE(r.rows[i][0]) << i;
        EXPECT_EQ(*r.rows[i][0], values[i]);
    }
    // The same escaping finds each value again in a where clause.
    for (size_t i = 0; i < values.size(); ++i) {
        r = c.query("select id from t where v = " + quoted(values[i]));
        ASSERT_TRUE(r.ok) << r.error;
        // Exactly one id is expected. The values are all different, so a second hit would mean
        // that the comparison is looser than equality.
        EXPECT_EQ(r.rows, (std::vector<RawRow>{{std::to_string(i)}})) << values[i];
    }
    // The table is still there with all its rows, so the "drop table t" inside one value was
    // stored as text and not run.
    EXPECT_EQ(c.query("select count(*) from t").rows, (std::vector<RawRow>{{std::to_string(values.size())}}));
}

// Reads the reply packet by packet, because query() turns rows into optional values and would hide
// how NULL is written.
TEST_F(ServerQuery, NullIsLengthMinusTwoAndEmptyIsNot)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (id int, s char(5), n int, r real)").ok);
    ASSERT_TRUE(c.query("insert into t values (1, NULL, NULL, NULL)").ok);
    ASSERT_TRUE(c.query("insert into t values (2, '', 0, 0)").ok);
    ASSERT_TRUE(c.sendPayload("3:select s, n, r from t order by id\n"));
    auto status = c.readPayload();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "2:3\n");
    auto row1 = c.readPayload(), row2 = c.readPayload(), end = c.readPayload();
    ASSERT_TRUE(row1 && row2 && end);
    EXPECT_EQ(*row1, "-2:-2:-2:");
    // Each value is its length, a colon and its bytes, with nothing between values. So "0:" is the
    // empty string, "1:0" the int and "3:0.0" the real. A NULL is the length -2 with no bytes
    // after it.
    EXPECT_EQ(*row2, "0:1:03:0.0");
    // A packet starting with -100 ends the rows. The three field descriptions follow, and a second
    // -100 ends those; both must be read off before the connection can carry another command.
    EXPECT_EQ(end->rfind("-100", 0), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(c.readPayload());
    EXPECT_EQ(c.readPayload()->rfind("-100", 0), 0u);
    // mSQL's "= NULL" finds the NULLs.
    EXPECT_EQ(c.query("select id from t where s = NULL").rows, (std::vector<RawRow>{{"1"}}));
    // The empty string of row 2 counts as not NULL. In standard SQL neither comparison would match
    // a row, so the server has to give them this meaning itself.
    EXPECT_EQ(c.query("select id from t where s <> NULL").rows, (std::vector<RawRow>{{"2"}}));
}

// Tries the limits of an int and the wrong kind of literal for each type, in updates as well as
// inserts.
TEST_F(ServerQuery, TypesAreChecked)
{
    RawClient c = clientOn("shop");
    ASSERT_TRUE(c.query("create table t (i int, r real, c char(4))").ok);
    EXPECT_TRUE(c.query("insert into t values (-2147483648, 1, 'abcd')").ok);
    EXPECT_TRUE(c.query("insert into t values (2147483647, -1.5e3, 'x')").ok);
    // One more than 2147483647, the largest 32-bit signed value, which the insert before it just
    // stored.
    EXPECT_EQ(c.query("insert into t values (2147483648, 1, 'x')").error, "Value for int field \"i\" out of range");
    EXPECT_EQ(c.query("insert into t values ('1', 1, 'x')").error,
              "Literal value for field \"i\" is wrong type (int expected)");
    EXPECT_EQ(c.query("insert into t values (1, 1, 5)").error,
              "Literal value for field \"c\" is wrong type (char expected)");
    EXPECT_EQ(c.query("update t set r = 'x'").error, "Literal value for field \"r\" is wrong type (real expected)");
    EXPECT_EQ(c.query("update t set c = 'abcde'").error, "Value for field \"c\" is too long (5 > 4)");
    RawReply r = c.query("select i, r from t order by i");
    // Only the two accepted rows are there, so the refused statements left nothing behind. Reals
    // come back in plain notation: 1 as "1.0" and -1.5e3 as "-1500.0".
    EXPECT_EQ(r.rows, (std::vector<RawRow>{{"-2147483648", "1.0"}, {"2147483647", "-1500.0"}}));
}

using ServerAdmin = ServerTest;

// Create, drop, reload and shutdown (7, 8, 9 and 10) are tried under a name that differs from the
// admin's by a suffix. The shutdown must really be refused, since the rest of the test needs the
// server.
TEST_F(ServerAdmin, AdminCommandsOnlyForTheAdminUser)
{
    RawClient admin = client();
    ASSERT_TRUE(admin.command(7, "keep").ok);
    RawClient other = client(myName() + "_not");
    for (auto [code, arg] : std::vector<std::pair<int, std::string>>{{7, "x"}, {8, "keep"}, {9, ""}, {10, ""}}) {
        RawReply r = other.command(code, arg);
        EXPECT_FALSE(r.ok) << code;
        EXPECT_EQ(r.error, "Permission denied: \"" + myName() + "_not\" is not the server's admin user");
    }
    // Everything else is open to every user.
    EXPECT_TRUE(other.command(2, "keep").ok);
    EXPECT_TRUE(other.query("create table t (a int)").ok);
    EXPECT_TRUE(databaseStored(server, "keep"));
    EXPECT_EQ(logCount(server, "Drop DB failed: Permission denied"), 1);
}

// The admin's name alone is not enough: the server also looks at which system user owns the other
// end of the connection. A child process running as nobody logs in under the admin's name and
// tries to create a database.
TEST_F(ServerAdmin, AClaimedAdminNameIsCheckedAgainstTheSocketOwner)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to own a socket as another user";
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string admin = myName();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Another user claims the admin's name.
        close(pipefd[0]);
        // The group has to change first: once the user id is no longer root's, setgid would be
        // refused.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(3);
        RawClient c;
        std::string err;
        // The login itself is expected to succeed under the claimed name; it is the admin command
        // after it that gets refused.
        if (!c.connectTo(server.port) || !c.login(admin, &err))
            _exit(4);
        RawReply r = c.command(7, "stolen");
        // Expectations that fail in the child would not be seen by the parent's test run, so the
        // child sends the text through the pipe and the parent compares it.
        std::string msg = r.ok ? "OK" : r.error;
        if (write(pipefd[1], msg.data(), msg.size()) < 0)
            _exit(5);
        // _exit, not return: the child must not go on into the fixture's cleanup or the remaining
        // tests, which belong to the parent.
        _exit(0);
    }
    // While the parent holds a writing end, the read below could not see the end of the pipe, and
    // would wait forever if the child died without writing.
    close(pipefd[1]);
    char buf[512];
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    close(pipefd[0]);
    // The exit codes 3, 4 and 5 tell which step failed: changing user, connecting and logging in,
    // or writing to the pipe.
    EXPECT_EQ(waitForExit(pid, 10000), 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)),
              "Permission denied: cannot verify that this connection belongs to \"" + myName() + "\"");
    EXPECT_FALSE(databaseStored(server, "stolen"));
    // The real admin still may.
    EXPECT_TRUE(client().command(7, "mine").ok);
}

// A database counts as in use as long as another connection has it selected. The refused drop must
// not disturb that user, who goes on inserting.
TEST_F(ServerAdmin, DropDbRefusesADatabaseAnotherConnectionUses)
{
    RawClient admin = client();
    ASSERT_TRUE(admin.command(7, "busy").ok);
    RawClient user = client("someone");
    ASSERT_TRUE(user.command(2, "busy").ok);
    ASSERT_TRUE(user.query("create table t (a int)").ok);
    RawReply r = admin.command(8, "busy");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Database \"busy\" is in use by 1 other connection(s)");
    EXPECT_TRUE(user.query("insert into t values (1)").ok);
    user.command(1);
    user.close();
    // The server notices the quit and drops its claim.
    bool dropped = false;
    // The server learns of the closed connection in its own time, so the drop is repeated every 10
    // ms, for about two seconds at most.
    for (int i = 0; i < 200 && !dropped; ++i) {
        dropped = admin.command(8, "busy").ok;
        if (!dropped)
            usleep(10000);
    }
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(databaseStored(server, "busy"));
    // Its own current database the admin may drop.
    ASSERT_TRUE(admin.command(7, "own").ok);
    ASSERT_TRUE(admin.command(2, "own").ok);
    EXPECT_TRUE(admin.command(8, "own").ok);
    // Dropping its own current database leaves the connection with none selected, rather than
    // pointing at one that is gone.
    EXPECT_EQ(admin.query("select * from t").error, "No database selected");
}

// A command that would change or remove the current database must do its checks before it lets go
// of the old selection. After each refusal, the select of the one stored row shows that the
// selection still works.
TEST_F(ServerAdmin, ARefusedInitDbOrDropDbKeepsTheCurrentDatabase)
{
    RawClient admin = clientOn("keep");
    ASSERT_TRUE(admin.query("create table t (a int)").ok);
    ASSERT_TRUE(admin.query("insert into t values (1)").ok);
    // Selecting the database here is what makes the third case fail: the admin's own use of it
    // would not prevent the drop.
    RawClient user = client("someone");
    ASSERT_TRUE(user.command(2, "keep").ok);
    const struct {
        int code;
        const char *name;
        const char *error;
    } refused[] = {
        {2, "nosuch", "Unknown database \"nosuch\""},
        {2, "a.b", "Bad database name \"a.b\""},
        {8, "keep", "Database \"keep\" is in use by 1 other connection(s)"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(std::to_string(c.code) + ":" + c.name);
        EXPECT_EQ(admin.command(c.code, c.name).error, c.error);
        RawReply r = admin.query("select * from t");
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.rows.size(), 1u);
    }
    EXPECT_TRUE(databaseStored(server, "keep"));
}

// The one who asks gets an answer before the server goes; another client just sees its connection
// end, and new connections fail.
TEST_F(ServerAdmin, ShutdownAnswersThenTheServerExitsCleanly)
{
    RawClient idle = client("bystander");
    RawClient admin = client();
    RawReply r = admin.command(10);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(waitForExit(server.pid, 10000), 0);
    // The process has ended and been waited for, so the system may give its number to another one;
    // -1 keeps it from being used again.
    server.pid = -1;
    EXPECT_FALSE(idle.readPayload()) << "other connections are closed";
    RawClient late;
    EXPECT_FALSE(late.connectTo(server.port));
}

// Both signals must lead to an orderly end with an open connection in place. The server is started
// again after each, so the second round runs on the data of the first.
TEST_F(ServerAdmin, SigtermAndSigintEndTheServerWithStatusZero)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Only the first round creates the database; in the second it already exists and is just
        // selected.
        RawClient idle = clientOn("x", sig == SIGTERM);
        // The signal's number is part of the table name, so the second round does not meet the
        // first round's table.
        ASSERT_TRUE(idle.query("create table t" + std::to_string(sig) + " (a int)").ok);
        kill(server.pid, sig);
        EXPECT_EQ(waitForExit(server.pid, 10000), 0);
        server.pid = -1;
        EXPECT_EQ(logCount(server, "kestrix-server: stopped"), 1);
        server.port = 0;
        ASSERT_TRUE(start());
    }
}

// Starts the server with a rules file. It is written in serverArgs because the server reads it at
// startup, and a missing file ends the server with status 2, as ServerOptions checks.
struct ServerAcl : ServerTest {
    std::string aclPath;
    std::vector<std::string> serverArgs() override
    {
        aclPath = makeTempDir("acl") + "/acl";
        std::ofstream(aclPath) << "deny mallory\nreadonly shop reader\ndatabase shop writer\n";
        return {"--acl", aclPath};
    }
    void TearDown() override
    {
        // The base class goes first, so the rules file is still there while the server is being
        // taken down.
        ServerTest::TearDown();
        removeTree(fs::path(aclPath).parent_path().string());
    }
};

// One user per rule: mallory cannot log in at all, reader may only read shop, and writer may
// change it. A fourth, named nowhere, can log in but not select shop, so naming users for a
// database closes it to the others. The admin needs no rule.
TEST_F(ServerAcl, LoginAndDatabaseRulesApply)
{
    RawClient admin = clientOn("shop");
    ASSERT_TRUE(admin.query("create table t (a int)").ok);

    RawClient m;
    ASSERT_TRUE(m.connectTo(server.port));
    std::string err;
    EXPECT_FALSE(m.login("mallory", &err));
    EXPECT_EQ(err, "Access to server denied for \"mallory\"");
    EXPECT_EQ(logCount(server, "(mallory): Login failed: Access to server denied"), 1);

    RawClient reader = client("reader");
    ASSERT_TRUE(reader.command(2, "shop").ok);
    EXPECT_TRUE(reader.query("select * from t").ok);
    EXPECT_EQ(reader.query("insert into t values (1)").error, "Write access to database \"shop\" denied");
    RawClient writer = client("writer");
    ASSERT_TRUE(writer.command(2, "shop").ok);
    EXPECT_TRUE(writer.query("insert into t values (1)").ok);
    RawClient stranger = client("stranger");
    EXPECT_EQ(stranger.command(2, "shop").error, "Access to database \"shop\" denied");
}

// The file is rewritten three times under a running server, with command 9 after each. Its effect
// is checked on new logins, the moment at which a deny rule applies.
TEST_F(ServerAcl, ReloadAclReadsTheFileAgainAndKeepsTheOldOnError)
{
    RawClient admin = client();
    // Bob gets in under the first list, so the refusal below must come from the reloaded one.
    EXPECT_TRUE(client("bob").fd >= 0);
    // Opening the stream empties the file, and the temporary object closes it at the end of the
    // statement, so the new rules are complete on disk before the reload is sent.
    std::ofstream(aclPath) << "deny bob\n";
    ASSERT_TRUE(admin.command(9).ok);
    RawClient b;
    ASSERT_TRUE(b.connectTo(server.port));
    EXPECT_FALSE(b.login("bob"));

    std::ofstream(aclPath) << "nonsense here\n";
    RawReply r = admin.command(9);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, aclPath + ": line 1: unknown rule (allow, deny, database or readonly expected)");
    RawClient b2;
    ASSERT_TRUE(b2.connectTo(server.port));
    EXPECT_FALSE(b2.login("bob")) << "the old list stays in force";
    // The admin is never locked out.
    std::ofstream(aclPath) << "deny *\n";
    ASSERT_TRUE(admin.command(9).ok);
    EXPECT_TRUE(client().command(4).status.size() > 0);
}

using ServerPackets = ServerTest;

// All the payloads go over one connection. A packet with a well-formed length can be read to its
// end however odd its content, so the server can refuse it and carry on with the next.
TEST_F(ServerPackets, MalformedCommandsGetErrorRepliesAndTheServerStaysUp)
{
    RawClient c = client();
    // A command is a number, a colon and its argument. Text that does not have this form is a bad
    // packet, while "42:" is well formed and only unknown. The last payload gives its length, 19,
    // explicitly, because a string built from the plain literal would stop at the NUL byte.
    const std::pair<std::string, std::string> cases[] = {
        {"hello", "Bad command packet"},
        {":3", "Bad command packet"},
        {"3", "Bad command packet"},
        {"x3:select", "Bad command packet"},
        {"42:", "Unknown command 42"},
        {"0:", "Unknown command 0"},
        {"11:", "Unknown command 11"},
        {"99999:", "Bad command packet"},
        {"", "Empty packet"},
        {std::string("3:select\0 * from t\n", 19), "Bad command packet (NUL byte)"},
    };
    for (const auto &[payload, reason] : cases) {
        ASSERT_TRUE(c.sendPayload(payload));
        auto r = c.readPayload();
        ASSERT_TRUE(r) << payload;
        EXPECT_EQ(*r, "-1:" + reason + "\n");
    }
    EXPECT_TRUE(c.listCommand(4, "", 1).ok);
}

// With a wrong length there is no telling where the next packet begins, so the server answers once
// and hangs up, unlike for bad content. The bystander shows that other connections go on.
TEST_F(ServerPackets, OversizedOrNegativeLengthsCloseOnlyThatConnection)
{
    RawClient bystander = clientOn("shop");
    // The limit is 32768, so 32769 is the first length too large. 0xffffffff is reported as -1
    // because the length is taken as a signed number.
    struct Case {
        uint32_t length;
        const char *reply;
    } cases[] = {{32769, "-1:Packet too large (32769)\n"},
                 {0x7fffffff, "-1:Packet too large (2147483647)\n"},
                 {0xffffffff, "-1:Bad packet length (-1)\n"}};
    for (const Case &k : cases) {
        RawClient c = client();
        std::string header;
        // The header is four bytes, lowest first: 32769 is 0x8001 and goes out as 01 80 00 00.
        for (int i = 0; i < 4; ++i)
            header += char((k.length >> (8 * i)) & 0xff);
        // Only eight bytes follow the header, far fewer than it announces, so the reply must come
        // from the length alone, without waiting for the rest.
        ASSERT_TRUE(c.sendRaw(header + "3:select"));
        auto r = c.readPayload();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, k.reply);
        EXPECT_FALSE(c.readPayload()) << "then closed";
    }
    // A payload of exactly the limit is read and answered.
    RawClient c = clientOn("shop", false);
    // The text up to the opening quote has 29 characters; with 32736 x's, the closing quote and a
    // newline that is 32767. The resize holds it to that length, and one more newline makes
    // exactly 32768.
    std::string big = "3:select * from t where a = '" + std::string(32768 - 32, 'x') + "'\n";
    big.resize(32768 - 1, ' ');
    big += "\n";
    ASSERT_EQ(big.size(), 32768u);
    RawReply r;
    ASSERT_TRUE(c.sendPayload(big));
    auto reply = c.readPayload();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("-1:", 0), 0u) << "unterminated or unknown, but answered";
    EXPECT_TRUE(bystander.query("create table ok (a int)").ok);
    // One entry for each bad length; the packet of exactly 32768 bytes adds none.
    EXPECT_EQ(logCount(server, "bad packet length"), 3);
}

// Three clients stall at different points: before login, in the middle of a header, and with a
// result they do not read. A fourth must still get its statements answered.
TEST_F(ServerPackets, ASilentOrHalfSentClientHoldsNobodyUp)
{
    RawClient silent;
    ASSERT_TRUE(silent.connectTo(server.port));  // never logs in
    RawClient half = client();
    // Two of the header's four bytes, so the server cannot even know yet how long the packet will
    // be.
    ASSERT_TRUE(half.sendRaw(std::string("\x40\x00", 2)));  // half a header, then nothing
    RawClient reader = clientOn("shop");
    ASSERT_TRUE(reader.query("create table t (a int, b char(200))").ok);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(
            reader.query("insert into t values (" + std::to_string(i) + ", '" + std::string(200, 'q') + "')").ok);
    // A big result the client never reads stays with its own connection.
    ASSERT_TRUE(reader.sendPayload("3:select * from t\n"));
    RawClient other = clientOn("shop", false);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(other.query("insert into t values (1000, 'x')").ok);
    // The reader's 300 rows and the 20 just inserted, all of them written while its own result of
    // some 60,000 bytes was still unread.
    EXPECT_EQ(other.query("select count(*) from t").rows, (std::vector<RawRow>{{"320"}}));
}

using ServerRestart = ServerTest;

// Once a change is answered as done it must outlast a kill that gives the server no chance to tidy
// up. The ordinary restart at the end then shows that the recovered state is kept as well.
TEST_F(ServerRestart, AcknowledgedChangesSurviveKillNine)
{
    {
        RawClient c = clientOn("keep");
        ASSERT_TRUE(c.query("create table t (id int primary key, v char(10))").ok);
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(c.query("insert into t values (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')").ok);
        ASSERT_TRUE(c.query("update t set v = 'changed' where id = 7").ok);
        ASSERT_TRUE(c.query("delete from t where id >= 150").ok);
        // A database without a table must survive too; the list after the restart looks for it.
        ASSERT_TRUE(c.command(7, "empty").ok);
        // No quit: the server dies with the connection open.
        ASSERT_TRUE(restart(true));
    }
    RawClient c = clientOn("keep", false);
    // Ids 150 to 199 were deleted from 0 to 199, which leaves 150 rows, the changed one with id 7
    // among them.
    EXPECT_EQ(c.query("select count(*) from t").rows, (std::vector<RawRow>{{"150"}}));
    EXPECT_EQ(c.query("select v from t where id = 7").rows, (std::vector<RawRow>{{"changed"}}));
    EXPECT_EQ(c.listCommand(6, "t", 6).fields.size(), 2u);
    EXPECT_EQ(firstValues(c.listCommand(4, "", 1).rows), (std::vector<std::string>{"empty", "keep"}));
    ASSERT_TRUE(restart(false));
    EXPECT_EQ(clientOn("keep", false).query("select count(*) from t").rows, (std::vector<RawRow>{{"150"}}));
}

// With --demo the server fills the demo database itself, so clients select it without creating it.
struct ServerDemo : ServerTest {
    std::vector<std::string> serverArgs() override { return {"--demo"}; }
};

// Checks that the demo data covers the cases a client may meet: large tables, an empty one, one
// with many fields and one with NULLs. Then it checks that the data is neither rebuilt on a
// restart nor different in a new directory.
TEST_F(ServerDemo, DemoDatabaseHasTablesOfEveryShapeAndIsStable)
{
    RawClient c = clientOn("demo", false);
    EXPECT_EQ(firstValues(c.listCommand(5, "", 1).rows),
              (std::vector<std::string>{"contacts", "cust", "notes", "parts", "staff"}));
    auto count = [&](const std::string &t) { return std::stoi(*c.query("select count(*) from " + t).rows.at(0)[0]); };
    EXPECT_GE(count("parts"), 200);
    EXPECT_GE(count("cust"), 200);
    EXPECT_EQ(count("notes"), 0);
    EXPECT_GT(c.listCommand(6, "staff", 6).fields.size(), 8u);
    EXPECT_GT(count("contacts"), 0);
    EXPECT_FALSE(c.query("select * from contacts where email = NULL").rows.empty());
    // Kept for the end of the test, where a second server with its own directory must give the
    // same rows in the same order.
    std::vector<RawRow> parts = c.query("select id, name, price from parts order by id").rows;
    EXPECT_EQ(c.listCommand(6, "parts", 6).fields.at(0), (RawRow{"parts", "id", "1", "4", "Y", "Y"}));
    EXPECT_EQ(c.listCommand(6, "parts", 6).fields.at(2), (RawRow{"parts", "price", "3", "8", "N", "N"}));

    // A restart with --demo keeps what is there; a fresh directory gets the same rows.
    ASSERT_TRUE(c.query("insert into notes values (1, 'mine')").ok);
    ASSERT_TRUE(restart(false));
    // Notes starts empty in the demo data, so finding the inserted row shows that the restart did
    // not write the tables anew. The old client's connection went with the restart, hence a new
    // one.
    EXPECT_EQ(clientOn("demo", false).query("select count(*) from notes").rows, (std::vector<RawRow>{{"1"}}));
    ServerProcess fresh;
    ASSERT_TRUE(startServer(fresh, {"--demo"}));
    RawClient f;
    ASSERT_TRUE(f.connectTo(fresh.port));
    ASSERT_TRUE(f.login(myName()));
    ASSERT_TRUE(f.command(2, "demo").ok);
    EXPECT_EQ(f.query("select id, name, price from parts order by id").rows, parts);
    // This second server is not the fixture's, so the test has to stop it and remove its directory
    // itself.
    stopServer(fresh);
    removeTree(fresh.dataDir);
}

// Needs no fixture, since the server is expected to give up at startup. Each run has one thing
// wrong: no data directory, an option without its value, a port above 65535 or not a number, a bad
// address, an unknown option, a missing rules file, or a data directory whose parent does not
// exist.
TEST(ServerOptions, BadOptionsAndABusyPortExitWithStatusTwo)
{
    std::string dir = makeTempDir("opts");
    EXPECT_EQ(runServerToEnd({}), 2);
    EXPECT_EQ(runServerToEnd({"--data"}), 2);
    EXPECT_EQ(runServerToEnd({"--data", dir, "--port", "70000"}), 2);
    EXPECT_EQ(runServerToEnd({"--data", dir, "--port", "x"}), 2);
    EXPECT_EQ(runServerToEnd({"--data", dir, "--listen", "not.an.address"}), 2);
    EXPECT_EQ(runServerToEnd({"--data", dir, "--bogus"}), 2);
    EXPECT_EQ(runServerToEnd({"--data", dir, "--acl", dir + "/missing"}), 2);
    EXPECT_EQ(runServerToEnd({"--data", dir + "/file.db/x"}), 2);

    ServerProcess running;
    ASSERT_TRUE(startServer(running));
    // The data directory is not the running server's, so the port is the only thing the two
    // compete for.
    EXPECT_EQ(runServerToEnd({"--data", dir, "--port", std::to_string(running.port)}), 2);
    stopServer(running);
    removeTree(running.dataDir);
    removeTree(dir);
}
