#include "server/reply.h"

#include "server/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kxs {

// A reply buffer larger than this is not kept for the next command: a
// thousand idle connections must not each hold their last big result.
constexpr size_t kKeepCapacity = 1 << 20;

void resetReply(Reply &r)
{
    if (r.spool)
        spoolClear(*r.spool);
    r.spool = nullptr;
    r.start = 0;
    r.split = 0;
    if (r.bytes.capacity() > kKeepCapacity)
        std::string().swap(r.bytes);
    else
        r.bytes.clear();
}

// The socket is non-blocking while a reply goes out: a client that takes
// nothing for timeoutMs (0: for ever) is given up, with errno ETIMEDOUT.
static bool waitWritable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLOUT, 0};
    int n;
    do
        n = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        errno = ETIMEDOUT;
    return n > 0;
}

static bool sendBytes(int fd, const char *data, size_t n, int flags, int timeoutMs)
{
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | flags);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            if (!waitWritable(fd, timeoutMs))
                return false;
            continue;
        }
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

static bool sendSpool(int fd, const Spool &spool, int timeoutMs)
{
    off_t offset = 0;
    while (uint64_t(offset) < spool.size) {
        size_t chunk = size_t(std::min<uint64_t>(spool.size - uint64_t(offset), 1 << 30));
        ssize_t w = ::sendfile(fd, spool.fd, &offset, chunk);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            if (!waitWritable(fd, timeoutMs))
                return false;
            continue;
        }
        if (w <= 0)
            return false;
    }
    return true;
}

bool sendReply(int fd, const Reply &r, int timeoutSeconds)
{
    const char *data = r.bytes.data();
    size_t end = r.bytes.size();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    const int ms = timeoutSeconds > 0 ? timeoutSeconds * 1000 : 0;
    bool ok;
    if (!r.spool || r.spool->size == 0)
        ok = sendBytes(fd, data + r.start, end - r.start, 0, ms);
    else
        ok = sendBytes(fd, data + r.start, r.split - r.start, MSG_MORE, ms) && sendSpool(fd, *r.spool, ms) &&
             sendBytes(fd, data + r.split, end - r.split, 0, ms);
    int why = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = why;
    return ok;
}

void beginRows(Reply &r)
{
    r.bytes.assign(kHeadRoom, '\0');
    r.start = kHeadRoom;
    r.split = kHeadRoom;
}

uint64_t rowBytes(const Reply &r)
{
    return (r.spool ? r.spool->size : 0) + (r.bytes.size() - kHeadRoom);
}

uint64_t replyBytes(const Reply &r)
{
    return (r.spool ? r.spool->size : 0) + (r.bytes.size() - r.start);
}

bool spoolRows(Reply &r, Spool &spool, std::string &err)
{
    size_t held = r.bytes.size() - kHeadRoom;
    // Room for one packet past the mark, taken early so that the buffer
    // never doubles past it.
    const size_t room = kHeadRoom + kSpoolAt + 2 * size_t(kMaxPayload);
    if (held >= kSpoolAt / 4 && r.bytes.capacity() < room)
        r.bytes.reserve(room);
    if (held < kSpoolAt)
        return true;
    // Tied to the reply first, so that resetReply also forgets what a
    // failed write left in the file.
    r.spool = &spool;
    if (!spoolAppend(spool, std::string_view(r.bytes).substr(kHeadRoom), err))
        return false;
    r.bytes.resize(kHeadRoom);
    return true;
}

void putStatus(Reply &r, std::string_view payload)
{
    size_t framed = payload.size() + 4;
    if (framed > kHeadRoom) {  // cannot happen for "count:fields\n"
        std::string head;
        appendPacket(head, payload);
        r.bytes.replace(0, kHeadRoom, head);
        r.start = 0;
        r.split = head.size();
        return;
    }
    r.start = kHeadRoom - framed;
    storeLength(reinterpret_cast<unsigned char *>(&r.bytes[r.start]), int32_t(payload.size()));
    std::memcpy(&r.bytes[r.start + 4], payload.data(), payload.size());
}

static int openSpoolFile(const std::string &dir)
{
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Without O_TMPFILE: a named file, unlinked at once.
    std::string name = dir + "/.kestrix-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

// Takes n bytes from the budget for spool; false with err when that would
// pass a bound or eat into the free-space reserve.
static bool chargeSpool(Spool &spool, uint64_t n, std::string &err)
{
    SpoolBudget *b = spool.budget;
    if (!b)
        return true;
    std::lock_guard<std::mutex> g(b->lock);
    uint64_t &mine = b->byUser[spool.user];
    if (b->maxPerUser && mine + n > b->maxPerUser) {
        err = "Result refused: the replies of \"" + spool.user +
              "\" waiting to be read would pass the server's limit of " + std::to_string(b->maxPerUser) +
              " bytes a user";
    } else if (b->maxTotal && b->total + n > b->maxTotal) {
        err = "Result refused: the replies waiting to be read would pass the server's limit of " +
              std::to_string(b->maxTotal) + " bytes";
    } else {
        struct statvfs fs {};
        if (b->freeReserve && ::fstatvfs(spool.fd, &fs) == 0 &&
            uint64_t(fs.f_bavail) * fs.f_frsize < n + b->freeReserve) {
            err = "Result refused: it would leave less than the server's reserve of " + std::to_string(b->freeReserve) +
                  " bytes free on disk";
        } else {
            mine += n;
            b->total += n;
            spool.charged += n;
            return true;
        }
    }
    if (mine == 0)
        b->byUser.erase(spool.user);
    return false;
}

static void dischargeSpool(Spool &spool)
{
    SpoolBudget *b = spool.budget;
    if (!b || spool.charged == 0)
        return;
    std::lock_guard<std::mutex> g(b->lock);
    b->total -= std::min(b->total, spool.charged);
    auto it = b->byUser.find(spool.user);
    if (it != b->byUser.end()) {
        it->second -= std::min(it->second, spool.charged);
        if (it->second == 0)
            b->byUser.erase(it);
    }
    spool.charged = 0;
}

bool spoolAppend(Spool &spool, std::string_view data, std::string &err)
{
    if (spool.fd < 0) {
        if (!spool.dir.empty())
            spool.fd = openSpoolFile(spool.dir);
        if (spool.fd < 0) {
            const char *tmp = std::getenv("TMPDIR");
            spool.fd = openSpoolFile(tmp && *tmp ? tmp : "/tmp");
        }
        if (spool.fd < 0) {
            err = std::string("Cannot make a temporary file for the result: ") + std::strerror(errno);
            return false;
        }
    }
    if (!chargeSpool(spool, data.size(), err))
        return false;
    while (!data.empty()) {
        ssize_t w = ::pwrite(spool.fd, data.data(), data.size(), off_t(spool.size));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = std::string("Cannot write the result to a temporary file: ") + std::strerror(w < 0 ? errno : ENOSPC);
            return false;
        }
        spool.size += uint64_t(w);
        data.remove_prefix(size_t(w));
    }
    return true;
}

void spoolClear(Spool &spool)
{
    // Closed, not kept: an unnamed file goes with its last descriptor, and
    // a connection that is not sending a large result holds none.
    if (spool.fd >= 0)
        ::close(spool.fd);
    spool.fd = -1;
    spool.size = 0;
    dischargeSpool(spool);
}

}  // namespace kxs
