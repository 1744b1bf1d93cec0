// browse/: connecting, the database and table choosers and the table
// fetch; over grid/, which shows what they fetch.
//
// The Control menu's and the choosers' callbacks, registered by start-up.
#pragma once

#include "shell/callbacks.h"

// browse/connect.cpp
KESTRIX_CB(localServerCB);
KESTRIX_CB(remoteServerCB);
KESTRIX_CB(dbSelectedCB);
KESTRIX_CB(tableSelectedCB);

// Start-up's own connect (settings.connectAtStart, startDatabase,
// startTable): the local server, then the database and the table by name.
// A name that is not there is said in the status line.
void openAtStart();
