// What the UI test fixtures share: a real kestrix-server, the real widget
// tree logging into a temporary folder, and its menus.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/server_proc.h"
#include "tests/support/ui_fixture.h"
#include "tests/support/ui_probe.h"

class KestrixUi : public ::testing::Test {
protected:
    ServerProcess server;
    bool serverStarted = false;
    std::string dir;      // the test's temporary folder
    std::string logPath;  // the program's "logFile"

    void TearDown() override;
    // Starts the server (with extraArgs) and runs sql in a new database "shop".
    void startServerWith(const std::vector<std::string> &sql, const std::vector<std::string> &extraArgs = {});
    // Starts the UI with its log at logFile, by default in a new folder dir.
    void startUiLogging(const char *tag, const std::string &logFile = "");
    // Activates a menu entry by its name.
    static void menu(const char *entry);
};
