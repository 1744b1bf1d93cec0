// Internals of the mSQL client library, shared by its own files, its tests
// and its fuzzer. Nothing here is part of the public interface.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "client/msql.h"

namespace msqlLib {

// Trace classes (bits of traceClasses).
constexpr int traceQuery = 1;
constexpr int traceApi = 2;
constexpr int traceMalloc = 4;

constexpr int maxPayload = MSQL_MAX_PAYLOAD;
constexpr int greetingSize = 80;
constexpr int hostDescriptionSize = 80;
constexpr int traceBufferSize = 1024;

// Outgoing packets: the length prefix lies directly ahead of the payload so
// that a packet leaves in one write.
struct PacketArea {
    unsigned char packetHeader[4];
    char packetBuffer[maxPayload + 1];
};
extern PacketArea packet;
inline char (&packetBuffer)[maxPayload + 1] = packet.packetBuffer;

extern char serverGreeting[greetingSize];
extern char hostDescription[hostDescriptionSize];
extern int serverProtocolVersion;
extern int currentSocket;
extern int traceClasses;

// --- the socket seam: every byte in or out of the library passes here ---
struct IoOps {
    ssize_t (*readFn)(int fd, void *buf, size_t n);
    ssize_t (*writeFn)(int fd, const void *buf, size_t n);
    int (*shutdownFn)(int fd, int how);
    int (*closeFn)(int fd);
    // Waits up to timeoutMs for fd to have bytes (or an end) to read:
    // > 0 ready, 0 time is up, < 0 failure with errno set.
    int (*waitFn)(int fd, int timeoutMs);
};
// nullptr puts the system calls back.
void setIoOps(const IoOps *ops);
// Forgets any bytes read ahead (a new connection, or a test starting over).
void resetReadBuffer();

// The services lookup used by msqlConnect: the port of "msql"/"tcp" in host
// order, or -1 when there is no entry. Tests swap it; nullptr restores it.
using ServiceLookup = int (*)();
void setServiceLookup(ServiceLookup lookup);

// --- time limits (milliseconds; 0 is no limit) ---
constexpr long long defaultConnectLimitMs = 5000;
constexpr long long defaultReplyLimitMs = 120000;
// What msqlSetTimeouts sets; a negative value leaves that limit as it is.
void setLimits(long long connectMs, long long replyMs);
// Reads MSQL_CONNECT_TIMEOUT and MSQL_TIMEOUT (msqlConnect does, each time).
void readLimitEnvironment();
// A limit given in the environment: whole seconds from 0 to INT_MAX, blanks
// around allowed, in milliseconds; -1 for anything else or no value.
long long environmentLimitMs(const char *value);
// The limits in force: the environment's over the set ones.
long long connectLimitMs();
long long replyLimitMs();
// Puts the defaults back and forgets the environment (tests start over).
void resetLimits();
// While set (msqlConnect's handshake), every packet must be complete by
// this point of the steady clock (milliseconds) instead of within the
// reply limit; LLONG_MAX: no limit at all. 0 clears it.
void setConnectDeadline(long long deadlineMs);
long long steadyNowMs();

// --- pure helpers over bytes ---
// Leading decimal integer: white space skipped, optional sign, digits up to
// the first other character; no number reads as 0. Saturates at the int range.
int leadingInt(std::string_view text);
// Port for msqlConnect: 1112, else the services entry (servicePort >= 0),
// else MSQL_TCP_PORT (envValue non-null) over both; low 16 bits only.
int choosePort(const char *envValue, int servicePort);
// The caller's wait hook (msqlSetWaitHook), or null; and the longest poll
// it allows (timeoutMs when there is none).
extern void (*waitHook)(void);
int waitSlice(long long timeoutMs);
// Copies text into dst (size bytes), cut so that the NUL always fits.
void copyCut(char *dst, size_t size, std::string_view text);
// msqlErrorText becomes text (cut to fit); dropped: the failure closed the
// connection (msqlConnectionDropped). clearErrorText empties it.
void setErrorText(std::string_view text, bool dropped = false);
void clearErrorText();
bool errorDropped();
// The error reply rule over a payload whose leading integer is -1.
void applyErrorReply(std::string_view payload);
// Length-checked command line "%d:%s\n" / "%d:\n" into packetBuffer.
// False (and "Command too long") when it does not fit.
bool formatCommand(int code, const char *argument);

// One value of a row packet: offset into the payload and length, or
// isNull.
struct ValueSpan {
    size_t offset;
    size_t length;
    bool isNull;
};
// Splits a row packet into exactly count values. False when the packet
// holds fewer, or a length is malformed or runs past the payload.
bool parseRowValues(const char *payload, size_t size, int count, std::vector<ValueSpan> &out);
// Values of a field description as the library accepts them: table and
// name not NULL, the type 1, 2 or 3 and the length a whole number from 0
// to INT_MAX, both in plain decimal digits.
bool descriptionValuesSane(const char *payload, const std::vector<ValueSpan> &spans);

// --- transport ---
void storeLength(unsigned char *bytes, int32_t value);
int32_t loadLength(const unsigned char *bytes);
int writePacket(int sock);
// The next packet: its length (0 or less is none), or -1 when the
// connection failed or the time limit passed.
int readPacket(int sock);
// After a failed readPacket: drops the connection and sets msqlErrorText
// to "MSQL server has gone away" or, when the time ran out, "MSQL server
// did not answer in time". Returns -1.
int receiveFailed(int sock);
// The payload last received ("" after a failed receive); valid until the
// next readPacket.
const char *lastPayload();
void dropConnection(int sock);
void brokenPipeHandler(int sig);
// Installs brokenPipeHandler, keeping the disposition it replaces.
void installPipeHandler();
// The payload last received, as text (up to its first NUL).
std::string_view payloadText();
// Format, send, read the status reply. -1 on a lost connection or an error
// reply (msqlErrorText set), -2 when the command did not fit (nothing sent).
int commandExchange(int sock, int code, const char *argument);
// Steps of msqlConnect after the TCP connect: greeting, login, answer.
int handshake(int sock);
// Whether the server of the last handshake takes statements sent ahead of
// their answers; set from its greeting text by handshake.
extern bool serverPipelines;
// The greeting text's announcement: the word "pipelining" standing alone.
bool announcesPipelining(std::string_view greetingText);

// --- row streams and pending state ---
enum class StreamFailure { none, lost, serverError, badPacket };
extern msqlRowNode *incomingRows;
extern msqlRowNode *pendingRows;
extern msqlRowNode *pendingFieldRows;
extern int valuesPerRow;
extern int pendingNumRows;
extern int pendingNumFields;
extern StreamFailure lastStreamFailure;
// Reads one row stream into incomingRows; the number of rows or -1.
// forDescriptions: the rows are field descriptions, checked by
// descriptionValuesSane.
int readRowStream(int sock, bool forDescriptions = false);
msqlField *buildFieldChain(msqlRowNode *rows);
void releaseRowChain(msqlRowNode *rows);
// A zeroed result handle (traced), or nullptr.
msqlResult *allocResult();
void releaseFieldChain(msqlField *fields);
// Drops all pending and incoming rows (tests start from a clean slate).
void resetPending();

// --- tracing ---
void readTraceClasses();
void traceLine(int cls, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The mask test of traceLine, for calls made once a row.
inline bool tracing(int cls)
{
    return (cls & traceClasses) != 0;
}
// Lets a test run readTraceClasses again on the next msqlConnect.
void resetTraceClasses();
bool traceClassesDone();

}  // namespace msqlLib
