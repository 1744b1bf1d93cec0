/*
 * Turns a language driver byte into a 256-entry table and applies that table to texts in place.
 * dbfCodePage starts from the identity table and replaces it only when a code page is listed and
 * iconv can convert it, so every way out returns a usable table. toLatin1 then needs no iconv: it
 * looks up each byte and stops at the first without a counterpart.
 */
#include "transfer/dbf_codepage.h"

#include <iconv.h>

namespace {

struct Driver {
    uint8_t byte;
    const char *name;
};

// Single-byte code pages of the language driver bytes in use.
constexpr Driver drivers[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x04, "MACINTOSH"}, {0x08, "CP865"},  {0x09, "CP437"},
    {0x0A, "CP850"},  {0x0B, "CP437"},  {0x0D, "CP437"},  {0x0E, "CP850"},     {0x0F, "CP437"},  {0x10, "CP850"},
    {0x11, "CP437"},  {0x12, "CP850"},  {0x14, "CP850"},  {0x15, "CP437"},     {0x16, "CP850"},  {0x17, "CP865"},
    {0x18, "CP437"},  {0x19, "CP437"},  {0x1A, "CP850"},  {0x1B, "CP437"},     {0x1C, "CP863"},  {0x1D, "CP850"},
    {0x1F, "CP852"},  {0x22, "CP852"},  {0x23, "CP852"},  {0x24, "CP860"},     {0x25, "CP850"},  {0x26, "CP866"},
    {0x37, "CP850"},  {0x40, "CP852"},  {0x50, "CP874"},  {0x58, "CP1252"},    {0x59, "CP1252"}, {0x64, "CP852"},
    {0x65, "CP866"},  {0x66, "CP865"},  {0x67, "CP861"},  {0x6A, "CP737"},     {0x6B, "CP857"},  {0x7C, "CP874"},
    {0x7D, "CP1255"}, {0x7E, "CP1256"}, {0xC8, "CP1250"}, {0xC9, "CP1251"},    {0xCA, "CP1254"}, {0xCB, "CP1253"},
    {0xCC, "CP1257"},
};

}  // namespace

DbfCodePage dbfCodePage(uint8_t languageDriver)
{
    DbfCodePage page;
    for (int b = 0; b < 256; b++)
        page.latin1[b] = static_cast<int16_t>(b);
    page.name = "ISO-8859-1";
    if (languageDriver == 0 || languageDriver == 0x57)
        return page;
    const char *name = nullptr;
    for (const Driver &d : drivers)
        if (d.byte == languageDriver)
            name = d.name;
    // iconv_open takes the target first. A byte missing from the list shares the failure branch
    // with a page iconv lacks; identity stays true there, so toLatin1 leaves such texts alone.
    iconv_t cd = name ? iconv_open("ISO-8859-1", name) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        page.known = false;
        return page;
    }
    page.name = name;
    page.identity = false;
    // One byte at a time: every code page here maps a byte to one character.
    for (int b = 0; b < 256; b++) {
        // The output has room for more than one byte so that a longer result shows up in outp -
        // out and is refused.
        char in = static_cast<char>(b), out[4];
        char *inp = &in, *outp = out;
        size_t inLeft = 1, outLeft = sizeof out;
        // Resets the conversion state, so a byte that failed cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        // The entries are 16 bits wide to keep -1 apart from byte 0xFF. In CP437, 0x81 (u umlaut)
        // becomes 0xFC, while the line-drawing byte 0xC4 becomes -1.
        page.latin1[b] = r == static_cast<size_t>(-1) || outp - out != 1
                             ? int16_t(-1)
                             : static_cast<int16_t>(static_cast<uint8_t>(out[0]));
    }
    iconv_close(cd);
    return page;
}

bool toLatin1(const DbfCodePage &page, std::string &text, uint8_t *bad)
{
    if (page.identity)
        return true;
    // On failure the bytes before the bad one are already converted, so the text is then a mixture
    // and must not be converted again.
    for (char &c : text) {
        int16_t to = page.latin1[static_cast<uint8_t>(c)];
        if (to < 0) {
            if (bad)
                *bad = static_cast<uint8_t>(c);
            return false;
        }
        c = static_cast<char>(to);
    }
    return true;
}
