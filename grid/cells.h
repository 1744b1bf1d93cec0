// The grid's cells as the user sees them. Every module that reads or
// writes what the grid holds (the cell reactions, the Matrix entries, the
// saves and the file writers) goes through these, so that how the grid
// keeps its texts is one module's business.
#pragma once

#include <string>
#include <string_view>

#include "grid/grid_model.h"

// The grid's shape.
int gridRowCount();
// The rows the grid is to show: those of a fetch the grid has not taken
// yet, else the grid model's. Counted where the rows are, never kept.
int rowsCount();
int gridColumnCount();
// The text of a cell; "" outside the grid and for a cell that holds none.
std::string gridCellText(int row, int column);
// The same without a copy; valid until the grid next changes.
std::string_view gridCellView(int row, int column);
// The text the fetch gave a cell, edits aside; false for a row that is not
// one of the fetch's (a copy, a new row) or a column the fetch did not give.
bool gridFetchedText(int row, int column, std::string &text);
// True for a row of the fetch's padding that nobody has typed into: it
// stands for no row of the table (see modelIsFiller).
bool gridIsFiller(int row);
// What the grid holds that the table it came from does not, since the
// last load or save.
GridChanges gridChanges();
// The grid now is what the table holds (a save of the table on show).
void gridMarkSaved();
// A column's name or type changed: a change of the grid's like any other.
void gridMarkColumnChanged(int column);
// The fetched column a grid column stands for (-1: one added since), and
// the text the fetch gave a row there (false for rows the fetch did not
// give), whatever was renamed, moved or edited since.
int gridColumnOrigin(int column);
bool gridFetchedValue(int row, int origin, std::string &text);
// Counts the loads of the grid: an answer to a question asked about the
// table on show is void once another table (or result) is shown.
uint32_t gridLoadNumber();
// Names one grid row of one table load for good (rows move, ids stay).
uint64_t gridRowIdentity(int row);
// An edit still open in a cell becomes the cell's text, as if the user had
// left the cell; nothing happens when no cell is being edited.
void gridCommitEdit();

// Changes of the grid tableMW: each changes the cells and the grid widget
// together. Positions are the grid's; the caller checks them (the grid
// warns about one it has not got).
// Sets a cell's text and redraws the cell.
void gridSetCell(int row, int column, const std::string &text);
// Inserts count rows one at a time, insertion k at position + k: copies of
// the texts of row of (counted before the inserts; it moves down one place
// with each), or rows of empty cells when of names no row.
void gridInsertRows(int position, int count, int of);
void gridDeleteRows(int position, int count);
// Inserts a column with label, width (characters) and text in every row.
void gridInsertColumn(int position, const std::string &text, const std::string &label, short width);
void gridDeleteColumns(int position, int count);
// Every cell of a column becomes text; redraws.
void gridFillColumn(int column, const std::string &text);

// The cells on show, read by the grid's draw-cell callback. LoadMatrix
// replaces them; the start-up grid's single cell is empty.
extern GridModel gridModel;
// tableMW's "drawCellCallback" (drawCellCB: the text of a cell it draws,
// from gridModel) and "writeCellCallback" (writeCellCB: a text it has
// edited, into gridModel) are declared with the other callbacks.
