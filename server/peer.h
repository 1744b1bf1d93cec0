/*
 * peer.h - who owns the other end of a local TCP connection.
 *
 * The login name of the protocol is only claimed by the client. For a
 * peer on this host the kernel knows the owner of its socket: asked
 * through the socket diagnostics (sock_diag), it looks the one socket up
 * whose local address is the peer's and whose remote address is ours.
 * Addresses of both families are kept as IPv6, an IPv4 one mapped
 * (::ffff:a.b.c.d), so one code path serves both.
 */
#ifndef KESTRIX_SERVER_PEER_H
#define KESTRIX_SERVER_PEER_H

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace kxs {

// An address as accept or getsockname gave it, as IPv6.
sockaddr_in6 asIPv6(const sockaddr_storage &addr);
// "127.0.0.1:1112" for a mapped IPv4 address, "[::1]:1112" otherwise.
std::string endpointText(const sockaddr_in6 &addr);

struct PeerSocket {
    unsigned uid = 0;
    unsigned long inode = 0;  // 0: its process has closed it
    int state = 0;            // TCP state as the kernel numbers it
};

// Asks the kernel about the peer's socket of the connection peer -> self,
// in IPv4 and IPv6. False when it is not on this host or already gone.
bool lookupPeerSocket(const sockaddr_in6 &peer, const sockaddr_in6 &self, PeerSocket &found);

// Looks the socket up in the text of /proc/net/tcp (where no socket
// diagnostics are to be had). False when no entry matches (a peer on
// another host) or the peer's socket is already closed.
bool findSocketOwner(const std::string &procNetTcp, const sockaddr_in &peer, const sockaddr_in &self, unsigned &uid);

// The uid of the local user whose socket is the peer of ours. False when
// that cannot be found out (another host, a closed socket).
bool peerUid(const sockaddr_in6 &peer, const sockaddr_in6 &self, unsigned &uid);
// That user's login name, or an empty string.
std::string peerUserName(const sockaddr_in6 &peer, const sockaddr_in6 &self);

bool isLoopback(const sockaddr_in &addr);
bool isLoopback(const sockaddr_in6 &addr);

}  // namespace kxs

#endif
