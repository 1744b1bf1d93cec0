// Reading a file back in a test, with no X: the core's tests use it too.
#pragma once

#include <string>

// A whole file as it is on disk ("" when it cannot be read).
std::string fileText(const std::string &path);
