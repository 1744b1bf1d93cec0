/*
 * Finds which local user owns the far end of a TCP connection, by asking the kernel about that
 * socket. Addresses become IPv6 through asIPv6, and mappedV4 turns a mapped one back where the
 * kernel must be asked in IPv4. peerUserName rests on peerUid, which rests on lookupPeerSocket;
 * that tries netlink first and, for an IPv4 pair that gets no answer, the text of /proc/net/tcp.
 * Ports stay in network order until they are printed or compared with that text.
 */
#include "server/peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <pwd.h>
#include <sstream>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace kxs {

sockaddr_in6 asIPv6(const sockaddr_storage &addr)
{
    // Another address family leaves the address :: and port 0.
    sockaddr_in6 out{};
    out.sin6_family = AF_INET6;
    if (addr.ss_family == AF_INET6) {
        std::memcpy(&out, &addr, sizeof out);
    } else if (addr.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(addr);
        out.sin6_port = v4.sin_port;
        out.sin6_addr.s6_addr[10] = 0xff;
        out.sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(&out.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
    }
    return out;
}

// The reverse of asIPv6. v4 is written only when the result is true, so callers must test that
// before reading it.
static bool mappedV4(const sockaddr_in6 &a, sockaddr_in &v4)
{
    if (!IN6_IS_ADDR_V4MAPPED(&a.sin6_addr))
        return false;
    v4 = sockaddr_in{};
    v4.sin_family = AF_INET;
    v4.sin_port = a.sin6_port;
    std::memcpy(&v4.sin_addr, &a.sin6_addr.s6_addr[12], 4);
    return true;
}

std::string endpointText(const sockaddr_in6 &a)
{
    // The "?" is what gets printed should inet_ntop fail.
    char buf[INET6_ADDRSTRLEN] = "?";
    sockaddr_in v4;
    if (mappedV4(a, v4)) {
        ::inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(ntohs(a.sin6_port));
    }
    ::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    // The brackets keep the colon before the port apart from those of the address.
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a.sin6_port));
}

// One exact lookup (not a dump of every socket): its cost does not grow
// with the sockets the machine holds. 1 found, 0 not there, -1 no answer.
static int diagLookup(int family, const void *peerAddr, const void *selfAddr, size_t addrBytes, uint16_t peerPort,
                      uint16_t selfPort, PeerSocket &found)
{
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    // Bounds the wait for the kernel's answer to one second; a timeout leaves result at -1.
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = uint8_t(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // The peer's socket: its local end is the peer, its remote end us.
    msg.req.id.idiag_sport = peerPort;
    msg.req.id.idiag_dport = selfPort;
    // An IPv4 address fills only the first 4 of the 16 bytes; the rest stay zero from msg{}.
    std::memcpy(msg.req.id.idiag_src, peerAddr, addrBytes);
    std::memcpy(msg.req.id.idiag_dst, selfAddr, addrBytes);
    // With no cookie known, the socket is identified by addresses and ports alone.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    // nl_pid stays 0, which addresses the kernel itself.
    kernel.nl_family = AF_NETLINK;
    int result = -1;
    if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof msg)) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n >= ssize_t(sizeof(nlmsghdr))) {
            auto *h = reinterpret_cast<nlmsghdr *>(buf);
            if (h->nlmsg_type == NLMSG_ERROR) {
                auto *e = static_cast<nlmsgerr *>(NLMSG_DATA(h));
                // Only ENOENT means the kernel looked and found nothing. Any other error counts as
                // no answer, so that an IPv4 lookup can still turn to /proc.
                result = e->error == -ENOENT ? 0 : -1;
            } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)) &&
                       size_t(n) >= h->nlmsg_len) {
                auto *d = static_cast<inet_diag_msg *>(NLMSG_DATA(h));
                found.uid = d->idiag_uid;
                found.inode = d->idiag_inode;
                found.state = d->idiag_state;
                result = 1;
            }
        }
    }
    ::close(fd);
    return result;
}

// The same from /proc/net/tcp, for a kernel without socket diagnostics.
static bool procLookup(const sockaddr_in &peer, const sockaddr_in &self, PeerSocket &found)
{
    std::ifstream f("/proc/net/tcp");
    if (!f)
        return false;
    std::ostringstream text;
    text << f.rdbuf();
    unsigned uid = 0;
    if (!findSocketOwner(text.str(), peer, self, uid))
        return false;
    found = PeerSocket{};
    found.uid = uid;
    // findSocketOwner has already refused inode 0, so any nonzero value serves here; 0 would make
    // peerUid reject the entry.
    found.inode = 1;
    return true;
}

bool lookupPeerSocket(const sockaddr_in6 &peer, const sockaddr_in6 &self, PeerSocket &found)
{
    sockaddr_in p4, s4;
    // p4 and s4 are both filled only when this is true, so they are used in that branch alone.
    bool v4 = mappedV4(peer, p4) && mappedV4(self, s4);
    int r = -1;
    if (v4) {
        // An IPv6 client socket to ::ffff:127.0.0.1 is found here too: the
        // kernel keeps it with the IPv4 connections.
        r = diagLookup(AF_INET, &p4.sin_addr, &s4.sin_addr, 4, p4.sin_port, s4.sin_port, found);
        if (r == 0)
            r = diagLookup(AF_INET6, &peer.sin6_addr, &self.sin6_addr, 16, peer.sin6_port, self.sin6_port, found);
        if (r < 0)
            return procLookup(p4, s4, found);
    } else {
        // /proc/net/tcp lists IPv4 sockets only, so there is no second source here and no answer
        // ends as false.
        r = diagLookup(AF_INET6, &peer.sin6_addr, &self.sin6_addr, 16, peer.sin6_port, self.sin6_port, found);
    }
    return r == 1;
}

// "0100007F:9C40" -> address as the kernel stores it, port in host order.
static bool parseEndpoint(const std::string &text, uint32_t &addr, unsigned &port)
{
    unsigned a = 0, p = 0;
    char tail = 0;
    // 8 digits, a colon and 4 digits make 13 characters. The %c must find nothing: a third
    // conversion would mean trailing text. The example gives port 0x9C40, which is 40000.
    if (text.size() != 13 || std::sscanf(text.c_str(), "%8X:%4X%c", &a, &p, &tail) != 2)
        return false;
    addr = a;
    port = p;
    return true;
}

bool findSocketOwner(const std::string &procNetTcp, const sockaddr_in &peer, const sockaddr_in &self, unsigned &uid)
{
    std::istringstream in(procNetTcp);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        // The queue sizes and the timer fields are pairs joined by a colon, each read as one word,
        // so the uid is the eighth word and the inode the tenth.
        std::string slot, local, remote, state, queues, timer, retrans, uidText, timeout, inode;
        if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uidText >> timeout >> inode))
            continue;
        uint32_t la, ra;
        unsigned lp, rp;
        if (!parseEndpoint(local, la, lp) || !parseEndpoint(remote, ra, rp))
            continue;
        // The kernel prints the address word in host order of its raw
        // (network order) bytes, which is what s_addr holds here too.
        if (la == peer.sin_addr.s_addr && lp == ntohs(peer.sin_port) && ra == self.sin_addr.s_addr &&
            rp == ntohs(self.sin_port)) {
            // A socket its process has closed has no inode, and the kernel
            // then shows it as root's: such an entry proves nothing.
            if (inode == "0")
                return false;
            char *end = nullptr;
            unsigned long u = std::strtoul(uidText.c_str(), &end, 10);
            // Refuses a field with no digits or with anything after them.
            if (end == uidText.c_str() || *end)
                return false;
            uid = unsigned(u);
            return true;
        }
    }
    return false;
}

bool peerUid(const sockaddr_in6 &peer, const sockaddr_in6 &self, unsigned &uid)
{
    PeerSocket found;
    // A socket its process has closed has no inode and proves nothing.
    if (!lookupPeerSocket(peer, self, found) || found.inode == 0)
        return false;
    uid = found.uid;
    return true;
}

std::string peerUserName(const sockaddr_in6 &peer, const sockaddr_in6 &self)
{
    unsigned uid = 0;
    if (!peerUid(peer, self, uid))
        return {};
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    // A uid without an account returns 0 with found null, so both must be tested.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    // The name points into buf, so it is copied into the returned string before buf goes.
    return found->pw_name;
}

bool isLoopback(const sockaddr_in &addr)
{
    return (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
}

bool isLoopback(const sockaddr_in6 &addr)
{
    sockaddr_in v4;
    if (mappedV4(addr, v4))
        return isLoopback(v4);
    return IN6_IS_ADDR_LOOPBACK(&addr.sin6_addr);
}

}  // namespace kxs
