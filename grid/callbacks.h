// grid/: the grid, its model, loading, cell edits, the Matrix menu, undo,
// the clipboard, find, the field list and the transaction list; over
// shell/, below browse/.
//
// The grid's callbacks and key installers, registered by start-up.
#pragma once

#include "grid/matrix_rules.h"
#include "shell/callbacks.h"

// grid/unsaved.cpp: Quit, asked first while the grid holds unsaved changes
KESTRIX_CB(quitAskedCB);
// grid/matrix_ops.cpp; client data: the entry's MatrixCode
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
