// Connecting and walking the server's catalog.
#pragma once

#include <string>
#include <vector>

#include "client/msql.h"

// A server address as typed into the "Remote Server" prompt: a host name
// or numeric address, optionally followed by ":port"; empty means the
// local machine.
struct ServerAddress {
    std::string host;  // empty: the local machine
    std::string port;  // empty: the library's usual port
};
// Splits text into host and port. false (and error filled) when the port
// is not a number from 1 to 65535.
bool parseServerAddress(const std::string &text, ServerAddress *address, std::string *error);

// Connects to host (nullptr: the local machine) and lists its databases
// into "Dbase". A successful connect closes the connection it replaces.
void connectServer(const char *host);
// The status text of a failed connect to target ("host:port"): the
// library's reason and the target, for the local machine (host null or
// empty) how to start a server, and the connection still open, if any.
std::string connectFailureText(const char *host, const std::string &target, const std::string &reason,
                               const std::string &stillConnected);
// Connects to a parsed address; for a port, MSQL_TCP_PORT is set for the
// call and restored afterwards.
void connectAddress(const ServerAddress &address);
// The last host text typed into the "Remote Server" prompt.
const std::string &lastRemoteHost();

void clearDbCombo();
void clearTableCombo();
// Lists the tables of the selected database into "Table".
void loadTableNames();
// Lists them anew (after a table was made) without changing what is on
// show: the chooser's selection and currentTable keep naming the same
// tables. A failed listing keeps the old names.
void relistTables();
// The work of the "Dbase" and "Table" choosers, for position p (1-based).
void selectDatabase(int p);
void selectTable(int p);

// After a failed library call: true when the connection was lost, in which
// case the program is no longer connected (serverSocket -1) and the dead
// socket number is never used again. The library's text stays until the
// next connect, so calling this again later is harmless.
bool connectionLost();

// Sends statements on serverSocket through msqlQueryBatch (ahead of their
// answers where the server takes that): one outcome each, in order. A
// lost connection is noted as connectionLost does.
std::vector<msqlOutcome> sendStatements(const std::vector<std::string> &statements);
