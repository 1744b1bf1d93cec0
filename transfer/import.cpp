// The import itself: working copy, header, field list, statements.
#include "transfer/import.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browse/connect.h"
#include "grid/field_list.h"
#include "shell/state.h"
#include "shell/status.h"
#include "transfer/dbf_reader.h"
#include "transfer/failure_log.h"
#include "transfer/import_sql.h"
#include "transfer/sql_text.h"

// Path of the user's own file. runImport copies its bytes from here, and openMemoFile looks for
// the memo file beside this path, not beside the working copy.
std::string importPath;

namespace {

// What one import keeps between its records.
struct ImportRun {
    int recordNumber = 0;  // records begun, from 1
    FailureLog log;
    std::string statement;
};
// Shared by endNote, sendWaiting and runImport. runImport replaces it whole before the first
// record is read, so no number or count carries over from an earlier import; two imports cannot
// run at once.
ImportRun run;

std::string reasonText(int error)
{
    return strerror(error);
}

// Copies path to importWorkFile, unless they are one file already.
bool copyToWorkFile(const std::string &path, std::string *why)
{
    struct stat from {
    }, to{};
    if (stat(path.c_str(), &from) != 0) {
        *why = "Cannot open " + path + ": " + reasonText(errno);
        return false;
    }
    if (!S_ISREG(from.st_mode)) {
        *why = "Cannot open " + path + ": " + (S_ISDIR(from.st_mode) ? reasonText(EISDIR) : "not a plain file");
        return false;
    }
    // Device and inode decide, not the spelling of the path. When both are one file the copy must
    // be skipped, because opening importWorkFile with "wb" would empty the source before it is
    // read.
    if (stat(importWorkFile, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        return true;

    FILE *in = fopen(path.c_str(), "rb");
    if (!in) {
        *why = "Cannot open " + path + ": " + reasonText(errno);
        return false;
    }
    FILE *out = fopen(importWorkFile, "wb");
    if (!out) {
        *why = "Cannot copy " + path + " to " + importWorkFile + ": " + reasonText(errno);
        fclose(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    int error = 0;
    bool readFailed = false;
    while (!error) {
        size_t got = fread(buffer.data(), 1, buffer.size(), in);
        if (got > 0 && fwrite(buffer.data(), 1, got, out) != got)
            error = errno ? errno : EIO;
        // A short read means end of file or an error, and only ferror tells them apart. A file of
        // exactly 65536 bytes fills the buffer once, then a second read of 0 bytes ends the loop.
        if (got < buffer.size()) {
            if (ferror(in)) {
                error = errno ? errno : EIO;
                readFailed = true;
            }
            break;
        }
    }
    fclose(in);
    // fclose writes out what is still buffered, so a full disk may show only here. An error found
    // earlier is kept, since it is the one that explains the failure.
    if (fclose(out) != 0 && !error)
        error = errno ? errno : EIO;
    if (!error)
        return true;
    unlink(importWorkFile);  // no half copy for a later look
    if (readFailed)
        *why = "Cannot read " + path + ": " + reasonText(error);
    else
        *why = "Cannot copy " + path + " to " + importWorkFile + ": " + reasonText(error);
    return false;
}

// The working copy's bytes, mapped for reading while the import runs.
struct MappedFile {
    const uint8_t *data = nullptr;
    size_t size = 0;
    void *mapping = nullptr;

    MappedFile() = default;
    // The destructor unmaps, so a copy would unmap the same pages twice.
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile()
    {
        if (mapping)
            munmap(mapping, size);
    }
};

// Maps the whole file read-only into *file, which owns the mapping from then on. An empty file
// succeeds with data null and size 0, because mmap refuses a length of 0; readers must go by size.
bool mapFile(const std::string &path, MappedFile *file, std::string *why)
{
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = "Cannot open " + path + ": " + reasonText(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    file->size = static_cast<size_t>(st.st_size);
    if (file->size > 0) {
        file->mapping = mmap(nullptr, file->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (file->mapping == MAP_FAILED) {
            *why = "Cannot read " + path + ": " + reasonText(errno);
            // MAP_FAILED is not a null pointer. Without this reset the destructor would take it
            // for a mapping and hand it to munmap.
            file->mapping = nullptr;
            close(fd);
            return false;
        }
        file->data = static_cast<const uint8_t *>(file->mapping);
    }
    // The mapping outlives its descriptor, so closing here does not disturb the readers.
    close(fd);
    return true;
}

// Appends to the global field list, so emptyFlds has to run first. Null-flag columns are internal
// to the file and get no entry, and the index counts only shown fields: with fldsCount at 0,
// columns A, null flags, B give A index 0 and B index 1.
void fillFieldList(const std::vector<ImportColumn> &columns)
{
    for (const ImportColumn &c : columns) {
        if (c.kind == ImportKind::nullFlags)
            continue;
        auto *entry = new FlistEntry;
        entry->name = c.name;
        entry->index = fldsCount;
        entry->length = c.length;
        entry->type = c.type;
        entry->decimals = c.decimals;
        flistInsertBefore(flistHead, entry);
        fldsCount++;
    }
}

std::string plural(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The status line of an import that reached its records; the one place
// that puts its parts together.
std::string importStatus(const ImportOutcome &outcome, const std::string &ending)
{
    // A lost connection puts the server's error text first, so the counts read as what was
    // achieved before it, for instance "...: imported 40 records into stock; 2 failed".
    std::string text = (outcome.lost ? std::string(msqlErrorText) + ": imported " : std::string("Imported ")) +
                       std::to_string(outcome.imported) + " records into " + currentTableName + "; " +
                       std::to_string(outcome.failed) + " failed";
    if (!outcome.firstFailure.empty())
        text += " (first: " + outcome.firstFailure + ")";
    // unconfirmed is the first record whose answer was lost and unconfirmedLast the last, both
    // numbers in the file. 5 and 9 give "records 5 to 9 unconfirmed"; 5 and 5 fall to the singular
    // form below.
    if (outcome.lost && outcome.unconfirmed > 0 && outcome.unconfirmedLast > outcome.unconfirmed)
        text += "; records " + std::to_string(outcome.unconfirmed) + " to " + std::to_string(outcome.unconfirmedLast) +
                " unconfirmed";
    else if (outcome.lost && outcome.unconfirmed > 0)
        text += "; record " + std::to_string(outcome.unconfirmed) + " unconfirmed";
    text += ending;
    if (outcome.deleted > 0)
        text += "; " + plural(outcome.deleted, "deleted record", "deleted records") + " left out";
    if (outcome.namesChanged > 0)
        text += "; " + plural(outcome.namesChanged, "name", "names") + " changed";
    return text + outcome.notes;
}

// Why the records ended, when the user should hear of it.
std::string endNote(DbfStep step, const std::vector<DbfDescriptor> &fields, size_t fieldsRead)
{
    switch (step) {
    case DbfStep::emptyField: return "; the records end at field " + fields[fieldsRead].name + ", of length 0";
    case DbfStep::cutOff:
    case DbfStep::shortRecord:
        // A short record was counted before the loop ended, while a cut-off one ended it before
        // the count moved on, hence the added 1. With 7 records counted, cutOff names record 8 and
        // shortRecord names record 7.
        return "; the file ends inside record " + std::to_string(run.recordNumber + (step == DbfStep::cutOff));
    default: return std::string();
    }
}

// What the records are read with: the code page and the memo file.
struct ImportFiles {
    ImportSource source;
    MappedFile memo;
    DbfMemoFile memoFile;
    std::string memoPath;
    std::string memoProblem;  // why there are no memos to read
};

// Runs only for tables that have a memo column. Neither a missing nor an unreadable memo file
// stops the import: source.memo is then left unset, and memoProblem reaches the status line only
// if sizeColumns meets a memo it cannot read.
void openMemoFile(const DbfLayout &layout, const std::vector<ImportColumn> &columns, ImportFiles &files)
{
    bool memos = std::any_of(columns.begin(), columns.end(),
                             [](const ImportColumn &c) { return c.kind == ImportKind::memo; });
    if (!memos)
        return;
    uint8_t version = layout.header[0];
    files.source.binaryMemoNumbers = isFoxProVersion(version);
    files.memoPath = findMemoFile(importPath, isFoxProVersion(version));
    if (files.memoPath.empty()) {
        files.memoProblem = "no memo file beside " + importPath;
        return;
    }
    if (!mapFile(files.memoPath, &files.memo, &files.memoProblem))
        return;
    files.memoFile = dbfMemoFile(files.memo.data, files.memo.size, version);
    files.source.memo = &files.memoFile;
}

// One record's values; false (and why) when it cannot be sent.
bool recordValues(const std::vector<ImportColumn> &columns, const std::vector<std::string_view> &fields,
                  const ImportSource &source, std::vector<ImportValue> &values, std::string *why)
{
    // The null flags are looked up in a pass of their own, since every column's value needs them,
    // wherever their field stands in the record.
    std::string_view nullFlags;
    for (size_t i = 0; i < columns.size() && i < fields.size(); i++)
        if (columns[i].kind == ImportKind::nullFlags)
            nullFlags = fields[i];
    values.resize(columns.size());
    bool ok = true;
    for (size_t i = 0; i < columns.size(); i++) {
        // A record may deliver fewer fields than there are columns; the rest are converted from an
        // empty text, so values has one entry per column.
        importValue(columns[i], i < fields.size() ? fields[i] : std::string_view(), nullFlags, source, values[i]);
        // Only the first unsendable field is described, but the loop runs on, because sizeColumns
        // needs the values of all columns. It passes a null why, as it has no use for the text.
        if (values[i].state == ValueState::noLatin1 && ok && why) {
            char byte[8];
            snprintf(byte, sizeof byte, "0x%02X", values[i].badByte);
            *why = "field " + columns[i].fileName + " holds a character of " + source.codePage.name + " (byte " + byte +
                   ") that ISO-8859-1 has no place for";
        }
        ok = ok && values[i].state != ValueState::noLatin1;
    }
    return ok;
}

// The first pass: every live record's values, for the columns' widths and
// types, and the memo fields that cannot be read.
void sizeColumns(const DbfLayout &layout, const uint8_t *data, size_t size, std::vector<ImportColumn> &columns,
                 const ImportFiles &files, std::string &notes)
{
    std::vector<std::string_view> fields;
    std::vector<ImportValue> values;
    std::vector<int> damaged(columns.size(), 0);
    size_t pos = layout.firstRecord;
    for (;;) {
        bool deleted = false;
        DbfStep step = readDbfRecord(layout, data, size, pos, fields, &deleted);
        if (step != DbfStep::record && step != DbfStep::shortRecord)
            break;
        if (!deleted) {
            // The result is ignored on purpose: a record that cannot be sent still takes part in
            // sizing the columns.
            recordValues(columns, fields, files.source, values, nullptr);
            for (size_t i = 0; i < columns.size(); i++) {
                sizeImportColumn(columns[i], values[i]);
                damaged[i] += values[i].state == ValueState::badMemo;
            }
        }
        // A short record still counts as data and is sized above; nothing can follow it, so the
        // walk ends here.
        if (step == DbfStep::shortRecord)
            break;
    }
    for (size_t i = 0; i < columns.size(); i++) {
        if (!damaged[i])
            continue;
        // An empty memoProblem means the memo file was opened, so single memos are damaged and
        // their number is given, such as "2 memos damaged in". Otherwise the whole file is out of
        // reach and its problem is the reason for every memo.
        std::string why = files.memoProblem.empty()
                              ? plural(damaged[i], "memo", "memos") + " damaged in " + files.memoPath
                              : files.memoProblem;
        notes += "; memo field " + columns[i].fileName + " could not be read (" + why + ")";
    }
}

}  // namespace
// Returns false only when the connection is lost. A refused create still returns true with the
// server's text in createError, so runImport goes on and each insert is answered and logged on its
// own. createError must not be null.
bool createImportTable(const std::vector<ImportColumn> &columns, std::string *createError)
{
    std::string drop = importDropStatement(currentTableName);
    // A refused drop is no reason to stop, as there may be no such table yet; only a lost
    // connection ends the work at this point.
    bool dropped = msqlQuery(serverSocket, drop.c_str()) != -1;
    if (!dropped)
        debugLine("Query Failed !");
    int recordLength = 0;
    for (const ImportColumn &c : columns)
        recordLength += c.length;
    debugLine("After drop table, Rec_len : %d\n", recordLength);
    if (!dropped && connectionLost())
        return false;

    std::string create = importCreateStatement(currentTableName, columns);
    bool created = msqlQuery(serverSocket, create.c_str()) != -1;
    debugLine("\nAfter %s", create.c_str());
    if (!created) {
        if (connectionLost())
            return false;
        *createError = msqlErrorText;
    }
    return true;
}

namespace {

// Records go out this many at a time, sent ahead of their answers where
// the server takes that; the progress text moves between them.
constexpr size_t recordsPerBatch = 1000;

// Records read and not yet answered, in file order.
struct WaitingRecord {
    int number;
    std::string statement;
    // When this is false and unsent is empty, a statement was built but holds a numeric field
    // without a number. It is kept for the failure log and never goes to the server.
    bool sendable;       // an insert that can go out
    std::string unsent;  // why a record with no statement was not sent
};

void countFailure(ImportOutcome &outcome, const std::string &why)
{
    // Tests the count before raising it, so only the first failure leaves its reason for the
    // status line.
    if (outcome.failed++ == 0)
        outcome.firstFailure = why;
}

// Sends the waiting records' inserts and counts their answers in record
// order: the failure log and the debug lines come as one insert at a time
// would have them. false once the connection is lost.
bool sendWaiting(std::vector<WaitingRecord> &waiting, ImportOutcome &outcome, void (*progress)(const char *text))
{
    std::vector<std::string> batch;
    for (const WaitingRecord &w : waiting)
        if (w.sendable)
            batch.push_back(w.statement);
    // The answers are taken to match the batch one for one and in order. Records that are not
    // sendable have no answer, so waiting and answers must be walked with separate indexes.
    std::vector<msqlOutcome> answers = batch.empty() ? std::vector<msqlOutcome>() : sendStatements(batch);
    for (const msqlOutcome &o : answers)
        msqlFreeResult(o.result);  // an insert brings none
    size_t k = 0;
    bool lost = false;
    for (const WaitingRecord &w : waiting) {
        if (!w.unsent.empty()) {
            if (!lost) {
                logUnsentRecord(run.log, w.number, w.unsent);
                countFailure(outcome, w.unsent);
            }
            continue;
        }
        // k moves only for records that went into the batch. With records 1 and 3 sendable and 2
        // not, record 3 reads answers[1], and record 2 counts as failed without an answer.
        int status = w.sendable ? answers[k++].status : MSQL_BATCH_FAILED;
        if (lost) {
            // Sent, and its answer lost: the server may have run it.
            if (status == MSQL_BATCH_UNCONFIRMED)
                outcome.unconfirmedLast = w.number;
            continue;
        }
        if (status != MSQL_BATCH_DONE)
            debugLine("\n ec_no : %d-->Insert Failed %s", w.number, w.statement.c_str());
        // The first answer that never came marks the loss. The loop still runs to the end, but
        // only to find the last unconfirmed record; later records are neither counted as failed
        // nor logged.
        if (status == MSQL_BATCH_UNCONFIRMED || status == MSQL_BATCH_NOT_SENT) {
            lost = true;
            if (status == MSQL_BATCH_UNCONFIRMED)
                outcome.unconfirmed = outcome.unconfirmedLast = w.number;
            continue;
        }
        if (status == MSQL_BATCH_DONE) {
            outcome.imported++;
        } else {
            logFailedInsert(run.log, w.statement);
            // k has already moved past this record's answer, hence k - 1. A record that was not
            // sendable has no server text and gets a fixed reason.
            countFailure(outcome, w.sendable ? answers[k - 1].errorText : "a numeric field holds no number");
        }
        if (progress && progressDue()) {
            std::string text = "Importing into " + currentTableName + ": " + std::to_string(w.number) + " records sent";
            progress(text.c_str());
        }
    }
    waiting.clear();
    return !lost;
}

}  // namespace

ImportOutcome runImport(void (*progress)(const char *text))
{
    ImportOutcome outcome;
    debugLine("Enter OpenDbase !\n");
    MappedFile file;
    // Failing here leaves outcome.sent false with the reason in status; the field list and the
    // server's table are still untouched.
    if (!copyToWorkFile(importPath, &outcome.status) || !mapFile(importWorkFile, &file, &outcome.status)) {
        debugLine("\nOPEN Failed !");
        return outcome;
    }
    DbfLayout layout = readDbfLayout(file.data, file.size);
    fputs(dbfHeaderLines(layout).c_str(), stdout);
    fflush(stdout);
    // The old list has to go before fillFieldList appends, or the new fields would follow those of
    // the previous table.
    emptyFlds();
    debugLine("After emptyFlds !\n");
    std::vector<ImportColumn> columns = importColumns(layout.fields);
    fillFieldList(columns);

    // Names the server cannot take are mapped; each change is in the debug log.
    std::string fileTable = importTableName(importPath);
    // The table's own name counts as one change beside those of the fields: a mapped table name
    // and two mapped field names give "3 names changed".
    if (fileTable != currentTableName) {
        outcome.namesChanged++;
        debugLine("Import name %s becomes %s\n", fileTable.c_str(), currentTableName.c_str());
    }
    for (const ImportColumn &c : columns)
        if (c.kind != ImportKind::nullFlags && c.name != c.fileName) {
            outcome.namesChanged++;
            debugLine("Import name %s becomes %s\n", c.fileName.c_str(), c.name.c_str());
        }

    std::string problem = importProblem(currentTableName, columns);
    // Called for its effect on the connection state, not for its result; the next test reads
    // serverSocket, so the order matters.
    connectionLost();
    if (problem.empty() && serverSocket == -1)
        problem = "Not connected to a server";
    else if (problem.empty() && connectedDb.empty())
        problem = "No database chosen";
    // The last point at which the import can be turned down without harm, since the existing table
    // is dropped further on.
    if (!problem.empty()) {
        outcome.status = problem + " (" + importPath + " not imported)";
        return outcome;
    }

    ImportFiles files;
    files.source.codePage = dbfCodePage(layout.header[29]);
    if (!files.source.codePage.known) {
        char byte[8];
        snprintf(byte, sizeof byte, "0x%02X", layout.header[29]);
        outcome.notes += std::string("; code page byte ") + byte + " not known: texts taken as they are";
    }
    openMemoFile(layout, columns, files);
    // Must come before the records are read and before the log is opened: it sets recordNumber to
    // 0 and clears the log's file and count.
    run = ImportRun();
    sizeColumns(layout, file.data, file.size, columns, files, outcome.notes);

    // Set before the drop, because from here on the server's tables may have changed even if the
    // import fails; OpenDbase relists them on the strength of this flag.
    outcome.sent = true;
    std::string createError;
    if (!createImportTable(columns, &createError)) {
        outcome.lost = true;
        outcome.status = importStatus(outcome, "");
        return outcome;
    }

    // Opened only once the create has been answered, so an import that ends earlier leaves the
    // previous log as it was.
    run.log = openFailureLog();
    std::vector<std::string_view> fields;
    std::vector<ImportValue> values;
    std::string why;
    size_t pos = layout.firstRecord;
    DbfStep step;
    bool lost = false;
    std::vector<WaitingRecord> waiting;
    size_t sendable = 0;
    for (;;) {
        bool deleted = false;
        step = readDbfRecord(layout, file.data, file.size, pos, fields, &deleted);
        if (step != DbfStep::record && step != DbfStep::shortRecord)
            break;
        // Deleted records are counted too, so the numbers in the log and the status line are
        // positions in the file. If record 2 is deleted, the next live one is still record 3.
        run.recordNumber++;
        if (deleted) {
            outcome.deleted++;
        } else if (!recordValues(columns, fields, files.source, values, &why)) {
            waiting.push_back({run.recordNumber, std::string(), false, why});
        } else {
            bool numbersOk = buildImportInsert(run.statement, currentTableName, columns, values);
            // Takes a copy of the statement, since run.statement is built anew for the next
            // record. A record with a bad number is queued too, so that its failure is logged in
            // file order.
            waiting.push_back({run.recordNumber, run.statement, numbersOk, std::string()});
            sendable += numbersOk;
        }
        if (step == DbfStep::shortRecord)
            break;
        // Only statements that go out count toward the batch, so waiting can be longer: 1000
        // sendable records and 3 others make 1003 entries.
        if (sendable >= recordsPerBatch) {
            sendable = 0;
            if (!sendWaiting(waiting, outcome, progress)) {
                lost = true;
                break;
            }
        }
    }
    // Sends the last, partly filled batch. It also has to run when nothing in it is sendable,
    // because the waiting failures are logged and counted there, before the log is closed.
    if (!lost && !sendWaiting(waiting, outcome, progress))
        lost = true;
    closeFailureLog(run.log);
    outcome.lost = lost;
    // After a loss the reading stopped for the connection's sake, so step says nothing about how
    // the file ends.
    std::string ending = lost ? std::string() : endNote(step, layout.fields, fields.size());
    if (!lost && !createError.empty())
        outcome.notes += "; the server refused the table: " + createError;
    outcome.status = importStatus(outcome, ending);
    return outcome;
}

namespace {

// The rows of table on the server, -1 when they cannot be counted.
long serverRowCount(const std::string &table)
{
    std::string count = "select count(*) from " + table;
    if (msqlQuery(serverSocket, count.c_str()) != -1) {
        if (msqlResult *result = msqlStoreResult()) {
            msqlRow row = msqlFetchRow(result);
            long n = row && row[0] ? std::strtol(row[0], nullptr, 10) : -1;
            msqlFreeResult(result);
            if (n >= 0)
                return n;
        }
    }
    // A server without aggregates: the rows themselves.
    std::string all = "select * from " + table;
    msqlResult *result = msqlQuery(serverSocket, all.c_str()) == -1 ? nullptr : msqlStoreResult();
    if (!result) {
        connectionLost();
        return -1;
    }
    long n = msqlNumRows(result);
    msqlFreeResult(result);
    return n;
}

// The server's name of a table like table (ignoring case), "" for none.
std::string existingTable(const std::string &table)
{
    std::string found;
    msqlResult *tables = msqlListTables(serverSocket);
    if (!tables) {
        connectionLost();
        return found;
    }
    while (msqlRow row = msqlFetchRow(tables))
        if (row[0] && found.empty() && lowered(row[0]) == lowered(table))
            found = row[0];
    msqlFreeResult(tables);
    return found;
}

// Counts what the import would read, a short last record included and deleted ones left out; -1
// when the file cannot be mapped. It reads path itself and leaves the working copy alone.
int liveRecords(const std::string &path)
{
    MappedFile file;
    std::string why;
    if (!mapFile(path, &file, &why))
        return -1;
    DbfLayout layout = readDbfLayout(file.data, file.size);
    std::vector<std::string_view> fields;
    size_t pos = layout.firstRecord;
    int live = 0;
    for (;;) {
        bool deleted = false;
        DbfStep step = readDbfRecord(layout, file.data, file.size, pos, fields, &deleted);
        if (step != DbfStep::record && step != DbfStep::shortRecord)
            break;
        live += !deleted;
        if (step == DbfStep::shortRecord)
            break;
    }
    return live;
}

}  // namespace

// An empty text means there is nothing to ask: no connection, no such table, or a file that cannot
// be read. serverSocket is tested again after each server call, since any of them may find the
// connection gone.
std::string importReplaceQuestion(const std::string &path, const std::string &table)
{
    if (serverSocket == -1 || connectedDb.empty() || table.empty())
        return std::string();
    std::string existing = existingTable(table);
    if (existing.empty() || serverSocket == -1)
        return std::string();
    int records = liveRecords(path);
    if (records < 0)
        return std::string();  // the import says why it cannot read the file
    long rows = serverRowCount(existing);
    if (serverSocket == -1)
        return std::string();
    // An unknown row count is left out of the question instead of being shown as a number. With
    // one row and three live records it reads "Table stock exists with 1 row. Replace it with the
    // 3 records of ...".
    std::string has = rows < 0 ? "" : " with " + plural(static_cast<int>(rows), "row", "rows");
    return "Table " + existing + " exists" + has + ". Replace it with the " + plural(records, "record", "records") +
           " of " + path + "?";
}

void OpenDbase()
{
    ImportOutcome outcome = runImport(showProgress);
    // The list is fetched again only if the import reached the server and the connection held. The
    // status is shown last, so the result of the import is what stays on the line.
    if (outcome.sent && !outcome.lost) {
        relistTables();
        if (serverSocket == -1)  // lost while listing the tables
            outcome.status += std::string("; ") + msqlErrorText;
    }
    showStatus(outcome.status.c_str());
}
