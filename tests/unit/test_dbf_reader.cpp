// The dBASE reader over bytes: descriptors, where records start and end,
// and the layouts other writers use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transfer/dbf_bytes.h"
#include "transfer/dbf_memo.h"
#include "transfer/dbf_reader.h"

namespace {

using dbfbytes::Descriptor;
using dbfbytes::HandMade;
using Records = std::vector<std::vector<std::string>>;

// Runs the dBASE reader over files built in memory and compares layouts, records and the step that
// ended the reading. readDbfLayout turns the header into fields and the offset of the first
// record; readDbfRecord then moves on from that offset one record per call, and readAll collects
// the results here. Most files start as a well-formed HandMade with a single property changed, so
// a failing case points at that property. The memo tests at the end do the same for the separate
// memo file, through memoText.
struct Read {
    DbfLayout layout;
    Records records;
    std::vector<DbfStep> steps;  // one per call
};

Read readAll(const std::string &file)
{
    Read read;
    auto *data = reinterpret_cast<const uint8_t *>(file.data());
    read.layout = readDbfLayout(data, file.size());
    size_t pos = read.layout.firstRecord;
    std::vector<std::string_view> fields;
    // The limit keeps a reader that does not move forward from hanging the test.
    for (int guard = 0; guard < 1000; guard++) {
        DbfStep step = readDbfRecord(read.layout, data, file.size(), pos, fields);
        read.steps.push_back(step);
        // A short record still delivers fields and is kept below; the other steps that are not a
        // record end the reading without one.
        if (step != DbfStep::record && step != DbfStep::shortRecord)
            break;
        // The fields are views that the next call replaces, so their text is copied into strings.
        read.records.emplace_back(fields.begin(), fields.end());
        if (step == DbfStep::shortRecord)
            break;
    }
    return read;
}

// Writes each field as name/type, length, dot, decimals and a blank, so NAME of type C and length
// 20 gives "NAME/C20.0 ". One string then compares a whole layout.
std::string names(const DbfLayout &layout)
{
    std::string text;
    for (const DbfDescriptor &f : layout.fields)
        text += f.name + "/" + static_cast<char>(f.type) + std::to_string(f.length) + "." + std::to_string(f.decimals) +
                " ";
    return text;
}

const std::vector<Descriptor> cust = {{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"PRICE", 'N', 8, 2}};
// flag, NAME C(20), AGE N(3), PRICE N(8,2)
std::string custRecord(char flag, const std::string &name, const std::string &age, const std::string &price)
{
    // Gives 1 + 20 + 3 + 8 = 32 bytes, the name padded on the right and the numbers on the left.
    // No value may be longer than its field: the unsigned subtraction would wrap round to a huge
    // count.
    return flag + name + std::string(20 - name.size(), ' ') + std::string(3 - age.size(), ' ') + age +
           std::string(8 - price.size(), ' ') + price;
}
const std::string john = custRecord(' ', "JOHN SMITH", "42", "1.50");
const std::string mary = custRecord('*', "MARY", "7", "0.25");  // deleted: still a record
const std::string custNames = "NAME/C20.0 AGE/N3.0 PRICE/N8.2 ";

TEST(DbfReader, LayoutCases)
{
    auto with = [](HandMade m) { return dbfbytes::bytes(m); };
    HandMade plain = dbfbytes::made(cust, {john, mary});
    HandMade gap = plain;
    // The length 12 is given because the text holds NUL bytes, at which a plain literal would end.
    gap.gap = std::string("\0\0\0\0GARBAGE\0", 12);  // e.g. a backlink area: not record data
    HandMade longer = dbfbytes::made(cust, {john + "xyz", mary + "xyz"});
    // Flag, fields and the three extra bytes make 35. The reader has to step by this length, or
    // the second record would start at "xyz".
    longer.recordLength = 1 + 31 + 3;
    HandMade noMarker = plain;
    noMarker.endMarker = false;
    HandMade wrongCount = plain;
    // The expected records stay the same two: the 0x1A ends the reading, not the count in the
    // header.
    wrongCount.recordCount = 99;
    HandMade shortHeaderLength = plain;
    // A header length that lies before the end of the descriptors cannot be the start of the
    // records.
    shortHeaderLength.headerLength = 0;  // records still follow the 0x0D
    HandMade shortRecordLength = plain;
    shortRecordLength.recordLength = 3;  // the fields' sum wins
    HandMade markerInside = plain;
    // The middle entry is a lone 0x1A where a flag would stand, so the record behind it is not
    // reached.
    markerInside.records = {john, "\x1a", mary};
    HandMade oddFlag = plain;
    // Any flag other than the 0x1A still opens a record here; '#' is read like a blank.
    oddFlag.records = {"#" + john.substr(1)};
    // The record holds bytes for A and C, but the field of length 0 stops the reading with
    // emptyField before any record is delivered.
    HandMade zeroLength = dbfbytes::made({{"A", 'C', 2, 0}, {"B", 'C', 0, 0}, {"C", 'C', 2, 0}}, {" abcd"});
    HandMade noRecords = dbfbytes::made(cust, {});
    noRecords.endMarker = false;
    HandMade noFields = dbfbytes::made({}, {});

    // The cuts count from the start of the records: 32 + 3 * 32 + 1 = 129, then 32 for the first
    // record. PRICE starts 1 + 20 + 3 = 24 bytes into a record. A cut at 28 leaves four of its
    // bytes, a short record; a cut at 22 ends inside AGE, and the record is dropped as cutOff; a
    // cut at 1 leaves just the flag and counts as endOfFile.
    struct Case {
        const char *what;
        std::string file;
        std::string fields;
        Records records;
        // The last step returned, which tells apart files that give the same records.
        DbfStep end;
    } cases[] = {
        {"plain, a deleted record too",
         with(plain),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    0.25"}},
         DbfStep::endMarker},
        {"bytes before the header length",
         with(gap),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    0.25"}},
         DbfStep::endMarker},
        {"records longer than the fields",
         with(longer),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    0.25"}},
         DbfStep::endMarker},
        {"no 0x1A",
         with(noMarker),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    0.25"}},
         DbfStep::endOfFile},
        {"record count wrong",
         with(wrongCount),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    0.25"}},
         DbfStep::endMarker},
        {"header length 0",
         with(shortHeaderLength),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    0.25"}},
         DbfStep::endMarker},
        {"record length too small",
         with(shortRecordLength),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    0.25"}},
         DbfStep::endMarker},
        {"0x1A where a record starts",
         with(markerInside),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}},
         DbfStep::endMarker},
        {"flag neither blank nor star",
         with(oddFlag),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}},
         DbfStep::endMarker},
        {"cut inside the last field",
         with(plain).substr(0, 129 + 32 + 28),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}, {"MARY                ", "  7", "    "}},
         DbfStep::shortRecord},
        {"cut before the last field",
         with(plain).substr(0, 129 + 32 + 22),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}},
         DbfStep::cutOff},
        {"cut right after a flag",
         with(plain).substr(0, 129 + 32 + 1),
         custNames,
         {{"JOHN SMITH          ", " 42", "    1.50"}},
         DbfStep::endOfFile},
        {"field of length 0", with(zeroLength), "A/C2.0 B/C0.0 C/C2.0 ", {}, DbfStep::emptyField},
        {"no records", with(noRecords), custNames, {}, DbfStep::endOfFile},
        {"terminator right after the header", with(noFields), "", {}, DbfStep::endOfFile},
        {"header cut short", with(plain).substr(0, 20), "", {}, DbfStep::endOfFile},
        {"descriptor cut short", with(plain).substr(0, 32 + 32 + 10), "NAME/C20.0 ", {}, DbfStep::endOfFile},
        {"empty file", "", "", {}, DbfStep::endOfFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read read = readAll(c.file);
        EXPECT_EQ(names(read.layout), c.fields);
        EXPECT_EQ(read.records, c.records);
        EXPECT_EQ(read.steps.back(), c.end);
    }
}

TEST(DbfReader, WhereRecordsStart)
{
    HandMade plain = dbfbytes::made(cust, {john});
    HandMade gap = plain;
    // The header length takes in the gap, so the records start at 129 + 263 = 392 and not right
    // after the 0x0D.
    gap.gap = std::string(263, '\0');
    HandMade noTerminator = plain;
    // A record of cust is 32 bytes long, exactly the size of a descriptor, which is why it passes
    // for a fourth field.
    noTerminator.terminator = false;
    struct Case {
        const char *what;
        std::string file;
        bool terminated;
        size_t fields;
        size_t firstRecord;
    } cases[] = {
        {"right after the 0x0D", dbfbytes::bytes(plain), true, 3, 129},
        {"at the header length", dbfbytes::bytes(gap), true, 3, 129 + 263},
        // the record is taken for a descriptor; nothing is left for records
        {"no 0x0D", dbfbytes::bytes(noTerminator), false, 4, dbfbytes::bytes(noTerminator).size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DbfLayout layout = readDbfLayout(reinterpret_cast<const uint8_t *>(c.file.data()), c.file.size());
        EXPECT_EQ(layout.terminated, c.terminated);
        EXPECT_EQ(layout.fields.size(), c.fields);
        EXPECT_EQ(layout.firstRecord, c.firstRecord);
    }
}

TEST(DbfReader, DescriptorNamesAndLengths)
{
    // In the two cases with byte 17 set to 1, the length is either 44 or 1 * 256 + 44 = 300. A
    // record length of 303 fits 1 + 300 + 2, so the field is 300 long with no decimals; 47 fits 1
    // + 44 + 2, so the 1 stays as decimals.
    struct Case {
        const char *what;
        std::vector<Descriptor> fields;
        int recordLength;  // -1: the sum
        std::string expected;
    } cases[] = {
        {"lower case kept", {{"name", 'C', 5, 0}}, -1, "name/C5.0 "},
        {"ten characters", {{"LONGNAME_1", 'N', 4, 1}}, -1, "LONGNAME_1/N4.1 "},
        {"eleven bytes, no NUL", {{"ELEVENCHARS", 'C', 2, 0}}, -1, "ELEVENCHARS/C2.0 "},
        {"blank padding dropped", {{"AB   ", 'C', 2, 0}}, -1, "AB/C2.0 "},
        {"cut at the first NUL", {{std::string("AB\0CD", 5), 'C', 2, 0}}, -1, "AB/C2.0 "},
        {"other letters kept",
         {{"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {"F", 'F', 10, 3}},
         -1,
         "D/D8.0 L/L1.0 M/M10.0 F/F10.3 "},
        // byte 17 of a C field: the high byte of its length only when the
        // record length agrees
        {"long C field", {{"TEXT", 'C', 44, 1}, {"N", 'N', 2, 0}}, 1 + 300 + 2, "TEXT/C300.0 N/N2.0 "},
        {"stray byte 17", {{"TEXT", 'C', 44, 1}, {"N", 'N', 2, 0}}, 1 + 44 + 2, "TEXT/C44.1 N/N2.0 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No records are needed, as only the descriptors and the record length are looked at.
        HandMade m = dbfbytes::made(c.fields, {});
        m.recordLength = c.recordLength;
        std::string file = dbfbytes::bytes(m);
        DbfLayout layout = readDbfLayout(reinterpret_cast<const uint8_t *>(file.data()), file.size());
        EXPECT_EQ(names(layout), c.expected);
    }
}

TEST(DbfReader, LongCharacterFieldReadWhole)
{
    // 300 is split into 44 and 1, the low and the high byte. The "y" is the field's 300th byte, so
    // a field cut short or shifted would show.
    HandMade m = dbfbytes::made({{"TEXT", 'C', 300 & 0xff, 300 >> 8}, {"N", 'N', 2, 0}},
                                {" " + std::string(299, 'x') + "y" + " 7"});
    // Without a record length of 303 the high byte would not count, and the field would be 44
    // long.
    m.recordLength = 1 + 300 + 2;
    Read read = readAll(dbfbytes::bytes(m));
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0][0], std::string(299, 'x') + "y");
    EXPECT_EQ(read.records[0][1], " 7");
}

TEST(DbfReader, HeaderLines)
{
    HandMade m = dbfbytes::made(cust, {john});
    m.version = 0x83;
    // Four different bytes, so that the expected 4/3/2/1 shows them in the order they are stored,
    // lowest first.
    m.recordCount = 0x01020304;
    std::string file = dbfbytes::bytes(m);
    DbfLayout layout = readDbfLayout(reinterpret_cast<const uint8_t *>(file.data()), file.size());
    // The version and the date are printed in decimal, the two sizes in hexadecimal: 129 is 81 and
    // the record length 32 is 20. The date keeps the stored order, year first, whatever its label
    // says.
    EXPECT_EQ(dbfHeaderLines(layout), "VER: 131\tmm/dd/yy: 124/5/17\nNDR: 4/3/2/1\nHSZ: 81/0\tDRS: 20/0\n");

    // Two bytes are no whole header. The version 3 and the year 0x60 = 96 are still told, and what
    // the file does not hold prints as 0.
    std::string shortFile = "\x03\x60";
    layout = readDbfLayout(reinterpret_cast<const uint8_t *>(shortFile.data()), shortFile.size());
    EXPECT_EQ(dbfHeaderLines(layout), "VER: 3\tmm/dd/yy: 96/0/0\nNDR: 0/0/0/0\nHSZ: 0/0\tDRS: 0/0\n");
}

}  // namespace

namespace {

TEST(DbfReader, TheDeletionFlagIsTold)
{
    std::string file = dbfbytes::bytes(dbfbytes::made(cust, {john, mary, custRecord(' ', "ANN", "1", "2")}));
    auto *data = reinterpret_cast<const uint8_t *>(file.data());
    DbfLayout layout = readDbfLayout(data, file.size());
    size_t pos = layout.firstRecord;
    std::vector<std::string_view> fields;
    std::vector<bool> flags;
    bool deleted = false;
    // The flag is taken after each call that gave a record; the call that meets the end adds
    // nothing, so there are three flags.
    while (readDbfRecord(layout, data, file.size(), pos, fields, &deleted) == DbfStep::record)
        flags.push_back(deleted);
    EXPECT_EQ(flags, (std::vector<bool>{false, true, false}));
}

// Looks up one memo by the content of a record's memo field and checks the outcome on the way. The
// version selects the form of the memo file, and binary says that the field holds a number in
// bytes instead of digits.
std::string memoText(const std::string &memo, uint8_t version, const std::string &field, DbfMemoRead expected,
                     bool binary = false)
{
    DbfMemoFile file = dbfMemoFile(reinterpret_cast<const uint8_t *>(memo.data()), memo.size(), version);
    std::string_view text;
    EXPECT_EQ(readDbfMemo(file, field, binary, text), expected) << field;
    // The view is copied into a string, so the result does not depend on the memo's bytes staying
    // alive.
    return std::string(text);
}

std::string block(std::string text, size_t size)
{
    // Pads with NULs up to the block size; a longer text would be cut, which is why the 600 x's
    // below are added without it.
    text.resize(size, '\0');
    return text;
}

TEST(DbfMemo, TheThreeFormsAndTheirFaults)
{
    // dBASE III: 512-byte blocks, a text ends at 0x1A.
    std::string db3 = block("", 512) + block("first memo\x1a\x1a", 512) + std::string(600, 'x') + "\x1a";
    // Block 1 starts at byte 512, behind the header block. The first 0x1A ends the text, so the
    // second one is not part of it.
    EXPECT_EQ(memoText(db3, 0x83, "         1", DbfMemoRead::text), "first memo");
    // The number may stand at either end of the field. The text from byte 1024 on is longer than a
    // block and runs on to its 0x1A.
    EXPECT_EQ(memoText(db3, 0x83, "2         ", DbfMemoRead::text), std::string(600, 'x'));  // over two blocks
    EXPECT_EQ(memoText(db3, 0x83, "          ", DbfMemoRead::none), "");
    // Block 0 is the header, so a number of zeros means no memo, just as blanks do.
    EXPECT_EQ(memoText(db3, 0x83, "0000000000", DbfMemoRead::none), "");
    // Block 9 would start at byte 4608, and the file has 1625.
    EXPECT_EQ(memoText(db3, 0x83, "         9", DbfMemoRead::damaged), "");
    EXPECT_EQ(memoText(db3, 0x83, "      1x  ", DbfMemoRead::damaged), "");
    // More digits than the usual ten: the number has to end as damaged too, not as some offset
    // inside the file.
    EXPECT_EQ(memoText(db3, 0x83, "99999999999999", DbfMemoRead::damaged), "");

    // dBASE IV: the header's block size; a block starts FF FF 08 00 and
    // its length, the 8 bytes counted.
    std::string head4 = block("", 64);
    // With blocks of 64 bytes, block 1 starts at 64 and block 2 at 128.
    head4[20] = 64;
    std::string db4 = head4 + block(std::string("\xff\xff\x08\x00\x0d\x00\x00\x00", 8) + "hello", 64) +
                      block(std::string("\xff\xff\x08\x00\xff\x00\x00\x00", 8) + "cut", 64);
    // The stored length 0x0D = 13 is 8 bytes of block header and the 5 of "hello".
    EXPECT_EQ(memoText(db4, 0x8B, "         1", DbfMemoRead::text), "hello");
    // The length 0xFF = 255 from byte 128 on would reach byte 383, but the file ends at 192.
    EXPECT_EQ(memoText(db4, 0x8B, "         2", DbfMemoRead::damaged), "");

    // FoxPro: block size at 6-7 and type and length big-endian.
    std::string fpt = block(std::string("\0\0\0\x09\0\0\0\x40", 8), 512) +
                      block(std::string("\0\0\0\x01\0\0\0\x05", 8) + "abcde", 64) +
                      block(std::string("\0\0\0\x01\0\0\x10\x00", 8) + "x", 64);
    // The size 0x0040 = 64 puts block 8 at byte 512, right behind the header. The length 5 counts
    // the text alone here, without the 8 bytes before it.
    EXPECT_EQ(memoText(fpt, 0xF5, "         8", DbfMemoRead::text), "abcde");
    // The same block, its number now stored as four bytes, lowest first.
    EXPECT_EQ(memoText(fpt, 0x30, std::string("\x08\0\0\0", 4), DbfMemoRead::text, true), "abcde");
    // Block 9 starts at 576 and claims 0x1000 = 4096 bytes of a file that ends at 640.
    EXPECT_EQ(memoText(fpt, 0xF5, "         9", DbfMemoRead::damaged), "");  // longer than the file
    // Block 1 would start at byte 64, within the 512 bytes of the header.
    EXPECT_EQ(memoText(fpt, 0xF5, "         1", DbfMemoRead::damaged), "");  // inside the header
    std::string zeroBlocks = fpt;
    // Byte 7 is the low byte of the block size, so the size becomes 0 and no block number leads to
    // a place in the file.
    zeroBlocks[7] = 0;
    EXPECT_EQ(memoText(zeroBlocks, 0xF5, "         8", DbfMemoRead::damaged), "");
    EXPECT_EQ(memoText("", 0xF5, "         8", DbfMemoRead::damaged), "");
}

}  // namespace
