#include "server/peer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <vector>

namespace kxs {

// "0100007F:9C40" -> address as the kernel stores it, port in host order.
static bool parseEndpoint(const std::string &text, uint32_t &addr, unsigned &port)
{
    unsigned a = 0, p = 0;
    char tail = 0;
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
            if (end == uidText.c_str() || *end)
                return false;
            uid = unsigned(u);
            return true;
        }
    }
    return false;
}

std::string peerUserName(const sockaddr_in &peer, const sockaddr_in &self)
{
    std::ifstream f("/proc/net/tcp");
    if (!f)
        return {};
    std::ostringstream text;
    text << f.rdbuf();
    unsigned uid = 0;
    if (!findSocketOwner(text.str(), peer, self, uid))
        return {};
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

bool isLoopback(const sockaddr_in &addr)
{
    return (ntohl(addr.sin_addr.s_addr) >> 24) == 127;
}

} // namespace kxs
