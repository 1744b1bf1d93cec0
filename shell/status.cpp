// The status line and the message boxes.
#include "shell/status.h"

#include <chrono>
#include <string>
#include <string_view>

#include <X11/cursorfont.h>
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include "shell/state.h"
#include "shell/widgets.h"

static std::vector<StatusEntry> &keptStatuses()
{
    static std::vector<StatusEntry> kept;
    return kept;
}

// Progress texts come five times a second: they pass the history by.
static bool keepInHistory = true;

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
    if (!keepInHistory)
        return;
    std::vector<StatusEntry> &kept = keptStatuses();
    if (kept.size() >= statusHistoryLength)
        kept.erase(kept.begin());
    kept.push_back({time(nullptr), line});
}

const std::vector<StatusEntry> &statusHistory()
{
    return keptStatuses();
}

std::string statusHistoryText(const std::vector<StatusEntry> &entries)
{
    std::string text;
    for (const StatusEntry &entry : entries) {
        char when[16] = "";
        struct tm local {};
        localtime_r(&entry.when, &local);
        strftime(when, sizeof when, "%H:%M:%S", &local);
        if (!text.empty())
            text += '\n';
        text += std::string(when) + "  " + entry.text;
    }
    return text;
}

static void closeHistoryCB(Widget w, XtPointer, XtPointer)
{
    Widget shell = w;
    while (shell && !XtIsShell(shell))
        shell = XtParent(shell);
    if (shell)
        XtDestroyWidget(shell);
}

Widget showStatusHistory()
{
    if (!mainW)
        return nullptr;
    if (Widget old = XtNameToWidget(mainW, "StatusHistory_popup"))
        XtDestroyWidget(old);
    Arg args[1];
    XtSetArg(args[0], XmNautoUnmanage, False);
    Widget form = XmCreateFormDialog(mainW, const_cast<char *>("StatusHistory"), args, 1);
    Widget close = XtVaCreateManagedWidget("Close", xmPushButtonWidgetClass, form, XmNbottomAttachment, XmATTACH_FORM,
                                           XmNbottomOffset, 10, XmNleftAttachment, XmATTACH_POSITION, XmNleftPosition,
                                           40, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 60, nullptr);
    XtAddCallback(close, XmNactivateCallback, closeHistoryCB, nullptr);
    std::string text = statusHistoryText(statusHistory());
    Arg textArgs[8];
    int n = 0;
    XtSetArg(textArgs[n], XmNeditMode, XmMULTI_LINE_EDIT), n++;
    XtSetArg(textArgs[n], XmNeditable, False), n++;
    XtSetArg(textArgs[n], XmNcursorPositionVisible, False), n++;
    XtSetArg(textArgs[n], XmNwordWrap, True), n++;
    XtSetArg(textArgs[n], XmNscrollHorizontal, False), n++;
    XtSetArg(textArgs[n], XmNrows, 12), n++;
    XtSetArg(textArgs[n], XmNcolumns, 80), n++;
    Widget view = XmCreateScrolledText(form, const_cast<char *>("text"), textArgs, n);
    XtVaSetValues(XtParent(view), XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                  XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, close, XmNbottomOffset, 10,
                  nullptr);
    XmTextSetString(view, text.data());
    XmTextSetInsertionPosition(view, XmTextGetLastPosition(view));
    XmTextShowPosition(view, XmTextGetLastPosition(view));
    XtManageChild(view);
    showDialog(form, "Status History");
    return form;
}

// The library's wait hook while busy: exposures are drawn, input is
// dropped, so that nothing the user did meanwhile runs once it is over.
static void dropInput()
{
    if (!mainW)
        return;
    Display *display = XtDisplay(mainW);
    XEvent event;
    const long input = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       ButtonMotionMask;
    while (XCheckMaskEvent(display, input, &event)) {
    }
}

static void redrawWhileWaiting()
{
    dropInput();
    XmUpdateDisplay(mainW);
}

std::string windowTitle(const std::string &base, int transactionMode, int pendingUpdates)
{
    if (transactionMode != 1)
        return base;
    std::string title = base + " - Transaction ON, " + std::to_string(pendingUpdates) +
                        (pendingUpdates == 1 ? " update" : " updates") + " not committed";
    return title;
}

std::string tableTitle(const std::string &base, const ShownTable &shown, bool unsaved)
{
    std::string title = base;
    if (shown.picked)
        title = "Kestrix - " + shown.name + " in " + shown.db + " on " + shown.server;
    return unsaved ? "*" + title : title;
}


void showModes()
{
    Widget shell = topShell();
    if (!shell)
        return;
    static std::string base;
    if (base.empty()) {
        char *title = nullptr;
        XtVaGetValues(shell, XmNtitle, &title, nullptr);
        base = title && *title ? title : "kestrix";
    }
    std::string title = windowTitle(tableTitle(base, shownTable, gridUnsaved), transactionMode, transCount);
    XtVaSetValues(shell, XmNtitle, title.c_str(), XmNiconName, title.c_str(), nullptr);
}

static Cursor busyCursor;

Widget topShell()
{
    Widget shell = mainW;
    while (shell && !XtIsShell(shell))
        shell = XtParent(shell);
    return shell;
}

void beginBusy()
{
    Widget shell = topShell();
    if (shell && XtIsRealized(shell)) {
        Display *display = XtDisplay(shell);
        if (!busyCursor)
            busyCursor = XCreateFontCursor(display, XC_watch);
        XDefineCursor(display, XtWindow(shell), busyCursor);
        XmUpdateDisplay(mainW);
        XFlush(display);
    }
    msqlSetWaitHook(redrawWhileWaiting);
}

void endBusy()
{
    msqlSetWaitHook(nullptr);
    Widget shell = topShell();
    if (shell && XtIsRealized(shell)) {
        XSync(XtDisplay(shell), False);
        dropInput();
        XUndefineCursor(XtDisplay(shell), XtWindow(shell));
        XFlush(XtDisplay(shell));
    }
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
    keepInHistory = false;
    showStatus(text);
    keepInHistory = true;
    if (mainW)
        XmUpdateDisplay(mainW);
}

void centreOverMainWindow(Widget dialog)
{
    Widget shell = dialog ? XtParent(dialog) : nullptr;
    if (!shell || !mainW || !XtIsRealized(mainW))
        return;
    Position x = 0, y = 0;
    XtTranslateCoords(mainW, 0, 0, &x, &y);
    Dimension mainWidth = 0, mainHeight = 0, width = 0, height = 0;
    XtVaGetValues(mainW, XmNwidth, &mainWidth, XmNheight, &mainHeight, nullptr);
    XtVaGetValues(shell, XmNwidth, &width, XmNheight, &height, nullptr);
    int left = x + (mainWidth - width) / 2;
    int top = y + (mainHeight - height) / 2;
    XtVaSetValues(shell, XmNx, static_cast<Position>(left < 0 ? 0 : left), XmNy,
                  static_cast<Position>(top < 0 ? 0 : top), nullptr);
}

void showDialog(Widget dialog, const char *title)
{
    if (title) {
        XmString text = XmStringCreateLocalized(const_cast<char *>(title));
        XtVaSetValues(dialog, XmNdialogTitle, text, nullptr);
        XmStringFree(text);
    }
    // Placed here, not by the toolkit: a dialog made from a menu entry
    // would stand over the menu.
    XtVaSetValues(dialog, XmNdefaultPosition, False, nullptr);
    XtManageChild(dialog);
    centreOverMainWindow(dialog);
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
    showDialog(dialog, name);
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
