// The standard output of a shell command, for tests that check files with
// other programs (dBASE readers, pdflatex, pdftotext, sqlite3).
#pragma once

#include <cstdio>
#include <string>

// Runs command through the shell; status gets pclose's result.
inline std::string runCommand(const std::string &command, int *status)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}
