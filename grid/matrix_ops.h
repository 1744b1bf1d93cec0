// The Matrix menu's selection, as other modules reset it.
#pragma once

// Leaves no row or column selected, and none drawn as selected.
void clearSelection();
// Forgets the selection's paint without touching the grid: for a grid that
// has dropped its per-cell colours (a new table), where unpainting would
// only make Xbae build per-cell records for every cell again.
void selectionUnpainted();
