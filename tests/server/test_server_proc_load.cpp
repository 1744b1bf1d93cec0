// 32 clients at once, 500 mixed statements each, on two databases; no
// acknowledged change may go missing and the server must still answer.
#include "tests/server/fixture.h"

#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr int kClients = 32;
constexpr int kStatements = 500;

// Written by one client thread alone while it runs and read by the test after the join, so it
// needs no lock.
struct ClientRun {
    std::vector<std::string> problems;
    std::set<int> rows;  // seq numbers this client's acknowledged inserts left
    int statements = 0;
};

// A client touches only rows with its own number, so its set of seq numbers is an exact model of
// what the server should hold for it. Failures are kept as text, and the test reports them after
// the join.
void runClient(int port, int id, ClientRun &out)
{
    auto problem = [&](const std::string &what) {
        // After a broken connection nearly every later statement would fail too, so the list stops
        // at five.
        if (out.problems.size() < 5)
            out.problems.push_back("client " + std::to_string(id) + ": " + what);
    };
    RawClient c;
    std::string err;
    if (!c.connectTo(port) || !c.login("load" + std::to_string(id), &err)) {
        problem("cannot log in: " + err);
        return;
    }
    // Even ids share load_a and odd ids load_b, 16 clients on each table. The test sums its
    // expected counts by the same parity.
    const std::string db = id % 2 ? "load_b" : "load_a";
    if (!c.command(2, db).ok) {
        problem("cannot select " + db);
        return;
    }
    const std::string me = std::to_string(id);
    for (int j = 0; j < kStatements; ++j) {
        ++out.statements;
        // Ten statements are six inserts, an update, a delete, a count and a read. In the first
        // ten the set grows to 0..5, j = 6 updates 5, j = 7 deletes 0 and j = 8 expects a count of
        // 5. Each ten adds five rows net, 250 after all 500.
        int kind = j % 10;
        if (kind <= 5) {
            RawReply r = c.query("insert into t values (" + me + ", " + std::to_string(j) + ", 'v" + me + "_" +
                                 std::to_string(j) + "')");
            if (!r.ok)
                problem("insert: " + r.error);
            else
                out.rows.insert(j);
        } else if (kind == 6 && !out.rows.empty()) {
            int seq = *out.rows.rbegin();
            RawReply r = c.query("update t set val = 'u\\'" + me + "' where client = " + me +
                                 " and seq = " + std::to_string(seq));
            // The row was acknowledged and no other client touches it, so exactly one row has to
            // be affected. An accepted update that hits none also counts as a problem.
            if (!r.ok || r.status != "1:\n")
                problem("update: " + r.error + r.status);
        } else if (kind == 7 && out.rows.size() > 3) {
            int seq = *out.rows.begin();
            RawReply r = c.query("delete from t where client = " + me + " and seq = " + std::to_string(seq));
            if (!r.ok || r.status != "1:\n")
                problem("delete: " + r.error + r.status);
            else
                out.rows.erase(seq);
        } else if (kind == 8) {
            RawReply r = c.query("select count(*) from t where client = " + me);
            if (!r.ok || r.rows.size() != 1 || r.rows[0][0] != std::to_string(out.rows.size()))
                problem("count after " + std::to_string(j) + ": " + r.error +
                        (r.rows.empty() ? "" : r.rows[0][0].value_or("NULL")) + " want " +
                        std::to_string(out.rows.size()));
        } else if (j % 50 == 9) {
            RawReply r = c.listCommand(6, "t", 6);
            if (!r.ok || r.fields.size() != 3)
                problem("field list: " + r.error);
        } else {
            // The lower bound may fall below zero, as -1 at j = 19, which just reads all the
            // client's rows. Only success is checked here; the contents are compared at the end.
            RawReply r = c.query("select seq, val from t where client = " + me +
                                 " and seq >= " + std::to_string(j - 20) + " order by seq");
            if (!r.ok)
                problem("select: " + r.error);
        }
    }
    RawReply r = c.query("select seq from t where client = " + me + " order by seq");
    std::set<int> found;
    // No insert uses -1, so a NULL seq shows up as a difference.
    for (const RawRow &row : r.rows)
        found.insert(std::stoi(row[0].value_or("-1")));
    // Duplicate rows vanish in the set; the test's count over the whole table would reveal them.
    if (!r.ok || found != out.rows)
        problem("final rows differ: " + std::to_string(found.size()) + " found, " + std::to_string(out.rows.size()) +
                " acknowledged");
    c.command(1);
}

}  // namespace

using ServerLoad = ServerTest;

TEST_F(ServerLoad, ThirtyTwoClientsLoseNothing)
{
    {
        RawClient setup = client();
        for (const char *db : {"load_a", "load_b"}) {
            ASSERT_TRUE(setup.command(7, db).ok);
            ASSERT_TRUE(setup.command(2, db).ok);
            ASSERT_TRUE(setup.query("create table t (client int, seq int, val char(20))").ok);
        }
    }
    // Sized before any thread starts, because each thread keeps a reference to its element and a
    // growing vector would move them.
    std::vector<ClientRun> runs(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back(runClient, server.port, i, std::ref(runs[size_t(i)]));
    for (std::thread &t : threads)
        t.join();

    size_t expected[2] = {0, 0};
    for (int i = 0; i < kClients; ++i) {
        const ClientRun &run = runs[size_t(i)];
        for (const std::string &p : run.problems)
            ADD_FAILURE() << p;
        // A client that could not log in or select its database returns with 0 here.
        EXPECT_EQ(run.statements, kStatements);
        expected[i % 2] += run.rows.size();
    }
    // A fresh connection sees every acknowledged row, and nothing more.
    RawClient check = client();
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(check.command(2, k ? "load_b" : "load_a").ok);
        RawReply r = check.query("select count(*) from t");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.rows, (std::vector<RawRow>{{std::to_string(expected[k])}}));
    }
    // Each client inserts 300 rows and deletes 50 of them.
    EXPECT_EQ(expected[0] + expected[1], size_t(kClients) * 250);
    EXPECT_TRUE(check.listCommand(4, "", 1).ok);
    // And after a crash the same rows are still there.
    ASSERT_TRUE(restart(true));
    // Even clients alone wrote to load_a, so 16 times 250, or 4000 rows, should have survived.
    RawClient after = clientOn("load_a", false);
    EXPECT_EQ(after.query("select count(*) from t").rows, (std::vector<RawRow>{{std::to_string(expected[0])}}));
}
