// The statement history on disk: one statement a line, a newline inside
// one written as "\n" and a backslash as "\\".
#include "commands/history_store.h"

#include "shell/state_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends statements to a history file per server and database, and reads the latest ones back.
// Statements are escaped when written and unescaped by linesOf, so that one with line breaks still
// fills a single line. Writers take an exclusive flock and readers a shared one. A file grown too
// long is replaced by a shorter one through a rename, which is why historyAppend checks, once it
// has the lock, that its descriptor is still the file at that path.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        // Taking both characters at once keeps an escaped backslash followed by n from being read
        // as a newline. A lone backslash at the end of the line stays as it is.
        if (line[i] == '\\' && i + 1 < line.size()) {
            char n = line[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Makes a name fit for one path component: "my db" becomes "my%20db", and a slash becomes %2F, so
// it cannot add a folder level.
std::string part(const std::string &name)
{
    std::string out;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::vector<std::string> linesOf(int fd)
{
    std::string text;
    char buffer[65536];
    // After an append the offset stands at the end of the file, so reading has to start over from
    // the beginning.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(unescaped(line));
    return lines;
}

}  // namespace

std::string historyFolder()
{
    return stateFolder();
}

std::string historyPath(const std::string &folder, const std::string &server, const std::string &db)
{
    return folder + "/history-" + part(server) + "-" + part(db);
}

bool historyAppend(const std::string &path, const std::string &statement, std::string &why)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeStateFolders(path.substr(0, slash))) {
        why = "cannot make " + path.substr(0, slash) + ": " + strerror(errno);
        return false;
    }
    int fd = -1;
    // Locked, the file may still have been replaced by another window's cut
    // meanwhile: an append must go to the file the path names.
    for (int tries = 0; tries < 100; tries++) {
        fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = "cannot open " + path + ": " + strerror(errno);
            return false;
        }
        flock(fd, LOCK_EX);
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            break;
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        why = "cannot lock " + path;
        return false;
    }
    // The mode given to open counts only when the file is created; this narrows one that already
    // existed.
    fchmod(fd, 0600);
    std::string line = escaped(statement) + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!ok)
        why = "cannot write " + path + ": " + strerror(errno);
    // Cut back to the last statements by a whole-file replace, still under
    // the lock: a reader sees the old file or the new one.
    std::vector<std::string> lines = ok ? linesOf(fd) : std::vector<std::string>();
    // Waiting for twice the limit and then cutting to the limit spares most appends the rewrite.
    if (lines.size() > 2 * maxRememberedStatements) {
        std::string tmp = path + ".tmp";
        int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::string text;
        for (size_t i = lines.size() - maxRememberedStatements; i < lines.size(); i++)
            text += escaped(lines[i]) + "\n";
        // The new text is synced before the rename puts it in place. If any step here fails the
        // temporary file is removed and the longer history stays; the result still reports the
        // append alone.
        if (out >= 0 && write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(out) == 0) {
            close(out);
            rename(tmp.c_str(), path.c_str());
        } else {
            if (out >= 0)
                close(out);
            unlink(tmp.c_str());
        }
    }
    flock(fd, LOCK_UN);
    close(fd);
    return ok;
}

std::vector<std::string> historyRead(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    flock(fd, LOCK_SH);
    std::vector<std::string> lines = linesOf(fd);
    flock(fd, LOCK_UN);
    close(fd);
    // The file may hold up to twice the limit between cuts, so the oldest lines are left out here.
    if (lines.size() > maxRememberedStatements)
        lines.erase(lines.begin(), lines.end() - static_cast<long>(maxRememberedStatements));
    return lines;
}
