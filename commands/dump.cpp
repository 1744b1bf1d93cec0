// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(debugFieldDataCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(debugCommandListCB) { (void)w; (void)clientData; (void)callData; }
