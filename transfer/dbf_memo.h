// Reading the texts of memo (M) fields from the memo file beside a dBASE
// table: dBASE III and dBASE IV .dbt, FoxPro .fpt. The reader works on
// the memo file's bytes, which the import hands it; only findMemoFile
// looks at the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class DbfMemoKind {
    dbase,   // .dbt: 512-byte blocks (dBASE III), or the header's block size (dBASE IV)
    foxpro,  // .fpt: the header's block size, big-endian
};

struct DbfMemoFile {
    const uint8_t *data = nullptr;
    size_t size = 0;
    DbfMemoKind kind = DbfMemoKind::dbase;
    size_t blockSize = 512;
};

// The memo file of a table whose version byte is version: a FoxPro file
// (.fpt, version 0x30 to 0x32 or 0xF5) or a .dbt, whose block size is
// 512 but for a dBASE IV table (its header's bytes 20-21).
DbfMemoFile dbfMemoFile(const uint8_t *data, size_t size, uint8_t version);

// True when the table's version byte names a FoxPro table, whose memo
// file is a .fpt and whose M fields may be 4-byte binary block numbers.
bool isFoxProVersion(uint8_t version);

enum class DbfMemoRead {
    none,     // no memo: a blank or 0 block number
    text,     // text holds the memo's bytes (a view into the memo file)
    damaged,  // the block number or the block cannot be right
};

// The memo a field's bytes point to: a block number of ASCII digits
// (blank-padded), or 4 bytes least significant first in a FoxPro table's
// field of length 4. A dBASE III memo ends at its first 0x1A (or the end
// of the file); a dBASE IV block starts FF FF 08 00 and its length; a
// FoxPro block has a type and a length, big-endian.
DbfMemoRead readDbfMemo(const DbfMemoFile &memo, std::string_view field, bool binaryNumber, std::string_view &text);

// The memo file beside path: the same name with .dbt or .fpt (which one
// first as foxpro says), matched without regard to case in its directory.
// "" when there is none.
std::string findMemoFile(const std::string &path, bool foxpro);
