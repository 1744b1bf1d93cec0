// Many statements in one call: sent ahead of their answers to a server
// that takes that, one at a time to any other, answers read in order.
#include <cstring>
#include <deque>
#include <string>

#include "client/msql_internal.h"

namespace msqlLib {

namespace {

void setOutcome(msqlOutcome &o, int status, const char *text)
{
    o.status = status;
    copyCut(o.errorText, sizeof o.errorText, text != nullptr ? text : "");
}

// Reads a result set that a statement of a batch brought and drops it;
// the pending result set is not touched. 1 when it was whole, 0 when the
// server or its bytes spoiled it (msqlErrorText says how; the connection
// stays usable), -1 when the connection was lost.
int dropResultSet(int sock, int fieldCount)
{
    valuesPerRow = fieldCount;
    int rows = readRowStream(sock);
    releaseRowChain(incomingRows);
    incomingRows = nullptr;
    if (rows < 0 && lastStreamFailure == StreamFailure::lost)
        return -1;
    // An error packet ends the whole reply; a bad row stream is read to
    // its end, and its descriptions follow.
    if (rows < 0 && lastStreamFailure == StreamFailure::serverError)
        return 0;
    valuesPerRow = 6;
    int fields = readRowStream(sock, true);
    releaseRowChain(incomingRows);
    incomingRows = nullptr;
    if (fields < 0 && lastStreamFailure == StreamFailure::lost)
        return -1;
    if (rows < 0 || fields != fieldCount) {
        copyCut(msqlErrorText, sizeof msqlErrorText, "Bad packet received from server");
        return 0;
    }
    return 1;
}

// Reads the whole answer to one statement into o. false when the
// connection was lost first (dropped, msqlErrorText set).
bool readAnswer(int sock, msqlOutcome &o)
{
    if (readPacket(sock) <= 0) {
        receiveFailed(sock);
        return false;
    }
    std::string_view reply = payloadText();
    if (leadingInt(reply) == -1) {
        applyErrorReply(reply);
        setOutcome(o, MSQL_BATCH_FAILED, msqlErrorText);
        return true;
    }
    size_t colon = reply.find(':');
    int fieldCount = colon == std::string_view::npos ? 0 : leadingInt(reply.substr(colon + 1));
    if (fieldCount > 0) {
        int whole = dropResultSet(sock, fieldCount);
        if (whole < 0)
            return false;
        if (whole == 0) {
            setOutcome(o, MSQL_BATCH_FAILED, msqlErrorText);
            return true;
        }
    }
    setOutcome(o, MSQL_BATCH_DONE, "");
    return true;
}

struct Sent {
    int index;
    size_t bytes;
};

}  // namespace

}  // namespace msqlLib

using namespace msqlLib;

extern "C" int msqlServerPipelines(void)
{
    return serverPipelines ? 1 : 0;
}

extern "C" int msqlQueryBatch(int sock, const char *const *texts, int count, msqlOutcome *outcomes)
{
    memset(msqlErrorText, 0, sizeof msqlErrorText);
    currentSocket = sock;
    if (count <= 0 || texts == nullptr || outcomes == nullptr)
        return 0;
    for (int i = 0; i < count; i++)
        setOutcome(outcomes[i], MSQL_BATCH_NOT_SENT, "");
    const size_t window = serverPipelines ? MSQL_BATCH_WINDOW : 1;
    std::deque<Sent> waiting;  // sent, answer not read yet, oldest first
    size_t waitingBytes = 0;
    std::string lastFailure;
    int next = 0;
    bool writeFailed = false;
    bool lost = false;
    while (!lost && ((next < count && !writeFailed) || !waiting.empty())) {
        if (next < count && !writeFailed && waiting.size() < window) {
            const char *text = texts[next] != nullptr ? texts[next] : "";
            size_t bytes = 4 + strlen("3:\n") + strlen(text);
            // A statement that would pass the byte bound waits for answers,
            // unless nothing is waiting (a statement alone always fits).
            if (waiting.empty() || waitingBytes + bytes <= MSQL_BATCH_WINDOW_BYTES) {
                traceLine(traceQuery, "Query = \"%s\"\n", text);
                if (!formatCommand(cmdQuery, text)) {
                    setOutcome(outcomes[next], MSQL_BATCH_FAILED, msqlErrorText);
                    lastFailure = msqlErrorText;
                    next++;
                    continue;
                }
                if (writePacket(sock) != 0) {
                    // The packet did not leave whole: it cannot have run.
                    // Answers to the ones before may still come.
                    writeFailed = true;
                    continue;
                }
                waiting.push_back({next, bytes});
                waitingBytes += bytes;
                next++;
                continue;
            }
        }
        Sent oldest = waiting.front();
        waiting.pop_front();
        waitingBytes -= oldest.bytes;
        if (!readAnswer(sock, outcomes[oldest.index])) {
            setOutcome(outcomes[oldest.index], MSQL_BATCH_UNCONFIRMED, msqlErrorText);
            lost = true;
            break;
        }
        if (outcomes[oldest.index].status == MSQL_BATCH_FAILED)
            lastFailure = outcomes[oldest.index].errorText;
    }
    if (lost) {
        for (const Sent &s : waiting)
            setOutcome(outcomes[s.index], MSQL_BATCH_UNCONFIRMED, msqlErrorText);
        return -1;
    }
    if (writeFailed) {
        // Every answer came, but the connection is broken all the same.
        dropConnection(sock);
        copyCut(msqlErrorText, sizeof msqlErrorText, "MSQL server has gone away");
        return -1;
    }
    copyCut(msqlErrorText, sizeof msqlErrorText, lastFailure);
    return 0;
}
