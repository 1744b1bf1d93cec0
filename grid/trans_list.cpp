// The transaction list: the updates that cell edits collect in
// transaction mode, with what their commit checks first.
#include "grid/trans_list.h"

#include "grid/cells.h"
#include "grid/update_sql.h"
#include "shell/command_list.h"
#include "shell/state.h"
#include "shell/status.h"

std::map<uint64_t, std::string> collectedKeys;

namespace {

std::string collectedServer, collectedDb;

// The entry the last collectUpdate added, until takeCollected asks.
const CommandEntry *lastCollected = nullptr;

void transInsert(const std::string &statement, const PendingUpdate &p)
{
    CommandEntry *entry = newCommandEntry(statement);
    entry->pending = std::make_unique<PendingUpdate>(p);
    cmListLink(transList, entry);
    transCount++;
    lastCollected = entry;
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

bool hasParts(int type)
{
    return type == 'C' || type == 'N' || type == 'R';
}

bool inTransList(const CommandEntry *entry)
{
    for (const CommandEntry *e = transList ? transList->newer : nullptr; e && e != transList; e = e->newer)
        if (e == entry)
            return true;
    return false;
}

}  // namespace

CommandEntry *oldestCollected()
{
    return transList && transList->newer != transList ? transList->newer : nullptr;
}

void removeCollected(CommandEntry *entry)
{
    entry->older->newer = entry->newer;
    entry->newer->older = entry->older;
    if (lastCollected == entry)
        lastCollected = nullptr;
    delete entry;
    transCount--;
}

const std::string &pendingServer()
{
    return collectedServer;
}

const std::string &pendingDb()
{
    return collectedDb;
}

bool gridShowsCurrentTable()
{
    return shownTable.picked && shownTable.name == currentTableName && shownTable.db == connectedDb &&
           shownTable.server == connectedServer;
}

std::string countText(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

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
    if (transCount > 0 && (collectedServer != connectedServer || collectedDb != connectedDb)) {
        std::string text = "Edit not collected: first commit or discard the " +
                           countText(transCount, "update", "updates") + " of database " + collectedDb;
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
    PendingUpdate p;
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
    collectedServer = connectedServer;
    collectedDb = connectedDb;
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
    if (!entry || !inTransList(entry) || !entry->pending)
        return false;  // committed or discarded meanwhile
    const PendingUpdate &p = *entry->pending;
    // The row's later updates find it by the key it had before this one.
    if (p.keyRow)
        collectedKeys[p.keyRow] = p.keyBefore;
    removeCollected(const_cast<CommandEntry *>(entry));
    if (lastCollected == entry)
        lastCollected = nullptr;
    showModes();
    return true;
}
