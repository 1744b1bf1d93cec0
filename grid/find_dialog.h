// The Find dialog of the Edit menu.
#pragma once

#include <X11/Intrinsic.h>

#include "grid/find.h"

// Moves the current cell to the next match of the last text asked for
// (from the current cell on, from the top again past the end), and shows
// the count in the dialog and the status line.
FindResult findNext();
// The open Find dialog (null when none), and what it asks for: for the
// tests, and for F3 before the dialog was ever opened.
Widget findDialogWidget();
void setFindOptions(const FindOptions &options);
