// transfer/: saving the grid to the server, the dBASE import, the dBASE
// and LaTeX writers; the top folder.
//
// The File menu's save, Save As and import callbacks, registered by
// start-up.
#pragma once

#include "shell/callbacks.h"

// transfer/save.cpp
KESTRIX_CB(saveCB);
KESTRIX_CB(save_bkpCB);
// transfer/prompt.cpp
KESTRIX_CB(appendSqlCB);
KESTRIX_CB(saveAsTableCB);
KESTRIX_CB(saveAsDbaseCB);
KESTRIX_CB(saveAsLatexCB);
KESTRIX_CB(promptValueCB);  // client data: the prompt kind
// transfer/import_dialog.cpp
KESTRIX_CB(openDbfCB);
KESTRIX_CB(dbfChosenCB);
KESTRIX_CB(fileCancelCB);
