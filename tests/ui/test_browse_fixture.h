// Shared set-up of the browsing UI tests: a real kestrix-server with the
// fixture database "shop", the real widget tree, a record of every status
// text in order and of every Xt warning, and readers of the grid.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Xbae/Matrix.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include "browse/field_list.h"
#include "shell/state.h"
#include "tests/support/server_proc.h"
#include "tests/support/ui_fixture.h"

class BrowseUi : public ::testing::Test {
public:
    struct Fixed {
        int rows, columns, trailingRows, trailingColumns;
        bool operator==(const Fixed &o) const
        {
            return rows == o.rows && columns == o.columns && trailingRows == o.trailingRows &&
                   trailingColumns == o.trailingColumns;
        }
    };

protected:
    ServerProcess server;
    bool serverStarted = false;
    std::string dir;
    std::string logPath;
    static std::vector<std::string> statuses;
    static std::vector<std::string> warnings;

    void TearDown() override
    {
        if (serverStarted && server.pid > 0)
            stopServer(server);
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    static std::string rowsInsert(const std::string &table, const std::vector<std::string> &values)
    {
        std::string text = "insert into " + table + " values (";
        for (size_t i = 0; i < values.size(); i++)
            text += (i ? ", " : "") + values[i];
        return text + ")";
    }

    // shop: parts (3 rows, a NULL), t0/t1/t2 (0, 1, 2 rows), w8 and w9
    // (8 and 9 int columns, 7 rows), w9two (9 columns, 2 rows); "attic" empty.
    void startServerWithShop(const std::vector<std::string> &extraArgs = {})
    {
        ASSERT_TRUE(startServer(server, extraArgs));
        serverStarted = true;
        std::vector<std::string> sql = {
            "create table parts (id int, description char(8), price real)",
            "insert into parts values (1, 'nut', 0.25)",
            "insert into parts values (2, 'bolt', 1.5)",
            "insert into parts values (3, NULL, 2.75)",
            "create table t0 (id int, name char(10))",
            "create table t1 (id int, name char(10))",
            "insert into t1 values (1, 'one')",
            "create table t2 (id int, name char(10))",
            "insert into t2 values (1, 'one')",
            "insert into t2 values (2, 'two')",
        };
        for (int columns : {8, 9}) {
            std::string table = "w" + std::to_string(columns);
            std::string create = "create table " + table + " (";
            for (int j = 0; j < columns; j++)
                create += (j ? ", c" : "c") + std::to_string(j) + " int";
            sql.push_back(create + ")");
            for (int r = 0; r < 7; r++) {
                std::vector<std::string> values;
                for (int j = 0; j < columns; j++)
                    values.push_back(std::to_string(r * 10 + j));
                sql.push_back(rowsInsert(table, values));
            }
        }
        sql.push_back("create table w9two (c0 int, c1 int, c2 int, c3 int, c4 int, c5 int, c6 int, c7 int, c8 int)");
        sql.push_back("insert into w9two values (1, 2, 3, 4, 5, 6, 7, 8, 9)");
        sql.push_back("insert into w9two values (11, 12, 13, 14, 15, 16, 17, 18, 19)");
        std::string error;
        ASSERT_TRUE(runSql(server, "shop", sql, true, &error)) << error;
        ASSERT_TRUE(runSql(server, "attic", {}, true, &error)) << error;
    }

    static void recordStatusCB(Widget, XtPointer, XtPointer)
    {
        char *text = XmTextFieldGetString(statusField);
        statuses.push_back(text ? text : "");
        XtFree(text);
    }

    static void recordWarning(String message) { warnings.push_back(message ? message : ""); }

    void startUi(const std::string &logFile = "")
    {
        dir = makeTempDir("browse-ui");
        logPath = logFile.empty() ? dir + "/kestrix.log" : logFile;
        uiStart({"-xrm", "*logFile: " + logPath});
        XtAddCallback(statusField, XmNvalueChangedCallback, recordStatusCB, nullptr);
        XtAppSetWarningHandler(uiApp(), recordWarning);
        statuses.clear();
        warnings.clear();
    }

    static void menu(const char *entry)
    {
        Widget button = uiFind((std::string("*") + entry).c_str());
        ASSERT_NE(button, nullptr) << entry;
        uiActivate(button);
    }

    static int positionOf(const std::vector<std::string> &names, const std::string &name)
    {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name)
                return static_cast<int>(i) + 1;
        return 0;
    }

    void connect()
    {
        menu("Local Server");
        ASSERT_GE(serverSocket, 0) << uiStatus();
    }

    void pickDb(const std::string &db)
    {
        int pos = positionOf(comboItems(dbaseCombo), db);
        ASSERT_GT(pos, 0) << "no database " << db;
        uiPickComboItem(dbaseCombo, pos);
    }

    void pickTable(const std::string &table)
    {
        int pos = positionOf(comboItems(tableCombo), table);
        ASSERT_GT(pos, 0) << "no table " << table;
        uiPickComboItem(tableCombo, pos);
    }

    void show(const std::string &db, const std::string &table)
    {
        connect();
        pickDb(db);
        pickTable(table);
    }

    static std::string fromXmString(XmString s)
    {
        char *text = static_cast<char *>(
            XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        std::string out = text ? text : "";
        XtFree(text);
        return out;
    }

    static std::vector<std::string> comboItems(Widget combo)
    {
        XmStringTable items = nullptr;
        int count = 0;
        XtVaGetValues(combo, XmNitems, &items, XmNitemCount, &count, nullptr);
        std::vector<std::string> out;
        for (int i = 0; i < count; i++)
            out.push_back(fromXmString(items[i]));
        return out;
    }

    static std::vector<std::vector<std::string>> gridRows()
    {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < XbaeMatrixNumRows(tableMW); r++) {
            std::vector<std::string> row;
            for (int c = 0; c < XbaeMatrixNumColumns(tableMW); c++) {
                String text = XbaeMatrixGetCell(tableMW, r, c);
                row.push_back(text ? text : "");
            }
            rows.push_back(row);
        }
        return rows;
    }

    static std::vector<std::string> labels(const char *resource, int count)
    {
        String *texts = nullptr;
        XtVaGetValues(tableMW, resource, &texts, nullptr);
        std::vector<std::string> out;
        for (int i = 0; texts && i < count; i++)
            out.push_back(texts[i] ? texts[i] : "");
        return out;
    }

    static std::vector<int> columnWidths()
    {
        short *widths = nullptr;
        XtVaGetValues(tableMW, XmNcolumnWidths, &widths, nullptr);
        std::vector<int> out;
        for (int i = 0; widths && i < XbaeMatrixNumColumns(tableMW); i++)
            out.push_back(widths[i]);
        return out;
    }

    static Fixed fixedCells()
    {
        Dimension rows = 0, columns = 0, trailingRows = 0, trailingColumns = 0;
        XtVaGetValues(tableMW, XmNfixedRows, &rows, XmNfixedColumns, &columns, XmNtrailingFixedRows, &trailingRows,
                      XmNtrailingFixedColumns, &trailingColumns, nullptr);
        return {rows, columns, trailingRows, trailingColumns};
    }

    static std::vector<std::string> commandTexts()
    {
        std::vector<std::string> out;
        for (CommandEntry *e = commandList->newer; e != commandList; e = e->newer)
            out.push_back(e->text);
        return out;
    }

    static std::string fileText(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

inline std::vector<std::string> BrowseUi::statuses;
inline std::vector<std::string> BrowseUi::warnings;

inline std::ostream &operator<<(std::ostream &out, const BrowseUi::Fixed &f)
{
    return out << "{" << f.rows << "," << f.columns << "," << f.trailingRows << "," << f.trailingColumns << "}";
}
