// The two dumps of the Debug menu, written into the log file.
#pragma once

#include <cstdio>
#include <string>

// Rewinds Flist and writes one line per entry, in list order:
// "%d Field: type %c\tname %s  \tlen %d\n". The cursor ends on the head.
void writeFieldList(FILE *out);
// Writes "Command Input are: %d\n", walks CmList, then one line
// "%d: Command List: %s\n" per entry, oldest first, numbered from 1.
void writeCommandList(FILE *out);

// Empties the file at path ("w+") and writes one dump into it through
// dumpFile. While the debug log is open on the same file, the diagnostic
// lines written meanwhile stay out of the dump, and the log goes on after
// the dump instead of over it. false when the file could not be opened.
bool dumpIntoLog(const std::string &path, void (*writer)(FILE *out));
