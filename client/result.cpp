// Queries, row streams, the pending result set and result handles.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "client/msql_internal.h"

namespace msqlLib {

msqlRowNode *incomingRows = nullptr;
msqlRowNode *pendingRows = nullptr;
msqlRowNode *pendingFieldRows = nullptr;
int valuesPerRow = 0;
int pendingNumRows = 0;
int pendingNumFields = 0;
StreamFailure lastStreamFailure = StreamFailure::none;

static const char badPacket[] = "Bad packet received from server";

// Walks the count values of a row packet in order, handing each to
// take(offset, length, isNull). False when the packet holds fewer, or a
// length is malformed or runs past the payload.
template <class Take> static inline bool scanRowValues(const char *payload, size_t size, int count, Take &&take)
{
    if (count < 0)
        return false;
    size_t pos = 0;
    for (int i = 0; i < count; i++) {
        if (pos >= size)
            return false;
        // Usual form: digits and a ':' right after them.
        long len = 0;
        size_t p = pos;
        size_t end = size - pos > 9 ? pos + 9 : size;
        while (p < end && static_cast<unsigned char>(payload[p] - '0') <= 9)
            len = len * 10 + (payload[p++] - '0');
        if (p == pos || p >= size || payload[p] != ':') {
            // Anything else by the general rule: the integer at the value's
            // start, then the next ':' at or after it.
            len = leadingInt(std::string_view(payload + pos, size - pos));
            const void *colon = memchr(payload + pos, ':', size - pos);
            if (colon == nullptr)
                return false;
            p = static_cast<size_t>(static_cast<const char *>(colon) - payload);
        }
        pos = p + 1;
        if (len == -2) {
            take(pos, 0, true);
            continue;
        }
        if (len < 0 || static_cast<size_t>(len) > size - pos)
            return false;
        take(pos, static_cast<size_t>(len), false);
        pos += static_cast<size_t>(len);
    }
    return true;
}

bool parseRowValues(const char *payload, size_t size, int count, std::vector<ValueSpan> &out)
{
    out.clear();
    return scanRowValues(payload, size, count, [&](size_t offset, size_t length, bool isNull) {
        out.push_back({offset, length, isNull});
    });
}

// A whole value of decimal digits, at most max; -1 for anything else.
static long long digitsValue(const char *payload, const ValueSpan &span, long long max)
{
    if (span.isNull || span.length == 0)
        return -1;
    long long value = 0;
    for (size_t i = 0; i < span.length; i++) {
        char c = payload[span.offset + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        if (value > max)
            return -1;
    }
    return value;
}

bool descriptionValuesSane(const char *payload, const std::vector<ValueSpan> &spans)
{
    if (spans.size() < 4 || spans[0].isNull || spans[1].isNull)
        return false;
    long long type = digitsValue(payload, spans[2], INT_MAX);
    if (type != MSQL_INT_TYPE && type != MSQL_CHAR_TYPE && type != MSQL_REAL_TYPE)
        return false;
    return digitsValue(payload, spans[3], INT_MAX) >= 0;
}

void releaseRowChain(msqlRowNode *rows)
{
    while (rows != nullptr) {
        msqlRowNode *next = rows->next;
        if (tracing(traceMalloc))
            traceLine(traceMalloc, "Query data row - free @ %lX\n",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(rows)));
        free(rows);
        rows = next;
    }
}

void releaseFieldChain(msqlField *fields)
{
    while (fields != nullptr) {
        msqlField *next = fields->next;
        free(fields->table);
        free(fields->name);
        unsigned long address = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fields));
        free(fields);
        traceLine(traceMalloc, "Field List Entry- free @ %lX\n", address);
        fields = next;
    }
}

void resetPending()
{
    releaseRowChain(incomingRows);
    releaseRowChain(pendingRows);
    releaseRowChain(pendingFieldRows);
    incomingRows = pendingRows = pendingFieldRows = nullptr;
    pendingNumRows = pendingNumFields = 0;
    valuesPerRow = 0;
}

// A new row node for count values with a copy of the payload, or nullptr
// when memory runs out. The node, its value array and the copy share a
// single block, so a big fetch costs one allocation and one copy per row.
// Each value ends where the next one's length began, which is where its
// NUL goes. releaseRowChain frees the block.
static msqlRowNode *newRowBlock(const char *payload, size_t size, size_t count)
{
    size_t header = sizeof(msqlRowNode) + count * sizeof(char *);
    char *block = static_cast<char *>(malloc(header + size + 1));
    if (block == nullptr)
        return nullptr;
    msqlRowNode *row = reinterpret_cast<msqlRowNode *>(block);
    row->valueCount = static_cast<int>(count);
    row->values = reinterpret_cast<char **>(block + sizeof(msqlRowNode));
    row->next = nullptr;
    memcpy(block + header, payload, size);
    return row;
}

static char *rowText(msqlRowNode *row)
{
    return reinterpret_cast<char *>(row->values + row->valueCount);
}

static void traceRowMalloc(const msqlRowNode *row)
{
    if (tracing(traceMalloc))
        traceLine(traceMalloc, "Query data row - malloc @ %lX of %d\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(row)), static_cast<int>(sizeof(msqlRowNode)));
}

// A row from values already split (the descriptions, which are checked
// first); nullptr when memory runs out.
static msqlRowNode *buildRow(const char *payload, size_t size, const std::vector<ValueSpan> &spans)
{
    msqlRowNode *row = newRowBlock(payload, size, spans.size());
    traceRowMalloc(row);
    if (row == nullptr)
        return nullptr;
    char *text = rowText(row);
    for (size_t i = 0; i < spans.size(); i++) {
        if (spans[i].isNull) {
            row->values[i] = nullptr;
            continue;
        }
        text[spans[i].offset + spans[i].length] = '\0';
        row->values[i] = text + spans[i].offset;
    }
    return row;
}

enum class RowRead { ok, bad, noMemory };

// A data row split straight into its block, in one pass over the payload.
static RowRead readRow(const char *payload, size_t size, int count, msqlRowNode **out)
{
    *out = nullptr;
    // Every value takes at least one byte: more values than bytes cannot
    // fit, and must not make the block huge.
    if (count < 0 || static_cast<size_t>(count) > size)
        return RowRead::bad;
    msqlRowNode *row = newRowBlock(payload, size, static_cast<size_t>(count));
    if (row == nullptr) {
        bool ok = scanRowValues(payload, size, count, [](size_t, size_t, bool) {});
        if (ok)
            traceRowMalloc(row);
        return ok ? RowRead::noMemory : RowRead::bad;
    }
    char *text = rowText(row);
    char **value = row->values;
    bool ok = scanRowValues(payload, size, count, [&](size_t offset, size_t length, bool isNull) {
        if (isNull) {
            *value++ = nullptr;
            return;
        }
        text[offset + length] = '\0';
        *value++ = text + offset;
    });
    if (!ok) {
        free(row);
        return RowRead::bad;
    }
    traceRowMalloc(row);
    *out = row;
    return RowRead::ok;
}

int readRowStream(int sock, bool forDescriptions)
{
    lastStreamFailure = StreamFailure::none;
    const char *failure = nullptr;  // set once the stream is bad: read on to its end
    msqlRowNode **tail = &incomingRows;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    std::vector<ValueSpan> spans;
    int count = 0;
    for (;;) {
        int n = readPacket(sock);
        if (n <= 0) {
            releaseRowChain(incomingRows);
            incomingRows = nullptr;
            receiveFailed(sock);
            lastStreamFailure = StreamFailure::lost;
            return -1;
        }
        const char *payload = lastPayload();
        // A row starts with a length's digit; only other packets can be
        // the end marker or an error.
        int lead = static_cast<unsigned char>(payload[0] - '0') <= 9
                       ? 0
                       : leadingInt(std::string_view(payload, static_cast<size_t>(n)));
        if (lead == -100)
            break;
        if (lead == -1) {
            releaseRowChain(incomingRows);
            incomingRows = nullptr;
            if (failure != nullptr) {
                // An error packet ends the stream: nothing more follows it.
                setErrorText(failure);
                lastStreamFailure = StreamFailure::serverError;
            } else {
                applyErrorReply(payloadText());
                lastStreamFailure = StreamFailure::serverError;
            }
            return -1;
        }
        if (failure != nullptr)
            continue;
        msqlRowNode *row = nullptr;
        RowRead read;
        if (forDescriptions) {
            read = parseRowValues(payload, static_cast<size_t>(n), valuesPerRow, spans) &&
                           descriptionValuesSane(payload, spans)
                       ? RowRead::ok
                       : RowRead::bad;
            if (read == RowRead::ok) {
                row = buildRow(payload, static_cast<size_t>(n), spans);
                if (row == nullptr)
                    read = RowRead::noMemory;
            }
        } else {
            read = readRow(payload, static_cast<size_t>(n), valuesPerRow, &row);
        }
        if (read != RowRead::ok) {
            failure = read == RowRead::bad ? badPacket : "Out of memory";
            releaseRowChain(incomingRows);
            incomingRows = nullptr;
            continue;
        }
        *tail = row;
        tail = &row->next;
        count++;
    }
    if (failure != nullptr) {
        releaseRowChain(incomingRows);
        incomingRows = nullptr;
        setErrorText(failure);
        lastStreamFailure = StreamFailure::badPacket;
        return -1;
    }
    return count;
}

static char *copyText(const char *text)
{
    size_t n = strlen(text);
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy != nullptr)
        memcpy(copy, text, n + 1);
    return copy;
}

msqlField *buildFieldChain(msqlRowNode *rows)
{
    msqlField *first = nullptr;
    msqlField **tail = &first;
    for (; rows != nullptr; rows = rows->next) {
        msqlField *field = static_cast<msqlField *>(calloc(1, sizeof(msqlField)));
        traceLine(traceMalloc, "Field List Entry - malloc @ %lX of %d\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(field)), static_cast<int>(sizeof(msqlField)));
        if (field == nullptr) {
            releaseFieldChain(first);
            return nullptr;
        }
        *tail = field;
        tail = &field->next;
        char **v = rows->values;
        int count = rows->valueCount;
        // The reader lets no description through without values 0 to 3.
        const char *table = count > 0 && v[0] != nullptr ? v[0] : "";
        const char *name = count > 1 && v[1] != nullptr ? v[1] : "";
        field->table = copyText(table);
        field->name = copyText(name);
        if (field->table == nullptr || field->name == nullptr) {
            releaseFieldChain(first);
            return nullptr;
        }
        field->type = count > 2 && v[2] != nullptr ? leadingInt(v[2]) : 0;
        field->length = count > 3 && v[3] != nullptr ? leadingInt(v[3]) : 0;
        if (count > 4 && v[4] != nullptr && v[4][0] == 'Y')
            field->flags |= MSQL_NOT_NULL_FLAG;
        if (count > 5 && v[5] != nullptr && v[5][0] == 'Y')
            field->flags |= MSQL_PRI_KEY_FLAG;
    }
    return first;
}

static msqlResult *newResult()
{
    msqlResult *result = static_cast<msqlResult *>(calloc(1, sizeof(msqlResult)));
    traceLine(traceMalloc, "Result Handle - malloc @ %lX of %d\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(result)), static_cast<int>(sizeof(msqlResult)));
    return result;
}

msqlResult *allocResult()
{
    return newResult();
}

}  // namespace msqlLib

using namespace msqlLib;

static const char storeOutOfMemory[] = "Not enough memory to store the result";

extern "C" int msqlQuery(int sock, const char *text)
{
    if (text == nullptr)
        text = "";
    traceLine(traceQuery, "Query = \"%s\"\n", text);
    clearErrorText();
    currentSocket = sock;
    if (commandExchange(sock, MSQL_CMD_QUERY, text) < 0)
        return -1;
    valuesPerRow = 0;
    std::string_view reply = payloadText();
    size_t colon = reply.find(':');
    if (colon == std::string_view::npos)
        return 0;
    valuesPerRow = leadingInt(reply.substr(colon + 1));
    if (valuesPerRow <= 0)
        return 0;
    int fieldCount = valuesPerRow;

    releaseRowChain(pendingRows);
    releaseRowChain(pendingFieldRows);
    pendingRows = pendingFieldRows = nullptr;
    pendingNumRows = pendingNumFields = 0;

    int rows = readRowStream(sock);
    if (rows < 0) {
        // A bad row stream was read to its end; its descriptions follow and
        // are read too, so that the next command finds the stream in step.
        if (lastStreamFailure == StreamFailure::badPacket) {
            valuesPerRow = 6;
            if (readRowStream(sock, true) >= 0 || lastStreamFailure != StreamFailure::lost) {
                releaseRowChain(incomingRows);
                incomingRows = nullptr;
                setErrorText("Bad packet received from server");
            }
        }
        return -1;
    }
    pendingRows = incomingRows;
    incomingRows = nullptr;
    pendingNumRows = rows;

    valuesPerRow = 6;
    int fields = readRowStream(sock, true);
    if (fields >= 0 && fields != fieldCount) {
        // Every row must have as many values as there are descriptions.
        releaseRowChain(incomingRows);
        incomingRows = nullptr;
        setErrorText("Bad packet received from server");
        fields = -1;
    }
    if (fields < 0) {
        // A result set without its descriptions is never left pending.
        releaseRowChain(pendingRows);
        pendingRows = nullptr;
        pendingNumRows = 0;
        return -1;
    }
    pendingFieldRows = incomingRows;
    incomingRows = nullptr;
    pendingNumFields = fields;
    return 0;
}

extern "C" msqlResult *msqlStoreResult(void)
{
    // The text tells "nothing pending" (empty) from "no memory" apart.
    clearErrorText();
    if (pendingRows == nullptr && pendingFieldRows == nullptr)
        return nullptr;
    msqlResult *result = newResult();
    if (result == nullptr) {
        setErrorText(storeOutOfMemory);
        return nullptr;
    }
    msqlField *fields = buildFieldChain(pendingFieldRows);
    if (fields == nullptr && pendingFieldRows != nullptr) {
        free(result);
        setErrorText(storeOutOfMemory);
        return nullptr;
    }
    result->firstRow = pendingRows;
    result->nextRow = pendingRows;
    result->rowCount = pendingNumRows;
    result->firstField = fields;
    result->nextField = fields;
    result->fieldCount = pendingNumFields;
    releaseRowChain(pendingFieldRows);
    pendingRows = pendingFieldRows = nullptr;
    pendingNumRows = pendingNumFields = 0;
    return result;
}

extern "C" void msqlFreeResult(msqlResult *result)
{
    if (result == nullptr)
        return;
    releaseRowChain(result->firstRow);
    releaseFieldChain(result->firstField);
    unsigned long address = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(result));
    free(result);
    traceLine(traceMalloc, "Result Handle - Free @ %lX\n", address);
}

extern "C" msqlRow msqlFetchRow(msqlResult *result)
{
    if (result == nullptr || result->nextRow == nullptr)
        return nullptr;
    msqlRowNode *row = result->nextRow;
    result->nextRow = row->next;
    return row->values;
}

extern "C" msqlField *msqlFetchField(msqlResult *result)
{
    if (result == nullptr || result->nextField == nullptr)
        return nullptr;
    msqlField *field = result->nextField;
    result->nextField = field->next;
    return field;
}

extern "C" void msqlDataSeek(msqlResult *result, int pos)
{
    traceLine(traceApi, "msqlDataSeek() pos = %d\n", pos);
    if (result == nullptr)
        return;
    msqlRowNode *row = result->firstRow;
    while (pos != 0 && row != nullptr) {
        row = row->next;
        pos--;
    }
    result->nextRow = row;
}

extern "C" void msqlFieldSeek(msqlResult *result, int pos)
{
    traceLine(traceApi, "msqlFieldSeek() pos = %d\n", pos);
    if (result == nullptr)
        return;
    msqlField *field = result->firstField;
    while (pos != 0 && field != nullptr) {
        field = field->next;
        pos--;
    }
    result->nextField = field;
}

extern "C" int msqlNumRows(msqlResult *result)
{
    return result != nullptr ? result->rowCount : 0;
}

extern "C" int msqlNumFields(msqlResult *result)
{
    return result != nullptr ? result->fieldCount : 0;
}
