// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(commitTransactionCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(transactionOnCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(transactionOffCB) { (void)w; (void)clientData; (void)callData; }
