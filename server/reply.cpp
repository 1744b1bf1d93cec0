#include "server/reply.h"

#include "server/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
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

static bool sendBytes(int fd, const char *data, size_t n, int flags)
{
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | flags);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

bool sendReply(int fd, const Reply &r)
{
    const char *data = r.bytes.data();
    size_t end = r.bytes.size();
    if (!r.spool || r.spool->size == 0)
        return sendBytes(fd, data + r.start, end - r.start, 0);
    if (!sendBytes(fd, data + r.start, r.split - r.start, MSG_MORE))
        return false;
    off_t offset = 0;
    while (uint64_t(offset) < r.spool->size) {
        size_t chunk = size_t(std::min<uint64_t>(r.spool->size - uint64_t(offset), 1 << 30));
        ssize_t w = ::sendfile(fd, r.spool->fd, &offset, chunk);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
    }
    return sendBytes(fd, data + r.split, end - r.split, 0);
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
    while (!data.empty()) {
        ssize_t w = ::pwrite(spool.fd, data.data(), data.size(), off_t(spool.size));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = std::string("Cannot write the result to a temporary file: ") +
                  std::strerror(w < 0 ? errno : ENOSPC);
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
}

} // namespace kxs
