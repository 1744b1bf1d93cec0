// shell/: start-up, the main window and its menus, the status line, the
// message boxes, the program-wide state (shell/state.h, no X) and the
// lists every folder uses; the lowest folder over client/.
//
// Callbacks of the shell, and the form every folder's callbacks take: the
// toolkit's three arguments; menus that share one handler tell their
// entries apart by the client data. Each folder declares its own in its
// callbacks.h; start-up (window.cpp) registers them all.
#pragma once

#include <X11/Intrinsic.h>

#define KESTRIX_CB(name) void name(Widget w, XtPointer clientData, XtPointer callData)

// shell/window.cpp
KESTRIX_CB(quitCB);
