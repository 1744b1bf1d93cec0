// The Transaction menu, and the updates that transaction mode collects
// from cell edits until they are committed or discarded.
#include "commands/transaction.h"

#include <map>
#include <set>

#include "browse/connect.h"
#include "browse/fetch.h"
#include "browse/field_list.h"
#include "commands/command_list.h"
#include "grid/cell_edit.h"
#include "grid/cells.h"
#include "grid/update_sql.h"
#include "shell/callbacks.h"
#include "shell/state.h"
#include "shell/status.h"

namespace {

// What each TransList entry needs besides its statement.
struct Pending {
    std::string check;      // the select of the key column, same where part
    bool numbersOk = true;
    // The row, and the key its where part finds it by.
    uint64_t row = 0;
    std::string keyUsed;
    // An update of the key itself: the row, the key it had before and the
    // one it gives.
    uint64_t keyRow = 0;
    std::string keyBefore;
    std::string keyAfter;
};
std::map<const CommandEntry *, Pending> pending;

// The server and database the collected updates were made on: they are
// committed there or nowhere.
std::string pendingServer, pendingDb;

// The key a collected update gave a row: the row's later updates find it
// on the server by that key once the earlier one is sent. Rows not here
// keep the key they were fetched with, however the grid was edited since.
std::map<uint64_t, std::string> collectedKeys;

// The entry the last collectUpdate added, until takeCollected asks.
const CommandEntry *lastCollected = nullptr;

void transInsert(const std::string &statement, const Pending &p)
{
    CommandEntry *entry = newCommandEntry(statement);
    cmListLink(transList, entry);
    transCount++;
    pending[entry] = p;
    lastCollected = entry;
}

CommandEntry *oldest()
{
    return transList && transList->newer != transList ? transList->newer : nullptr;
}

void removeEntry(CommandEntry *entry)
{
    entry->older->newer = entry->newer;
    entry->newer->older = entry->older;
    pending.erase(entry);
    if (lastCollected == entry)
        lastCollected = nullptr;
    delete entry;
    transCount--;
}

// The server's column a grid column stands for, whatever the grid's label
// says now; null for a column added since the fetch.
const ShownTable::Field *serverField(int column)
{
    int origin = gridColumnOrigin(column);
    if (origin < 0 || origin >= static_cast<int>(shownTable.fields.size()))
        return nullptr;
    return &shownTable.fields[origin];
}

bool hasParts(int type) { return type == 'C' || type == 'N' || type == 'R'; }

// The statements name currentTableName and go to the connection's
// database: both must be those of the table on show.
bool gridShowsCurrentTable()
{
    return shownTable.picked && shownTable.name == currentTableName && shownTable.db == connectedDb &&
           shownTable.server == connectedServer;
}

std::string countText(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void recordSent(const std::string &statement)
{
    cmListInsert(commandList, newCommandEntry(statement));
}

enum class Sent { ok, refused, lost };

Sent send(const std::string &statement)
{
    if (serverSocket < 0)
        return Sent::lost;
    if (msqlQuery(serverSocket, statement.c_str()) == 0)
        return Sent::ok;
    return connectionLost() ? Sent::lost : Sent::refused;
}

// How many rows the check finds, or -1 when it failed (lost tells how).
int rowsFound(const std::string &check, Sent &how)
{
    how = send(check);
    if (how != Sent::ok)
        return -1;
    msqlResult *result = msqlStoreResult();
    int rows = result ? msqlNumRows(result) : 0;
    msqlFreeResult(result);
    return rows;
}

Sent sentHow(const msqlOutcome &o)
{
    return o.status == MSQL_BATCH_DONE ? Sent::ok : o.status == MSQL_BATCH_FAILED ? Sent::refused : Sent::lost;
}

// A check's answer: how it went, the rows it found, why it was refused.
struct CheckAnswer {
    bool have = false;
    Sent how = Sent::ok;
    int rows = -1;
    std::string error;
};

CheckAnswer checkAnswer(const msqlOutcome &o)
{
    CheckAnswer a;
    a.have = true;
    a.how = sentHow(o);
    a.rows = a.how != Sent::ok ? -1 : o.result ? msqlNumRows(o.result) : 0;
    a.error = o.errorText;
    return a;
}

// The entry after entry whose check may go out right behind entry's
// update, or null.
const Pending *nextCheck(const CommandEntry *entry)
{
    if (entry->newer == transList)
        return nullptr;
    auto found = pending.find(entry->newer);
    if (found == pending.end() || !found->second.numbersOk || found->second.check.empty())
        return nullptr;
    return &found->second;
}

}  // namespace

void collectUpdate(int row, int column, const char *leftWith)
{
    if (transactionMode != 1 || !leftWith || gridCellText(row, column) == leftWith)
        return;
    if (!gridShowsCurrentTable()) {
        debugLine("Not collected, the grid shows no table: row %d col %d\n", row, column);
        return;
    }
    // The statement names the columns as the server knows them: the key is
    // the table's first column, wherever the grid shows it and whatever
    // its label says.
    const ShownTable::Field *cell = serverField(column);
    const ShownTable::Field *key = shownTable.fields.empty() ? nullptr : &shownTable.fields[0];
    if (!cell || !key || !hasParts(cell->type) || !hasParts(key->type)) {
        debugLine("Not collected, no update for this column: row %d col %d\n", row, column);
        return;
    }
    if (transCount > 0 && (pendingServer != connectedServer || pendingDb != connectedDb)) {
        std::string text = "Edit not collected: first commit or discard the " +
                           countText(transCount, "update", "updates") + " of database " + pendingDb;
        showStatus(text.c_str());
        return;
    }
    // Only a row the server holds can be updated: not a copy or a new row.
    std::string keyText;
    if (!gridFetchedValue(row, 0, keyText)) {
        debugLine("Not collected, the row was not fetched from the server: row %d col %d\n", row, column);
        return;
    }
    uint64_t identity = gridRowIdentity(row);
    if (auto known = collectedKeys.find(identity); known != collectedKeys.end())
        keyText = known->second;
    Pending p;
    std::string statement, where;
    p.numbersOk = appendSetPart(statement, currentTableName, {cell->name, cell->type, leftWith});
    p.numbersOk = appendWherePart(where, {key->name, key->type, keyText}) && p.numbersOk;
    statement += where;
    keyCheckStatement(p.check, currentTableName, {key->name, key->type, keyText});
    p.row = identity;
    p.keyUsed = keyText;
    if (cell == key) {
        p.keyRow = identity;
        p.keyBefore = keyText;
        p.keyAfter = leftWith;
        collectedKeys[identity] = leftWith;
    }
    pendingServer = connectedServer;
    pendingDb = connectedDb;
    transInsert(statement, p);
    showModes();
}

const CommandEntry *takeCollected()
{
    const CommandEntry *entry = lastCollected;
    lastCollected = nullptr;
    return entry;
}

bool dropCollected(const CommandEntry *entry)
{
    if (!entry || !pending.count(entry))
        return false;   // committed or discarded meanwhile
    const Pending &p = pending[entry];
    // The row's later updates find it by the key it had before this one.
    if (p.keyRow)
        collectedKeys[p.keyRow] = p.keyBefore;
    removeEntry(const_cast<CommandEntry *>(entry));
    if (lastCollected == entry)
        lastCollected = nullptr;
    showModes();
    return true;
}

CommitOutcome commitTransaction()
{
    // An edit still open in a cell is collected first.
    gridCommitEdit();
    CommitOutcome outcome;
    if (transCount > 0 && (serverSocket < 0 || pendingServer != connectedServer || pendingDb != connectedDb)) {
        outcome.stopped = true;
        outcome.status = serverSocket < 0 ? "Not connected: " : "Connected elsewhere: ";
        outcome.status += countText(transCount, "update", "updates") + " of database " + pendingDb + " not sent";
        return outcome;
    }
    // Keys a skipped key update would have given a row: later updates of
    // that row built with one of them would find another row, or none.
    std::map<uint64_t, std::set<std::string>> deadKeys;
    // The check of the next entry goes out right behind an update, in one
    // window: its answer is read before that entry's update is sent.
    CheckAnswer carried;
    while (CommandEntry *entry = oldest()) {
        const std::string statement = entry->text;
        const Pending p = pending.count(entry) ? pending[entry] : Pending{};
        // A check answer read behind the previous update belongs to this
        // entry alone.
        CheckAnswer check = carried;
        carried = CheckAnswer();
        std::string skipped;
        bool chained = p.row && deadKeys.count(p.row) && deadKeys[p.row].count(p.keyUsed);
        if (chained) {
            skipped = "its row's key update was skipped";
        } else if (!p.numbersOk) {
            skipped = "not a number";
        } else if (p.check.empty()) {
            skipped = "no where part";
        } else {
            if (!check.have) {
                check.how = Sent::ok;
                check.rows = rowsFound(p.check, check.how);
                check.error = msqlErrorText;
            }
            Sent how = check.how;
            std::string refusal = check.error;
            int rows = check.rows;
            if (how == Sent::ok && rows == 1) {
                std::vector<std::string> texts = {statement};
                if (const Pending *next = nextCheck(entry))
                    texts.push_back(next->check);
                std::vector<msqlOutcome> answers = sendStatements(texts);
                how = sentHow(answers[0]);
                refusal = answers[0].errorText;
                if (answers.size() > 1)
                    carried = checkAnswer(answers[1]);
                for (const msqlOutcome &o : answers)
                    msqlFreeResult(o.result);
            }
            if (how == Sent::lost) {
                outcome.stopped = true;
                break;
            }
            if (how == Sent::refused)
                skipped = refusal;
            else if (rows != 1)
                skipped = rows == 0 ? "no row matches" : std::to_string(rows) + " rows match";
        }
        if (skipped.empty()) {
            recordSent(statement);
            outcome.committed++;
        } else {
            debugLine("Skipped update (%s): %s\n", skipped.c_str(), statement.c_str());
            outcome.skipped++;
            if (p.keyRow) {
                deadKeys[p.keyRow].insert(p.keyAfter);
                if (!chained)   // the server keeps the row's old key
                    collectedKeys[p.keyRow] = p.keyBefore;
            }
        }
        removeEntry(entry);
    }
    showModes();
    outcome.status = std::to_string(outcome.committed) + " updates committed, " + std::to_string(outcome.skipped) +
                     " skipped";
    if (outcome.stopped)
        outcome.status = std::string(msqlErrorText) + ": " + outcome.status + ", " + std::to_string(transCount) +
                         " not sent";
    return outcome;
}

int discardTransaction()
{
    collectedKeys.clear();   // none of their key changes reached the server
    int dropped = 0;
    while (CommandEntry *entry = oldest()) {
        removeEntry(entry);
        dropped++;
    }
    return dropped;
}

KESTRIX_CB(commitTransactionCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    CommitOutcome outcome = commitTransaction();
    showStatus(outcome.status.c_str());
    // The table's own changes are no change by another client: a later
    // Save compares with the table as the commit has left it.
    if (outcome.committed > 0 && gridShowsCurrentTable() && !readTableSnapshot(shownTable.name, shownTable.fetched))
        shownTable.fetched = TableSnapshot();
}

KESTRIX_CB(transactionOnCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    transactionMode = 1;
    showModes();
    showStatus("Transaction ON: edits of the table on show are collected until Commit Transaction");
}

KESTRIX_CB(transactionOffCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    transactionMode = 0;
    int dropped = discardTransaction();
    showModes();
    if (dropped > 0) {
        // Only the statements go: the grid keeps the edited texts, for a Save.
        std::string text = std::to_string(dropped) + " updates discarded; the grid keeps the edits, not saved";
        showStatus(text.c_str());
    }
}
