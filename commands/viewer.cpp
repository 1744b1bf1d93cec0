// The log viewer and the reading of a file into a text widget.
#include "commands/viewer.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <syslog.h>

#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>

#include "commands/callbacks.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

// Reads a file whole into memory and shows it in a dialog with a scrolled, read-only text. For the
// debug log, the menu callback builds the dialog, gets its text widget back through the form's
// user data, fills it, and only then manages and shows it. The reader hands out a malloc'd buffer,
// and the loader frees it once the widget has the text. Each call of the menu entry builds a new
// viewer, which lives until its shell is destroyed.
char *readWholeFile(const char *path, size_t *length)
{
    FILE *file = fopen(path, "r");
    if (!file)
        return nullptr;
    // On some platforms fopen succeeds on a directory, so the type is checked on the open stream
    // before the size is trusted.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        fclose(file);
        return nullptr;
    }
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return nullptr;
    }
    // The extra byte holds the closing NUL, so an empty file still gives a valid one-byte buffer
    // with the text "".
    char *text = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    if (!text) {
        fputs("Could not allocate enough memory :(\n", stderr);
        fclose(file);
        return nullptr;
    }
    // The NUL goes after the bytes really read, since a file that shrank after it was measured
    // gives fewer than size.
    size_t got = fread(text, 1, static_cast<size_t>(size), file);
    text[got] = '\0';
    fclose(file);
    if (length)
        *length = got;
    return text;
}

int loadFileIntoText(Widget text, const char *path)
{
    char *content = readWholeFile(path);
    if (!content)
        return 0;
    // XmTextSetString copies the string, so the buffer can be freed at once.
    XmTextSetString(text, content);
    free(content);
    return 1;
}

namespace {

// "OK" of a viewer: the viewer goes away with its dialog shell.
void closeViewerCB(Widget w, XtPointer clientData, XtPointer callData)
{
    (void)w;
    (void)callData;
    Widget dialog = static_cast<Widget>(clientData);
    XtDestroyWidget(XtParent(dialog));
}

}  // namespace

Widget createViewer()
{
    Widget dialog = XmCreateFormDialog(mainW, const_cast<char *>("View"), nullptr, 0);
    // Closed from the window manager it goes away too, as with "OK".
    XtVaSetValues(XtParent(dialog), XmNdeleteResponse, XmDESTROY, nullptr);

    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNrows, 24);
    n++;
    XtSetArg(args[n], XmNcolumns, 80);
    n++;
    XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT);
    n++;
    XtSetArg(args[n], XmNeditable, False);
    n++;
    XtSetArg(args[n], XmNcursorPositionVisible, False);
    n++;
    // The call returns the text, but its parent, the scrolled window, is the form's child, so the
    // attachments go on that parent.
    Widget text = XmCreateScrolledText(dialog, const_cast<char *>("text"), args, n);
    XtVaSetValues(XtParent(text), XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                  XmATTACH_FORM, nullptr);

    Widget ok = XtVaCreateManagedWidget(
        "OK", xmPushButtonWidgetClass, dialog, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, XtParent(text),
        XmNtopOffset, 20, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 20, XmNleftAttachment, XmATTACH_POSITION,
        XmNleftPosition, 40, XmNrightAttachment, XmATTACH_POSITION, XmNrightPosition, 60, nullptr);
    XtAddCallback(ok, XmNactivateCallback, closeViewerCB, dialog);

    XtVaSetValues(dialog, XmNuserData, text, nullptr);
    return dialog;
}

Widget viewerText(Widget dialog)
{
    XtPointer text = nullptr;
    XtVaGetValues(dialog, XmNuserData, &text, nullptr);
    return static_cast<Widget>(text);
}

KESTRIX_CB(viewLogCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    Widget dialog = createViewer();
    Widget text = viewerText(dialog);
    // A failed load is only logged: the viewer still opens, with an empty text.
    if (!loadFileIntoText(text, settings.logFile.c_str()))
        syslog(LOG_INFO | LOG_USER, "Error viewing file.\n");
    XtManageChild(text);
    showDialog(dialog, "Debug Log");
}
