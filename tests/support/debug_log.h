// The program's debug log caught in a temporary file, for tests that read
// back the trace lines.
#pragma once

#include <string>

// Debug mode on, its log going to a fresh anonymous temporary file.
void debugOn();
// Everything written into the debug log so far.
std::string logText();
// Closes the log (when there is one) and turns debug mode off.
void debugOff();
