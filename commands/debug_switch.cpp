// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(debugOnCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(debugOffCB) { (void)w; (void)clientData; (void)callData; }
