// The main window as start-up builds it: tree, menus, resources, boxes, Quit.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <X11/CoreP.h>
#include <Xm/MessageB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <Xbae/Matrix.h>

#include "grid/column_choice.h"
#include "shell/callbacks.h"
#include "shell/question.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"
#include "shell/window.h"
#include "tests/support/ui_fixture.h"
#include "tests/support/ui_probe.h"

namespace {

// Direct children in the order the parent holds them; popup shells are kept on a separate list and
// do not appear. The tests lean on that order to compare whole menus and to index frames and
// captions.
std::vector<Widget> childrenOf(Widget parent)
{
    // Both start empty because XtVaGetValues leaves a variable untouched when the widget has no
    // such resource, so a primitive widget gives an empty vector. The list fetched belongs to the
    // parent and must not be freed; the return copies it, which keeps the result usable if the
    // parent's own list changes later.
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(parent, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    return std::vector<Widget>(children, children + count);
}

std::vector<std::string> namesOf(const std::vector<Widget> &widgets)
{
    std::vector<std::string> names;
    for (Widget w : widgets)
        names.push_back(XtName(w));
    return names;
}

// The pane a cascade button opens, or null where it has none. The pane is not a child of the
// button, so childrenOf cannot reach it and the resource has to be asked.
Widget subMenu(Widget cascade)
{
    Widget pane = nullptr;
    XtVaGetValues(cascade, XmNsubMenuId, &pane, nullptr);
    return pane;
}

// First direct child with that exact name, or null. Names repeat in this tree ("sep", "frame",
// "w"), and for those just the first is found; callers that need a later one index childrenOf
// instead.
Widget childNamed(Widget parent, const char *name)
{
    for (Widget w : childrenOf(parent))
        if (std::string(XtName(w)) == name)
            return w;
    return nullptr;
}

// The class record's own name, such as "XmPushButton", which tells a push button from a cascade
// button even when both look alike in a menu.
std::string className(Widget w)
{
    return XtClass(w)->core_class.class_name;
}

// Shared set-up of the tests below, which read the program's global widgets and state directly and
// therefore need uiStart to have run first.
class Shell : public ::testing::Test {
protected:
    void SetUp() override { uiStart(); }
};

TEST_F(Shell, WidgetTreeHasEveryNamedWidgetWithItsClassAndParent)
{
    Widget fm = uiFind("mainW.fm");
    ASSERT_NE(fm, nullptr);
    struct Expect {
        Widget widget;
        const char *name;
        const char *klass;
        Widget parent;
    };
    // The four frames share one name, so a path lookup could not tell them apart. They are told by
    // position among the form's children: 0 holds the combos, 1 the status line, 2 the command
    // field, 3 the grid.
    std::vector<Widget> frames;
    for (Widget w : childrenOf(fm))
        if (std::string(XtName(w)) == "frame")
            frames.push_back(w);
    // These counts are asserted, not just expected, because the table below indexes the vectors; a
    // missing frame or caption would otherwise be read past the end.
    ASSERT_EQ(frames.size(), 4u);
    Widget rc1 = childNamed(frames[0], "rc");
    Widget rc2 = childNamed(frames[2], "rc");
    ASSERT_TRUE(rc1 && rc2);
    std::vector<Widget> captions1 = childrenOf(rc1);
    ASSERT_EQ(captions1.size(), 2u);
    std::vector<Widget> captions2 = childrenOf(rc2);
    ASSERT_EQ(captions2.size(), 1u);

    // The rows mix widgets found by walking the tree with the program's globals (dbaseCombo, tf,
    // tableMW and others). Comparing parents by pointer thus also proves that each global points
    // into this very tree and not at a widget of the same name elsewhere.
    const Expect table[] = {
        {mainW, "mainW", "XmMainWindow", XtParent(mainW)},
        {uiFind("mainW.menuBar"), "menuBar", "XmRowColumn", mainW},
        {fm, "fm", "XmForm", mainW},
        {frames[0], "frame", "XmFrame", fm},
        {rc1, "rc", "XmRowColumn", frames[0]},
        {captions1[0], "w", "XbaeCaption", rc1},
        {dbaseCombo, "Dbase", "XmComboBox", captions1[0]},
        {captions1[1], "w", "XbaeCaption", rc1},
        {tableCombo, "Table", "XmComboBox", captions1[1]},
        {frames[1], "frame", "XmFrame", fm},
        {statusField, "w", "XmTextField", frames[1]},
        {frames[2], "frame", "XmFrame", fm},
        {rc2, "rc", "XmRowColumn", frames[2]},
        {captions2[0], "w", "XbaeCaption", rc2},
        {tf, "tf", "XmTextField", captions2[0]},
        {uiFind("mainW.fm.CommandSel"), "CommandSel", "XmArrowButton", fm},
        {CommandHistory, "CommandHistory", "XmSelectionBox", XtParent(CommandHistory)},
        {frames[3], "frame", "XmFrame", fm},
        {tableMW, "tableMW", "XbaeMatrix", frames[3]},
    };
    for (const Expect &e : table) {
        // Has to stop the test here: XtName and XtClass read through the widget pointer.
        ASSERT_NE(e.widget, nullptr) << e.name;
        EXPECT_EQ(std::string(XtName(e.widget)), e.name);
        EXPECT_EQ(className(e.widget), e.klass) << e.name;
        EXPECT_EQ(XtParent(e.widget), e.parent) << e.name;
    }
    // The history dialog sits in a dialog shell below the main window, unshown.
    EXPECT_EQ(XtParent(XtParent(CommandHistory)), mainW);
    // A dialog in Motif is shown by managing it, so an unmanaged one exists but is not on the
    // screen.
    EXPECT_FALSE(XtIsManaged(CommandHistory));

    // Starts as the opposite of the expected value, so a fetch that sets nothing fails the check.
    // The variable types matter as well: XtVaGetValues writes as many bytes as the resource has,
    // so columns must be a short and the combo type below an unsigned char.
    Boolean editable = True;
    short columns = 0;
    XtVaGetValues(statusField, XmNeditable, &editable, XmNcolumns, &columns, nullptr);
    EXPECT_FALSE(editable);
    EXPECT_EQ(columns, 40);
    XtVaGetValues(tf, XmNcolumns, &columns, nullptr);
    EXPECT_EQ(columns, 80);
    unsigned char comboType = 0;
    XtVaGetValues(dbaseCombo, XmNcomboBoxType, &comboType, nullptr);
    EXPECT_EQ(comboType, XmDROP_DOWN_LIST);
}

// Compares full name lists, so an entry added, dropped, renamed or moved in a menu needs the same
// change here, separators included.
TEST_F(Shell, MenuBarHoldsSixMenusWithTheirEntriesInOrder)
{
    Widget bar = uiFind("mainW.menuBar");
    std::vector<Widget> cascades = childrenOf(bar);
    ASSERT_EQ(namesOf(cascades),
              (std::vector<std::string>{"File", "Edit", "Control", "Matrix", "Transaction", "Debug"}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> menus = {
        {"pane", {"OpenDBF", "sep", "AppendSql", "Save", "Save_to_Bkp", "Save As", "Quit"}},
        {"pane2", {"Cut", "Copy", "Paste", "sep", "Undo", "Redo", "sep", "Find", "Find Next"}},
        {"pane3", {"Local Server", "Remote Server"}},
        {"pane4",
         {"Add a Row", "Add Rows", "Add a Column", "Add a tail-Column", "sep", "Relabel Rows", "Upcase Column Labels",
          "Lowercase Column Labels", "Set Column Width", "Set Column Data", "Set Column Name", "sep", "Delete a Row",
          "Delete a Column"}},
        {"pane5", {"Commit Transaction", "Transaction ON", "Transaction OFF", "sep", "View Transaction"}},
        {"pane6",
         {"Debug Kestrix ON", "Debug Kestrix OFF", "Debug Field Data", "Debug Command List", "sep", "ViewLog"}},
    };
    for (size_t i = 0; i < menus.size(); i++) {
        Widget pane = subMenu(cascades[i]);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(XtName(pane), menus[i].first);
        // A pull-down pane sits in a menu shell of its own, and that shell is the bar's child;
        // hence two steps up from the pane.
        EXPECT_EQ(XtParent(XtParent(pane)), bar) << "a pull-down of the menu bar";
        EXPECT_EQ(namesOf(childrenOf(pane)), menus[i].second) << menus[i].first;
        for (Widget entry : childrenOf(pane)) {
            // The name decides the class expected: separators, the one entry that opens a further
            // menu, and push buttons for the rest.
            std::string expected = std::string(XtName(entry)) == "sep"       ? "XmSeparator"
                                   : std::string(XtName(entry)) == "Save As" ? "XmCascadeButton"
                                                                             : "XmPushButton";
            EXPECT_EQ(className(entry), expected) << XtName(entry);
        }
    }
    // The third level: the Save As cascade lives in the File pane, and its own pane hangs from it
    // by the same submenu resource.
    Widget saveAs = subMenu(childNamed(subMenu(cascades[0]), "Save As"));
    ASSERT_NE(saveAs, nullptr);
    EXPECT_STREQ(XtName(saveAs), "save_as");
    EXPECT_EQ(namesOf(childrenOf(saveAs)), (std::vector<std::string>{"SQL Table", "Dbase", "LaTeX"}));
}

TEST_F(Shell, MenuEntriesCarryTheirHandlersAndCodes)
{
    Widget matrix = subMenu(childNamed(uiFind("mainW.menuBar"), "Matrix"));
    // Counts the Matrix entries that are not separators. The pane has 14 names, two of them "sep",
    // so 12 must remain; the count also shows that the loop really visited the entries.
    long code = 0;
    for (Widget entry : childrenOf(matrix)) {
        if (std::string(XtName(entry)) == "sep")
            continue;
        code++;
        // XtCallbackHasSome means at least one procedure is registered. A list that exists but is
        // empty, or a widget without such a list, gives a different value and fails.
        EXPECT_EQ(XtHasCallbacks(entry, XmNactivateCallback), XtCallbackHasSome) << XtName(entry);
    }
    EXPECT_EQ(code, 12);
    // Every Edit, File and Save As entry acts ("Cut" too, now).
    Widget edit = subMenu(childNamed(uiFind("mainW.menuBar"), "Edit"));
    EXPECT_EQ(XtHasCallbacks(childNamed(edit, "Cut"), XmNactivateCallback), XtCallbackHasSome);
    Widget file = subMenu(childNamed(uiFind("mainW.menuBar"), "File"));
    Widget saveAs = subMenu(childNamed(file, "Save As"));
    for (Widget pane : {file, saveAs}) {
        for (Widget entry : childrenOf(pane)) {
            std::string name = XtName(entry);
            // Separators do nothing, and Save As opens a submenu, so neither is asked for an
            // activate handler; the submenu's entries are covered by the second pane of the loop.
            if (name != "sep" && name != "Save As") {
                EXPECT_EQ(XtHasCallbacks(entry, XmNactivateCallback), XtCallbackHasSome) << name;
            }
        }
    }
}

// Every menu and entry can be reached from the keyboard: a mnemonic
// that is a letter of its label and unique in its menu, and the common
// entries show their accelerators.
TEST_F(Shell, EveryMenuAndEntryHasAMnemonicAndTheCommonOnesAccelerators)
{
    // NoSymbol stays in place when a widget has no mnemonic, which the loop below tests for. The
    // keysym of a Latin letter equals its character code, so callers can cast the result to char.
    auto mnemonic = [](Widget w) {
        KeySym key = NoSymbol;
        XtVaGetValues(w, XmNmnemonic, &key, nullptr);
        return key;
    };
    // For a compound string, XtVaGetValues hands out a copy that the caller owns, so it is freed
    // once its text has been taken.
    auto label = [](Widget w) {
        XmString s = nullptr;
        XtVaGetValues(w, XmNlabelString, &s, nullptr);
        std::string text = fromXmString(s);
        XmStringFree(s);
        return text;
    };
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII text.
    auto lower = [](std::string t) {
        for (char &c : t)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return t;
    };
    Widget bar = uiFind("mainW.menuBar");
    std::string barKeys;
    std::vector<Widget> panes;
    for (Widget cascade : childrenOf(bar)) {
        KeySym key = mnemonic(cascade);
        barKeys += static_cast<char>(key);
        panes.push_back(subMenu(cascade));
    }
    // One letter for each menu in bar order: File, Edit, Control, Matrix, Transaction, Debug. The
    // exact string also proves the six are distinct.
    EXPECT_EQ(barKeys, "FECMTD");
    // The Save As pane hangs from a File entry, not from the bar, so the loop above does not
    // collect it. panes[0] is the File pane because the bar's first cascade is File.
    panes.push_back(subMenu(childNamed(panes[0], "Save As")));
    for (Widget pane : panes) {
        // Starts afresh for each pane, since a mnemonic has to be unique just among the entries
        // shown together; two menus may use the same letter.
        std::vector<std::string> seen;
        for (Widget entry : childrenOf(pane)) {
            if (std::string(XtName(entry)) == "sep")
                continue;
            KeySym key = mnemonic(entry);
            ASSERT_NE(key, NoSymbol) << XtName(entry);
            // Lower-cased before comparing, as Motif takes mnemonics without regard to case. With
            // "C" on Copy, a "c" on Cut would count as a repeat, so Cut needs another letter of
            // its label.
            std::string letter = lower(std::string(1, static_cast<char>(key)));
            EXPECT_NE(lower(label(entry)).find(letter), std::string::npos) << XtName(entry);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), letter), 0) << XtName(entry) << " repeats " << letter;
            seen.push_back(letter);
        }
    }
    // The leading asterisk lets the path match at any depth, and naming the pane picks the right
    // menu. This checks the text shown beside the entry, not that the key combination triggers it.
    const std::pair<const char *, const char *> shown[] = {
        {"*pane.Save", "Ctrl+S"},  {"*pane.Quit", "Ctrl+Q"},  {"*pane.OpenDBF", "Ctrl+O"}, {"*pane2.Find", "Ctrl+F"},
        {"*pane2.Undo", "Ctrl+Z"}, {"*pane2.Redo", "Ctrl+Y"}, {"*pane2.Find Next", "F3"},  {"*pane2.Copy", "Ctrl+C"},
        {"*pane2.Cut", "Ctrl+X"},  {"*pane2.Paste", "Ctrl+V"}};
    for (const auto &[path, text] : shown) {
        Widget entry = uiFind(path);
        ASSERT_NE(entry, nullptr) << path;
        XmString s = nullptr;
        XtVaGetValues(entry, XmNacceleratorText, &s, nullptr);
        EXPECT_EQ(fromXmString(s), text) << path;
        XmStringFree(s);
    }
}

// The state before any connection: no socket, no database, both modes off and the lists empty.
// Code that treats -1 as "none" relies on these starting values.
TEST_F(Shell, StartsIdleWithTheConnectPrompt)
{
    EXPECT_EQ(uiStatus(), "Click Connect Now!");
    EXPECT_EQ(serverSocket, -1);
    EXPECT_EQ(currentDb, -1);
    EXPECT_EQ(debugMode, 0);
    EXPECT_EQ(transactionMode, 0);
    EXPECT_EQ(flistHead->index, -1);
    // An empty field list is a ring of one: the head, marked by index -1, points to itself, and
    // the cursor rests on it. The command list starts as a ring in the same way.
    EXPECT_EQ(flistHead->next, flistHead);
    EXPECT_EQ(flistCursor, flistHead);
    EXPECT_EQ(commandList->newer, commandList);
    EXPECT_EQ(transList->length, -1);
    // Dimension is the type Xt stores widths and heights in; an int here would be only partly
    // written.
    Dimension width = 0, height = 0;
    XtVaGetValues(mainW, XmNwidth, &width, XmNheight, &height, nullptr);
    EXPECT_EQ(width, 750);
    EXPECT_EQ(height, 550);
}

TEST_F(Shell, StatusTextIsReplacedWhole)
{
    showStatus("Retrieved 3 rows. Processing...\n");
    EXPECT_EQ(uiStatus(), "Retrieved 3 rows. Processing...");
    // Deliberately shorter than the text before it, so any remainder of the old text would show up
    // behind it.
    showStatus("Clear DB !");
    EXPECT_EQ(uiStatus(), "Clear DB !");
}

// The status line is one line: a text's trailing line feed would be drawn
// as a glyph, so it is left out; the callers' texts stay as they are.
TEST_F(Shell, StatusLineLeavesOutTrailingLineFeeds)
{
    struct Case {
        const char *text;
        const char *shown;
    };
    // Covers one trailing line feed, several, a text that is nothing else, an empty text and one
    // without any. "two line feeds\n\n" must lose both, and "\n" must leave an empty line.
    const Case cases[] = {
        {"Retrieved 3 rows. Processing...\n", "Retrieved 3 rows. Processing..."},
        {"Choose the wrong Table !\n", "Choose the wrong Table !"},
        {"two line feeds\n\n", "two line feeds"},
        {"\n", ""},
        {"", ""},
        {"Query OK !", "Query OK !"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Puts a known text in the field first. Without it, the cases expecting an empty line
        // could pass simply because nothing had been written.
        showStatus("something before");
        showStatus(c.text);
        EXPECT_EQ(uiStatus(), c.shown);
    }
    // A null text clears the line like an empty one. The field still holds "Query OK !" from the
    // last case, so the clearing is visible.
    showStatus(nullptr);
    EXPECT_EQ(uiStatus(), "");
}

// The built-in fallback lines are the app-defaults file's lines, byte for
// byte (tabs included), in order: the one source cannot drift from either.
TEST_F(Shell, FallbackLinesAreTheAppDefaultsFile)
{
    // Read from the source tree when the test runs; the macro is a string literal joined to the
    // path at compile time.
    std::string file = fileText(KESTRIX_SOURCE_DIR "/shell/mainW.ad");
    std::string built;
    int count = 0;
    // The array ends with a null pointer. Its lines carry no line feed, so one is added to each to
    // rebuild the file's bytes; the file must therefore end with a line feed too.
    for (const char *const *line = fallbackResourceLines(); *line; line++, count++)
        built += std::string(*line) + "\n";
    EXPECT_EQ(built, file);
    // A fixed count keeps two empty texts from passing as equal. Adding or removing a resource
    // line means changing this number.
    EXPECT_EQ(count, 12);
    EXPECT_NE(built.find("*gridType:\t\tgrid_shadow_in\n"), std::string::npos);
}

// Looks the colour up in the main window's own colormap, since a pixel value has meaning just
// within one colormap. The closest colour the display can give is returned, which is what a widget
// resource of that name ends up holding too.
Pixel namedPixel(const char *name)
{
    Colormap colormap;
    XtVaGetValues(mainW, XmNcolormap, &colormap, nullptr);
    XColor closest, exact;
    // Not an ASSERT, because those return without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE(XAllocNamedColor(XtDisplay(mainW), colormap, name, &closest, &exact));
    return closest.pixel;
}

TEST_F(Shell, GridCarriesTheFallbackResources)
{
    // Each variable has the exact type of its resource, as the call writes straight into it. Read
    // from the finished grid, the values prove that the fallback lines were applied to the widget
    // and not merely supplied.
    Pixel gridLine = 0, rowLabel = 0, columnLabel = 0, background = 0, foreground = 0;
    Boolean traverseFixed = False;
    Dimension shadow = 0, highlight = 0;
    unsigned char gridType = 0;
    XtVaGetValues(tableMW, XmNgridLineColor, &gridLine, XmNrowLabelColor, &rowLabel, XmNcolumnLabelColor, &columnLabel,
                  XmNtraverseFixedCells, &traverseFixed, XmNcellShadowThickness, &shadow, XmNcellHighlightThickness,
                  &highlight, XmNgridType, &gridType, XmNbackground, &background, XmNforeground, &foreground, nullptr);
    EXPECT_EQ(gridLine, namedPixel("orange"));
    EXPECT_EQ(rowLabel, namedPixel("red"));
    EXPECT_EQ(columnLabel, namedPixel("red"));
    EXPECT_TRUE(traverseFixed);
    EXPECT_EQ(shadow, 2);
    EXPECT_EQ(highlight, 2);
    EXPECT_EQ(background, namedPixel("gray"));
    EXPECT_EQ(foreground, namedPixel("black"));
    // Sunken cell shadows, whichever code Xbae keeps for them.
    EXPECT_TRUE(gridType == XmGRID_SHADOW_IN || gridType == XmGRID_CELL_SHADOW) << int(gridType);
    // The program keeps these pixels in globals as well; they must match the named colours.
    EXPECT_EQ(backgroundPixel, namedPixel("gray"));
    EXPECT_EQ(greenPixel, namedPixel("green"));
    EXPECT_EQ(blackPixel, namedPixel("black"));
}

TEST_F(Shell, MessageBoxesShowOkAndHelpOnlyAndEachStaysOpen)
{
    // Two errors in a row must give two boxes: the second neither reuses nor closes the first, so
    // no message is lost before it is read.
    Widget info = showInformation(mainW, "hello");
    Widget error1 = showError(mainW, "first");
    Widget error2 = showError(mainW, "second");
    uiPump();
    EXPECT_STREQ(XtName(info), "Information");
    EXPECT_STREQ(XtName(error1), "Error");
    EXPECT_NE(error1, error2);
    for (Widget box : {info, error1, error2}) {
        EXPECT_TRUE(XtIsManaged(box));
        // A message box creates its buttons itself; leaving one out means unmanaging it, so the
        // buttons are told apart by whether they are managed.
        EXPECT_TRUE(XtIsManaged(XmMessageBoxGetChild(box, XmDIALOG_OK_BUTTON)));
        EXPECT_TRUE(XtIsManaged(XmMessageBoxGetChild(box, XmDIALOG_HELP_BUTTON)));
        EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(box, XmDIALOG_CANCEL_BUTTON)));
    }
    // OK closes its own box only.
    uiActivate(XmMessageBoxGetChild(error1, XmDIALOG_OK_BUTTON));
    EXPECT_FALSE(XtIsManaged(error1));
    EXPECT_TRUE(XtIsManaged(error2));
}

TEST_F(Shell, QuitEndsTheProcessWithStatusZero)
{
    Widget file = subMenu(childNamed(uiFind("mainW.menuBar"), "File"));
    Widget quit = childNamed(file, "Quit");
    // The activation runs in a child process, so the exit ends that child and the remaining tests
    // go on. The empty pattern accepts whatever is written to standard error.
    EXPECT_EXIT(uiActivate(quit), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The question before a replace: only its confirm button runs the action,
// once, and the dialog is gone before the action runs.
TEST_F(Shell, AQuestionRunsItsActionOnlyWhenConfirmed)
{
    struct Case {
        bool confirm;
        int runs;
    };
    // First the refusal, which must run nothing, then the confirmation, which must run the action
    // once.
    for (Case c : {Case{false, 0}, Case{true, 1}}) {
        int runs = 0;
        // Starts true so that the later check fails unless the action ran and found no question
        // open.
        bool openDuringAction = true;
        // The action holds references to this round's locals, so the question has to be answered
        // before the round ends; the ASSERT on answerQuestion sees to that.
        Widget dialog = askQuestion(nullptr, "Replace Table", "Table t exists.\nReplace it?", "Replace", [&] {
            runs++;
            openDuringAction = openQuestion() != nullptr;
        });
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(XtName(dialog), "Question");
        EXPECT_EQ(openQuestion(), dialog);
        EXPECT_EQ(openQuestionText(), "Table t exists.\nReplace it?");
        // The return value tells whether there was a question to answer: true here, and false for
        // the second call below, after the dialog has closed.
        ASSERT_TRUE(answerQuestion(c.confirm));
        EXPECT_EQ(runs, c.runs) << "confirm " << c.confirm;
        EXPECT_EQ(openQuestion(), nullptr);
        if (c.confirm) {
            EXPECT_FALSE(openDuringAction);
        }
        // Answers once more with yes. Even after a confirmed round the count must stay at 1, so a
        // double click cannot run a replace twice.
        EXPECT_FALSE(answerQuestion(true));
        EXPECT_EQ(runs, c.runs) << "a closed question runs nothing";
    }
}

namespace {

// The newest shell popped up from mainW that is not being destroyed.
Widget newestDialogShell()
{
    // Popups are appended as they are created, so walking backwards meets the newest first. Xt
    // destroys widgets in two phases, and a closed dialog may stay on the list for a while; its
    // being_destroyed flag tells it from a live one. The loop tests before it decrements because
    // Cardinal is unsigned.
    for (Cardinal i = mainW->core.num_popups; i-- > 0;) {
        Widget shell = mainW->core.popup_list[i];
        if (!shell->core.being_destroyed)
            return shell;
    }
    return nullptr;
}

std::string shellTitle(Widget shell)
{
    // The title fetched is the shell's own storage, so it is copied and not freed; a shell without
    // one gives an empty string.
    char *title = nullptr;
    XtVaGetValues(shell, XmNtitle, &title, nullptr);
    return title ? title : "";
}

// How far a dialog shell stands from the centre of the main window.
int offCentre(Widget shell)
{
    // The main window's corner is translated to root coordinates, because its own x and y are
    // relative to its parent; a shell's x and y already count from the root. The result is the sum
    // of both offsets: a 750 by 550 window at (100,100) has its centre at (475,375), and a 300 by
    // 200 dialog at (326,274) has its own at (476,374), which gives 2.
    Position mx = 0, my = 0, sx = 0, sy = 0;
    XtTranslateCoords(mainW, 0, 0, &mx, &my);
    Dimension mw = 0, mh = 0, sw = 0, sh = 0;
    XtVaGetValues(mainW, XmNwidth, &mw, XmNheight, &mh, nullptr);
    XtVaGetValues(shell, XmNx, &sx, XmNy, &sy, XmNwidth, &sw, XmNheight, &sh, nullptr);
    int dx = (sx + sw / 2) - (mx + mw / 2);
    int dy = (sy + sh / 2) - (my + mh / 2);
    return std::abs(dx) + std::abs(dy);
}

// A click on the status line, as the pointer makes it.
void clickStatusLine()
{
    // Built by hand and dispatched within the program, with no round trip through the X server. Xt
    // finds the widget by display and window, so both must be set and the field must be realized.
    // Just the release is sent, so the status line has to react to that and not to the press.
    XEvent event{};
    event.xbutton.type = ButtonRelease;
    event.xbutton.display = XtDisplay(statusField);
    event.xbutton.window = XtWindow(statusField);
    event.xbutton.button = Button1;
    event.xbutton.x = 5;
    event.xbutton.y = 5;
    XtDispatchEvent(&event);
    uiPump();
}

}  // namespace

// Every dialog carries a title a person reads and opens over the middle of
// the main window, also those made from a menu entry.
TEST_F(Shell, DialogsHaveTitlesAndOpenCentred)
{
    struct Case {
        const char *entry;  // menu entry, or "" for the history arrow
        const char *title;
    };
    // Entries are found by widget name and their dialogs judged by title. A new dialog entry is
    // covered by adding a row here.
    const Case cases[] = {
        {"SQL Table", "Save As SQL Table"}, {"AppendSql", "Append to Table"},   {"Dbase", "Save As dBASE File"},
        {"LaTeX", "Save As LaTeX File"},    {"Remote Server", "Remote Server"}, {"", "Statement History"},
        {"OpenDBF", "Open dBASE File"},     {"ViewLog", "Debug Log"},
    };
    // Prompts made from a menu entry are popups of that very button, so they are looked for there,
    // newest first, skipping shells on their way out.
    auto promptShellOf = [](Widget button) -> Widget {
        for (Cardinal i = button->core.num_popups; i-- > 0;)
            if (!button->core.popup_list[i]->core.being_destroyed)
                return button->core.popup_list[i];
        return nullptr;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Widget shell = nullptr;
        // The history dialog exists from start-up, so its shell is simply the parent of the
        // global; the other dialogs have to be searched for after the activation.
        if (!*c.entry) {
            uiActivate(uiFind("mainW.fm.CommandSel"));
            shell = XtParent(CommandHistory);
        } else {
            Widget button = uiFind((std::string("*") + c.entry).c_str());
            ASSERT_NE(button, nullptr);
            uiActivate(button);
            shell = promptShellOf(button);
            // Some entries open their dialog below the main window instead of below the button, so
            // nothing hangs from the button and the newest popup of the main window is taken.
            if (!shell)
                shell = newestDialogShell();
        }
        ASSERT_NE(shell, nullptr);
        // Pending events are handled first, so that the shell's size and place have settled before
        // they are measured.
        uiPump();
        EXPECT_EQ(shellTitle(shell), c.title);
        // A few pixels of slack: halving odd sizes in whole numbers already shifts a centre by
        // one.
        EXPECT_LE(offCentre(shell), 4);
    }
    showColumnChoice(MatrixCode::setColumnWidth);
    uiPump();
    // Motif names a dialog's shell after the dialog with "_popup" added, and XtNameToWidget
    // searches popups as well as children.
    Widget choice = XtNameToWidget(mainW, "Column Choice_popup");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(shellTitle(choice), "Column Choice");
    EXPECT_LE(offCentre(choice), 4);
    // Its groups' frames stand inside the dialog, clear of each edge.
    for (MatrixCode mode : {MatrixCode::setColumnWidth, MatrixCode::addColumn}) {
        showColumnChoice(mode);
        uiPump();
        // Looked up again for each mode, because the form found for the previous one need not
        // still be the one shown.
        Widget form = XtNameToWidget(mainW, "Column Choice_popup.Column Choice");
        ASSERT_NE(form, nullptr);
        Dimension formWidth = 0, formHeight = 0;
        XtVaGetValues(form, XmNwidth, &formWidth, XmNheight, &formHeight, nullptr);
        int frames = 0;
        for (Widget rc : childrenOf(form)) {
            Position x = 0, y = 0;
            Dimension width = 0, height = 0;
            XtVaGetValues(rc, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
            EXPECT_GE(x, 4) << static_cast<int>(mode);
            EXPECT_GE(y, 4) << static_cast<int>(mode);
            // Small unsigned sizes are promoted to int, so a child that sticks out gives a
            // negative margin and fails instead of wrapping. With a form 300 wide, x 10 and width
            // 280 leave 10 on the right.
            EXPECT_GE(formWidth - (x + width), 4) << static_cast<int>(mode);
            EXPECT_GE(formHeight - (y + height), 4) << static_cast<int>(mode);
            for (Widget group : childrenOf(rc)) {
                if (className(group) != "XmFrame")
                    continue;
                frames++;
                Position x = 0, y = 0;
                // A group's own x and y are relative to the container around it, so the group and
                // the form are both translated to root coordinates and subtracted to get its place
                // inside the form.
                XtTranslateCoords(group, 0, 0, &x, &y);
                Position fx = 0, fy = 0;
                XtTranslateCoords(form, 0, 0, &fx, &fy);
                Dimension width = 0, height = 0;
                XtVaGetValues(group, XmNwidth, &width, XmNheight, &height, nullptr);
                EXPECT_GE(x - fx, 3) << static_cast<int>(mode) << " " << XtName(group);
                EXPECT_GE(y - fy, 3) << static_cast<int>(mode) << " " << XtName(group);
                EXPECT_GE(formWidth - (x - fx + width), 3) << static_cast<int>(mode) << " " << XtName(group);
                EXPECT_GE(formHeight - (y - fy + height), 3) << static_cast<int>(mode) << " " << XtName(group);
            }
        }
        // The margin checks run just for frames that are found, so without this a dialog with no
        // frames would pass.
        EXPECT_GE(frames, 2) << static_cast<int>(mode);
    }
    showError(mainW, "x");
    uiPump();
    EXPECT_EQ(shellTitle(newestDialogShell()), "Error");
}

// The status line grows with the window; a click on it lists the last
// texts whole with their times, the newest last.
TEST_F(Shell, StatusTextsCanBeReadWhole)
{
    // The main window's parent is the top-level shell, and resizing that is what a user does by
    // dragging the border; the form then has to pass the extra width on.
    Widget top = XtParent(mainW);
    Widget arrow = uiFind("mainW.fm.CommandSel");
    Dimension before = 0, after = 0, arrowBefore = 0, arrowAfter = 0;
    XtVaGetValues(statusField, XmNwidth, &before, nullptr);
    XtVaGetValues(arrow, XmNwidth, &arrowBefore, nullptr);
    XtVaSetValues(top, XmNwidth, 1200, nullptr);
    uiPump();
    XtVaGetValues(statusField, XmNwidth, &after, nullptr);
    XtVaGetValues(arrow, XmNwidth, &arrowAfter, nullptr);
    // From the start-up width of 750 to 1200 is a gain of 450, and nearly all of it must go to the
    // status field; the arrow beside it must take none.
    EXPECT_GE(after, before + 400) << before << " -> " << after;
    EXPECT_EQ(arrowAfter, arrowBefore) << "the history button keeps its size";

    // Far longer than the 40 columns of the status line, so it can be read whole just in the
    // history.
    std::string longText = "Saved 0 of 300 rows to staff; 300 failed (first: Too few values), see kestrix.log; " +
                           std::string(150, 'x') + " end";
    showStatus("first text");
    showStatus(longText.c_str());
    clickStatusLine();
    Widget history = XtNameToWidget(mainW, "StatusHistory_popup");
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(shellTitle(history), "Status History");
    Widget text = XtNameToWidget(history, "*text");
    ASSERT_NE(text, nullptr);
    // XmTextGetString returns an allocated copy that the caller frees with XtFree, after its text
    // has been taken.
    char *shown = XmTextGetString(text);
    std::string all = shown ? shown : "";
    XtFree(shown);
    // Each line is a time, two spaces and the text, so the search includes the spaces to match a
    // text at its start. The line feed after "first text" shows that another line follows.
    size_t first = all.find("  first text\n");
    size_t last = all.find("  " + longText);
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_NE(last, std::string::npos) << all;
    EXPECT_LT(first, last);
    // Nothing may come after the newest text, not even a line feed: its position plus the two
    // spaces plus its length must be the full size.
    EXPECT_EQ(all.size(), last + 2 + longText.size()) << "the newest text is the last line";
    EXPECT_EQ(statusHistory().back().text, longText);
    EXPECT_EQ(uiStatus(), longText);  // the status line keeps it as it was

    // A second click shows the list anew, in one dialog.
    showStatus("third");
    clickStatusLine();
    // The last seven characters are the two separating spaces and the five letters of "third", so
    // the newest text must close the list.
    EXPECT_EQ(statusHistoryText(statusHistory()).substr(statusHistoryText(statusHistory()).size() - 7), "  third");
}

// The history keeps the last texts only, each once per showing.
TEST_F(Shell, StatusHistoryKeepsTheLastTexts)
{
    // Five texts more than the history holds, numbered from 0, so the five oldest must drop out.
    // Were the length 10, texts 0 to 14 would be shown and 5 to 14 kept.
    for (size_t i = 0; i < statusHistoryLength + 5; i++)
        showStatus(("text " + std::to_string(i)).c_str());
    const std::vector<StatusEntry> &kept = statusHistory();
    ASSERT_EQ(kept.size(), statusHistoryLength);
    EXPECT_EQ(kept.front().text, "text 5");
    EXPECT_EQ(kept.back().text, "text " + std::to_string(statusHistoryLength + 4));
    // Entries made by hand, the second at 3661 seconds, which is 1 hour, 1 minute and 1 second.
    // Just the length is compared, so the hour the formatter shows for these times does not affect
    // the result.
    std::vector<StatusEntry> two = {{0, "a"}, {3661, "b"}};
    std::string text = statusHistoryText(two);
    EXPECT_EQ(text.size(), std::string("00:00:00  a\n01:01:01  b").size());
    // Progress changes the visible line but adds no entry, so the newest one stays as it was. A
    // long save reporting row after row would otherwise push the real messages out of the history.
    showProgress("Saving parts: 1 of 9 rows");
    EXPECT_EQ(uiStatus(), "Saving parts: 1 of 9 rows");
    EXPECT_EQ(statusHistory().back().text, "text " + std::to_string(statusHistoryLength + 4));
    EXPECT_NE(text.find("  a\n"), std::string::npos);
}
