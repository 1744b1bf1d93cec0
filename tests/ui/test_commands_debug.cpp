// The Debug menu's dumps, the log viewer and its system logger message.
#include "tests/ui/commands_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A datagram socket bound at /dev/log, so that a test can read back what the
// program sends to the system logger. Only when nothing listens there.
class SyslogCatcher {
public:
    SyslogCatcher()
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
        for (int kind : {SOCK_DGRAM, SOCK_STREAM}) {
            int probe = socket(AF_UNIX, kind, 0);
            bool listening = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
            close(probe);
            if (listening) {
                reason = "a system logger already listens at /dev/log";
                return;
            }
        }
        struct stat info;
        if (lstat(path, &info) == 0) {
            if (!S_ISSOCK(info.st_mode)) {
                reason = "/dev/log exists and is no socket";
                return;
            }
            unlink(path);  // a socket nobody listens on
        }
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            reason = "cannot bind a socket at /dev/log";
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }
    ~SyslogCatcher()
    {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
    }
    bool ready() const { return fd >= 0; }
    // The next message, or "" after a second without one.
    std::string receive()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            return "";
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    std::string reason;

private:
    static constexpr const char *path = "/dev/log";
    int fd = -1;
};

const char *const fieldDump = "0 Field: type N\tname id  \tlen 2\n"
                              "1 Field: type C\tname name  \tlen 20\n";
const char *const commandDump = "Command Input are: 2\n"
                                "1: Command List: a\n"
                                "2: Command List: b\n";

TEST_F(CommandsUi, FieldDataDumpsTheFieldListAndShowsIt)
{
    startServerWithParts();
    startUi();
    choose("shop", "parts");

    menu("Debug Field Data");

    EXPECT_EQ(uiStatus(), "On Debugging Kestrix Fileds!");
    EXPECT_EQ(fileText(logPath), fieldDump);
    std::vector<Widget> open = viewers();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(viewerTextOf(open[0]), fieldDump);
}

TEST_F(CommandsUi, CommandListDumpWithDebuggingOff)
{
    startUi();
    type("a");
    type("b");

    menu("Debug Command List");

    EXPECT_EQ(uiStatus(), "On Debugging Kestrix Command Lists!");
    EXPECT_EQ(fileText(logPath), commandDump);
    ASSERT_EQ(viewers().size(), 1u);
    EXPECT_EQ(viewerTextOf(viewers()[0]), commandDump);
}

TEST_F(CommandsUi, EmptyCommandListDumpsTheCountOnly)
{
    startUi();
    menu("Debug Command List");
    EXPECT_EQ(fileText(logPath), "Command Input are: 0\n");
}

// The walk's trace lines go to the debug log, never into the dump; the
// log, open on the same file, carries on after the dump.
TEST_F(CommandsUi, CommandListDumpWithDebuggingOn)
{
    startUi();
    type("a");
    type("b");
    menu("Debug Kestrix ON");
    ASSERT_EQ(debugMode, 1);

    menu("Debug Command List");
    EXPECT_EQ(fileText(logPath), commandDump);
    ASSERT_EQ(viewers().size(), 1u);
    EXPECT_EQ(viewerTextOf(viewers()[0]), commandDump);

    menu("Debug Kestrix OFF");
    EXPECT_EQ(fileText(logPath), std::string(commandDump) + "CmList Rewinding b(1)\n"
                                                            "CmList Rewinding a(1)\n");
}

TEST_F(CommandsUi, SwitchingDebugOnEmptiesADump)
{
    startUi();
    type("a");
    menu("Debug Command List");
    ASSERT_FALSE(fileText(logPath).empty());
    menu("Debug Kestrix ON");
    EXPECT_EQ(fileText(logPath), "");
}

TEST_F(CommandsUi, EveryViewLogOpensAViewerAndOkClosesIt)
{
    startUi();
    type("a");
    type("b");
    menu("Debug Command List");
    ASSERT_EQ(viewers().size(), 1u);

    menu("ViewLog");
    menu("View Transaction");
    std::vector<Widget> open = viewers();
    ASSERT_EQ(open.size(), 3u);
    for (Widget viewer : open) {
        EXPECT_EQ(XtParent(XtParent(viewer)), mainW);
        EXPECT_TRUE(XtIsManaged(viewer));
        EXPECT_EQ(viewerTextOf(viewer), commandDump);
        Widget text = XtNameToWidget(viewer, "*text");
        EXPECT_FALSE(XmTextGetEditable(text));
        short rows = 0, columns = 0;
        XtVaGetValues(text, XmNrows, &rows, XmNcolumns, &columns, nullptr);
        EXPECT_EQ(rows, 24);
        EXPECT_EQ(columns, 80);
    }

    // Inside event dispatch, as a click: there the viewer may destroy itself.
    Widget ok = XtNameToWidget(open[1], "OK");
    ASSERT_NE(ok, nullptr);
    uiActivate(ok);
    std::vector<Widget> left = viewers();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], open[0]);
    EXPECT_EQ(left[1], open[2]);
}

// The viewer shows the file as it is on disk when it opens.
TEST_F(CommandsUi, ViewerShowsTheFileAsItIsWhenOpened)
{
    startUi();
    type("a");
    type("b");
    menu("Debug Command List");
    menu("Debug Kestrix ON");
    menu("ViewLog");
    std::vector<Widget> open = viewers();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(viewerTextOf(open[0]), commandDump);
    EXPECT_EQ(viewerTextOf(open[1]), "");
}

// Each action's lines are in the file when its callback returns, so that
// ViewLog shows them while debugging goes on.
TEST_F(CommandsUi, DebugLinesReachTheFileAtOnce)
{
    startServerWithParts();
    startUi();
    menu("Debug Kestrix ON");
    choose("shop", "parts");
    std::string onDisk = fileText(logPath);
    EXPECT_NE(onDisk.find("Enter Fields Connect for Table\nFields Connect for Table: parts !\n"), std::string::npos)
        << onDisk;
    EXPECT_NE(onDisk.find("After loadMatrix\n"), std::string::npos) << onDisk;
    menu("ViewLog");
    ASSERT_EQ(viewers().size(), 1u);
    EXPECT_EQ(viewerTextOf(viewers()[0]), onDisk);
    EXPECT_EQ(debugMode, 1);
}

TEST_F(CommandsUi, MissingLogOpensAnEmptyViewerAndTellsTheSystemLogger)
{
    SyslogCatcher syslogCatcher;
    startUi();
    ASSERT_NE(access(logPath.c_str(), F_OK), 0);

    menu("ViewLog");

    std::vector<Widget> open = viewers();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(viewerTextOf(open[0]), "");
    if (!syslogCatcher.ready())
        GTEST_SKIP() << "system logger message not checked: " << syslogCatcher.reason;
    std::string message = syslogCatcher.receive();
    // "<14>": facility user (1) times 8 plus priority info (6).
    EXPECT_EQ(message.rfind("<14>", 0), 0u) << message;
    EXPECT_NE(message.find("Error viewing file.\n"), std::string::npos) << message;
}

}  // namespace
