// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(matrixMenuCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(labelActivateCB) { (void)w; (void)clientData; (void)callData; }
