// The name prompt of "Save As" > "SQL Table", "AppendSql", and "Save As" >
// "Dbase" and "LaTeX".
#include "transfer/prompt.h"

#include <cstdint>
#include <vector>

#include <X11/IntrinsicP.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include "shell/state.h"
#include "shell/status.h"
#include "transfer/save.h"
#include "transfer/writers.h"

namespace {

// Cancel leaves nothing to undo: the closed dialog stays under its parent until the next
// showPrompt there destroys it.
void ignorePromptCB(Widget, XtPointer, XtPointer) {}

// Prompts below parent that OK or Cancel has closed: nothing reads them
// again, so the next prompt takes their place.
void destroyClosedPrompts(Widget parent)
{
    // Shells are gathered first and destroyed afterwards, because XtDestroyWidget can change
    // popup_list while the loop is still reading it.
    std::vector<Widget> closed;
    for (Cardinal i = 0; i < parent->core.num_popups; i++) {
        Widget shell = parent->core.popup_list[i];
        Widget dialog = XtNameToWidget(shell, "Prompt");
        // A popup without a child called "Prompt" gives null and is left alone, a managed dialog
        // is still open, and a shell already being destroyed may still be listed.
        if (dialog && !XtIsManaged(dialog) && !shell->core.being_destroyed)
            closed.push_back(shell);
    }
    for (Widget shell : closed)
        XtDestroyWidget(shell);
}

}  // namespace

std::string trimmedText(std::string_view text)
{
    const char *blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    // Text that is empty or all blanks stops here; substr would throw on npos. For " a b " begin
    // is 1 and end is 3, so three characters, "a b", are kept.
    if (begin == std::string_view::npos)
        return std::string();
    size_t end = text.find_last_not_of(blanks);
    return std::string(text.substr(begin, end - begin + 1));
}

void promptedValue(int kind, const std::string &text)
{
    debugLine("Prompted Value: %s\n", text.c_str());
    switch (kind) {
    case promptSaveTable: saveAsTable(trimmedText(text)); break;
    // Appending goes straight to saveTable, while the replace above goes through saveAsTable,
    // which may ask first. File names are passed on untrimmed.
    case promptAppendTable: saveTable(trimmedText(text), saveAppend); break;
    case promptDbaseFile: saveGridAsDbase(text); break;
    case promptLatexFile: saveGridAsLatex(text); break;
    default: break;
    }
}

// What the prompt's window is called: what its OK does.
static const char *promptTitle(int kind)
{
    switch (kind) {
    case promptSaveTable: return "Save As SQL Table";
    case promptAppendTable: return "Append to Table";
    case promptDbaseFile: return "Save As dBASE File";
    case promptLatexFile: return "Save As LaTeX File";
    default: return "Prompt";
    }
}

void showPrompt(Widget parent, const char *label, int kind)
{
    // Must come before the new dialog is created: that one is unmanaged until shown and would be
    // swept away too.
    destroyClosedPrompts(parent);
    XmString text = XmStringCreateLocalized(const_cast<char *>(label));
    Arg args[1];
    XtSetArg(args[0], XmNselectionLabelString, text);
    Widget dialog = XmCreatePromptDialog(parent, const_cast<char *>("Prompt"), args, 1);
    // The kind travels inside the pointer value itself, so each dialog keeps its own and there is
    // no storage to free; promptValueCB casts it back.
    XtPointer kindData = reinterpret_cast<XtPointer>(static_cast<intptr_t>(kind));
    XtAddCallback(dialog, XmNokCallback, promptValueCB, kindData);
    XtAddCallback(dialog, XmNapplyCallback, promptValueCB, kindData);
    XtAddCallback(dialog, XmNcancelCallback, ignorePromptCB, nullptr);
    XtAddCallback(dialog, XmNhelpCallback, ignorePromptCB, nullptr);
    showDialog(dialog, promptTitle(kind));
    XmStringFree(text);
}

KESTRIX_CB(promptValueCB)
{
    (void)w;
    int kind = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    auto *data = static_cast<XmSelectionBoxCallbackStruct *>(callData);
    char *value = nullptr;
    if (data && data->value)
        XmStringGetLtoR(data->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &value);
    // Copied before XtFree releases the buffer. If no text could be extracted, value is still null
    // and the kind's action runs with an empty name.
    std::string text = value ? value : "";
    XtFree(value);
    promptedValue(kind, text);
}

KESTRIX_CB(appendSqlCB)
{
    (void)clientData;
    (void)callData;
    showPrompt(w, "Enter Appended Table Name", promptAppendTable);
}

KESTRIX_CB(saveAsTableCB)
{
    (void)clientData;
    (void)callData;
    showPrompt(w, "Enter Table Name", promptSaveTable);
}

KESTRIX_CB(saveAsDbaseCB)
{
    (void)clientData;
    (void)callData;
    showPrompt(w, "Enter Dbase File Name", promptDbaseFile);
}

// The activated widget becomes the prompt's parent, so closed prompts are cleared per menu entry.
KESTRIX_CB(saveAsLatexCB)
{
    (void)clientData;
    (void)callData;
    showPrompt(w, "Enter LaTeX File Name", promptLatexFile);
}
