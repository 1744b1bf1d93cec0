// The main window's widgets and colours: the X part of the program-wide
// state (shell/state.h has the rest).
#pragma once

#include <X11/Intrinsic.h>

#include "shell/state.h"

extern Widget mainW, tableMW, dbaseCombo, tableCombo, statusField, tf, CommandHistory;

extern Pixel redPixel, greenPixel, greyPixel, blackPixel, backgroundPixel;
