// The user's state folder and its small files.
#include "shell/state_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string stateFolder()
{
    const char *state = getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/kestrix";
    const char *home = getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.local/state/kestrix";
    return "";
}

bool makeStateFolders(const std::string &folder)
{
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at == folder.size() || folder[at] == '/') {
            std::string part = folder.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

std::string readStateFile(const std::string &name)
{
    std::string folder = stateFolder();
    if (folder.empty())
        return "";
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeStateFile(const std::string &name, const std::string &text)
{
    std::string folder = stateFolder();
    if (folder.empty() || !makeStateFolders(folder))
        return false;
    std::string path = folder + "/" + name;
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
