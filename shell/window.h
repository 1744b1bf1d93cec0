// Start-up and the main window.
#pragma once

#include <X11/Intrinsic.h>

struct WindowSize {
    int width;
    int height;
};

// The main window's size for a screen of the given size.
WindowSize mainWindowSize(int screenWidth, int screenHeight);

// Steps 1 to 14 of start-up: state, list heads, toolkit, widget tree,
// colours, menus, status text; realises the shell. Returns the top-level
// shell; *app receives the application context.
Widget startKestrix(int *argc, char **argv, XtAppContext *app);

// The fallback resource lines built into the program, null-terminated:
// the lines of shell/mainW.ad, which is also the installed app-defaults file.
const char *const *fallbackResourceLines();

// What "kestrix --help" prints: the toolkit options and Kestrix's resources.
const char *usageText();

Pixel allocColor(Widget w, const char *name);
void freeColor(Widget w, Pixel pixel);
