// Grid loading: hands the fetched rows, labels and widths to the grid.
#pragma once

#include <X11/Intrinsic.h>

// Shows the rows of the last successful fetch with Flist's labels and
// widths. Without fresh rows (a failed fetch) the grid is left as it is.
void LoadMatrix(Widget grid);

// Fixed rows and columns at each edge for a grid of the given shape; edges
// is set once a table of more than 8 columns has been shown.
struct FixedShape {
    int rows = 0;
    int columns = 0;
};
FixedShape fixedShape(int rows, int columns, bool edges);
