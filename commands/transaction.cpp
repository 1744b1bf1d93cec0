// The Transaction menu. The mode only makes the grid's cell reactions
// print their update statements; nothing is collected or sent.
#include "shell/callbacks.h"
#include "shell/state.h"

KESTRIX_CB(commitTransactionCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
}

KESTRIX_CB(transactionOnCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    transactionMode = 1;
}

KESTRIX_CB(transactionOffCB)
{
    (void)w;
    (void)clientData;
    (void)callData;
    transactionMode = 0;
}
