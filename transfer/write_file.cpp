/*
 * Turns a typed name into a path and writes a file so that its final name only ever holds the old
 * content or the complete new one. beginReplace checks the target and opens a temporary file
 * beside it, replaceWrite appends to that, and finishReplace flushes, syncs and renames it into
 * place, while abandonReplace drops it instead. The ReplacingFile carries the state between these
 * calls, including the first write error, which blocks later writes and makes the finish fail.
 * finishWriting and notWritten turn the result into the text for the user.
 */
#include "transfer/write_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string failure(int error)
{
    return strerror(error);
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets from open(): 0666 less the umask.
mode_t usualMode()
{
    // umask can only be read by setting it, so it is cleared and put back at once. A mask of 022
    // gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void syncDirectory(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // A failure here is ignored: the rename has already happened, and the sync only helps it
    // survive a crash.
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

std::string outputPath(std::string_view typed, std::string_view extension)
{
    size_t begin = 0, end = typed.size();
    while (begin < end && isBlank(typed[begin]))
        ++begin;
    while (end > begin && isBlank(typed[end - 1]))
        --end;
    std::string path(typed.substr(begin, end - begin));
    if (path.empty())
        return path;
    std::string base = baseOf(path);
    // A leading dot makes a hidden name, not an extension; "dir/" stays a
    // directory, which the writer then refuses.
    if (base.empty() || base == "." || base == "..")
        return path;
    size_t dot = base.rfind('.');
    // Only the last part of the path counts: with ".dbf", "v1.2/out" becomes "v1.2/out.dbf" and
    // ".notes" becomes ".notes.dbf", but "out.txt" stays.
    if (dot == std::string::npos || dot == 0)
        path += extension;
    return path;
}

std::string beginReplace(const std::string &path, ReplacingFile &out)
{
    out = ReplacingFile{};
    if (path.empty())
        return "no file name";
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link points at, not the link.
        char resolved[PATH_MAX];
        // A link whose target does not exist fails here, so it is refused rather than replaced.
        if (!realpath(path.c_str(), resolved))
            return failure(errno);
        target = resolved;
    }
    mode_t mode = usualMode();
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return "it is a directory";
        if (!S_ISREG(st.st_mode))
            return "it is not a plain file";
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return failure(errno);
    }
    // Reached with a trailing slash only when nothing exists under that name, as stat has already
    // caught a real directory.
    if (!target.empty() && target.back() == '/')
        return "it is a directory";

    // Short enough for any name the final one may have.
    std::string temp = directoryOf(target) + "/." + baseOf(target).substr(0, 200) + ".XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable copy, which then holds the real
    // name.
    std::string buffer = temp;
    int fd = mkstemp(buffer.data());
    if (fd < 0)
        return failure(errno);
    // mkstemp creates the file with mode 0600, and fchmod, unlike open, does not apply the umask.
    if (fchmod(fd, mode) != 0) {
        int error = errno;
        close(fd);
        unlink(buffer.c_str());
        return failure(error);
    }
    // Once this succeeds the stream owns fd, and fclose closes both; until then each failure must
    // close fd itself.
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        int error = errno;
        close(fd);
        unlink(buffer.c_str());
        return failure(error);
    }
    out.path = target;
    out.tempPath = buffer;
    out.file = file;
    return std::string();
}

bool replaceWrite(ReplacingFile &f, const void *data, size_t size)
{
    if (!f.file || f.error)
        return false;
    // Cleared so that a short write is not reported with a stale errno; EIO stands in when none is
    // set.
    errno = 0;
    if (size > 0 && fwrite(data, 1, size, f.file) != size) {
        f.error = errno ? errno : EIO;
        return false;
    }
    return true;
}

std::string finishReplace(ReplacingFile &f)
{
    if (!f.file)
        return "nothing to write";
    int error = f.error;
    // The order matters: stdio's buffer must reach the kernel before fsync can push it to disk,
    // and the rename comes last. The first error skips the later steps and is the one reported.
    if (!error && fflush(f.file) != 0)
        error = errno ? errno : EIO;
    if (!error && ferror(f.file))
        error = EIO;
    if (!error && fsync(fileno(f.file)) != 0)
        error = errno;
    // Closes even after an error, so the stream is released on every path.
    if (fclose(f.file) != 0 && !error)
        error = errno;
    f.file = nullptr;
    if (!error && rename(f.tempPath.c_str(), f.path.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(f.tempPath.c_str());
        return failure(error);
    }
    syncDirectory(directoryOf(f.path));
    return std::string();
}

void abandonReplace(ReplacingFile &f)
{
    if (f.file)
        fclose(f.file);
    f.file = nullptr;
    if (!f.tempPath.empty())
        unlink(f.tempPath.c_str());
}

WriteOutcome notWritten(WriteOutcome outcome, const std::string &why)
{
    outcome.written = false;
    // With an empty path, why is dropped.
    outcome.message = outcome.path.empty() ? "No file name given: nothing written"
                                           : outcome.path + " not written: " + why;
    return outcome;
}

WriteOutcome finishWriting(ReplacingFile &f, WriteOutcome outcome, int rows, const std::string &unit)
{
    std::string error = finishReplace(f);
    if (!error.empty())
        return notWritten(outcome, error);
    outcome.written = true;
    outcome.rows = rows;
    outcome.message = std::to_string(rows) + " " + unit + (rows == 1 ? "" : "s") + " written to " + outcome.path;
    return outcome;
}
