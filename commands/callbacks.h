// commands/: the command line and its history, the Transaction menu's
// commit, the debug switches, dumps and the log viewer; over browse/.
//
// The command line's, Transaction and Debug menus' callbacks, registered
// by start-up.
#pragma once

#include "shell/callbacks.h"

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
