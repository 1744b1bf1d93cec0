// The status line and the two message boxes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <X11/Intrinsic.h>

#include "shell/state.h"

// Replaces the status line's whole text (the toolkit keeps its own copy).
// The line shows one line: trailing line feeds of text are not shown.
void showStatus(const char *text);
// For work that keeps the one thread busy (a save, an import): true at
// most five times a second, when the status line is due for a new text.
bool progressDue();
// Shows text and redraws the window at once, events still unread.
void showProgress(const char *text);
// The status texts shown last, oldest first, each with the time it was
// shown: the status line shows one line, this list every text whole.
// Progress texts (showProgress) are left out.
struct StatusEntry {
    time_t when;
    std::string text;
};
inline constexpr size_t statusHistoryLength = 100;
const std::vector<StatusEntry> &statusHistory();
// "08:31:24  text", one line per entry, oldest first: what the status
// history dialog shows.
std::string statusHistoryText(const std::vector<StatusEntry> &entries);
// Opens the dialog "StatusHistory" (title "Status History") over the main
// window, replacing one still open; it scrolls to the newest text.
Widget showStatusHistory();

// The main window's title with the modes in force: base alone, or while
// transaction mode is on "base - Transaction ON, 2 updates not committed".
std::string windowTitle(const std::string &base, int transactionMode, int pendingUpdates);
// What the title names: the table on show ("Kestrix - parts in demo on
// localhost:1112", base when no table is picked), marked "*" in front while
// the grid holds unsaved changes.
std::string tableTitle(const std::string &base, const ShownTable &shown, bool unsaved);
// The main window's shell (null before start-up).
Widget topShell();
// Puts windowTitle of tableTitle for transactionMode and transCount on the
// main window.
void showModes();

// For a call that blocks until a server answers: a busy cursor on the main
// window, and while the library waits the window is redrawn and input is
// dropped (a click made meanwhile is not run late). endBusy puts it back.
void beginBusy();
void endBusy();

// Manages dialog with the title a person reads (null keeps the one it
// has) and centres it over the main window, whatever its parent.
void showDialog(Widget dialog, const char *title);
// Centres a managed dialog's shell over the main window.
void centreOverMainWindow(Widget dialog);

// Plain message dialogs named "Information" and "Error", OK and Help only.
Widget showInformation(Widget parent, const char *message);
Widget showError(Widget parent, const char *message);
