// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(viewLogCB) { (void)w; (void)clientData; (void)callData; }
