// Every callback that start-up registers on the main window's widgets.
// Each has the toolkit's three arguments; menus that share one handler
// tell their entries apart by the client data.
#pragma once

#include <X11/Intrinsic.h>

#define KESTRIX_CB(name) void name(Widget w, XtPointer clientData, XtPointer callData)

// shell/window.cpp
KESTRIX_CB(quitCB);
// grid/unsaved.cpp: Quit, asked first while the grid holds unsaved changes
KESTRIX_CB(quitAskedCB);
// browse/connect.cpp
KESTRIX_CB(localServerCB);
KESTRIX_CB(remoteServerCB);
KESTRIX_CB(dbSelectedCB);
KESTRIX_CB(tableSelectedCB);
// grid/matrix_ops.cpp
KESTRIX_CB(matrixMenuCB);
KESTRIX_CB(labelActivateCB);
// grid/undo_grid.cpp
KESTRIX_CB(undoCB);
KESTRIX_CB(redoCB);
// Shift+Ctrl+Z as a second key for Redo (a menu entry shows one), in the
// whole window.
void installRedoKey(Widget shell);
// grid/clipboard.cpp
KESTRIX_CB(cutCB);
KESTRIX_CB(copyCB);
KESTRIX_CB(pasteCB);
// grid/keys.cpp: the grid's keys, installed once tableMW exists
void installGridKeys(Widget matrix);
// grid/find_dialog.cpp
KESTRIX_CB(findCB);
KESTRIX_CB(findNextCB);
// grid/cell_edit.cpp
KESTRIX_CB(enterCellCB);
KESTRIX_CB(leaveCellCB);
// grid/cells.cpp
KESTRIX_CB(drawCellCB);
KESTRIX_CB(writeCellCB);
// commands/command_line.cpp
KESTRIX_CB(commandEnteredCB);
KESTRIX_CB(showHistoryCB);
KESTRIX_CB(historyChosenCB);
// commands/transaction.cpp
KESTRIX_CB(commitTransactionCB);
KESTRIX_CB(transactionOnCB);
KESTRIX_CB(transactionOffCB);
// commands/debug_switch.cpp
KESTRIX_CB(debugOnCB);
KESTRIX_CB(debugOffCB);
// commands/dump.cpp
KESTRIX_CB(debugFieldDataCB);
KESTRIX_CB(debugCommandListCB);
// commands/viewer.cpp
KESTRIX_CB(viewLogCB);
// transfer/save.cpp
KESTRIX_CB(saveCB);
KESTRIX_CB(save_bkpCB);
// transfer/prompt.cpp
KESTRIX_CB(appendSqlCB);
KESTRIX_CB(saveAsTableCB);
KESTRIX_CB(saveAsDbaseCB);
KESTRIX_CB(saveAsLatexCB);
KESTRIX_CB(promptValueCB);   // client data: the prompt kind
// transfer/import_dialog.cpp
KESTRIX_CB(openDbfCB);
KESTRIX_CB(dbfChosenCB);
KESTRIX_CB(fileCancelCB);
