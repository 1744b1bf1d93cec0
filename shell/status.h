// The status line and the two message boxes.
#pragma once

#include <X11/Intrinsic.h>

// Replaces the status line's whole text (the toolkit keeps its own copy).
// The line shows one line: trailing line feeds of text are not shown.
void showStatus(const char *text);
// For work that keeps the one thread busy (a save, an import): true at
// most five times a second, when the status line is due for a new text.
bool progressDue();
// Shows text and redraws the window at once, events still unread.
void showProgress(const char *text);
// Plain message dialogs named "Information" and "Error", OK and Help only.
Widget showInformation(Widget parent, const char *message);
Widget showError(Widget parent, const char *message);
