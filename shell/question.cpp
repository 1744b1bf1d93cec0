// The question asked before a replace or a discard.
#include "shell/question.h"

#include <utility>

#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

namespace {

struct Question {
    std::string text;
    std::function<void()> onConfirm;
};

Widget lastQuestion = nullptr;

void destroyedCB(Widget w, XtPointer data, XtPointer)
{
    if (w == lastQuestion)
        lastQuestion = nullptr;
    delete static_cast<Question *>(data);
}

// The dialog goes first, so that an action that asks again (or a test
// reading openQuestion) never sees this one.
void closeQuestion(Widget dialog)
{
    if (dialog == lastQuestion)
        lastQuestion = nullptr;
    XtUnmanageChild(dialog);
    XtDestroyWidget(XtParent(dialog));
}

void confirmCB(Widget dialog, XtPointer data, XtPointer)
{
    auto *q = static_cast<Question *>(data);
    std::function<void()> action = std::move(q->onConfirm);
    q->onConfirm = nullptr;
    closeQuestion(dialog);
    if (action)
        action();
}

void cancelCB(Widget dialog, XtPointer, XtPointer)
{
    closeQuestion(dialog);
}

}  // namespace

Widget askQuestion(Widget parent, const char *title, const std::string &text, const char *confirmLabel,
                   std::function<void()> onConfirm)
{
    if (!parent)
        parent = mainW;
    XmString message = XmStringCreateLtoR(const_cast<char *>(text.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
    XmString ok = XmStringCreateLocalized(const_cast<char *>(confirmLabel));
    XmString cancel = XmStringCreateLocalized(const_cast<char *>("Cancel"));
    XmString dialogTitle = XmStringCreateLocalized(const_cast<char *>(title));
    Arg args[5];
    Cardinal n = 0;
    XtSetArg(args[n], XmNmessageString, message);
    n++;
    XtSetArg(args[n], XmNokLabelString, ok);
    n++;
    XtSetArg(args[n], XmNcancelLabelString, cancel);
    n++;
    XtSetArg(args[n], XmNdialogTitle, dialogTitle);
    n++;
    XtSetArg(args[n], XmNdefaultButtonType, XmDIALOG_CANCEL_BUTTON);
    n++;
    Widget dialog = XmCreateQuestionDialog(parent, const_cast<char *>("Question"), args, n);
    XmStringFree(message);
    XmStringFree(ok);
    XmStringFree(cancel);
    XmStringFree(dialogTitle);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));

    auto *q = new Question{text, std::move(onConfirm)};
    XtAddCallback(dialog, XmNokCallback, confirmCB, q);
    XtAddCallback(dialog, XmNcancelCallback, cancelCB, q);
    XtAddCallback(dialog, XmNdestroyCallback, destroyedCB, q);
    XtVaSetValues(dialog, XmNuserData, q, nullptr);
    showDialog(dialog, nullptr);
    lastQuestion = dialog;
    return dialog;
}

Widget openQuestion()
{
    return lastQuestion;
}

std::string openQuestionText()
{
    if (!lastQuestion)
        return std::string();
    XtPointer data = nullptr;
    XtVaGetValues(lastQuestion, XmNuserData, &data, nullptr);
    return data ? static_cast<Question *>(data)->text : std::string();
}

bool answerQuestion(bool confirm)
{
    Widget dialog = lastQuestion;
    if (!dialog)
        return false;
    XmAnyCallbackStruct cbs{};
    cbs.reason = confirm ? XmCR_OK : XmCR_CANCEL;
    XtCallCallbacks(dialog, confirm ? XmNokCallback : XmNcancelCallback, &cbs);
    return true;
}
