// A small raw-socket mSQL client for the server tests. Its parsing is
// written apart from the server's own so that the two cannot share a bug.
#pragma once

#include <optional>
#include <string>
#include <vector>

using RawValue = std::optional<std::string>;  // nullopt: SQL NULL
using RawRow = std::vector<RawValue>;

struct RawReply {
    bool ok = false;     // false: connection lost or error reply
    bool lost = false;   // the connection went away
    std::string error;   // text of an error reply, newline removed
    std::string status;  // the status payload
    std::vector<RawRow> rows;
    std::vector<RawRow> fields;  // six values each
};

struct RawClient {
    int fd = -1;
    std::string greeting;

    bool connectTo(int port);
    // Greeting, then the login line; false when refused (error filled).
    bool login(const std::string &user, std::string *error = nullptr);
    void close();

    bool sendPayload(const std::string &payload);
    bool sendRaw(const std::string &bytes);
    // Reads one packet; nullopt when the connection is gone.
    std::optional<std::string> readPayload();

    // Command with a status reply only.
    RawReply command(int code, const std::string &arg = "");
    // Command whose whole answer is a row stream of `values` values a row.
    RawReply listCommand(int code, const std::string &arg, int values);
    // Query: status reply, then rows and field descriptions when present.
    RawReply query(const std::string &sql);
};

// Parses one row packet of `values` values; false when malformed.
bool parseRawRow(const std::string &payload, int values, RawRow &row);
