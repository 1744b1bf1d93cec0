/*
 * Finds the memo file beside a table and cuts single memos out of its bytes without copying them.
 * dbfMemoFile settles the kind and block size once from the table's version byte; readDbfMemo then
 * turns a field into a block number, the number into an offset, and the block into a view. Such a
 * view is valid only as long as the memo file's bytes are. Each offset and length is compared with
 * what is left of the file before it is used.
 */
#include "transfer/dbf_memo.h"

#include <algorithm>
#include <cctype>

#include <dirent.h>

namespace {

uint32_t bigEndian(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int k = 0; k < bytes; k++)
        v = v << 8 | p[k];
    return v;
}

uint32_t littleEndian(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--)
        v = v << 8 | p[k];
    return v;
}

bool isDbaseFourVersion(uint8_t version)
{
    return version == 0x8B || version == 0x7B || version == 0xCB || version == 0xFB;
}

// The block number of a field; false when its bytes are no number.
bool blockNumber(std::string_view field, bool binaryNumber, uint64_t &block)
{
    block = 0;
    if (binaryNumber) {
        // A binary field must hold at least 4 bytes, as four are read.
        block = littleEndian(reinterpret_cast<const uint8_t *>(field.data()), 4);
        return true;
    }
    // The length 2 is given because a NUL would otherwise end the literal; NULs pad a field just
    // as blanks do.
    size_t begin = field.find_first_not_of(std::string_view(" \0", 2));
    if (begin == std::string_view::npos)
        return true;  // blank: no memo
    size_t end = field.find_last_not_of(std::string_view(" \0", 2)) + 1;
    for (size_t i = begin; i < end; i++) {
        if (field[i] < '0' || field[i] > '9')
            return false;
        // Checked before the multiplication, so block stays far below the 64-bit limit however
        // many digits follow.
        if (block > (uint64_t(1) << 40))
            return false;
        block = block * 10 + static_cast<uint64_t>(field[i] - '0');
    }
    return true;
}

std::string lowered(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool isFoxProVersion(uint8_t version)
{
    return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5;
}

DbfMemoFile dbfMemoFile(const uint8_t *data, size_t size, uint8_t version)
{
    DbfMemoFile memo;
    memo.data = data;
    memo.size = size;
    if (isFoxProVersion(version)) {
        memo.kind = DbfMemoKind::foxpro;
        // A file too short for its header gets block size 0, which readDbfMemo answers with
        // damaged for every block but 0.
        memo.blockSize = size >= 8 ? bigEndian(data + 6, 2) : 0;
    } else if (isDbaseFourVersion(version) && size >= 22) {
        size_t declared = littleEndian(data + 20, 2);
        // A declared size below 8 could not hold a block's own 8-byte start, so the default of 512
        // stays.
        if (declared >= 8)
            memo.blockSize = declared;
    }
    return memo;
}

DbfMemoRead readDbfMemo(const DbfMemoFile &memo, std::string_view field, bool binaryNumber, std::string_view &text)
{
    text = std::string_view();
    uint64_t block = 0;
    if (!blockNumber(field, binaryNumber, block))
        return DbfMemoRead::damaged;
    if (block == 0)
        return DbfMemoRead::none;
    // Dividing instead of multiplying keeps the product below from overflowing. A block number
    // equal to the quotient can still land exactly on the end of the file, which the next check
    // catches.
    if (memo.blockSize == 0 || block > memo.size / memo.blockSize)
        return DbfMemoRead::damaged;
    size_t at = static_cast<size_t>(block) * memo.blockSize;
    // Block 0 is the header: a FoxPro header takes 512 bytes.
    if (at >= memo.size || (memo.kind == DbfMemoKind::foxpro && at < 512))
        return DbfMemoRead::damaged;
    const uint8_t *p = memo.data + at;
    size_t left = memo.size - at;
    auto view = [](const uint8_t *from, size_t n) { return std::string_view(reinterpret_cast<const char *>(from), n); };

    if (memo.kind == DbfMemoKind::foxpro) {
        if (left < 8)
            return DbfMemoRead::damaged;
        size_t length = bigEndian(p + 4, 4);
        // left is at least 8 here, so the subtraction cannot wrap, whereas adding 8 to a huge
        // length might.
        if (length > left - 8)
            return DbfMemoRead::damaged;
        text = view(p + 8, length);
        return DbfMemoRead::text;
    }
    if (left >= 8 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x08 && p[3] == 0x00) {
        // dBASE IV: the length counts the 8 bytes before the text.
        size_t length = littleEndian(p + 4, 4);
        if (length < 8 || length - 8 > left - 8)
            return DbfMemoRead::damaged;
        text = view(p + 8, length - 8);
        return DbfMemoRead::text;
    }
    // Without a 0x1A, find returns the end, and the memo runs to the end of the file.
    const uint8_t *end = std::find(p, p + left, uint8_t(0x1A));
    text = view(p, static_cast<size_t>(end - p));
    return DbfMemoRead::text;
}

std::string findMemoFile(const std::string &path, bool foxpro)
{
    size_t slash = path.rfind('/');
    // For "/parts.dbf" the slash is at 0 and the directory is "/", not an empty string.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    // "Parts.DBF" gives the stem "parts"; a name whose only dot comes first is kept whole.
    std::string stem = lowered(dot == std::string::npos || dot == 0 ? base : base.substr(0, dot));
    const char *first = foxpro ? ".fpt" : ".dbt", *second = foxpro ? ".dbt" : ".fpt";
    std::string found[2];
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = lowered(e->d_name);
            // Names are compared in lower case, but the spelling on disk is kept, since that is
            // what opens the file. With several matches for one ending, the first that readdir
            // delivers wins.
            for (int k = 0; k < 2; k++)
                if (found[k].empty() && name == stem + (k == 0 ? first : second))
                    found[k] = e->d_name;
        }
        closedir(d);
    }
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    for (const std::string &f : found)
        if (!f.empty())
            return prefix + f;
    return std::string();
}
