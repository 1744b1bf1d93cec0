// The import itself: working copy, header, field list, statements.
#include "transfer/import.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browse/connect.h"
#include "browse/field_list.h"
#include "shell/state.h"
#include "shell/status.h"
#include "transfer/dbf_reader.h"
#include "transfer/failure_log.h"
#include "transfer/import_sql.h"

std::string importPath;

namespace {

// What one import keeps between its records.
struct ImportRun {
    int recordNumber = 0;   // records begun, from 1
    FailureLog log;
    std::vector<ImportColumn> columns;
    std::string statement;
};
ImportRun run;

std::string reasonText(int error)
{
    return strerror(error);
}

// Copies path to importWorkFile, unless they are one file already.
bool copyToWorkFile(const std::string &path, std::string *why)
{
    struct stat from {}, to {};
    if (stat(path.c_str(), &from) != 0) {
        *why = "Cannot open " + path + ": " + reasonText(errno);
        return false;
    }
    if (!S_ISREG(from.st_mode)) {
        *why = "Cannot open " + path + ": " + (S_ISDIR(from.st_mode) ? reasonText(EISDIR) : "not a plain file");
        return false;
    }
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
        if (got < buffer.size()) {
            if (ferror(in)) {
                error = errno ? errno : EIO;
                readFailed = true;
            }
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0 && !error)
        error = errno ? errno : EIO;
    if (!error)
        return true;
    unlink(importWorkFile);   // no half copy for a later look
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
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile()
    {
        if (mapping)
            munmap(mapping, size);
    }
};

bool mapWorkFile(MappedFile *file, std::string *why)
{
    int fd = open(importWorkFile, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = std::string("Cannot open ") + importWorkFile + ": " + reasonText(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    file->size = static_cast<size_t>(st.st_size);
    if (file->size > 0) {
        file->mapping = mmap(nullptr, file->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (file->mapping == MAP_FAILED) {
            *why = std::string("Cannot read ") + importWorkFile + ": " + reasonText(errno);
            file->mapping = nullptr;
            close(fd);
            return false;
        }
        file->data = static_cast<const uint8_t *>(file->mapping);
    }
    close(fd);
    return true;
}

void fillFieldList(const std::vector<DbfDescriptor> &fields)
{
    for (const DbfDescriptor &f : fields) {
        auto *entry = new FlistEntry;
        entry->name = f.name;
        entry->index = fldsCount;
        entry->length = f.length;
        entry->type = f.type;
        entry->decimals = f.decimals;
        flistInsertBefore(flistHead, entry);
        fldsCount++;
    }
}

std::vector<ImportColumn> flistColumns()
{
    std::vector<ImportColumn> columns;
    FlistEntry *e = flistHead->next;
    for (int i = 0; i < fldsCount && e != flistHead; i++, e = e->next)
        columns.push_back({e->name, e->type, e->length, e->decimals});
    return columns;
}

std::string countsText(const ImportOutcome &outcome)
{
    return std::to_string(outcome.imported) + " records into " + currentTableName + "; " +
           std::to_string(outcome.failed) + " failed";
}

void stopLost(ImportOutcome &outcome)
{
    outcome.lost = true;
    outcome.status = std::string(msqlErrorText) + ": imported " + countsText(outcome);
    if (outcome.unconfirmed > 0)
        outcome.status += "; record " + std::to_string(outcome.unconfirmed) + " unconfirmed";
}

// Why the records ended, when the user should hear of it.
std::string endNote(DbfStep step, const std::vector<DbfDescriptor> &fields, size_t fieldsRead)
{
    switch (step) {
    case DbfStep::emptyField:
        return "; the records end at field " + fields[fieldsRead].name + ", of length 0";
    case DbfStep::cutOff:
    case DbfStep::shortRecord:
        return "; the file ends inside record " + std::to_string(run.recordNumber + (step == DbfStep::cutOff));
    default:
        return std::string();
    }
}

}  // namespace

bool createImportTable(std::string *createError)
{
    std::vector<ImportColumn> columns = flistColumns();
    std::string drop = importDropStatement(currentTableName);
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

InsertResult insertImportRecord(const std::vector<std::string_view> &fields)
{
    run.recordNumber++;
    bool numbersOk = buildImportInsert(run.statement, currentTableName, run.columns, fields);
    if (numbersOk && msqlQuery(serverSocket, run.statement.c_str()) != -1)
        return InsertResult::inserted;
    debugLine("\n ec_no : %d-->Insert Failed %s", run.recordNumber, run.statement.c_str());
    // Lost on its way or with its answer: the server may have run it.
    if (numbersOk && connectionLost())
        return InsertResult::lost;
    logFailedInsert(run.log, run.statement);
    return InsertResult::failed;
}

ImportOutcome runImport(void (*progress)(const char *text))
{
    ImportOutcome outcome;
    debugLine("Enter OpenDbase !\n");
    MappedFile file;
    if (!copyToWorkFile(importPath, &outcome.status) || !mapWorkFile(&file, &outcome.status)) {
        debugLine("\nOPEN Failed !");
        return outcome;
    }
    DbfLayout layout = readDbfLayout(file.data, file.size);
    fputs(dbfHeaderLines(layout).c_str(), stdout);
    fflush(stdout);
    emptyFlds();
    debugLine("After emptyFlds !\n");
    fillFieldList(layout.fields);

    std::string problem = importProblem(currentTableName, layout.fields);
    connectionLost();
    if (problem.empty() && serverSocket == -1)
        problem = "Not connected to a server";
    else if (problem.empty() && connectedDb.empty())
        problem = "No database chosen";
    if (!problem.empty()) {
        outcome.status = problem + " (" + importPath + " not imported)";
        return outcome;
    }

    outcome.sent = true;
    std::string createError;
    if (!createImportTable(&createError)) {
        stopLost(outcome);
        return outcome;
    }

    run = ImportRun();
    run.columns = flistColumns();
    run.log = openFailureLog();
    std::vector<std::string_view> fields;
    size_t pos = layout.firstRecord;
    DbfStep step;
    bool lost = false;
    for (;;) {
        step = readDbfRecord(layout, file.data, file.size, pos, fields);
        if (step != DbfStep::record && step != DbfStep::shortRecord)
            break;
        InsertResult result = insertImportRecord(fields);
        if (result == InsertResult::lost) {
            lost = true;
            outcome.unconfirmed = run.recordNumber;
            break;
        }
        if (result == InsertResult::inserted)
            outcome.imported++;
        else
            outcome.failed++;
        if (progress && progressDue()) {
            std::string text = "Importing into " + currentTableName + ": " +
                               std::to_string(run.recordNumber) + " records sent";
            progress(text.c_str());
        }
        if (step == DbfStep::shortRecord)
            break;
    }
    closeFailureLog(run.log);
    if (lost) {
        stopLost(outcome);
    } else {
        outcome.status = "Imported " + countsText(outcome) + endNote(step, layout.fields, fields.size());
        if (!createError.empty())
            outcome.status += "; the server refused the table: " + createError;
    }
    return outcome;
}

void OpenDbase()
{
    ImportOutcome outcome = runImport(showProgress);
    if (outcome.sent && !outcome.lost) {
        relistTables();
        if (serverSocket == -1)   // lost while listing the tables
            outcome.status += std::string("; ") + msqlErrorText;
    }
    showStatus(outcome.status.c_str());
}
