// Table fetch: the server's result becomes Flist and the cell store.
#pragma once

// DumpTable's argument that means "the result already in currentResult".
constexpr int commandResultTable = 999;

// Rebuilds Flist from currentResult's field descriptions.
void countField();
// Fetches rows of tableNames[t] (or, for commandResultTable, of currentResult)
// into the cell store and makes a new cellRows for LoadMatrix.
void DumpTable(int t);
