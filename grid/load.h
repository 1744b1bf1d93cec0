// Grid loading: hands the fetched rows, labels and widths to the grid.
#pragma once

#include <string>
#include <vector>

#include <X11/Intrinsic.h>

// Shows the rows of the last successful fetch with Flist's labels and
// widths. Without fresh rows (a failed fetch) the grid is left as it is.
void LoadMatrix(Widget grid);
// Shows gridModel as it now is (an undo or redo has put a held state
// back) with these labels and widths; the fixed rows and columns stay as
// the loads have made them. numbered: the rows are labelled 1, 2, ...
// (rowLabels is not looked at).
void showGridShape(Widget grid, const std::vector<std::string> &rowLabels, const std::vector<std::string> &columnLabels,
                   const std::vector<short> &widths, bool numbered);

// Fixed rows and columns at each edge for a grid of the given shape; edges
// is set once a table of more than 8 columns has been shown.
struct FixedShape {
    int rows = 0;
    int columns = 0;
};
FixedShape fixedShape(int rows, int columns, bool edges);
