// An SQLite VFS for the fuzz target that keeps file contents in memory.
// Whether a database exists is still told by a real (empty) file of the
// same name, so the server's own checks of the data directory (stat,
// readdir, unlink) see what SQLite sees. Single-threaded use only: locks
// always succeed.
#pragma once

#include <string>

// Registers the VFS as SQLite's default (once).
void memVfsInstall();

// The bytes SQLite has written under path; empty when none.
std::string memVfsContent(const std::string &path);

// Forgets every file (databases, journals, WALs, shared memory).
void memVfsClear();
// Sets the content of path.
void memVfsPut(const std::string &path, const std::string &content);
