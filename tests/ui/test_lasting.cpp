// What lasts across restarts: the statements of an earlier run are in the
// history dialog of this one (for the same server and database only), the
// ones typed now are added to the file, and the Remote Server prompt
// offers the host:port the last run was given.
#include "tests/ui/test_matrix_fixture.h"

#include <cstdlib>
#include <sys/stat.h>

#include <Xm/List.h>
#include <Xm/SelectioB.h>

#include "commands/history_store.h"
#include "shell/state_folder.h"
#include "shell/widgets.h"

namespace {

class LastingUi : public matrixtest::MatrixUi {
protected:
    std::vector<std::string> historyItems()
    {
        uiActivate(uiFind("*CommandSel"));
        return xmStringItems(CommandHistory, XmNlistItems, XmNlistItemCount);
    }
};

TEST_F(LastingUi, AnEarlierRunsStatementsAreInTheHistory)
{
    std::string server = "localhost:" + std::to_string(this->server.port);
    std::string path = historyPath(stateFolder(), server, "shop");
    std::string otherDb = historyPath(stateFolder(), server, "attic");
    std::string why;
    // An earlier run (another program, as far as this one knows).
    ASSERT_TRUE(historyAppend(path, "select name from widths", why)) << why;
    ASSERT_TRUE(historyAppend(path, "select id from parts", why)) << why;
    ASSERT_TRUE(historyAppend(otherDb, "select elsewhere", why)) << why;
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    ASSERT_EQ(connectedServer, server);
    uiEnterCommand("select id from widths");
    std::vector<std::string> items = historyItems();
    EXPECT_EQ(items, (std::vector<std::string>{"select name from widths", "select id from parts",
                                               "SELECT * FROM widths", "select id from widths"}));
    EXPECT_EQ(historyRead(path),
              (std::vector<std::string>{"select name from widths", "select id from parts", "select id from widths"}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LastingUi, TheRemoteServerPromptOffersTheLastHost)
{
    ASSERT_TRUE(writeStateFile("last-server", "db.example:4333\n"));
    menu("Remote Server");
    Widget prompt = uiFind("mainW.hostPrompt_popup.hostPrompt");
    ASSERT_NE(prompt, nullptr);
    char *shown = XmTextFieldGetString(XtNameToWidget(prompt, "Text"));
    EXPECT_STREQ(shown, "db.example:4333");
    XtFree(shown);
    // What is typed now is offered next time.
    std::string typed = "127.0.0.1:" + std::to_string(server.port);
    XmTextFieldSetString(XtNameToWidget(prompt, "Text"), const_cast<char *>(typed.c_str()));
    uiActivate(XtNameToWidget(prompt, "OK"));
    EXPECT_EQ(readStateFile("last-server"), typed + "\n");
}

}  // namespace
