// A table larger than 20,480 rows and wider than 100 columns arrives whole.
#include "tests/ui/test_browse_fixture.h"

#include "browse/fetch.h"
#include "shell/widgets.h"

namespace {

TEST_F(BrowseUi, LargeTableArrivesWhole)
{
    const int rows = 20481, columns = 101;
    // The server must be running before the create and insert statements below go to it through
    // runSql; the UI starts only once the table is filled.
    startServerWithShop();
    std::string create = "create table big (";
    for (int j = 0; j < columns; j++)
        create += (j ? ", c" : "c") + std::to_string(j) + " int";
    std::vector<std::string> sql = {create + ")"};
    for (int r = 0; r < rows; r++) {
        std::string insert = "insert into big values (";
        // Column 0 holds the row number, column 100 its negative and the others their own column
        // number, so row 20480 reads 20480, 1, ... 99, -20480 and a shifted row or column shows.
        for (int j = 0; j < columns; j++)
            insert += (j ? ", " : "") + std::to_string(j == 0 ? r : (j == columns - 1 ? -r : j));
        sql.push_back(insert + ")");
    }
    std::string error;
    ASSERT_TRUE(runSql(server, "shop", sql, false, &error)) << error;

    startUi();
    show("shop", "big");
    EXPECT_EQ(uiStatus(), "Retrieved 20481 rows. Processing...");
    ASSERT_EQ(XbaeMatrixNumRows(tableMW), rows);
    ASSERT_EQ(XbaeMatrixNumColumns(tableMW), columns);
    // Indexes count from 0: row 20479 is the 20,480th and row 20480 the first beyond it, as column
    // 100 is the first beyond 100.
    for (int r : {0, 20479, 20480}) {
        EXPECT_STREQ(XbaeMatrixGetCell(tableMW, r, 0), std::to_string(r).c_str());
        EXPECT_STREQ(XbaeMatrixGetCell(tableMW, r, 99), "99");
        EXPECT_STREQ(XbaeMatrixGetCell(tableMW, r, 100), std::to_string(-r).c_str());
    }
    EXPECT_EQ(gridLabels(XmNrowLabels, rows).back(), "20481");
    EXPECT_TRUE(uiWarnings().empty()) << uiWarnings().front();
}

}  // namespace
