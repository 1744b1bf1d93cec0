// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(commandEnteredCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(showHistoryCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(historyChosenCB) { (void)w; (void)clientData; (void)callData; }
