// The connection lost in the middle of an import: a proxy between Kestrix
// and the server cuts it at the Nth statement, for every N in turn.
#include "tests/ui/test_import_fixture.h"

#include <regex>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Forwards one client at a time to the server. Once armed with n, it lets
// n more client packets through and closes both ends on the next one.
class CutProxy {
public:
    explicit CutProxy(int serverPort) : serverPort_(serverPort)
    {
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(listenFd_, 4) == 0 &&
            getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~CutProxy()
    {
        stop_ = true;
        thread_.join();
        close(listenFd_);
    }
    int port() const { return port_; }
    void arm(long packets) { allowed_ = packets; }
    void disarm() { allowed_ = -1; }

private:
    int serverPort_, listenFd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> allowed_{-1};
    std::thread thread_;

    bool readable(int fd) const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 20) > 0;
    }

    void run()
    {
        while (!stop_) {
            if (!readable(listenFd_))
                continue;
            int client = accept(listenFd_, nullptr, nullptr);
            int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(serverPort_));
            if (connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                forward(client, server);
            close(client);
            close(server);
        }
    }

    // Until either side closes or the countdown runs out.
    void forward(int client, int server)
    {
        std::string pending;  // client bytes not yet a whole packet
        char buffer[65536];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0)
                continue;
            if (p[1].revents) {
                ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0 || write(client, buffer, static_cast<size_t>(n)) != n)
                    return;
            }
            if (!p[0].revents)
                continue;
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(n));
            while (pending.size() >= 4) {
                auto *b = reinterpret_cast<const unsigned char *>(pending.data());
                size_t length = 4 + (b[0] | b[1] << 8 | b[2] << 16 | static_cast<size_t>(b[3]) << 24);
                if (pending.size() < length)
                    break;
                if (allowed_ == 0)
                    return;  // cut: this packet never reaches the server
                if (allowed_ > 0)
                    allowed_--;
                if (write(server, pending.data(), length) != static_cast<ssize_t>(length))
                    return;
                pending.erase(0, length);
            }
        }
    }
};

TEST_F(ImportUi, LostAtEveryStatementInTurn)
{
    startShop();
    startUi();
    CutProxy proxy(server.port);
    ASSERT_GT(proxy.port(), 0);
    const std::string records[] = {custRecord(' ', "ONE", "1", "1"), custRecord(' ', "TWO", "2", "2"),
                                   custRecord(' ', "THREE", "3", "3")};
    std::string path = writeDbf("cust.dbf", dbfbytes::bytes(custFile({records[0], records[1], records[2]})));
    const Rows all = {{"ONE", "1", "1.0"}, {"TWO", "2", "2.0"}, {"THREE", "3", "3.0"}};
    const std::string lost = "MSQL server has gone away: imported ";

    // Statements: the table list and the row count of the question, then
    // drop, create, three inserts.
    for (int n = 0; n <= 7; n++) {
        SCOPED_TRACE("cut at statement " + std::to_string(n + 1));
        runSql(server, "shop", {"drop table cust"}, false);
        ASSERT_TRUE(runSql(server, "shop", {"create table cust (x int)", "insert into cust values (5)"}, false));
        proxy.disarm();
        setenv("MSQL_TCP_PORT", std::to_string(proxy.port()).c_str(), 1);
        connectShop();
        proxy.arm(n);
        importThroughDialog(path);

        int inserted = std::max(0, n - 4);  // inserts before the one cut
        TableDump dump = readBack("cust");
        if (n < 2) {  // asking whether to replace cust: nothing sent
            EXPECT_EQ(uiStatus(), "MSQL server has gone away (" + path + " not imported)");
            EXPECT_EQ(dump.rows, (Rows{{"5"}}));
        } else if (n == 2) {  // the drop never arrived: the old table stands
            EXPECT_EQ(uiStatus(), lost + "0 records into cust; 0 failed");
            EXPECT_EQ(dump.rows, (Rows{{"5"}}));
        } else if (n == 3) {
            EXPECT_EQ(uiStatus(), lost + "0 records into cust; 0 failed");
            EXPECT_FALSE(dump.ok);
        } else if (n < 7) {
            // The records cut are unconfirmed, not failed: the client
            // cannot tell whether the server ran them (here they never
            // arrived). They all went out ahead of their answers.
            // Those before the cut reached the server, and some of them
            // may have been answered before it. A record whose packet could
            // no longer leave is not among the unconfirmed.
            std::smatch m;
            std::string status = uiStatus();
            static const std::regex cut("MSQL server has gone away: imported ([0-9]) records into cust; 0 failed; "
                                        "(?:record ([0-9])|records ([0-9]) to ([0-9])) unconfirmed");
            ASSERT_TRUE(std::regex_match(status, m, cut)) << status;
            int answered = std::stoi(m[1]);
            int first = std::stoi(m[2].matched ? m[2].str() : m[3].str());
            int last = m[4].matched ? std::stoi(m[4]) : first;
            EXPECT_LE(answered, inserted);
            EXPECT_EQ(first, answered + 1) << status;
            EXPECT_GE(last, inserted + 1) << status;
            EXPECT_LE(last, 3) << status;
            // Every answered record is there; of those that reached the
            // server unanswered, a first part may be (the server may not
            // have run them when the client went, or taken them back).
            EXPECT_GE(dump.rows.size(), static_cast<size_t>(answered));
            EXPECT_LE(dump.rows.size(), static_cast<size_t>(inserted));
            EXPECT_EQ(dump.rows, Rows(all.begin(), all.begin() + std::min(dump.rows.size(), all.size())));
            EXPECT_EQ(fileText(work + "/kestrix.log"), "");
        } else {  // every record in; the table list is what is cut
            EXPECT_EQ(uiStatus(), "Imported 3 records into cust; 0 failed; MSQL server has gone away");
            EXPECT_EQ(dump.rows, all);
        }
        EXPECT_EQ(serverSocket, -1);
        EXPECT_EQ(currentTableName, "");
    }
}

}  // namespace
