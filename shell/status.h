// The status line and the two message boxes.
#pragma once

#include <X11/Intrinsic.h>

// Replaces the status line's whole text (the toolkit keeps its own copy).
void showStatus(const char *text);
// Plain message dialogs named "Information" and "Error", OK and Help only.
Widget showInformation(Widget parent, const char *message);
Widget showError(Widget parent, const char *message);
