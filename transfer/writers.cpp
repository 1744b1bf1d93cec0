#include "transfer/writers.h"

#include <vector>

#include <sys/stat.h>

#include "grid/cells.h"
#include "grid/field_list.h"
#include "shell/question.h"
#include "shell/state.h"
#include "shell/status.h"
#include "transfer/dbf_writer.h"
#include "transfer/latex.h"

namespace {

// The grid's columns as the field list describes them; "" or why they
// cannot be written.
std::string gridColumns(std::vector<OutColumn> &columns)
{
    int count = gridColumnCount();
    if (fldsCount <= 0)
        return "no table on show";
    if (count != fldsCount)
        return "the grid's columns are not those of the field list; choose the table again";
    flistRewind();
    for (int j = 0; j < count; j++) {
        if (flistCursor == flistHead)
            return "the grid's columns are not those of the field list; choose the table again";
        columns.push_back({flistCursor->name, flistCursor->type, flistCursor->length});
        flistCursor = flistCursor->next;
    }
    flistRewind();
    return std::string();
}

// The grid rows a file gets: every row but the fetch's padding.
std::vector<int> writtenRows()
{
    std::vector<int> rows;
    for (int r = 0, n = gridRowCount(); r < n; r++)
        if (!gridIsFiller(r))
            rows.push_back(r);
    return rows;
}

// Reads the cells of those rows, with a word in the status line now and
// then: a large grid keeps the one thread busy for a while.
CellReader gridReader(const std::string &path, const std::vector<int> &rows)
{
    return [path, &rows](int row, int column) {
        if (column == 0 && progressDue()) {
            std::string text = "Writing " + path + ": row " + std::to_string(row + 1) + " of " +
                               std::to_string(rows.size());
            showProgress(text.c_str());
        }
        return gridCellText(rows[row], column);
    };
}

using Writer = WriteOutcome (*)(const std::string &typedName, const std::vector<OutColumn> &columns, int rows,
                                const CellReader &cell);

void writeGrid(const std::string &typedName, const char *extension, Writer write)
{
    gridCommitEdit();
    std::string path = outputPath(typedName, extension);
    std::vector<OutColumn> columns;
    std::string problem = gridColumns(columns);
    WriteOutcome outcome;
    outcome.path = path;
    if (path.empty() || !problem.empty()) {
        outcome = notWritten(outcome, problem);
    } else {
        std::vector<int> rows = writtenRows();
        outcome = write(typedName, columns, static_cast<int>(rows.size()), gridReader(path, rows));
    }
    debugLine("%s\n", outcome.message.c_str());
    showStatus(outcome.message.c_str());
}

// A file that is there is replaced only once the user has said so.
void saveGrid(const std::string &typedName, const char *extension, Writer write)
{
    std::string path = outputPath(typedName, extension);
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        writeGrid(typedName, extension, write);
        return;
    }
    gridCommitEdit();
    uint32_t load = gridLoadNumber();  // the answer holds for these rows only
    askQuestion(nullptr, "Replace File", replaceFileQuestion(path, info.st_size, writtenRows().size()), "Replace",
                [typedName, extension, write, load, path] {
                    if (gridLoadNumber() != load) {
                        showStatus(
                            (path + " not written: the grid shows other rows than when it was asked about").c_str());
                        return;
                    }
                    writeGrid(typedName, extension, write);
                });
}

WriteOutcome dbaseWriter(const std::string &typedName, const std::vector<OutColumn> &columns, int rows,
                         const CellReader &cell)
{
    return writeDbf(typedName, columns, rows, cell);
}

WriteOutcome latexWriter(const std::string &typedName, const std::vector<OutColumn> &columns, int rows,
                         const CellReader &cell)
{
    // A typed statement's rows have no table name to head them.
    std::string title = shownTable.picked ? shownTable.name : std::string();
    return writeLatex(typedName, title, columns, rows, cell);
}

}  // namespace

std::string replaceFileQuestion(const std::string &path, long long bytes, size_t gridRows)
{
    return "File " + path + " exists (" + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
           "). Replace it with the grid's " + std::to_string(gridRows) + (gridRows == 1 ? " row" : " rows") + "?";
}

void saveGridAsDbase(const std::string &typedName)
{
    saveGrid(typedName, ".dbf", dbaseWriter);
}

void saveGridAsLatex(const std::string &typedName)
{
    saveGrid(typedName, ".tex", latexWriter);
}
