// The demo database that scripts/demo opens: every table of it can be
// saved back and written to a dBASE file that imports again.
#include "tests/ui/test_import_fixture.h"

#include "shell/widgets.h"
#include "transfer/writers.h"

namespace {

TEST_F(ImportUi, EveryDemoTableSavesAndImportsBack)
{
    ASSERT_NO_FATAL_FAILURE(startServerWith({}, {"--demo"}));
    ASSERT_NO_FATAL_FAILURE(startUi());
    menu("Local Server");
    ASSERT_GE(serverSocket, 0) << uiStatus();
    int demo = positionOf(comboItems(dbaseCombo), "demo");
    ASSERT_GT(demo, 0);
    uiPickComboItem(dbaseCombo, demo);
    const std::vector<std::string> tables = comboItems(tableCombo);
    EXPECT_EQ(tables, (std::vector<std::string>{"contacts", "cust", "notes", "parts", "staff"}));
    for (const std::string &table : tables) {
        SCOPED_TRACE(table);
        ASSERT_NO_FATAL_FAILURE(pickTable(table));
        auto count = [&] {
            Rows counted;
            EXPECT_TRUE(querySql(server, "demo", "select count(*) from " + table, &counted));
            return counted.size() == 1 && counted[0].size() == 1 ? std::stoi(counted[0][0]) : -1;
        };
        const int rows = count();
        ASSERT_GE(rows, 0);

        menu("Save");
        std::string saved = "Saved " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " to " + table;
        EXPECT_EQ(uiStatus().rfind(saved, 0), 0u) << uiStatus();

        // An empty table goes round too: its filler rows are no records.
        saveGridAsDbase(table + ".dbf");
        EXPECT_EQ(uiStatus(), std::to_string(rows) + " records written to " + table + ".dbf");
        ASSERT_NO_FATAL_FAILURE(importThroughDialog(work + "/" + table + ".dbf"));
        EXPECT_EQ(uiStatus(), "Imported " + std::to_string(rows) + " records into " + table + "; 0 failed");
        EXPECT_EQ(count(), rows);
    }
}

}  // namespace
