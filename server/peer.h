/*
 * peer.h - who owns the other end of a local TCP connection.
 *
 * The login name of the protocol is only claimed by the client. For a
 * peer on this host the kernel knows the owner of its socket: the entry
 * in /proc/net/tcp whose local address is the peer's address and whose
 * remote address is ours carries the uid.
 */
#ifndef KESTRIX_SERVER_PEER_H
#define KESTRIX_SERVER_PEER_H

#include <netinet/in.h>
#include <string>

namespace kxs {

// Looks the socket up in the text of /proc/net/tcp. False when no entry
// matches (a peer on another host) or the peer's socket is already closed.
bool findSocketOwner(const std::string &procNetTcp, const sockaddr_in &peer, const sockaddr_in &self, unsigned &uid);

// The login name of the local user whose socket is the peer of ours, or
// an empty string when that cannot be found out.
std::string peerUserName(const sockaddr_in &peer, const sockaddr_in &self);

bool isLoopback(const sockaddr_in &addr);

} // namespace kxs

#endif
