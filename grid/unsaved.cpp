// The question asked before unsaved grid changes are thrown away.
#include "grid/unsaved.h"

#include "grid/callbacks.h"
#include "grid/cells.h"
#include "shell/question.h"
#include "shell/state.h"

namespace {

void addCount(std::string &text, int n, const char *one, const char *many)
{
    if (n <= 0)
        return;
    if (!text.empty())
        text += ", ";
    text += std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string unsavedChangesText(const std::string &table, const GridChanges &c)
{
    std::string counts;
    addCount(counts, c.cells, "cell", "cells");
    addCount(counts, c.addedRows, "added row", "added rows");
    addCount(counts, c.deletedRows, "deleted row", "deleted rows");
    addCount(counts, c.addedColumns, "added column", "added columns");
    addCount(counts, c.deletedColumns, "deleted column", "deleted columns");
    addCount(counts, c.changedColumns, "changed column", "changed columns");
    std::string text = "The grid holds unsaved changes";
    if (!table.empty())
        text += " to " + table;
    return text + ": " + counts + ". Discard them?";
}

bool askBeforeDiscard(std::function<void()> proceed)
{
    gridCommitEdit();  // the text still being typed into a cell counts
    GridChanges changes = gridChanges();
    if (!changes.any()) {
        if (proceed)
            proceed();
        return true;
    }
    std::string table = shownTable.picked ? shownTable.name : std::string();
    // Discarded, the changes count no more, also where the grid goes on
    // showing them (a database pick, a reconnect, a pick that fails).
    askQuestion(nullptr, "Discard Changes", unsavedChangesText(table, changes), "Discard",
                [proceed = std::move(proceed)] {
                    gridMarkSaved();
                    if (proceed)
                        proceed();
                });
    return false;
}

KESTRIX_CB(quitAskedCB)
{
    (void)callData;  // gone by the time the question is answered
    askBeforeDiscard([w, clientData] { quitCB(w, clientData, nullptr); });
}
