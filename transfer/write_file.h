// Files the program writes for the user (dBASE, LaTeX): the name as typed
// becomes a path, and an existing file is replaced only by a rename, so it
// is never left half-written. Nothing here needs a display.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// A grid column as the writers take it: its field list name, type code
// ('C', 'N', 'R' or another letter) and entry length.
struct OutColumn {
    std::string name;
    int type = 'C';
    int length = 0;
};
// The text of the cell at a 0-based row and column, as the grid holds it.
using CellReader = std::function<std::string(int row, int column)>;

// What a writer did: written (with how many rows, to which path) or not,
// and the text for the status line either way.
struct WriteOutcome {
    bool written = false;
    std::string path;
    int rows = 0;
    std::string message;
};

// The path a typed name stands for: blanks trimmed at both ends, and
// extension (".dbf") added when the last part of the path has none. ""
// when only blanks were typed. A relative path stays relative, so it
// names a file in the working directory.
std::string outputPath(std::string_view typed, std::string_view extension);

// A file being written under a temporary name in the directory of the
// file it will replace.
struct ReplacingFile {
    std::string path;  // where the file ends up (a link followed)
    std::string tempPath;
    FILE *file = nullptr;
    int error = 0;  // errno of the first failed write
};

// Creates the temporary file for path. "" on success; otherwise why (a
// short reason such as "Permission denied"), and nothing was created. Refuses a path that names a directory or anything
// but a plain file.
std::string beginReplace(const std::string &path, ReplacingFile &out);
// Appends bytes to the temporary file; false (and the error kept) when
// they could not be written, and after any earlier failure.
bool replaceWrite(ReplacingFile &f, const void *data, size_t size);
inline bool replaceWrite(ReplacingFile &f, std::string_view text)
{
    return replaceWrite(f, text.data(), text.size());
}
// Writes the file out to the disk and renames it over path; the new file
// keeps the old one's permissions (or gets the usual ones). "" on success;
// otherwise why, and the temporary file is gone, path untouched. Covers
// every earlier write: a failed write is reported here at the latest.
std::string finishReplace(ReplacingFile &f);
// Closes and removes the temporary file; path stays as it was.
void abandonReplace(ReplacingFile &f);

// outcome with its message for a file not written: "<path> not written:
// <why>", or "No file name given: nothing written" when there is no path.
WriteOutcome notWritten(WriteOutcome outcome, const std::string &why);
// Ends a writer's work: finishReplace, then the outcome of rows written
// ("3 records written to <path>", with unit "record" or "row") or of the
// failure.
WriteOutcome finishWriting(ReplacingFile &f, WriteOutcome outcome, int rows, const std::string &unit);
