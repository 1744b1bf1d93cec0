// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(enterCellCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(leaveCellCB) { (void)w; (void)clientData; (void)callData; }
