// Writing a table as a complete LaTeX document for pdflatex: an article
// with one longtable (so long tables break across pages, the column labels
// repeated at the top of each page), one table row per grid row, numeric
// columns right-aligned. The cell texts are taken as ISO-8859-1 bytes, the
// way an mSQL server hands them out, and print as themselves; the document
// itself is UTF-8. Nothing here needs a display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/write_file.h"

// LaTeX source that prints text as itself: every character LaTeX treats
// specially escaped, ligatures broken, each blank kept, ISO-8859-1 letters
// in UTF-8, control characters shown as their code in angle brackets. breakEvery > 0 allows a line break
// inside a word after that many characters (for wrapped columns).
std::string latexText(std::string_view text, int breakEvery = 0);

// How a column is set: its LaTeX column type ("l", "r" or a wrapped
// paragraph column) and the width it is reckoned to take, in em.
struct LatexColumnLayout {
    std::string spec;
    double width = 0;
};
// The layout of a whole document: page orientation and the columns, cut
// into groups that each fit across the page (one longtable per group).
struct LatexLayout {
    bool landscape = false;
    std::vector<LatexColumnLayout> columns;
    std::vector<std::pair<int, int>> groups;  // first column, one past the last
};
// About how wide text is when set, in em: wide capitals count more than
// narrow letters, so that a table is never reckoned narrower than it is.
double latexWidth(std::string_view text);
// widest[j] is the width of column j's widest text, its label included.
LatexLayout planLatex(const std::vector<OutColumn> &columns, const std::vector<double> &widest);

// Writes the table to the file typedName stands for (trimmed, ".tex" added
// when it has no extension) through a temporary file and a rename. title,
// when not empty, heads the document.
WriteOutcome writeLatex(std::string_view typedName, std::string_view title, const std::vector<OutColumn> &columns,
                        int rows, const CellReader &cell);
