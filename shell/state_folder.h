// What Kestrix keeps across restarts lives in the user's state folder:
// $XDG_STATE_HOME/kestrix, else $HOME/.local/state/kestrix. No display is
// needed here.
#pragma once

#include <string>

// The folder ("" when neither variable says where).
std::string stateFolder();
// Makes a folder and those above it, each mode 0700; false when it cannot.
bool makeStateFolders(const std::string &folder);
// A small file of the folder read whole ("" when missing), and replaced
// whole (written aside, then renamed over it), mode 0600.
std::string readStateFile(const std::string &name);
bool writeStateFile(const std::string &name, const std::string &text);
