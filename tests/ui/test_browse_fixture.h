// Shared set-up of the browsing UI tests: a real kestrix-server with the
// fixture database "shop", the real widget tree, a record of every status
// text in order and of every Xt warning, and readers of the grid.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <Xbae/Matrix.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include "grid/field_list.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/ui_test.h"

class BrowseUi : public KestrixUi {
public:
    using Fixed = FixedCells;

protected:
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
        ASSERT_NO_FATAL_FAILURE(startServerWith(sql, extraArgs));
        std::string error;
        ASSERT_TRUE(runSql(server, "attic", {}, true, &error)) << error;
    }

    // shop plus a table the server lists and describes but whose SELECT it
    // refuses: its name is a reserved word of the statement grammar. Made
    // straight in the server's data file, since no statement can make it.
    // Leaves the UI connected with "shop" chosen.
    void serveShopWithRefusedTable()
    {
        ASSERT_NO_FATAL_FAILURE(startServerWithShop());
        stopServer(server);
        std::string file = server.dataDir + "/shop.db";
        if (!haveSqliteTool())
            GTEST_SKIP() << "no sqlite3 tool";
        ASSERT_TRUE(runSqliteTool(file, "CREATE TABLE \"where\" (a int, b char(4))"));
        ASSERT_TRUE(startServer(server));
        startUi();
        connect();
        pickDb("shop");
    }

    void startUi(const std::string &logFile = "")
    {
        startUiLogging("browse-ui", logFile);
        uiRecordStatuses();
        uiRecordWarnings(false);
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
};
