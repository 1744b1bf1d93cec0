// The Transaction menu: the updates collected from cell edits
// (grid/trans_list.h) committed or discarded.
#include "commands/transaction.h"

#include <map>
#include <set>

#include "browse/connect.h"
#include "browse/fetch.h"
#include "commands/callbacks.h"
#include "grid/cells.h"
#include "grid/trans_list.h"
#include "shell/command_list.h"
#include "shell/state.h"
#include "shell/status.h"

namespace {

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
const PendingUpdate *nextCheck(const CommandEntry *entry)
{
    if (entry->newer == transList)
        return nullptr;
    const PendingUpdate *next = entry->newer->pending.get();
    if (!next || !next->numbersOk || next->check.empty())
        return nullptr;
    return next;
}

}  // namespace

CommitOutcome commitTransaction()
{
    // An edit still open in a cell is collected first.
    gridCommitEdit();
    CommitOutcome outcome;
    if (transCount > 0 && (serverSocket < 0 || pendingServer() != connectedServer || pendingDb() != connectedDb)) {
        outcome.stopped = true;
        outcome.status = serverSocket < 0 ? "Not connected: " : "Connected elsewhere: ";
        outcome.status += countText(transCount, "update", "updates") + " of database " + pendingDb() + " not sent";
        return outcome;
    }
    // Keys a skipped key update would have given a row: later updates of
    // that row built with one of them would find another row, or none.
    std::map<uint64_t, std::set<std::string>> deadKeys;
    // The check of the next entry goes out right behind an update, in one
    // window: its answer is read before that entry's update is sent.
    CheckAnswer carried;
    while (CommandEntry *entry = oldestCollected()) {
        const std::string statement = entry->text;
        const PendingUpdate p = entry->pending ? *entry->pending : PendingUpdate{};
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
                if (const PendingUpdate *next = nextCheck(entry))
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
                if (!chained)  // the server keeps the row's old key
                    collectedKeys[p.keyRow] = p.keyBefore;
            }
        }
        removeCollected(entry);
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
    collectedKeys.clear();  // none of their key changes reached the server
    int dropped = 0;
    while (CommandEntry *entry = oldestCollected()) {
        removeCollected(entry);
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
