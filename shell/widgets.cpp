// Definitions of the main window's widgets and colours (see widgets.h).
#include "shell/widgets.h"

Widget mainW, tableMW, dbaseCombo, tableCombo, statusField, tf, CommandHistory;

Pixel redPixel, greenPixel, greyPixel, blackPixel, backgroundPixel;
