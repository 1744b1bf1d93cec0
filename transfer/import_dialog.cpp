// File > OpenDBF: the file selection dialog "filesb" and what its OK does.
#include <Xm/DialogS.h>
#include <Xm/FileSB.h>
#include <Xm/Xm.h>

#include "client/msql.h"
#include "grid/field_list.h"
#include "shell/question.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"
#include "transfer/callbacks.h"
#include "transfer/import.h"
#include "transfer/import_sql.h"

namespace {

// The field list and table name of the table on show, which the import
// borrows: a later Save must find them as they were.
struct ShownColumns {
    std::vector<FlistEntry> entries;
    std::string tableName;
};

ShownColumns keepShownColumns()
{
    return {flistSnapshot(), currentTableName};
}

void restoreShownColumns(const ShownColumns &kept)
{
    flistRestore(kept.entries);
    currentTableName = kept.tableName;
}

// The dialog as a whole: its shell when it has one.
Widget dialogOf(Widget box)
{
    Widget parent = XtParent(box);
    return parent && XmIsDialogShell(parent) ? parent : box;
}

}  // namespace

KESTRIX_CB(openDbfCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    // One dialog at a time: one closed by the window manager goes now.
    if (Widget old = XtNameToWidget(mainW, "filesb_popup"))
        XtDestroyWidget(old);
    Widget dialog = XmCreateFileSelectionDialog(mainW, const_cast<char *>("filesb"), nullptr, 0);
    XtAddCallback(dialog, XmNokCallback, dbfChosenCB, nullptr);
    XtAddCallback(dialog, XmNcancelCallback, fileCancelCB, nullptr);
    showDialog(dialog, "Open dBASE File");
}

KESTRIX_CB(fileCancelCB)
{
    (void)clientData;
    (void)callData;
    XtDestroyWidget(dialogOf(w));
}

KESTRIX_CB(dbfChosenCB)
{
    (void)clientData;
    auto *cbs = static_cast<XmFileSelectionBoxCallbackStruct *>(callData);
    char *text = nullptr;
    if (cbs && cbs->value)
        text = static_cast<char *>(
            XmStringUnparse(cbs->value, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string path = text ? text : "";
    XtFree(text);

    std::string table = importSqlName(importTableName(path), true);
    debugLine("Opened table: %s\tFile : %s\n", table.c_str(), path.c_str());
    Widget dialog = dialogOf(w);
    XtUnmanageChild(w);
    XtDestroyWidget(dialog);
    if (mainW)
        XmUpdateDisplay(mainW);  // the dialog's place redrawn before the long work
    auto import = [path, table] {
        ShownColumns kept = keepShownColumns();
        importPath = path;
        currentTableName = table;
        OpenDbase();
        restoreShownColumns(kept);
    };
    bool connected = serverSocket != -1;
    std::string question = importReplaceQuestion(path, table);
    if (connected && serverSocket == -1) {
        showStatus((std::string(msqlErrorText) + " (" + path + " not imported)").c_str());
        return;
    }
    if (question.empty())
        import();
    else
        askQuestion(mainW, "Replace Table", question, "Replace", import);
}
