// A save's inserts go out ahead of their answers: the rows the server
// refuses among them keep the status text and the failure log a save one
// row at a time gives.
#include "tests/ui/test_save_fixture.h"

#include <string>

namespace {

using savetest::Rows;
using SaveUi = savetest::SaveUi;

class SavePipelined : public SaveUi {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SaveUi::SetUp());
        std::string error;
        ASSERT_TRUE(runSql(server, "shop",
                           {"create table keyed (id int primary key, name char(20), balance real)",
                            "insert into keyed values (2, 'old', 0)"},
                           false, &error))
            << error;
    }
};

TEST_F(SavePipelined, RefusedRowsAmongThemKeepTheirTextAndLog)
{
    ASSERT_NO_FATAL_FAILURE(show("shop", "cust"));
    editCell(2, 1, "cid");
    EXPECT_EQ(msqlServerPipelines(), 1);
    ASSERT_NO_FATAL_FAILURE(savePrompted("AppendSql", "keyed"));
    EXPECT_EQ(uiStatus(), "Appended 2 of 3 rows to keyed; 1 failed (first: Non unique value for unique index "
                          "(keyed.id)), see kestrix.log");
    EXPECT_EQ(failureLog(), "\nInsert Failed insert into keyed values(2,'bob',-3.0)");
    EXPECT_EQ(serverRows("shop", "keyed"), (Rows{{"2", "old", "0.0"}, {"1", "ann", "10.5"}, {"3", "cid", "0.25"}}));
}

}  // namespace
