// The status line and the message boxes.
#include "shell/status.h"

#include <chrono>
#include <string>
#include <string_view>

#include <Xm/MessageB.h>
#include <Xm/TextF.h>

#include "shell/state.h"

void showStatus(const char *text)
{
    if (!statusField)
        return;
    // The status line is one line: a text's trailing line feed (as in
    // "Retrieved %d rows. Processing...\n") would be drawn as a glyph.
    std::string_view shown(text ? text : "");
    while (!shown.empty() && shown.back() == '\n')
        shown.remove_suffix(1);
    std::string line(shown);
    XmTextFieldSetString(statusField, line.data());
}

bool progressDue()
{
    using clock = std::chrono::steady_clock;
    static clock::time_point last;
    clock::time_point now = clock::now();
    if (now - last < std::chrono::milliseconds(200))
        return false;
    last = now;
    return true;
}

void showProgress(const char *text)
{
    showStatus(text);
    if (mainW)
        XmUpdateDisplay(mainW);
}

static void ignoreCB(Widget, XtPointer, XtPointer) {}

// Both boxes are the same plain message dialog, told apart by name only.
static Widget showMessage(Widget parent, const char *name, const char *message)
{
    XmString text = XmStringCreateLocalized(const_cast<char *>(message));
    Arg args[1];
    XtSetArg(args[0], XmNmessageString, text);
    Widget dialog = XmCreateMessageDialog(parent, const_cast<char *>(name), args, 1);
    XtAddCallback(dialog, XmNokCallback, ignoreCB, nullptr);
    XtAddCallback(dialog, XmNcancelCallback, ignoreCB, nullptr);
    XtAddCallback(dialog, XmNhelpCallback, ignoreCB, nullptr);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON));
    XtManageChild(dialog);
    XmStringFree(text);
    return dialog;
}

Widget showInformation(Widget parent, const char *message)
{
    return showMessage(parent, "Information", message);
}

Widget showError(Widget parent, const char *message)
{
    return showMessage(parent, "Error", message);
}
