// Save As > "Dbase" and Save As > "LaTeX": the grid, as the user sees it,
// written to a file. Each commits a cell edit still open, reads the grid's
// cells and the field list, writes, and shows in the status line how many
// rows went to which file, or why nothing was written.
#pragma once

#include <string>

// A file that exists is replaced only after a question (Replace, Cancel):
// "File precious.txt exists (120 bytes). Replace it with the grid's 300
// rows?"
std::string replaceFileQuestion(const std::string &path, long long bytes, size_t gridRows);

// typedName as entered at the prompt; ".dbf" is added when it has no
// extension.
void saveGridAsDbase(const std::string &typedName);
// typedName as entered at the prompt; ".tex" is added when it has no
// extension.
void saveGridAsLatex(const std::string &typedName);
