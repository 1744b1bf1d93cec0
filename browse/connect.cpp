// Connecting to the server and walking its catalog. The callbacks only
// read the widgets; the work is in plain functions that tests call too.
#include "browse/connect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Xm/SelectioB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include "browse/callbacks.h"
#include "browse/fetch.h"
#include "grid/cells.h"
#include "grid/field_list.h"
#include "grid/load.h"
#include "grid/matrix_ops.h"
#include "grid/unsaved.h"
#include "shell/combo.h"
#include "shell/state.h"
#include "shell/state_folder.h"
#include "shell/status.h"
#include "shell/widgets.h"

static std::string rememberedHost;
// The host:port the last run's prompt was given, in the state folder.
static const char lastServerFile[] = "last-server";

bool connectionLost()
{
    // The library closed it in the failed call: lost, or given up when the
    // server did not answer in time.
    if (!msqlConnectionDropped())
        return false;
    // The library has closed the socket; its number may be reused by now.
    serverSocket = -1;
    return true;
}

std::vector<msqlOutcome> sendStatements(const std::vector<std::string> &statements)
{
    std::vector<msqlOutcome> outcomes(statements.size());
    std::vector<const char *> texts;
    texts.reserve(statements.size());
    for (const std::string &s : statements)
        texts.push_back(s.c_str());
    if (serverSocket < 0) {
        for (msqlOutcome &o : outcomes) {
            o.status = MSQL_BATCH_NOT_SENT;
            snprintf(o.errorText, sizeof o.errorText, "%s", MSQL_GONE_AWAY_TEXT);
        }
        return outcomes;
    }
    if (msqlQueryBatch(serverSocket, texts.data(), static_cast<int>(texts.size()), outcomes.data()) < 0)
        connectionLost();
    return outcomes;
}

// Shows the library's text after a failed call, noting a lost connection.
static void showLibraryError()
{
    connectionLost();
    showStatus(msqlErrorText);
}

static const char *firstValue(msqlRow row)
{
    return row && row[0] ? row[0] : "";
}

bool parseServerAddress(const std::string &text, ServerAddress *address, std::string *error)
{
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    std::string trimmed = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    address->host.clear();
    address->port.clear();
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) {
        address->host = trimmed;
        return true;
    }
    std::string port = trimmed.substr(colon + 1);
    bool valid = !port.empty() && port.size() <= 5 && trimmed.find(':', colon + 1) == std::string::npos &&
                 port.find_first_not_of("0123456789") == std::string::npos;
    if (valid) {
        long number = strtol(port.c_str(), nullptr, 10);
        valid = number >= 1 && number <= 65535;
    }
    if (!valid) {
        *error = "Invalid server address: " + trimmed;
        return false;
    }
    address->host = trimmed.substr(0, colon);
    address->port = port;
    return true;
}

void clearDbCombo()
{
    comboDeleteAllItems(dbaseCombo);
    showStatus("Clear DB !");
}

void clearTableCombo()
{
    comboDeleteAllItems(tableCombo);
    showStatus("Clear Tables !");
}

static void chooseShownTable();

// The 1-based position of name in dbNames; 0 when absent.
static int dbPosition(const std::string &name)
{
    for (size_t i = 0; i < dbNames.size(); i++)
        if (dbNames[i] == name)
            return static_cast<int>(i) + 1;
    return 0;
}

// Chooses the database name again after a reconnect; what the status line
// adds about it.
static std::string chooseDatabaseAgain(const std::string &name)
{
    int p = dbPosition(name);
    if (!p)
        return " Database " + name + " is gone: no tables listed, choose a database.";
    comboSelectPos(dbaseCombo, p);
    selectDatabase(p);
    if (serverSocket == -1 || currentDb != p - 1)
        return "";
    chooseShownTable();
    if (int t = comboSelectedPos(tableCombo))
        currentTable = t - 1;
    return " Database " + name + " chosen again, " + std::to_string(tableCount) + " tables listed.";
}

std::string connectFailureText(const char *host, const std::string &target, const std::string &reason,
                               const std::string &stillConnected)
{
    std::string text = reason + " (" + target + ")";
    if (!host || !*host)
        text += "; to start a server here: kestrix-server --data DIR, or scripts/demo";
    if (!stillConnected.empty())
        text += "; still connected to " + stillConnected;
    return text;
}

void connectServer(const char *host)
{
    msqlSetTimeouts(settings.connectTimeout, settings.queryTimeout);
    std::string target = std::string(host && *host ? host : "localhost") + ":" + std::to_string(msqlServerPort());
    std::string connecting = "Connecting to " + target + " ...";
    showStatus(connecting.c_str());
    beginBusy();
    int sock = msqlConnect(host);
    endBusy();
    if (sock == -1) {
        std::string text = connectFailureText(host, target, msqlErrorText, serverSocket != -1 ? connectedServer : "");
        showStatus(text.c_str());
        return;
    }
    showStatus("Connect Msql OK ! Choose DB Now !!");
    int previous = serverSocket;
    msqlResult *result = msqlListDBs(sock);
    if (!result) {
        bool lost = msqlConnectionDropped();
        std::string reason = msqlErrorText;
        // Neither connection is in use any more: close both, but never a
        // number the library has closed itself.
        if (!lost)
            msqlClose(sock);
        if (previous != -1 && previous != sock)
            msqlClose(previous);
        serverSocket = -1;
        showStatus(reason.c_str());
        return;
    }
    clearDbCombo();
    serverSocket = sock;
    // Back on the same server, the database of the table on show is chosen
    // again, so that Save works at once.
    std::string again;
    if (connectedServer == target && shownTable.picked && shownTable.server == target)
        again = shownTable.db;
    connectedServer = target;
    connectedDb.clear();  // a new connection has no database selected
    // Nor has it the tables listed for the connection before.
    comboDeleteAllItems(tableCombo);
    tableNames.clear();
    tableCount = 0;
    currentDb = -1;
    if (previous != -1 && previous != sock)
        msqlClose(previous);

    int n = msqlNumRows(result);
    std::vector<std::string> names;
    names.reserve(n);
    msqlDataSeek(result, 0);
    for (int i = 0; i < n; i++) {
        msqlRow row = msqlFetchRow(result);
        if (!row)
            break;
        names.emplace_back(firstValue(row));
        comboAddItem(dbaseCombo, names.back().c_str());
    }
    dbNames = std::move(names);
    dbCount = static_cast<int>(dbNames.size());
    msqlFreeResult(result);
    std::string done = "Successfully connected to msql-Server.";
    if (!again.empty())
        done += chooseDatabaseAgain(again);
    if (serverSocket != -1)  // a loss meanwhile keeps its own text
        showStatus(done.c_str());
}

void connectAddress(const ServerAddress &address)
{
    const char *host = address.host.empty() ? nullptr : address.host.c_str();
    if (address.port.empty()) {
        connectServer(host);
        return;
    }
    // The library reads its port from the environment only.
    const char *old = getenv("MSQL_TCP_PORT");
    std::string saved = old ? old : "";
    setenv("MSQL_TCP_PORT", address.port.c_str(), 1);
    connectServer(host);
    if (old)
        setenv("MSQL_TCP_PORT", saved.c_str(), 1);
    else
        unsetenv("MSQL_TCP_PORT");
}

const std::string &lastRemoteHost()
{
    return rememberedHost;
}

// What the "Remote Server" prompt's OK does with the typed text.
static void remoteHostChosen(const std::string &text)
{
    rememberedHost = text;
    // Offered again by the next run's prompt.
    if (!writeStateFile(lastServerFile, text + "\n"))
        debugLine("Last server not kept in %s\n", stateFolder().c_str());
    ServerAddress address;
    std::string error;
    if (!parseServerAddress(text, &address, &error)) {
        showStatus(error.c_str());
        return;
    }
    askBeforeDiscard([address] { connectAddress(address); });
}

void loadTableNames()
{
    ResultHandle tables(msqlListTables(serverSocket));
    currentResult = tables.get();
    if (!tables) {
        if (connectionLost())
            showStatus(msqlErrorText);
        else
            showStatus("No info available.");
        return;
    }
    int n = msqlNumRows(currentResult);
    std::vector<std::string> names;
    names.reserve(n);
    msqlDataSeek(currentResult, 0);
    for (int i = 0; i < n; i++) {
        msqlRow row = msqlFetchRow(currentResult);
        if (!row)
            break;
        names.emplace_back(firstValue(row));
        comboAddItem(tableCombo, names.back().c_str());
    }
    tableNames = std::move(names);
    tableCount = static_cast<int>(tableNames.size());
    currentResult = nullptr;  // tables frees it
    std::string got = std::to_string(tableCount) + " Tables Got! Choose Table Now!";
    showStatus(got.c_str());
}

// The 1-based position of name in tableNames; 0 when absent or empty.
static int namePosition(const std::string &name)
{
    for (size_t i = 0; i < tableNames.size() && !name.empty(); i++)
        if (tableNames[i] == name)
            return static_cast<int>(i) + 1;
    return 0;
}

void relistTables()
{
    auto nameAt = [](int i) { return i >= 0 && i < tableCount ? tableNames[i] : std::string(); };
    std::string selected = nameAt(comboSelectedPos(tableCombo) - 1);
    std::string current = nameAt(currentTable);
    comboDeleteAllItems(tableCombo);
    loadTableNames();
    if (comboItemCount(tableCombo) != tableCount)
        for (const std::string &name : tableNames)
            comboAddItem(tableCombo, name.c_str());
    if (int p = namePosition(current))
        currentTable = p - 1;
    if (int p = namePosition(selected))
        comboSelectPos(tableCombo, p);
}

void selectDatabase(int p)
{
    connectionLost();  // a loss reported to another module counts too
    if (serverSocket == -1)
        return;
    if (p < 1 || p > static_cast<int>(dbNames.size())) {
        debugLine("Choose the wrong DB !\n");
        return;
    }
    clearTableCombo();
    if (msqlSelectDB(serverSocket, dbNames[p - 1].c_str()) == -1) {
        currentDb = -1;  // the connection keeps the database it had
        showLibraryError();
        return;
    }
    currentDb = p - 1;
    connectedDb = dbNames[currentDb];
    loadTableNames();
    if (serverSocket != -1)  // a lost connection keeps its own text
        showStatus("Database selected & Table Updated.");
}

// The "Table" chooser back on the table on show after a pick that did not
// show its table; on nothing when that table is not in the chooser's list.
static void chooseShownTable()
{
    bool here = shownTable.picked && shownTable.db == connectedDb && shownTable.server == connectedServer;
    comboSelectPos(tableCombo, here ? namePosition(shownTable.name) : 0);
}

void selectTable(int p)
{
    connectionLost();
    if (serverSocket == -1) {
        showStatus("Not tableSelected.");
        return;
    }
    debugLine("Enter Fields Connect for Table\n");
    if (p < 1 || p > static_cast<int>(tableNames.size())) {
        showStatus("Choose the wrong Table !\n");
        return;
    }
    const std::string name = tableNames[p - 1];
    debugLine("Fields Connect for Table: %s !\n", name.c_str());
    // currentTable names the table on show, which Save writes to: it moves
    // only once the new table is shown.
    int shownIndex = currentTable;
    currentTable = p - 1;
    ResultHandle fields(msqlListFields(serverSocket, name.c_str()));
    currentResult = fields.get();
    if (!fields) {
        currentTable = shownIndex;
        chooseShownTable();
        if (connectionLost())
            showStatus(msqlErrorText);
        else
            showStatus("Fields Connect Fail !");
        return;
    }
    std::vector<FlistEntry> shown = flistSnapshot();
    countField();
    currentResult = nullptr;
    fields.reset();
    DumpTable(currentTable);
    if (cellRows.empty()) {
        // The grid keeps the table it showed; so do Flist and currentTable.
        emptyFlds();
        flistRestore(shown);
        currentTable = shownIndex;
        chooseShownTable();
    } else {
        ::shownTable = {true, name, connectedDb, connectedServer, snapshotOf(cellStore.result.get()), {}};
        for (const FlistEntry &e : flistSnapshot())
            ::shownTable.fields.push_back({e.name, e.type});
    }
    debugLine("After dumpTable\n");
    LoadMatrix(tableMW);
    debugLine("After loadMatrix\n");
    clearSelection();
}

void openAtStart()
{
    const Settings &s = settings;
    if (!s.connectAtStart && s.startDatabase.empty())
        return;
    connectServer(nullptr);
    if (serverSocket == -1 || s.startDatabase.empty())
        return;
    if (connectedDb != s.startDatabase) {  // not chosen again by the connect
        int p = dbPosition(s.startDatabase);
        if (!p) {
            std::string text = "No database " + s.startDatabase + " on this server";
            showStatus(text.c_str());
            return;
        }
        comboSelectPos(dbaseCombo, p);
        selectDatabase(p);
    }
    if (serverSocket == -1 || connectedDb != s.startDatabase || s.startTable.empty())
        return;
    int t = namePosition(s.startTable);
    if (!t) {
        std::string text = "No table " + s.startTable + " in database " + s.startDatabase;
        showStatus(text.c_str());
        return;
    }
    comboSelectPos(tableCombo, t);
    selectTable(t);
}

KESTRIX_CB(localServerCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    askBeforeDiscard([] { connectServer(nullptr); });
}

static void hostPromptDoneCB(Widget w, XtPointer clientData, XtPointer callData)
{
    (void)callData;
    bool ok = clientData != nullptr;
    std::string text;
    if (ok) {
        Widget field = XmSelectionBoxGetChild(w, XmDIALOG_TEXT);
        char *value = XmIsTextField(field) ? XmTextFieldGetString(field) : XmTextGetString(field);
        text = value ? value : "";
        XtFree(value);
    }
    // The box unmanages itself; the next "Remote Server" destroys it.
    if (ok)
        remoteHostChosen(text);
}

KESTRIX_CB(remoteServerCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    if (Widget old = XtNameToWidget(mainW, "hostPrompt_popup"))
        XtDestroyWidget(old);
    XmString label = XmStringCreateLocalized(const_cast<char *>("Server host[:port] (empty: this machine)"));
    if (rememberedHost.empty()) {
        std::string kept = readStateFile(lastServerFile);
        rememberedHost = kept.substr(0, kept.find('\n'));
    }
    XmString value = XmStringCreateLocalized(const_cast<char *>(rememberedHost.c_str()));
    Arg args[2];
    XtSetArg(args[0], XmNselectionLabelString, label);
    XtSetArg(args[1], XmNtextString, value);
    Widget dialog = XmCreatePromptDialog(mainW, const_cast<char *>("hostPrompt"), args, 2);
    XmStringFree(label);
    XmStringFree(value);
    XtAddCallback(dialog, XmNokCallback, hostPromptDoneCB, reinterpret_cast<XtPointer>(1));
    XtAddCallback(dialog, XmNcancelCallback, hostPromptDoneCB, nullptr);
    XtUnmanageChild(XmSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    showDialog(dialog, "Remote Server");
}

// A pick that would replace unsaved grid changes waits for the answer
// with the chooser back where it was; Discard picks again by name, as the
// lists may have changed meanwhile.
KESTRIX_CB(dbSelectedCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    int p = comboSelectedPos(dbaseCombo);
    std::string name = p >= 1 && p <= static_cast<int>(dbNames.size()) ? dbNames[p - 1] : std::string();
    if (gridChanges().any())
        comboSelectPos(dbaseCombo, currentDb >= 0 ? currentDb + 1 : 0);
    askBeforeDiscard([p, name] {
        int now = p;
        for (size_t i = 0; i < dbNames.size() && !name.empty(); i++)
            if (dbNames[i] == name)
                now = static_cast<int>(i) + 1;
        comboSelectPos(dbaseCombo, now);
        selectDatabase(now);
    });
}

KESTRIX_CB(tableSelectedCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    int p = comboSelectedPos(tableCombo);
    std::string name = p >= 1 && p <= static_cast<int>(tableNames.size()) ? tableNames[p - 1] : std::string();
    if (gridChanges().any())
        chooseShownTable();
    askBeforeDiscard([p, name] {
        int now = namePosition(name);
        if (now == 0)
            now = p;
        comboSelectPos(tableCombo, now);
        selectTable(now);
    });
}
