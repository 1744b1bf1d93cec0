#include "tests/client/fuzz/fuzz_entry.h"

#include <cstring>

#include "client/msql.h"
#include "client/msql_internal.h"

namespace {

struct Feed {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint8_t shape = 0;
    unsigned step = 0;
};
Feed feed;

constexpr int fakeSocket = 1000;

// Fragment sizes follow from the first byte, so the fuzzer can explore
// every cut of the stream.
ssize_t fakeRead(int, void *buf, size_t n)
{
    if (feed.pos >= feed.size)
        return 0;
    size_t piece;
    switch (feed.shape & 3) {
    case 0: piece = n; break;
    case 1: piece = 1; break;
    case 2: piece = 1 + (feed.shape >> 2); break;
    default: piece = 1 + ((feed.step * 7 + (feed.shape >> 2)) % 13); break;
    }
    feed.step++;
    if (piece > n)
        piece = n;
    if (piece > feed.size - feed.pos)
        piece = feed.size - feed.pos;
    memcpy(buf, feed.data + feed.pos, piece);
    feed.pos += piece;
    return static_cast<ssize_t>(piece);
}

ssize_t fakeWrite(int, const void *, size_t n)
{
    return static_cast<ssize_t>(n);
}

int fakeShutdown(int, int)
{
    return 0;
}

int fakeClose(int)
{
    return 0;
}

// With the top bit of the first byte set, a server whose bytes have run out
// goes silent instead of closing: the wait for more runs out of time.
int fakeWait(int, int)
{
    return feed.pos >= feed.size && (feed.shape & 0x80) ? 0 : 1;
}

const msqlLib::IoOps fakeOps = {fakeRead, fakeWrite, fakeShutdown, fakeClose, fakeWait};

// Walks a handle the way callers do; traps on a broken promise.
void walk(msqlResult *result, bool queryResult = false)
{
    if (result == nullptr)
        return;
    int rows = 0;
    for (msqlRowNode *node = result->firstRow; node != nullptr; node = node->next) {
        if (msqlFetchRow(result) != node->values)
            __builtin_trap();
        // Callers index rows by the field count.
        if (queryResult && node->valueCount != result->fieldCount)
            __builtin_trap();
        // Touch every value: each must be a terminated block.
        for (int i = 0; i < node->valueCount; i++)
            if (node->values[i] != nullptr)
                (void)strlen(node->values[i]);
        rows++;
    }
    if (msqlFetchRow(result) != nullptr || rows != msqlNumRows(result))
        __builtin_trap();
    int fields = 0;
    for (msqlField *f = result->firstField; f != nullptr; f = f->next)
        fields++;
    if (fields != msqlNumFields(result))
        __builtin_trap();
    while (msqlField *f = msqlFetchField(result))
        (void)(strlen(f->name) + strlen(f->table));
    msqlDataSeek(result, -1);
    msqlFieldSeek(result, 1);
    msqlFreeResult(result);
}

}  // namespace

void fuzzOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    feed = Feed{data + 2, size - 2, 0, data[0], 0};
    uint8_t calls = data[1];
    msqlLib::setIoOps(&fakeOps);
    msqlLib::resetPending();
    // Up to four calls, two bits each, while the stream lasts.
    for (int i = 0; i < 4 && feed.pos < feed.size; i++) {
        switch ((calls >> (2 * i)) & 3) {
        case 0: msqlLib::handshake(fakeSocket); break;
        case 1:
            if (msqlQuery(fakeSocket, "SELECT * FROM t") == 0)
                walk(msqlStoreResult(), true);
            break;
        case 2: walk((i & 1) ? msqlListTables(fakeSocket) : msqlListDBs(fakeSocket)); break;
        case 3: walk(msqlListFields(fakeSocket, "t")); break;
        }
        if (strnlen(msqlErrorText, sizeof msqlErrorText) >= sizeof msqlErrorText)
            __builtin_trap();
    }
    walk(msqlStoreResult(), true);
    msqlLib::resetPending();
    msqlLib::setIoOps(nullptr);
}
