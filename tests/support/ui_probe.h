// Readers of what the Kestrix window shows and recorders of what it says,
// shared by the UI fixtures.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include "tests/support/file_text.h"

// The grid (tableMW), read back through Xbae's own calls (the texts it
// draws); NULL cells read "". A cell whose text the grid seam (gridCellText)
// reads otherwise fails the test.
std::string cell(int row, int column);
std::vector<std::string> gridRow(int row);
std::vector<std::vector<std::string>> gridRows();
// The first count texts of a label resource: XmNrowLabels or XmNcolumnLabels.
std::vector<std::string> gridLabels(const char *resource, int count);
std::vector<std::string> columnLabels();
std::vector<std::string> rowLabels();
std::vector<int> columnWidths();

// The grid's fixed and trailing fixed rows and columns.
struct FixedCells {
    int rows, columns, trailingRows, trailingColumns;
    bool operator==(const FixedCells &) const = default;
};
FixedCells fixedCells();
std::ostream &operator<<(std::ostream &out, const FixedCells &f);

std::string fromXmString(XmString s);
// The texts of a widget's XmString list, e.g. XmNitems with XmNitemCount.
std::vector<std::string> xmStringItems(Widget w, const char *itemsResource, const char *countResource);
std::vector<std::string> comboItems(Widget combo);
// The 1-based position of name among names, 0 when it is not there.
int positionOf(const std::vector<std::string> &names, const std::string &name);

// CmList oldest first: the texts, or each text with its recorded length.
std::vector<std::string> commandTexts();
std::vector<std::pair<std::string, int>> commandEntries();


// Every status text in order, from uiRecordStatuses on.
std::vector<std::string> &uiStatuses();
void uiRecordStatuses();
// Toolkit warnings are recorded instead of printed, so that a test can tell
// that none reached the terminal. With messages, named warning messages are
// caught too (as "class/name: text"), less Xbae's deprecatedType one: the
// fallback gridType is not the program's.
std::vector<std::string> &uiWarnings();
void uiRecordWarnings(bool messages);
