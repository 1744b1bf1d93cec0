// Reading a dBASE table file from its bytes: the header, the field
// descriptors and the records. Nothing here opens a file or needs a
// display; the import hands it the bytes of its working copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One field descriptor.
struct DbfDescriptor {
    std::string name;  // bytes 0-10 up to the first NUL, trailing blanks dropped
    int type = 0;      // byte 11, any byte as it stands ('C', 'N', 'F', 'D', 'L', 'M', ...)
    int length = 0;    // byte 16; for a C field whose record length says so, byte 17 is its high byte
    int decimals = 0;  // byte 17 (0 for such a long C field)
    int flags = 0;     // byte 18: Visual FoxPro's field flags (dbfNullable ...)
};

// A Visual FoxPro field whose nulls the _NullFlags field records.
inline constexpr int dbfNullable = 0x02;

// Where the records are, as the reader takes the file.
struct DbfLayout {
    uint8_t header[32] = {};            // the header's bytes, zero where the file is shorter
    std::vector<DbfDescriptor> fields;  // in file order
    bool terminated = false;            // a 0x0D ended the descriptors
    size_t firstRecord = 0;             // offset of the first record's deletion flag
    size_t recordSize = 1;              // from one deletion flag to the next
    size_t fieldBytes = 0;              // the fields' lengths added up
};

// The header and descriptors of a file. Descriptors are read 32 bytes at
// a time from offset 32 until one begins with 0x0D or the file ends (a cut
// descriptor gives no field). Records start right after the 0x0D, or at
// the header length when that points further on; a record is one flag byte
// and the fields, and the header's record length, when larger, adds bytes
// to skip after each record.
DbfLayout readDbfLayout(const uint8_t *data, size_t size);

// The three lines the import prints, each ending in a line feed:
// version and date in decimal, the record count's four bytes and the header
// and record length's two bytes each in hexadecimal.
std::string dbfHeaderLines(const DbfLayout &layout);

enum class DbfStep {
    record,       // a whole record
    shortRecord,  // the file ends inside the record's last field: the bytes there are, still a record
    endOfFile,    // the file ends where a record would begin (or right after its flag)
    endMarker,    // a 0x1A stands where a record would begin
    emptyField,   // a field of length 0: the records end there
    cutOff,       // the file ends before the record's last field: not a record
};

// The record whose deletion flag is at pos: fills fields with one view
// into data per field (shorter than its length only for shortRecord).
// Returns record or shortRecord when fields holds a record; pos then moves
// on to the next one, and deleted (when given) tells whether its flag is
// '*', the mark of a deleted record.
DbfStep readDbfRecord(const DbfLayout &layout, const uint8_t *data, size_t size, size_t &pos,
                      std::vector<std::string_view> &fields, bool *deleted = nullptr);
