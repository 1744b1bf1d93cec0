// Grid loading: hands the fetched rows, labels and widths to the grid.
#pragma once

#include <X11/Intrinsic.h>

void LoadMatrix(Widget grid);
