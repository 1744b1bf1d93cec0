// Shared set-up of the command, transaction and debug UI tests: a real
// kestrix-server with the table shop.parts, the real widget tree, and a few
// readers of what the window shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <X11/IntrinsicP.h>
#include <Xbae/Matrix.h>
#include <Xm/ArrowB.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/ui_test.h"

class CommandsUi : public KestrixUi {
protected:
    // parts: id int, name char(20); row 2 (0-based) holds 7 and bolt.
    void startServerWithParts()
    {
        startServerWith({"create table parts (id int, name char(20))", "insert into parts values (1, 'nut')",
                         "insert into parts values (4, 'washer')", "insert into parts values (7, 'bolt')"});
    }

    void startUi() { startUiLogging("kestrix-cmd-ui"); }

    // Local Server, then the database and the table by name.
    void choose(const std::string &db, const std::string &table)
    {
        uiActivate(uiFind("*Local Server"));
        ASSERT_GE(serverSocket, 0) << uiStatus();
        int dbPos = positionOf(dbNames, db);
        ASSERT_GT(dbPos, 0) << "no database " << db;
        uiPickComboItem(dbaseCombo, dbPos);
        int tablePos = positionOf(tableNames, table);
        ASSERT_GT(tablePos, 0) << "no table " << table;
        uiPickComboItem(tableCombo, tablePos);
    }

    // Types a statement into "Command :" and presses Enter.
    static void type(const std::string &statement) { uiEnterCommand(statement); }

    // Presses the arrow "CommandSel" and reads the history dialog's items.
    static std::vector<std::string> openHistory()
    {
        Widget arrow = uiFind("mainW.fm.CommandSel");
        EXPECT_NE(arrow, nullptr);
        XmArrowButtonCallbackStruct data{};
        data.reason = XmCR_ACTIVATE;
        XtCallCallbacks(arrow, XmNactivateCallback, &data);
        uiPump();
        return xmStringItems(CommandHistory, XmNlistItems, XmNlistItemCount);
    }

    // The log viewers now open: form dialogs "View" under mainW.
    static std::vector<Widget> viewers()
    {
        std::vector<Widget> out;
        for (Cardinal i = 0; i < mainW->core.num_popups; i++) {
            Widget shell = mainW->core.popup_list[i];
            if (shell->core.being_destroyed)
                continue;
            if (Widget form = XtNameToWidget(shell, "View"))
                out.push_back(form);
        }
        return out;
    }

    static std::string viewerTextOf(Widget dialog)
    {
        Widget text = XtNameToWidget(dialog, "*text");
        EXPECT_NE(text, nullptr);
        if (!text)
            return "";
        char *value = XmTextGetString(text);
        std::string out = value ? value : "";
        XtFree(value);
        return out;
    }
};
