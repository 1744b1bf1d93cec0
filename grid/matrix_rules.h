// Rules of the Matrix menu and the column choice dialog that need no
// display: label widths, the choosers' item maps, positions to act at.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client/msql.h"

// The Matrix menu's entries, as its callback's client data.
enum class MatrixCode : int {
    addRow = 1,
    addRows = 2,
    addColumn = 3,
    addTailColumn = 4,
    relabelRows = 5,
    upcaseLabels = 6,
    lowercaseLabels = 7,
    setColumnWidth = 8,
    setColumnData = 9,
    setColumnName = 10,
    deleteRow = 11,
    deleteColumn = 12,
};

// The server's field type codes, as the column choice dialog offers them.
enum class FieldType : int {
    integer = MSQL_INT_TYPE,
    character = MSQL_CHAR_TYPE,
    real = MSQL_REAL_TYPE,
};

// Width in characters of the row labels 1..rows: the digits of rows,
// at least 1 (no rows) and at most 5 (10000 rows or more).
int rowLabelWidth(int rows);
// The labels "1", "2", ... for rows rows.
std::vector<std::string> rowLabelTexts(int rows);

// The server type code for a position (1-based) of the "TYPE" chooser
// ("Char", "Integer", "Real"); current when the position names no item.
FieldType typeForPosition(int position, FieldType current);
// The column length for a position of the "COLLEN" chooser
// ("3", "5", "6", "8", "12", "20"); 2 for any other position.
short lengthForPosition(int position);
// The widths "Set Column Width" offers for a column drawn current wide
// whose widest text is widest long: the current one first, then the usual
// lengths above it and the widest text's own, up to that text.
std::vector<short> widthChoices(int current, size_t widest);
// The field list's type letter for a server type code: character 'C',
// integer 'N', real 'R'; anything else is taken as character.
int typeLetter(FieldType type);

std::string upcaseLabel(const std::string &label);
std::string lowercaseLabel(const std::string &label);

// The widest a column is drawn at load, in characters: a longer value
// shows arrows where it is cut and is whole in the cell's editor.
inline constexpr int maxDrawnWidth = 60;
// The width a loaded column is drawn at: as wide as its label, its
// field's length and its widest value, within 1 .. maxDrawnWidth.
short drawnWidth(size_t labelLength, int fieldLength, size_t widestValue);
// What a cell's editor takes, in characters: more than any statement can
// carry, so that nothing typed or pasted is cut.
inline constexpr int cellMaxLength = 1 << 20;

// True when index names one of count rows or columns.
bool namesPosition(int index, int count);

// True when one of count rows (or columns) can go: the grid keeps at
// least its leading and trailing fixed ones and refuses otherwise.
bool canDeleteOne(int count, int fixed, int trailingFixed);

// Where "Add a Column" (addColumn) or "Add a tail-Column" (addTailColumn)
// inserts into a grid of columns columns when selected is the selected
// column: -1 counts as 0, addTailColumn goes one further; a position past
// the grid's end (a stale selection) appends.
int addColumnPosition(int selected, MatrixCode mode, int columns);

// What "Add a Row" / "Add Rows" do for a selected row in a grid of rows rows.
struct RowInsertPlan {
    int position;       // where the first new row goes
    bool copySelected;  // copy the selected row's texts (else empty cells)
    int selectedAfter;  // selectedRow afterwards
};
RowInsertPlan planRowInsert(int selectedRow, int rows, int copies);
