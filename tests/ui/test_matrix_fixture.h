// A Kestrix window with a table loaded from a real kestrix-server, for the
// Matrix menu tests. The grid is read back through Xbae's own calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <Xbae/Matrix.h>
#include <Xbae/MatrixP.h>

#include "client/msql.h"
#include "grid/column_choice.h"
#include "shell/callbacks.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"
#include "tests/support/ui_test.h"

namespace matrixtest {

inline const char *menuEntry(int code)
{
    static const char *const names[] = {nullptr,
                                        "Add a Row",
                                        "Add Rows",
                                        "Add a Column",
                                        "Add a tail-Column",
                                        "Relabel Rows",
                                        "Upcase Column Labels",
                                        "Lowercase Column Labels",
                                        "Set Column Width",
                                        "Set Column Data",
                                        "Set Column Name",
                                        "Delete a Row",
                                        "Delete a Column"};
    return names[code];
}

inline std::string insertsFor(const std::string &table, int rows, std::vector<std::string> &out)
{
    for (int i = 0; i < rows; i++)
        out.push_back("insert into " + table + " values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
                      std::to_string(20 + i) + ")");
    return table;
}

// One Flist entry as the tests compare it.
struct Field {
    std::string name;
    int index;
    int type;
    int length;
    bool operator==(const Field &) const = default;
};

class MatrixUi : public KestrixUi {
protected:
    void SetUp() override
    {
        std::vector<std::string> sql = {
            "create table parts (id int, name char(12), age int)",
            "create table widths (id int, name char(20), code char(8))",
            "insert into widths values (1, 'alpha', 'a1')",
            "insert into widths values (2, 'beta', 'b2')",
            "insert into widths values (3, 'gamma', 'c3')",
        };
        insertsFor("parts", 10, sql);
        ASSERT_NO_FATAL_FAILURE(startServerWith(sql));
        startUiLogging("matrix-ui");
        uiRecordWarnings(true);
    }

    // Connects (once), picks the database "shop" and the table, as a user would.
    void loadTable(const std::string &table)
    {
        if (serverSocket == -1)
            uiActivate(uiFind("*Local Server"));
        ASSERT_NE(serverSocket, -1) << uiStatus();
        int db = positionOf(dbNames, "shop");
        ASSERT_GT(db, 0);
        uiPickComboItem(dbaseCombo, db);
        int t = positionOf(tableNames, table);
        ASSERT_GT(t, 0) << table;
        uiPickComboItem(tableCombo, t);
        ASSERT_EQ(currentTableName, table);
        ASSERT_EQ(fldsCount, XbaeMatrixNumColumns(tableMW));
    }
    void menu(int code) { KestrixUi::menu(menuEntry(code)); }
    using KestrixUi::menu;

    void clickLabel(int row, int column) { uiClickLabel(row, column); }
    void clickRowLabel(int row) { clickLabel(row, -1); }
    void clickColumnLabel(int column) { clickLabel(-1, column); }

    // The open column choice dialog: pick chooser items and type texts.
    Widget dialogPart(const char *name) { return choiceDialog ? XtNameToWidget(choiceDialog, name) : nullptr; }
    void pickType(int position) { uiPickComboItem(dialogPart("*TYPE"), position); }
    void pickLength(int position) { uiPickComboItem(dialogPart("*COLLEN"), position); }
    void typeLabel(const char *text)
    {
        ASSERT_NE(columnChoice->labelField, nullptr);
        XmTextFieldSetString(columnChoice->labelField, const_cast<char *>(text));
    }
    void typeData(const char *text)
    {
        ASSERT_NE(columnChoice->dataField, nullptr);
        XmTextFieldSetString(columnChoice->dataField, const_cast<char *>(text));
    }
    void pressOk()
    {
        Widget ok = dialogPart("*OK");
        ASSERT_NE(ok, nullptr);
        uiActivate(ok);
    }
    void pressCancel()
    {
        Widget cancel = dialogPart("*Cancel");
        ASSERT_NE(cancel, nullptr);
        uiActivate(cancel);
    }

    // Grid read-back.
    static int rows() { return XbaeMatrixNumRows(tableMW); }
    static int columns() { return XbaeMatrixNumColumns(tableMW); }
    // Xbae 4.60 answers no GetValues for "highlightedCells"; the widget's
    // own per-cell record is where XbaeMatrixHighlightRow leaves its mark.
    static unsigned char highlight(int row, int column)
    {
        auto *mw = reinterpret_cast<XbaeMatrixWidget>(tableMW);
        return mw->matrix.per_cell ? mw->matrix.per_cell[row][column].highlighted : 0;
    }

    // Flist walked as its readers do; the cursor ends on the head.
    static std::vector<Field> fields()
    {
        std::vector<Field> out;
        FlistEntry *e = flistHead->next;
        for (int i = 0; i < fldsCount && e != flistHead; i++, e = e->next)
            out.push_back({e->name, e->index, e->type, e->length});
        return out;
    }
    static std::vector<std::string> fieldNames()
    {
        std::vector<std::string> out;
        for (const Field &f : fields())
            out.push_back(f.name);
        return out;
    }

    // The table as the server holds it, on a connection of the test's own.
    std::vector<std::vector<std::string>> serverRows(const std::string &table)
    {
        std::vector<std::vector<std::string>> out;
        querySql(server, "shop", "select * from " + table, &out, nullptr, "NULL");
        return out;
    }
};

}  // namespace matrixtest
