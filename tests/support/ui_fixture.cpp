// The real widget tree of Kestrix inside a test process.
#include "tests/support/ui_fixture.h"

#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include "shell/state.h"
#include "shell/window.h"

static Widget topLevel;
static XtAppContext app;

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

Widget uiFind(const char *path) { return XtNameToWidget(topLevel, path); }

void uiActivate(Widget button)
{
    XmPushButtonCallbackStruct data{};
    data.reason = XmCR_ACTIVATE;
    XtCallCallbacks(button, XmNactivateCallback, &data);
    uiPump();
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
}

XtAppContext uiApp() { return app; }
