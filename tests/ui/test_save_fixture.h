// The save entries' UI tests: a real kestrix-server with the database
// "shop", the real widget tree working in a folder of its own (where the
// insert failure log goes), readers of what the server holds, and a
// loopback proxy that can refuse a statement or kill the server when a
// given statement passes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/IntrinsicP.h>
#include <Xbae/Matrix.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/msql.h"
#include "grid/column_choice.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/ui_test.h"
#include "tests/ui/cell_typing.h"

namespace savetest {

using Rows = std::vector<std::vector<std::string>>;

// A field description as the server gives it.
struct Field {
    std::string name;
    int type;
    int length;
    bool operator==(const Field &) const = default;
};
inline std::ostream &operator<<(std::ostream &out, const Field &f)
{
    return out << f.name << "/" << f.type << "/" << f.length;
}

// Forwards one connection at a time from its own loopback port to the
// server's. Every packet the client sends passes the hook first: a reply
// text answers it in the server's place; nullopt forwards it.
class Proxy {
public:
    using Hook = std::function<std::optional<std::string>(const std::string &payload)>;

    ~Proxy() { stop(); }

    bool start(int serverPort)
    {
        target = serverPort;
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        worker = std::thread([this] { serve(); });
        return true;
    }
    void stop()
    {
        if (!worker.joinable())
            return;
        stopping = true;
        shutdown(listener, SHUT_RDWR);
        close(listener);
        worker.join();
    }
    void setHook(Hook h)
    {
        std::lock_guard<std::mutex> g(lock);
        hook = std::move(h);
    }
    // Sees the server's bytes forwarded since it was set, in total, after
    // each piece; false ends the connection there.
    using ReplyHook = std::function<bool(size_t forwarded)>;
    void setReplyHook(ReplyHook h)
    {
        std::lock_guard<std::mutex> g(lock);
        replyHook = std::move(h);
        replied = 0;
    }

    int port = 0;

private:
    int target = 0;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::mutex lock;
    Hook hook;
    ReplyHook replyHook;
    size_t replied = 0;

    static bool sendAll(int fd, const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    static std::string packet(const std::string &payload)
    {
        uint32_t n = uint32_t(payload.size());
        std::string out(4, '\0');
        for (int i = 0; i < 4; i++)
            out[i] = char((n >> (8 * i)) & 0xff);
        return out + payload;
    }

    void serve()
    {
        while (!stopping) {
            int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(target));
            if (connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                pump(client, server);
            close(server);
            close(client);
        }
    }

    // Until either side closes: server bytes go through as they come,
    // client bytes packet by packet past the hook.
    void pump(int client, int server)
    {
        std::string pending;
        char buffer[65536];
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 200) < 0 || stopping)
                return;
            if (fds[1].revents) {
                ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0 || !sendAll(client, std::string(buffer, size_t(n))))
                    return;
                std::lock_guard<std::mutex> g(lock);
                replied += size_t(n);
                if (replyHook && !replyHook(replied))
                    return;
            }
            if (!fds[0].revents)
                continue;
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            pending.append(buffer, size_t(n));
            while (pending.size() >= 4) {
                uint32_t len = 0;
                for (int i = 0; i < 4; i++)
                    len |= uint32_t(static_cast<unsigned char>(pending[i])) << (8 * i);
                if (pending.size() < 4 + len)
                    break;
                std::string payload = pending.substr(4, len);
                pending.erase(0, 4 + len);
                std::optional<std::string> reply;
                {
                    std::lock_guard<std::mutex> g(lock);
                    if (hook)
                        reply = hook(payload);
                }
                if (reply ? !sendAll(client, packet(*reply)) : !sendAll(server, packet(payload)))
                    return;
            }
        }
    }
};

class SaveUi : public KestrixUi {
protected:
    std::string home;

    // shop: cust (3 rows, a NULL name), parts (other columns), t1 (one row);
    // attic: a cust of its own.
    void SetUp() override
    {
        std::vector<std::string> shop = {
            "create table cust (id int, name char(20), balance real)",
            "insert into cust values (1, 'ann', 10.5)",
            "insert into cust values (2, 'bob', -3)",
            "insert into cust values (3, NULL, 0.25)",
            "create table parts (pno int, label char(6))",
            "insert into parts values (7, 'nut')",
            "insert into parts values (8, 'bolt')",
            "create table t1 (id int, name char(10))",
            "insert into t1 values (1, 'one')",
        };
        ASSERT_NO_FATAL_FAILURE(startServerWith(shop));
        std::string error;
        ASSERT_TRUE(
            runSql(server, "attic",
                   {"create table cust (id int, name char(20), balance real)", "insert into cust values (9, 'zed', 1)"},
                   true, &error))
            << error;
        // The debug log apart from the working directory's kestrix.log.
        std::string logDir = makeTempDir("save-log");
        startUiLogging("save-ui", logDir + "/debug.log");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home = here;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        uiRecordStatuses();
        uiRecordWarnings(true);
    }
    void TearDown() override
    {
        if (!home.empty()) {
            EXPECT_EQ(chdir(home.c_str()), 0);
        }
        KestrixUi::TearDown();
    }

public:
    void connect()
    {
        menu("Local Server");
        ASSERT_NE(serverSocket, -1) << uiStatus();
    }
    void pickDb(const std::string &db)
    {
        int p = positionOf(dbNames, db);
        ASSERT_GT(p, 0) << db;
        uiPickComboItem(dbaseCombo, p);
        ASSERT_EQ(connectedDb, db);
    }
    void pickTable(const std::string &table)
    {
        int p = positionOf(tableNames, table);
        ASSERT_GT(p, 0) << table;
        uiPickComboItem(tableCombo, p);
        ASSERT_TRUE(shownTable.picked && shownTable.name == table) << uiStatus();
    }
    void show(const std::string &db, const std::string &table)
    {
        if (serverSocket == -1) {
            ASSERT_NO_FATAL_FAILURE(connect());
        }
        ASSERT_NO_FATAL_FAILURE(pickDb(db));
        ASSERT_NO_FATAL_FAILURE(pickTable(table));
    }

protected:
    // Types text into a cell and moves on, so that the grid holds it.
    static void editCell(int row, int column, const char *text)
    {
        typeIntoCell(row, column, text);
        XbaeMatrixCommitEdit(tableMW, True);
        uiPump();
    }
    static void typeCommand(const std::string &statement)
    {
        XmTextFieldSetString(tf, const_cast<char *>(statement.c_str()));
        XmAnyCallbackStruct data{};
        data.reason = XmCR_ACTIVATE;
        XtCallCallbacks(tf, XmNactivateCallback, &data);
        uiPump();
    }
    static void clickLabel(int row, int column) { uiClickLabel(row, column); }

    // The menu entry's newest prompt (each activation makes one).
    static Widget openPrompt(const char *entry)
    {
        Widget button = uiFind((std::string("*") + entry).c_str());
        if (!button)
            return nullptr;
        uiActivate(button);
        if (button->core.num_popups == 0)
            return nullptr;
        return XtNameToWidget(button->core.popup_list[button->core.num_popups - 1], "Prompt");
    }
    static void typeIntoPrompt(Widget prompt, const char *text)
    {
        Widget field = XmSelectionBoxGetChild(prompt, XmDIALOG_TEXT);
        if (XmIsTextField(field))
            XmTextFieldSetString(field, const_cast<char *>(text));
        else
            XmTextSetString(field, const_cast<char *>(text));
    }
    static void press(Widget prompt, unsigned char child)
    {
        Widget button = XmSelectionBoxGetChild(prompt, child);
        ASSERT_NE(button, nullptr);
        uiActivate(button);
    }
    // Save As > SQL Table or AppendSql with a name, confirmed at once.
    static void savePrompted(const char *entry, const char *name)
    {
        Widget prompt = openPrompt(entry);
        ASSERT_NE(prompt, nullptr) << entry;
        typeIntoPrompt(prompt, name);
        press(prompt, XmDIALOG_OK_BUTTON);
    }

    std::string failureLog() const { return fileText(dir + "/kestrix.log"); }

    // What the server holds, on a connection of the test's own (the
    // program's stays as it was: the library has one connection at a time
    // for its texts, but any number of sockets).
    Rows serverRows(const std::string &db, const std::string &table) const
    {
        Rows out;
        querySql(server, db, "select * from " + table, &out, nullptr, "NULL");
        return out;
    }
    std::vector<Field> serverFields(const std::string &db, const std::string &table) const
    {
        std::vector<Field> out;
        withConnection(db, [&](int sock) {
            msqlResult *result = msqlListFields(sock, table.c_str());
            if (!result)
                return;
            while (msqlField *f = msqlFetchField(result))
                out.push_back({f->name ? f->name : "", f->type, f->length});
            msqlFreeResult(result);
        });
        return out;
    }
    std::vector<std::string> serverTables(const std::string &db) const
    {
        std::vector<std::string> out;
        withConnection(db, [&](int sock) {
            if (msqlResult *result = msqlListTables(sock)) {
                while (msqlRow r = msqlFetchRow(result))
                    out.push_back(r[0] ? r[0] : "");
                msqlFreeResult(result);
            }
        });
        return out;
    }

private:
    void withConnection(const std::string &db, const std::function<void(int)> &use) const
    {
        withOwnConnection(server, [&](int sock) {
            if (sock >= 0 && msqlSelectDB(sock, db.c_str()) == 0)
                use(sock);
        });
    }
};

}  // namespace savetest
