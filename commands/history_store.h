// The command line's statements kept across restarts: one file per server
// and database in the user's state folder, mode 0600, the last
// maxRememberedStatements. Each statement is added by an append under a
// lock, and the file is cut back by a whole-file replace under the same
// lock, so that two Kestrix windows at once or a crash lose nothing and
// mix nothing. No display is needed here.
#pragma once

#include <string>
#include <vector>

inline constexpr size_t maxRememberedStatements = 1000;

// $XDG_STATE_HOME/kestrix, else $HOME/.local/state/kestrix ("" when
// neither is set).
std::string historyFolder();
// The file for a server ("host:port") and a database, in folder; names
// are written so that no text makes another path.
std::string historyPath(const std::string &folder, const std::string &server, const std::string &db);
// Adds one statement; false with why when the file cannot be written.
bool historyAppend(const std::string &path, const std::string &statement, std::string &why);
// The remembered statements, oldest first (none when the file is missing).
std::vector<std::string> historyRead(const std::string &path);
