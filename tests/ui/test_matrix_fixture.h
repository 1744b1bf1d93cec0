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
#include "tests/support/server_proc.h"
#include "tests/support/ui_fixture.h"

namespace matrixtest {

inline std::vector<std::string> &gridWarnings()
{
    static std::vector<std::string> warnings;
    return warnings;
}

// Every toolkit warning is recorded instead of printed, so a test can
// tell that none reached the terminal.
inline void recordWarningMsg(String name, String type, String klass, String defaultText, String *,
                             Cardinal *)
{
    if (std::string(type) == "deprecatedType")   // the fallback gridType, not ours
        return;
    gridWarnings().push_back(std::string(klass) + "/" + name + ": " + defaultText);
}
inline void recordWarning(String text) { gridWarnings().push_back(text ? text : ""); }

inline const char *menuEntry(int code)
{
    static const char *const names[] = {
        nullptr, "Add a Row", "Add Rows", "Add a Column", "Add a tail-Column", "Relabel Rows",
        "Upcase Column Labels", "Lowercase Column Labels", "Set Column Width", "Set Column Data",
        "Set Column Name", "Delete a Row", "Delete a Column"};
    return names[code];
}

inline std::string insertsFor(const std::string &table, int rows, std::vector<std::string> &out)
{
    for (int i = 0; i < rows; i++)
        out.push_back("insert into " + table + " values (" + std::to_string(i) + ", 'n" +
                      std::to_string(i) + "', " + std::to_string(20 + i) + ")");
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

class MatrixUi : public ::testing::Test {
protected:
    ServerProcess server;
    std::string logDir;

    void SetUp() override
    {
        ASSERT_TRUE(startServer(server)) << "kestrix-server did not start";
        std::vector<std::string> sql = {
            "create table parts (id int, name char(12), age int)",
            "create table widths (id int, name char(20), code char(8))",
            "insert into widths values (1, 'alpha', 'a1')",
            "insert into widths values (2, 'beta', 'b2')",
            "insert into widths values (3, 'gamma', 'c3')",
        };
        insertsFor("parts", 10, sql);
        std::string error;
        ASSERT_TRUE(runSql(server, "shop", sql, true, &error)) << error;
        logDir = makeTempDir("matrix-ui");
        uiStart({"-xrm", "*logFile: " + logDir + "/kestrix.log"});
        gridWarnings().clear();
        XtAppSetWarningMsgHandler(uiApp(), recordWarningMsg);
        XtAppSetWarningHandler(uiApp(), recordWarning);
    }
    void TearDown() override { stopServer(server); }

    // Connects (once), picks the database "shop" and the table, as a user would.
    void loadTable(const std::string &table)
    {
        if (serverSocket == -1)
            uiActivate(uiFind("*Local Server"));
        ASSERT_NE(serverSocket, -1) << uiStatus();
        int db = position(dbNames, "shop");
        ASSERT_GT(db, 0);
        uiPickComboItem(dbaseCombo, db);
        int t = position(tableNames, table);
        ASSERT_GT(t, 0) << table;
        uiPickComboItem(tableCombo, t);
        ASSERT_EQ(currentTableName, table);
        ASSERT_EQ(fldsCount, XbaeMatrixNumColumns(tableMW));
    }
    static int position(const std::vector<std::string> &names, const std::string &name)
    {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name)
                return static_cast<int>(i) + 1;
        return 0;
    }

    void menu(int code)
    {
        Widget entry = uiFind((std::string("*") + menuEntry(code)).c_str());
        ASSERT_NE(entry, nullptr) << menuEntry(code);
        uiActivate(entry);
    }

    void clickLabel(int row, int column)
    {
        XbaeMatrixLabelActivateCallbackStruct data{};
        data.reason = XbaeLabelActivateReason;
        data.row = row;
        data.column = column;
        data.row_label = row != -1;
        XtCallCallbacks(tableMW, XmNlabelActivateCallback, &data);
        uiPump();
    }
    void clickRowLabel(int row) { clickLabel(row, -1); }
    void clickColumnLabel(int column) { clickLabel(-1, column); }

    // The open column choice dialog: pick chooser items and type texts.
    Widget dialogPart(const char *name)
    {
        return choiceDialog ? XtNameToWidget(choiceDialog, name) : nullptr;
    }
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
    static std::string cell(int row, int column)
    {
        String text = XbaeMatrixGetCell(tableMW, row, column);
        return text ? text : "";
    }
    static std::vector<std::string> row(int r)
    {
        std::vector<std::string> out;
        for (int j = 0; j < columns(); j++)
            out.push_back(cell(r, j));
        return out;
    }
    static std::vector<std::string> columnLabels()
    {
        String *labels = nullptr;
        XtVaGetValues(tableMW, XmNcolumnLabels, &labels, nullptr);
        std::vector<std::string> out;
        for (int j = 0; labels && j < columns(); j++)
            out.push_back(labels[j] ? labels[j] : "");
        return out;
    }
    static std::vector<std::string> rowLabels()
    {
        String *labels = nullptr;
        XtVaGetValues(tableMW, XmNrowLabels, &labels, nullptr);
        std::vector<std::string> out;
        for (int r = 0; labels && r < rows(); r++)
            out.push_back(labels[r] ? labels[r] : "");
        return out;
    }
    static std::vector<int> widths()
    {
        short *w = nullptr;
        XtVaGetValues(tableMW, XmNcolumnWidths, &w, nullptr);
        std::vector<int> out;
        for (int j = 0; w && j < columns(); j++)
            out.push_back(w[j]);
        return out;
    }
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
        int sock = msqlConnect(nullptr);
        if (sock < 0)
            return out;
        if (msqlSelectDB(sock, "shop") == 0 &&
            msqlQuery(sock, ("select * from " + table).c_str()) != -1) {
            if (msqlResult *result = msqlStoreResult()) {
                int n = msqlNumFields(result);
                while (msqlRow r = msqlFetchRow(result)) {
                    std::vector<std::string> values;
                    for (int j = 0; j < n; j++)
                        values.push_back(r[j] ? r[j] : "NULL");
                    out.push_back(values);
                }
                msqlFreeResult(result);
            }
        }
        msqlClose(sock);
        return out;
    }
};

}  // namespace matrixtest
