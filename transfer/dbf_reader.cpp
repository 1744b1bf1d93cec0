/*
 * Takes a dBASE file apart in memory, first its layout and then one record per call. readDbfLayout
 * must come first: its field lengths, first record offset and record size drive every
 * readDbfRecord call. The caller starts pos at firstRecord and passes it back until a step other
 * than record or shortRecord comes. The fields are views into the file's bytes, which must outlive
 * them.
 */
#include "transfer/dbf_reader.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t headerSize = 32;
constexpr size_t descriptorSize = 32;
constexpr uint8_t terminator = 0x0D;
constexpr uint8_t endOfData = 0x1A;

size_t twoBytes(const uint8_t *p)
{
    return p[0] | static_cast<size_t>(p[1]) << 8;
}

DbfDescriptor descriptorField(const uint8_t *d)
{
    DbfDescriptor field;
    size_t n = 0;
    // A name may fill all 11 bytes without a NUL, so the count ends the loop as well.
    while (n < 11 && d[n] != 0)
        ++n;
    while (n > 0 && d[n - 1] == ' ')
        --n;
    field.name.assign(reinterpret_cast<const char *>(d), n);
    field.type = d[11];
    field.length = d[16];
    field.decimals = d[17];
    field.flags = d[18];
    return field;
}

// Some writers keep C fields longer than 255 bytes with byte 17 as the
// high byte of the length; others put a stray byte there. Only the
// record length in the header tells the two apart.
void applyLongCharacterFields(std::vector<DbfDescriptor> &fields, size_t recordLength)
{
    // Both sums start at 1 for the deletion flag. A lone C field with bytes 44 and 1 gives plain
    // 45 and wide 301; only a header record length of 301 makes it a field of 300 bytes.
    size_t plain = 1, wide = 1;
    for (const DbfDescriptor &f : fields) {
        plain += static_cast<size_t>(f.length);
        wide += static_cast<size_t>(f.length) + (f.type == 'C' ? static_cast<size_t>(f.decimals) << 8 : 0);
    }
    if (wide == plain || wide != recordLength)
        return;
    for (DbfDescriptor &f : fields) {
        if (f.type == 'C') {
            f.length += f.decimals << 8;
            f.decimals = 0;
        }
    }
}

}  // namespace

DbfLayout readDbfLayout(const uint8_t *data, size_t size)
{
    DbfLayout layout;
    // A file shorter than 32 bytes leaves the rest of the header zero, so the lengths read from it
    // below are defined.
    std::copy_n(data, std::min(size, sizeof layout.header), layout.header);

    size_t pos = headerSize;
    while (pos < size) {
        if (data[pos] == terminator) {
            layout.terminated = true;
            break;
        }
        if (size - pos < descriptorSize)
            break;  // cut off inside a descriptor
        layout.fields.push_back(descriptorField(data + pos));
        pos += descriptorSize;
    }

    size_t recordLength = twoBytes(layout.header + 10);
    applyLongCharacterFields(layout.fields, recordLength);
    for (const DbfDescriptor &f : layout.fields)
        layout.fieldBytes += static_cast<size_t>(f.length);
    // A record length too small for the fields is overruled: fields of 20 bytes step by at least
    // 21.
    layout.recordSize = std::max(recordLength, 1 + layout.fieldBytes);

    // Without a terminator firstRecord is the file's size, so the first read reports endOfFile.
    if (layout.terminated)
        layout.firstRecord = std::max(pos + 1, twoBytes(layout.header + 8));
    else
        layout.firstRecord = size;
    return layout;
}

std::string dbfHeaderLines(const DbfLayout &layout)
{
    const uint8_t *h = layout.header;
    char text[160];
    int n = snprintf(text, sizeof text,
                     "VER: %d\tmm/dd/yy: %d/%d/%d\n"
                     "NDR: %x/%x/%x/%x\n"
                     "HSZ: %x/%x\tDRS: %x/%x\n",
                     h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9], h[10], h[11]);
    return std::string(text, static_cast<size_t>(n));
}

DbfStep readDbfRecord(const DbfLayout &layout, const uint8_t *data, size_t size, size_t &pos,
                      std::vector<std::string_view> &fields, bool *deleted)
{
    fields.clear();
    // Set before any return, so deleted has a value whatever the step.
    if (deleted)
        *deleted = pos < size && data[pos] == '*';
    if (layout.fields.empty() || pos >= size)
        return DbfStep::endOfFile;
    if (data[pos] == endOfData)
        return DbfStep::endMarker;
    if (size - pos < 2)
        return DbfStep::endOfFile;
    size_t at = pos + 1;
    bool cut = false;
    for (const DbfDescriptor &f : layout.fields) {
        size_t length = static_cast<size_t>(f.length);
        if (length == 0)
            return DbfStep::emptyField;
        if (at >= size)
            return fields.empty() ? DbfStep::endOfFile : DbfStep::cutOff;
        size_t got = std::min(length, size - at);
        // A cut field moves at to the end of the file, so another field after it returns cutOff.
        // cut therefore survives the loop only for the last field.
        cut = got < length;
        fields.emplace_back(reinterpret_cast<const char *>(data + at), got);
        at += got;
    }
    // pos moves only for a record. It may pass the end of the file, which the next call's first
    // check covers.
    pos += layout.recordSize;
    return cut ? DbfStep::shortRecord : DbfStep::record;
}
