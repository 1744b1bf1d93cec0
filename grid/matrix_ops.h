// The Matrix menu's selection, as other modules reset it.
#pragma once

// Leaves no row or column selected, and none drawn as selected: Xbae keeps
// per-cell colours when a table of the same shape replaces the one on show.
void clearSelection();
