// The code page a dBASE file's language driver byte (header byte 29)
// names, and a table that turns its bytes into ISO-8859-1, the byte form
// in which the program keeps every text. The table is made with iconv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DbfCodePage {
    std::string name;          // iconv's name ("CP850"), "ISO-8859-1" for the bytes as they are
    bool known = true;         // false: a byte naming no code page the import knows
    bool identity = true;      // every byte stays as it is
    int16_t latin1[256] = {};  // a byte's ISO-8859-1 byte, or -1 when it has none there
};

// The code page of a language driver byte: the DOS and Windows code pages
// (437, 850, 852, 865, 866, 1250 to 1257 ...), ISO-8859-1 for 0 and for
// 0x57, which this program writes. Bytes naming a multi-byte or unknown
// code page give known = false and the bytes as they are.
DbfCodePage dbfCodePage(uint8_t languageDriver);

// Converts text in place; false when some byte has no place in
// ISO-8859-1 (bad then holds the first such byte).
bool toLatin1(const DbfCodePage &page, std::string &text, uint8_t *bad = nullptr);
