// Hand-made dBASE bytes for the layout cases that the independent writers
// never produce: every byte stands where the test puts it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace dbfbytes {

struct Descriptor {
    std::string name;  // up to 11 bytes, NUL-padded
    char type = 'C';
    int length = 0;
    int decimals = 0;
};

struct HandMade {
    std::vector<Descriptor> fields;
    std::vector<std::string> records;  // each with its flag byte first
    std::string gap;                   // bytes between the 0x0D and the first record
    int headerLength = -1;             // -1: 32 x fields + 33 + the gap
    int recordLength = -1;             // -1: 1 + the fields' lengths
    int recordCount = -1;              // -1: the records given
    bool terminator = true;
    bool endMarker = true;
    uint8_t version = 0x03;
};

inline HandMade made(std::vector<Descriptor> fields, std::vector<std::string> records)
{
    HandMade m;
    m.fields = std::move(fields);
    m.records = std::move(records);
    return m;
}

inline void put16(std::string &s, size_t at, int v)
{
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

inline std::string descriptor(const Descriptor &d)
{
    std::string s(32, '\0');
    s.replace(0, std::min<size_t>(d.name.size(), 11), d.name.substr(0, 11));
    s[11] = d.type;
    s[16] = static_cast<char>(d.length & 0xff);
    s[17] = static_cast<char>(d.decimals & 0xff);
    return s;
}

inline std::string bytes(const HandMade &m)
{
    int sum = 1;
    for (const Descriptor &d : m.fields)
        sum += d.length;
    std::string s(32, '\0');
    s[0] = static_cast<char>(m.version);
    s[1] = 124;  // 2024-05-17
    s[2] = 5;
    s[3] = 17;
    uint32_t count = m.recordCount < 0 ? static_cast<uint32_t>(m.records.size()) : static_cast<uint32_t>(m.recordCount);
    for (int i = 0; i < 4; i++)
        s[4 + i] = static_cast<char>((count >> (8 * i)) & 0xff);
    put16(s, 8, m.headerLength >= 0 ? m.headerLength : static_cast<int>(32 * m.fields.size() + 33 + m.gap.size()));
    put16(s, 10, m.recordLength >= 0 ? m.recordLength : sum);
    for (const Descriptor &d : m.fields)
        s += descriptor(d);
    if (m.terminator)
        s += '\r';
    s += m.gap;
    for (const std::string &r : m.records)
        s += r;
    if (m.endMarker)
        s += '\x1a';
    return s;
}

inline bool writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

}  // namespace dbfbytes
