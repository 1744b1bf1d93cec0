// The real widget tree of Kestrix inside a test process.
#include <gtest/gtest.h>

#include "tests/support/ui_fixture.h"

#include <Xbae/Matrix.h>
#include <cstdlib>
#include <cstring>

#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include "shell/question.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "shell/window.h"

static Widget topLevel;
static XtAppContext app;

// Under scripts/test each UI test has an X server of its own while it
// runs: ctest hands out the displays scripts/test started, as the resource
// "displays", one to a test, and names the one it gave in
// CTEST_RESOURCE_GROUP_0_DISPLAYS ("id:d12,slots:1" for :12). Run
// otherwise, a test uses $DISPLAY.
[[maybe_unused]] static const bool displayChosen = [] {
    const char *given = getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    if (given && strncmp(given, "id:d", 4) == 0) {
        std::string display = ":" + std::string(given + 4, strcspn(given + 4, ","));
        setenv("DISPLAY", display.c_str(), 1);
    }
    return true;
}();

Widget uiStart(const std::vector<std::string> &extraArgs)
{
    static std::vector<std::string> args;
    static std::vector<char *> argv;
    args = {"kestrix"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    argv.clear();
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    topLevel = startKestrix(&argc, argv.data(), &app);
    uiPump();
    return topLevel;
}

void uiPump()
{
    if (!topLevel)
        return;
    Display *display = XtDisplay(topLevel);
    for (int round = 0; round < 3; round++) {
        XSync(display, False);
        while (XtAppPending(app))
            XtAppProcessEvent(app, XtIMAll);
    }
}

Widget uiFind(const char *path)
{
    return XtNameToWidget(topLevel, path);
}

// A click runs its callbacks from inside the toolkit's event dispatch,
// where a dialog that destroys itself from its own button is destroyed
// only after the callbacks are done. uiActivate does the same: it sends
// the top-level shell a client message, and the handler runs the
// button's callbacks while that event is dispatched. (A client message
// carries 32-bit values only, so the button waits in a variable; the
// message carries the number of its activation, so that no other client
// message, nor a late one, runs a button.)
static Atom activateAtom;
static Widget pendingButton;
static long activationNumber;

static void activateHandler(Widget, XtPointer, XEvent *event, Boolean *)
{
    if (event->type != ClientMessage || event->xclient.message_type != activateAtom ||
        event->xclient.data.l[0] != activationNumber)
        return;
    Widget button = pendingButton;
    pendingButton = nullptr;
    if (!button)
        return;
    XmPushButtonCallbackStruct data{};
    data.reason = XmCR_ACTIVATE;
    data.event = event;
    XtCallCallbacks(button, XmNactivateCallback, &data);
}

void uiActivate(Widget button)
{
    ASSERT_NE(button, nullptr);
    Display *display = XtDisplay(topLevel);
    if (!activateAtom) {
        activateAtom = XInternAtom(display, "KESTRIX_TEST_ACTIVATE", False);
        XtAddEventHandler(topLevel, NoEventMask, True, activateHandler, nullptr);
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = XtWindow(topLevel);
    event.xclient.message_type = activateAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = ++activationNumber;
    pendingButton = button;
    XSendEvent(display, XtWindow(topLevel), False, NoEventMask, &event);
    // The message is back in the queue once the round trip is; dispatch
    // until its handler has run.
    for (int i = 0; i < 1000 && pendingButton; i++) {
        XSync(display, False);
        while (pendingButton && XtAppPending(app))
            XtAppProcessEvent(app, XtIMAll);
    }
    EXPECT_EQ(pendingButton, nullptr) << "the activation of " << XtName(button) << " never arrived";
    pendingButton = nullptr;
    uiPump();
    uiDiscardIfAsked();
}

bool uiDiscardsUnsaved = true;

bool uiDiscardIfAsked()
{
    if (!uiDiscardsUnsaved || openQuestionText().rfind("The grid holds unsaved changes", 0) != 0)
        return false;
    answerQuestion(true);
    uiPump();
    return true;
}

void uiEnterCommand(const std::string &statement)
{
    XmTextFieldSetString(tf, const_cast<char *>(statement.c_str()));
    XmAnyCallbackStruct data{};
    data.reason = XmCR_ACTIVATE;
    XtCallCallbacks(tf, XmNactivateCallback, &data);
    uiPump();
    uiDiscardIfAsked();
}

std::string uiStatus()
{
    char *text = XmTextFieldGetString(statusField);
    std::string status = text ? text : "";
    XtFree(text);
    return status;
}

void uiPickComboItem(Widget combo, int position)
{
    Widget list = nullptr;
    XtVaGetValues(combo, XmNlist, &list, nullptr);
    XmListSelectPos(list, position, True);
    uiPump();
    uiDiscardIfAsked();
}

XtAppContext uiApp()
{
    return app;
}

void uiClickLabel(int row, int column)
{
    XbaeMatrixLabelActivateCallbackStruct data{};
    data.reason = XbaeLabelActivateReason;
    data.row = row;
    data.column = column;
    data.row_label = row != -1;
    XtCallCallbacks(tableMW, XmNlabelActivateCallback, &data);
    uiPump();
}
