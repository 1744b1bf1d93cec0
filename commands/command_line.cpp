// The command line "tf", its execution and the history dialog.
#include "commands/command_line.h"

#include <map>

#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

#include <Xm/SelectioB.h>
#include <Xm/TextF.h>

#include "browse/connect.h"
#include "browse/fetch.h"
#include "commands/callbacks.h"
#include "commands/history_store.h"
#include "grid/load.h"
#include "grid/matrix_ops.h"
#include "grid/unsaved.h"
#include "shell/command_list.h"
#include "shell/state.h"
#include "shell/status.h"
#include "shell/widgets.h"

static void showCommandRows(ResultHandle result);

// The statements remembered from earlier runs for the server and
// database in use, read once a run (before this run adds its own).
static std::map<std::string, std::vector<std::string>> rememberedRuns;

static std::string historyFileNow()
{
    std::string folder = historyFolder();
    if (folder.empty() || connectedServer.empty())
        return "";
    return historyPath(folder, connectedServer, connectedDb);
}

static std::vector<std::string> &remembered(const std::string &path)
{
    auto known = rememberedRuns.find(path);
    if (known == rememberedRuns.end())
        known = rememberedRuns.emplace(path, historyRead(path)).first;
    return known->second;
}

void enterCommand(const std::string &text)
{
    commandText = text;
    if (std::string path = historyFileNow(); !path.empty()) {
        remembered(path);
        std::string why;
        if (!historyAppend(path, text, why))
            debugLine("History not kept: %s\n", why.c_str());
    }
    // Recorded before it is sent: a failing statement is in the history too.
    cmListInsert(commandList, newCommandEntry(text));
    executeCommand();
    commandText.clear();
}

// "Query Failed !" and the reason, so that a refused statement says why.
static void showQueryFailed(const std::string &why)
{
    std::string text = "Query Failed !";
    if (!why.empty())
        text += " " + why;
    showStatus(text.c_str());
}

// Whether a statement carried out may have made or dropped a table, so
// that the table chooser must list the tables again.
bool changesTables(const std::string &statement)
{
    std::istringstream words(statement);
    std::string verb, object;
    words >> verb >> object;
    auto lower = [](std::string word) {
        for (char &c : word)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return word;
    };
    verb = lower(verb);
    return (verb == "create" || verb == "drop") && lower(object).rfind("table", 0) == 0;
}

void executeCommand()
{
    if (serverSocket < 0) {
        showQueryFailed("Not connected to a server");
        return;
    }
    if (msqlQuery(serverSocket, commandText.c_str()) == -1) {
        std::string why = msqlErrorText;
        // A lost connection leaves the program unconnected, so that its
        // socket number (perhaps reused by now) is never written to again.
        connectionLost();
        showQueryFailed(why);
        return;
    }
    msqlResult *result = msqlStoreResult();
    if (!result) {
        if (msqlErrorText[0]) {
            // Rows came back but could not be kept (no memory): the grid
            // stays as it was, and the status line says why.
            showStatus(msqlErrorText);
            return;
        }
        // Carried out, but no rows came back (insert, update, create...).
        if (changesTables(commandText) && !connectedDb.empty())
            relistTables();
        showStatus("Query OK !");
        return;
    }
    // The statement has run; only showing its rows waits for the answer
    // while the grid holds unsaved changes. Cancel releases the rows.
    auto rows = std::make_shared<ResultHandle>(result);
    askBeforeDiscard([rows] { showCommandRows(std::move(*rows)); });
}

static void showCommandRows(ResultHandle result)
{
    DumpTable(commandResultTable, std::move(result));
    if (!cellRows.empty())
        shownTable.picked = false;  // the grid shows the statement's rows
    LoadMatrix(tableMW);
    clearSelection();
}

std::vector<std::string> historyTexts()
{
    std::vector<std::string> texts;
    for (CommandEntry *entry = commandList->newer; entry != commandList; entry = entry->newer)
        texts.push_back(entry->text);
    return texts;
}

KESTRIX_CB(commandEnteredCB)
{
    (void)clientData;
    (void)callData;
    Widget field = w ? w : tf;
    char *text = XmTextFieldGetString(field);
    enterCommand(text ? text : "");
    XtFree(text);
}

KESTRIX_CB(showHistoryCB)
{
    (void)w;
    (void)callData;
    Widget dialog = clientData ? static_cast<Widget>(clientData) : CommandHistory;
    cmListWalk(commandList);
    std::vector<std::string> texts;
    if (std::string path = historyFileNow(); !path.empty())
        texts = remembered(path);
    for (std::string &text : historyTexts())
        texts.push_back(std::move(text));
    std::vector<XmString> items;
    items.reserve(texts.size());
    for (const std::string &text : texts)
        items.push_back(XmStringCreateLocalized(const_cast<char *>(text.c_str())));
    XtVaSetValues(dialog, XmNlistItems, items.empty() ? nullptr : items.data(), XmNlistItemCount,
                  static_cast<int>(items.size()), nullptr);
    for (XmString item : items)
        XmStringFree(item);
    showDialog(dialog, "Statement History");
}

KESTRIX_CB(historyChosenCB)
{
    (void)w;
    (void)clientData;
    auto *cbs = static_cast<XmSelectionBoxCallbackStruct *>(callData);
    char *text = nullptr;
    if (cbs && cbs->value)
        text = static_cast<char *>(
            XmStringUnparse(cbs->value, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    if (!text) {
        if (debugMode)
            fputs("Could not convert\n", stderr);
        return;
    }
    debugLine("Selection : %s\n", text);
    XmTextFieldSetString(tf, text);
    XtFree(text);
    commandEnteredCB(tf, nullptr, nullptr);
}
