// File > OpenDBF: a dBASE file becomes a server table of its name. The
// import runs to its end inside the dialog's OK, on the one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The working copy of the chosen file, in the working directory.
inline constexpr const char *importWorkFile = "tmp.dbf";

// Full path of the file chosen last (as the file selection dialog gave it).
extern std::string importPath;

// How an import ended.
struct ImportOutcome {
    bool sent = false;     // the drop and create went out: the table list may have changed
    bool lost = false;     // the connection went away
    int imported = 0;      // records the server took
    int failed = 0;        // records it refused or that were not sent
    int deleted = 0;       // records marked deleted, left out
    int namesChanged = 0;  // table and field names the server could not take as they were
    // The record (from 1) whose insert was sent when the connection went:
    // the server may have run it, so it is neither imported nor failed.
    int unconfirmed = 0;
    std::string firstFailure;  // why the first failed record failed
    // With statements sent ahead of their answers, the last record of the
    // range that was sent and not answered (from unconfirmed on).
    int unconfirmedLast = 0;
    std::string notes;   // what else the user must hear of ("; memo field ...")
    std::string status;  // what the status line says about it
};

// Imports importPath into the table currentTableName on serverSocket:
// copies it to importWorkFile, prints its header lines on standard output,
// refills Flist and fldsCount from its descriptors, reads the records once
// to size the columns, then drop, create and one insert per record that
// is not marked deleted. Records that fail go into the insert failure log.
// progress (may be null) gets a text now and then while records are sent.
// Nothing here touches a widget.
ImportOutcome runImport(void (*progress)(const char *text));

// The question to ask before importing path into table, "" when none is
// needed: when the database holds a table of that name (in any case),
// "Table parts exists with 300 rows. Replace it with the 1 record of
// /x/parts.dbf?" with the file's records that are not marked deleted.
// Asks the server; nothing is changed. When the connection goes while
// asking, serverSocket is -1 afterwards and msqlErrorText says why.
std::string importReplaceQuestion(const std::string &path, const std::string &table);

// runImport with progress in the status line, its outcome shown there,
// and the table chooser listing the tables anew.
void OpenDbase();

struct ImportColumn;
struct ImportValue;

// Drop and create for currentTableName with these columns. false when the
// connection went away; createError gets the server's text when it
// refused the create.
bool createImportTable(const std::vector<ImportColumn> &columns, std::string *createError);
