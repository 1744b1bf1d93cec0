// A scripted mSQL protocol peer: a loopback TCP server thread that plays
// byte-exact replies and records every byte the client sends.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace peer {

// Wire helpers.
std::string packet(const std::string &payload);
// A packet whose header announces n bytes, followed by the given payload
// bytes (which may be fewer or more than n).
std::string rawPacket(int announced, const std::string &payload);
using Value = std::optional<std::string>;  // nullopt is SQL NULL
std::string rowPayload(const std::vector<Value> &values);
std::string row(const std::vector<Value> &values);
std::string endMarker();  // the -100 packet
std::string fieldRow(const std::string &table, const std::string &name, int type, int length, bool notNull,
                     bool priKey);
// The bytes the client sends for a payload: the same as packet().
std::string commandBytes(const std::string &line);

struct Action {
    enum Kind { write, readPacket, close, linger, pause, snapshot } kind;
    std::string bytes;
    int ms = 0;
};

// Build a script, start() it, let the client talk, then join() and look at
// what was received.
class Script {
public:
    Script();
    ~Script();
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;

    // Writes bytes at once (the greeting, or bytes not asked for).
    Script &send(const std::string &bytes);
    // Waits for one packet from the client, then writes bytes.
    Script &reply(const std::string &bytes);
    // Waits for one packet from the client.
    Script &receive();
    // Waits for one packet and then closes without answering.
    Script &readThenClose();
    // Closes the connection now.
    Script &close();
    // Waits this long before the next action. A script that runs out of
    // actions keeps the connection open, silent, until the client closes.
    Script &pause(int ms);
    // Takes in whatever the client has sent by now, without waiting, and
    // notes how many whole packets have come so far (snapshots()).
    Script &snapshot();
    // Writes are cut into pieces of this many bytes (0: whole).
    Script &pieces(size_t size);
    // Greeting "0:6:greeting", the login packet, and an "0:" answer.
    Script &login(const std::string &greeting = "Kestrix test peer\n");

    int port() const { return port_; }
    // Points MSQL_TCP_PORT at this peer.
    void usePort() const;
    void start();
    // Waits until the client has closed (or the script closed).
    void join();
    // From another thread: shuts the connection and the listener down, so
    // that a client waiting on them gets an end or a refusal.
    void hangUp();

    const std::string &received() const { return received_; }
    // The client's packets, payloads only, in order.
    std::vector<std::string> packets() const;
    // Whole packets received at each snapshot(), login name included.
    const std::vector<size_t> &snapshots() const { return snapshots_; }

private:
    void run();
    int listenFd_ = -1;
    std::atomic<int> connFd_{-1};
    int port_ = 0;
    size_t pieceSize_ = 0;
    std::vector<Action> actions_;
    std::string received_;
    std::vector<size_t> snapshots_;
    std::thread thread_;
};

}  // namespace peer
