// A thin layer over Motif's XmComboBox (one-line drop-down list): exactly
// the operations the program uses. Positions are 1-based; 0 means none.
#pragma once

#include <X11/Intrinsic.h>

Widget comboCreate(Widget parent, const char *name);
// Appends one item at the end of the list.
void comboAddItem(Widget combo, const char *text);
// Selects the item at position (1-based) without calling selectionCallback;
// 0 leaves no item selected and the box showing nothing.
void comboSelectPos(Widget combo, int position);
void comboDeleteAllItems(Widget combo);
// The 1-based position of the selected item, 0 when none is selected.
int comboSelectedPos(Widget combo);
int comboItemCount(Widget combo);
// The 1-based position that a selectionCallback's call data reports.
int comboCallbackPos(XtPointer callData);
