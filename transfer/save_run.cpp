#include "transfer/save_run.h"

#include <algorithm>

#include "shell/debug_line.h"
#include "transfer/failure_log.h"
#include "transfer/sql_text.h"

namespace {

struct SaveRun {
    const std::string &table;
    int mode;
    const SaveGrid &grid;
    const SaveIo &io;
    std::vector<SaveColumn> columns;  // as created (replace) or as listed (append)
    SaveReport report;
};

SendOutcome send(const SaveRun &run, const std::string &statement)
{
    return run.io.send ? run.io.send(statement) : SendOutcome{false, false, "nothing to send with"};
}

// Why a row's insert was not sent: a numeric cell that is no number, or
// a statement longer than one packet.
std::string unsendableReason(bool numbers)
{
    return numbers ? "too long for one statement" : "a numeric cell holds no number";
}

SaveReport refuse(const std::string &why)
{
    SaveReport report;
    report.refused = true;
    report.status = "Not saved: " + why;
    return report;
}

// Drop and create (replace); for append only the debug lines of the walk.
// false when no row must be sent: the report says why.
bool cMsql(SaveRun &run)
{
    debugLine("Start to do Table %s\n", run.table.c_str());
    bool dropped = false;
    if (run.mode == saveReplace) {
        std::string drop = dropStatement(run.table);
        debugLine("Start %s\n", drop.c_str());
        SendOutcome out = send(run, drop);
        if (out.lost) {
            // The drop may have reached the server before its answer was lost.
            run.report.lost = true;
            run.report.status = "Lost the connection before any row reached " + run.table +
                                "; it may have been dropped: " + out.error;
            return false;
        }
        dropped = out.ok;
        if (!out.ok && run.io.status)
            run.io.status(out.error);  // most often: there was no such table yet
        debugLine("After drop table\n");
    }
    debugLine("Start analyze field data\n");
    for (const SaveColumn &column : run.columns)
        debugLine("tmpstr: %s\n", columnDefinition(column).c_str());
    if (run.mode != saveReplace)
        return true;
    std::string create = createStatement(run.table, run.columns);
    SendOutcome out = send(run, create);
    debugLine("After %s\n", create.c_str());
    if (out.ok)
        return true;
    run.report.lost = out.lost;
    if (out.lost)  // whether the create ran is not known; no row did
        run.report.status = "Lost the connection before any row reached " + run.table +
                            (dropped ? ", which was dropped: " : ": ") + out.error;
    else if (dropped)
        run.report.status = "Table " + run.table + " was dropped and not created again: " + out.error +
                            "; the grid keeps every row";
    else
        run.report.status = "Table " + run.table + " not saved: " + out.error;
    return false;
}

// Rows go out this many at a time: the progress text moves between them.
constexpr int rowsPerBatch = 1000;

std::vector<SendOutcome> sendMany(const SaveRun &run, const std::vector<std::string> &statements)
{
    if (run.io.sendMany)
        return run.io.sendMany(statements);
    std::vector<SendOutcome> outcomes;
    for (const std::string &statement : statements) {
        if (!outcomes.empty() && outcomes.back().lost) {
            outcomes.push_back(SendOutcome{false, true, outcomes.back().error, false});
            continue;
        }
        outcomes.push_back(send(run, statement));
    }
    return outcomes;
}

void insertRows(SaveRun &run, FailureLog &log)
{
    const SaveGrid &grid = run.grid;
    debugLine("Start to insert Table %s,C:%d/R:%d\n", run.table.c_str(), grid.columns, grid.rows);
    SaveCounts counts;
    counts.mode = run.mode;
    counts.logWritten = log.file != nullptr;
    // Filler rows are the fetch's padding of a short table, not its rows.
    std::vector<bool> filler(grid.rows);
    for (int r = 0; r < grid.rows; r++)
        filler[r] = isFillerRow(grid, r);
    counts.skipped = static_cast<int>(std::count(filler.begin(), filler.end(), true));
    counts.rows = grid.rows - counts.skipped;
    std::string statement, lostText, firstFailure;
    int firstUnconfirmed = 0, lastUnconfirmed = 0;
    // One batch: the rows it covers, each row's statement, and which of
    // them can be sent (one that cannot counts as a failed insert).
    struct Row {
        int row;
        std::string statement;
        bool sendable;
        int sentAs;              // index in the batch, or -1
        std::string unsendable;  // why it cannot be sent
    };
    std::vector<Row> rows;
    std::vector<std::string> batch;
    for (int from = 0; from < grid.rows && !run.report.lost;) {
        rows.clear();
        batch.clear();
        int r = from;
        for (; r < grid.rows && static_cast<int>(batch.size()) < rowsPerBatch; r++) {
            if (filler[r])
                continue;
            bool numbers = buildInsert(statement, run.table, run.columns, grid, r);
            bool sendable = numbers && statement.size() <= maxStatementLength;
            rows.push_back({r, statement, sendable, sendable ? static_cast<int>(batch.size()) : -1,
                            sendable ? "" : unsendableReason(numbers)});
            if (sendable)
                batch.push_back(statement);
        }
        std::vector<SendOutcome> outcomes = sendMany(run, batch);
        int progressFrom = from;
        for (const Row &row : rows) {
            SendOutcome out = row.sentAs < 0 ? SendOutcome{false, false, row.unsendable}
                              : row.sentAs < static_cast<int>(outcomes.size()) ? outcomes[row.sentAs]
                                                                               : SendOutcome{false, true, "", false};
            if (run.report.lost) {
                // Lost with its answer: perhaps run, so neither written
                // nor failed.
                if (out.lost && out.sent)
                    lastUnconfirmed = row.row + 1;
                continue;
            }
            for (; run.io.progress && progressFrom <= row.row; progressFrom++)
                run.io.progress(progressFrom, grid.rows);
            if (out.ok) {
                counts.written++;
                continue;
            }
            if (out.lost) {
                run.report.lost = true;
                lostText = out.error;
                if (out.sent)
                    firstUnconfirmed = lastUnconfirmed = row.row + 1;
                continue;
            }
            logFailedInsert(log, row.statement);
            if (counts.failed++ == 0)
                firstFailure = out.error;
        }
        for (; !run.report.lost && run.io.progress && progressFrom < r; progressFrom++)
            run.io.progress(progressFrom, grid.rows);
        from = r;
    }
    run.report.written = counts.written;
    run.report.failed = counts.failed;
    if (!run.report.lost) {
        run.report.status = saveOutcomeText(run.table, counts, firstFailure);
        return;
    }
    run.report.status = saveLostText(run.table, counts, firstUnconfirmed, lostText, firstFailure, lastUnconfirmed);
}

}  // namespace

SaveReport runSave(const std::string &table, int mode, const std::vector<SaveColumn> &fields,
                   const std::vector<std::string> &labels, const SaveGrid &grid, const SaveIo &io)
{
    if (mode != saveReplace && mode != saveAppend)
        return refuse("no such kind of save (" + std::to_string(mode) + ")");
    SaveProblem problem = columnsProblem(fields, grid.columns, labels);
    if (problem.unknownType)
        debugLine("Field in cMsql: %s/%d\n", fields[problem.column].name.c_str(), fields[problem.column].type);
    if (problem.found())
        return refuse(problem.text);

    SaveRun run{table, mode, grid, io, fields, SaveReport()};
    if (mode == saveReplace) {
        run.columns = createdColumns(fields, grid);
        problem = replaceProblem(table, run.columns, grid);
    } else {
        problem.text = nameProblem(table, "table");
    }
    if (problem.found())
        return refuse(problem.text);

    // Begun afresh for every save that sends anything, so that it holds
    // this save's failures only.
    FailureLog log = openFailureLog();
    if (cMsql(run))
        insertRows(run, log);
    closeFailureLog(log);
    return run.report;
}
