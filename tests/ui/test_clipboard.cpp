// The grid on the X CLIPBOARD, read and written by another X client
// (xclip): a copied block arrives as tab-separated UTF-8, text another
// client offers is pasted at the current cell, growing the grid by rows,
// and a paste that needs more columns is refused.
#include "tests/ui/test_matrix_fixture.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "grid/cells.h"
#include "grid/clipboard.h"
#include "grid/keys.h"
#include "grid/undo_grid.h"
#include "shell/widgets.h"
#include "tests/ui/cell_typing.h"

namespace {

// Runs an X client with input on its standard input, pumping our events
// meanwhile (it talks to us as the clipboard's owner); its output.
std::string runClient(const std::vector<std::string> &argv, const std::string &input, bool waitForExit = true)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return "<no pipe>";
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return "<no write>";
    close(in[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < until) {
        uiPump();
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        if (!exited && waitpid(child, &status, WNOHANG) == child)
            exited = true;
        if (exited && n == 0)
            break;
        if (!waitForExit && exited)
            break;
        usleep(2000);
    }
    close(out[0]);
    return text;
}

class ClipboardUi : public matrixtest::MatrixUi {
protected:
    static void pumpFor(int ms)
    {
        for (int i = 0; i < ms / 5; i++) {
            uiPump();
            usleep(5000);
        }
    }
    // Offers text on the CLIPBOARD from xclip, which stays its owner for
    // one paste, in the background. xclip may take the selection only
    // after its foreground part has exited: the paste waits for a new owner.
    static void offer(const std::string &text)
    {
        Display *display = XtDisplay(tableMW);
        Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        Window before = XGetSelectionOwner(display, clipboard);
        runClient({"sh", "-c", "xclip -selection clipboard -loops 1 -i >/dev/null 2>&1"}, text);
        for (int i = 0; i < 1000; i++) {
            Window owner = XGetSelectionOwner(display, clipboard);
            if (owner != None && owner != before)
                return;
            uiPump();
            usleep(5000);
        }
        ADD_FAILURE() << "xclip did not take the clipboard";
    }
    static void pasteAt(int row, int column)
    {
        XbaeMatrixEditCell(tableMW, row, column);
        uiPump();
        std::string before = uiStatus();
        KestrixUi::menu("Paste");
        for (int i = 0; i < 400 && uiStatus() == before; i++) {
            uiPump();
            usleep(5000);
        }
    }
};

TEST_F(ClipboardUi, ABlockCopiedIsReadByAnotherClientAsUtf8)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    typeIntoCell(1, 1, "b\xe9ta");  // Latin-1 in the grid
    XbaeMatrixCommitEdit(tableMW, True);
    uiPump();
    markBlock(0, 0, 2, 1);  // 3 rows x 2 columns
    KestrixUi::menu("Copy");
    EXPECT_EQ(uiStatus(), "Copied 3 rows x 2 columns to the clipboard");
    EXPECT_EQ(runClient({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, ""),
              "TARGETS\nUTF8_STRING\nSTRING\nTEXT\n");
    EXPECT_EQ(runClient({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}, ""),
              "1\talpha\n2\tb\xc3\xa9ta\n3\tgamma\n");
    EXPECT_EQ(runClient({"xclip", "-selection", "clipboard", "-o", "-t", "STRING"}, ""),
              "1\talpha\n2\tb\xe9ta\n3\tgamma\n");
    // A selected row: its cells; Cut empties them, an undoable step.
    unmarkBlock();
    clickRowLabel(2);
    KestrixUi::menu("Cut");
    EXPECT_EQ(runClient({"xclip", "-selection", "clipboard", "-o"}, ""), "3\tgamma\tc3\n");
    EXPECT_EQ(gridRow(2), (std::vector<std::string>{"", "", ""}));
    KestrixUi::menu("Undo");
    EXPECT_EQ(gridRow(2), (std::vector<std::string>{"3", "gamma", "c3"}));
}

TEST_F(ClipboardUi, TextOfAnotherClientIsPastedAndGrowsTheGridByRows)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    offer("x1\tcaf\xc3\xa9\ny1\ty2\nz1\tz2\n");
    pasteAt(2, 1);
    EXPECT_EQ(uiStatus(), "Pasted 3 rows x 2 columns at row 3, 2 rows added");
    EXPECT_EQ(gridRows(), (std::vector<std::vector<std::string>>{{"1", "alpha", "a1"},
                                                                 {"2", "beta", "b2"},
                                                                 {"3", "x1", "caf\xe9"},
                                                                 {"", "y1", "y2"},
                                                                 {"", "z1", "z2"}}));
    KestrixUi::menu("Undo");
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(cell(2, 1), "gamma");
    EXPECT_FALSE(gridChanges().any());

    // More columns than the grid has from there on: refused, nothing changed.
    offer("a\tb\tc\n");
    pasteAt(0, 1);
    EXPECT_EQ(uiStatus(), "Paste refused: the text has 3 columns, the grid 2 from column 2 on");
    EXPECT_EQ(cell(0, 1), "alpha");
    // A character a cell cannot hold.
    offer("\xe2\x82\xac 5");
    pasteAt(0, 1);
    EXPECT_EQ(uiStatus(), "Paste refused: the text holds the character \"\xe2\x82\xac\" (U+20AC), which a cell "
                          "cannot hold");
    EXPECT_EQ(cell(0, 1), "alpha");
}

}  // namespace

// In transaction mode a paste's cells are collected as typed ones are;
// its undo takes them out of the list and its redo collects them again.
TEST_F(ClipboardUi, APasteInTransactionModeIsCollectedAgainWhenRedone)
{
    ASSERT_NO_FATAL_FAILURE(loadTable("widths"));
    KestrixUi::menu("Transaction ON");
    offer("p1\tp2\n");
    pasteAt(0, 1);
    ASSERT_EQ(uiStatus().rfind("Pasted 1 row", 0), 0u) << uiStatus();
    ASSERT_EQ(transCount, 2);
    std::string first = transList->newer->text, second = transList->older->text;
    KestrixUi::menu("Undo");
    EXPECT_EQ(transCount, 0);
    KestrixUi::menu("Redo");
    EXPECT_EQ(cell(0, 1), "p1");
    ASSERT_EQ(transCount, 2);
    EXPECT_EQ(transList->newer->text, first);
    EXPECT_EQ(transList->older->text, second);
    KestrixUi::menu("Undo");
    EXPECT_EQ(transCount, 0);
    KestrixUi::menu("Transaction OFF");
}
