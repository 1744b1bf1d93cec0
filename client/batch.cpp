// Many statements in one call: sent ahead of their answers to a server
// that takes that, one at a time to any other, answers read in order.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "client/msql_internal.h"

namespace msqlLib {

namespace {

void setOutcome(msqlOutcome &o, int status, const char *text)
{
    if (status != MSQL_BATCH_DONE) {
        msqlFreeResult(o.result);
        o.result = nullptr;
    }
    o.status = status;
    copyCut(o.errorText, sizeof o.errorText, text != nullptr ? text : "");
}

// Reads a result set that a statement of a batch brought into a handle of
// its own; the pending result set is not touched. 1 when it was whole, 0
// when the server or its bytes spoiled it or memory ran out (msqlErrorText
// says how; the connection stays usable), -1 when the connection was lost.
int readResultSet(int sock, int fieldCount, msqlResult **out)
{
    *out = nullptr;
    valuesPerRow = fieldCount;
    int rows = readRowStream(sock);
    msqlRowNode *rowChain = incomingRows;
    incomingRows = nullptr;
    if (rows < 0) {
        releaseRowChain(rowChain);
        rowChain = nullptr;
        if (lastStreamFailure == StreamFailure::lost)
            return -1;
        // An error packet ends the whole reply; a bad row stream is read
        // to its end, and its descriptions follow.
        if (lastStreamFailure == StreamFailure::serverError)
            return 0;
    }
    valuesPerRow = 6;
    int fields = readRowStream(sock, true);
    msqlRowNode *fieldRows = incomingRows;
    incomingRows = nullptr;
    if (rows < 0 || fields != fieldCount) {
        releaseRowChain(rowChain);
        releaseRowChain(fieldRows);
        if (fields < 0 && lastStreamFailure == StreamFailure::lost)
            return -1;
        setErrorText("Bad packet received from server");
        return 0;
    }
    msqlResult *result = allocResult();
    msqlField *chain = result != nullptr ? buildFieldChain(fieldRows) : nullptr;
    releaseRowChain(fieldRows);
    if (result == nullptr || (chain == nullptr && fields > 0)) {
        free(result);
        releaseRowChain(rowChain);
        setErrorText("Not enough memory to store the result");
        return 0;
    }
    result->firstRow = result->nextRow = rowChain;
    result->rowCount = rows;
    result->firstField = result->nextField = chain;
    result->fieldCount = fields;
    *out = result;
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
        int whole = readResultSet(sock, fieldCount, &o.result);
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
    clearErrorText();
    currentSocket = sock;
    if (count <= 0 || texts == nullptr || outcomes == nullptr)
        return 0;
    for (int i = 0; i < count; i++) {
        outcomes[i].result = nullptr;
        setOutcome(outcomes[i], MSQL_BATCH_NOT_SENT, "");
    }
    const size_t window = serverPipelines ? MSQL_BATCH_WINDOW : 1;
    std::deque<Sent> waiting;  // sent, answer not read yet, oldest first
    size_t waitingBytes = 0;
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
                if (!formatCommand(MSQL_CMD_QUERY, text)) {
                    setOutcome(outcomes[next], MSQL_BATCH_FAILED, msqlErrorText);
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
    }
    if (!lost && writeFailed) {
        // Every answer came, but the connection is broken all the same.
        dropConnection(sock);
        setErrorText(MSQL_GONE_AWAY_TEXT, true);
    }
    if (lost || writeFailed) {
        for (const Sent &s : waiting)
            setOutcome(outcomes[s.index], MSQL_BATCH_UNCONFIRMED, msqlErrorText);
        for (int i = next; i < count; i++)
            if (outcomes[i].status == MSQL_BATCH_NOT_SENT)
                setOutcome(outcomes[i], MSQL_BATCH_NOT_SENT, msqlErrorText);
        return -1;
    }
    for (int i = count - 1; i >= 0; i--)
        if (outcomes[i].status == MSQL_BATCH_FAILED) {
            setErrorText(outcomes[i].errorText);
            break;
        }
    return 0;
}
