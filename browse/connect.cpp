// Placeholder handlers: they get their work when their module lands.
#include "shell/callbacks.h"

KESTRIX_CB(localServerCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(remoteServerCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(dbSelectedCB) { (void)w; (void)clientData; (void)callData; }
KESTRIX_CB(tableSelectedCB) { (void)w; (void)clientData; (void)callData; }
