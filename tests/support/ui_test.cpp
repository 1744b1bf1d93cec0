/*
 * Starts a server and the UI for a test, then stops the server and removes the test's folder. Both
 * starts are optional: serverStarted and dir tell TearDown what there is to undo.
 */
#include "tests/support/ui_test.h"

#include <cstdlib>

void KestrixUi::TearDown()
{
    if (serverStarted)
        stopServer(server);
    if (!dir.empty())
        std::system(("rm -rf '" + dir + "'").c_str());
}

void KestrixUi::startServerWith(const std::vector<std::string> &sql, const std::vector<std::string> &extraArgs)
{
    ASSERT_TRUE(startServer(server, extraArgs)) << "kestrix-server did not start";
    // Set before the SQL runs, so that TearDown stops the server even when the next ASSERT returns
    // early.
    serverStarted = true;
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", sql, true, &error)) << error;
}

void KestrixUi::startUiLogging(const char *tag, const std::string &logFile)
{
    dir = makeTempDir(tag);
    // The statement history goes into the test's folder, never the user's.
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    logPath = logFile.empty() ? dir + "/kestrix.log" : logFile;
    uiStart({"-xrm", "*logFile: " + logPath});
}

void KestrixUi::menu(const char *entry)
{
    // The leading "*" finds the entry at any depth.
    Widget button = uiFind((std::string("*") + entry).c_str());
    ASSERT_NE(button, nullptr) << entry;
    uiActivate(button);
}
