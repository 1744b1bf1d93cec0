// The column choice dialog: type, length, label and data of a column for
// the Matrix menu's column entries, and the actions its OK runs.
#pragma once

#include <string>

#include <X11/Intrinsic.h>

#include "grid/callbacks.h"
#include "grid/matrix_rules.h"

// What the dialog opened last has gathered. Made anew for every dialog.
struct ColumnChoice {
    Widget dataField = nullptr;   // "Data:" text field, when the mode has one
    Widget labelField = nullptr;  // "Label Name:" text field, when the mode has one
    std::string data;
    std::string label;
    short length = 3;  // chosen length in characters
    FieldType type = FieldType::character;
};

extern ColumnChoice *columnChoice;  // record of the dialog opened last
extern Widget choiceDialog;         // that dialog (null once closed)

// Builds and shows a new dialog for the Matrix menu's addColumn,
// addTailColumn, setColumnWidth, setColumnData or setColumnName. A dialog
// still open from before is closed first.
void showColumnChoice(MatrixCode mode);

KESTRIX_CB(okChoiceCB2);  // client data: the MatrixCode
KESTRIX_CB(cancelChoiceCB);
KESTRIX_CB(typeSelectedCB);
KESTRIX_CB(lengthSelectedCB);
KESTRIX_CB(labelEnteredCB);
KESTRIX_CB(dataEnteredCB);

// The actions, on tableMW and Flist at selectedColumn, from columnChoice.
// Each keeps fldsCount in step with the grid (rowsCount counts its rows).
// A position that names no column is refused with a status text, before
// the grid could warn about it.
// Each says whether it changed the grid (false: refused, with a status).
bool AddColumn(MatrixCode mode);  // addColumn: in front of, addTailColumn: behind the current column
bool SetColumnLen();
bool updateColumData();
bool setColumnName();  // setColumnName: relabel, retype and resize the entry

// True when selectedColumn names a grid column that has its field entry;
// otherwise shows clickColumnFirst.
bool checkColumnSelected();
// True when the grid's columns and Flist match, as after every load (the
// empty start-up grid has a column but no field); otherwise shows
// loadTableFirst.
bool checkGridInStep();

// Status texts of the refusals.
inline constexpr const char *clickColumnFirst = "Click a Column Label first !";
inline constexpr const char *clickRowFirst = "Click a Row Label first !";
inline constexpr const char *columnNameNeeded = "Column Name needed !";
inline constexpr const char *fixedRowsStay = "Fixed Rows must stay !";
inline constexpr const char *fixedColumnsStay = "Fixed Columns must stay !";
inline constexpr const char *loadTableFirst = "Choose a Table first !";
