// The real Kestrix widget tree inside a test process.
#pragma once

#include <string>
#include <vector>

#include <X11/Intrinsic.h>

// Starts the UI on $DISPLAY as the program does (without the main loop).
// extraArgs are toolkit options, e.g. {"-xrm", "*logFile: /tmp/x.log"}.
// Once per process.
Widget uiStart(const std::vector<std::string> &extraArgs = {});
// Dispatches every pending event until the display is idle.
void uiPump();
// A widget by its name path below the top-level shell, e.g. "mainW.fm".
Widget uiFind(const char *path);
// Runs the activate callbacks of a push button (as a click does).
void uiActivate(Widget button);
// A click on a grid label: a row label (column -1) or a column label (row -1).
void uiClickLabel(int row, int column);
// While true (the default), uiActivate, uiEnterCommand and uiPickComboItem
// answer the question about unsaved grid changes that their action asks
// with Discard, as the tests that only mean to move on would; tests of the
// question itself set it false.
extern bool uiDiscardsUnsaved;
// Answers an open question about unsaved grid changes with Discard (only
// while uiDiscardsUnsaved); true when there was one.
bool uiDiscardIfAsked();
// Types a statement into "Command :" and presses Enter.
void uiEnterCommand(const std::string &statement);
// The current text of the status line.
std::string uiStatus();
// Picks the item at a 1-based position of a combo box as a user would,
// so that its selectionCallback runs.
void uiPickComboItem(Widget combo, int position);
XtAppContext uiApp();
