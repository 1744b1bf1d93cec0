// The log viewer: a form dialog "View" with a read-only text of the file.
#pragma once

#include <X11/Intrinsic.h>

// The whole file as one NUL-terminated text in a malloc'd buffer (the
// caller frees it), or nullptr when the file cannot be opened or sized, or
// its text cannot be allocated (then "Could not allocate enough memory :(\n"
// goes to the standard error stream). *length, when given, receives the
// number of bytes read.
char *readWholeFile(const char *path, size_t *length = nullptr);

// Builds a new viewer (unmanaged) as a child of mainW; returns the form
// dialog. Its "OK" button destroys that viewer.
Widget createViewer();
// The text widget that createViewer recorded with the dialog.
Widget viewerText(Widget dialog);

// Replaces the text widget's value by the whole file; 1, or 0 on failure.
int loadFileIntoText(Widget text, const char *path);
