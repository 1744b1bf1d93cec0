/*
 * Turns dBASE field descriptors and record bytes into the names, columns, values and SQL text of
 * an import. importColumns picks a name, a kind and a first column type for each field,
 * importValue decodes one field's bytes by that kind, and sizeImportColumn then widens or retypes
 * the column to suit the value. Sizing has to be finished before the create and insert statements
 * are built, since both go by sqlType. The functions keep no changing state between calls;
 * everything passes through their arguments.
 */
#include "transfer/import_sql.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "grid/update_sql.h"
#include "transfer/sql_text.h"

std::string importTableName(std::string_view path)
{
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t start = base.find_first_not_of('.');
    if (start == std::string_view::npos)
        return std::string();
    base.remove_prefix(start);
    return std::string(base.substr(0, base.find('.')));
}

namespace {

// Plain range tests keep the answer independent of the locale and well defined for bytes above
// 127, where isalpha would need a cast.
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Cuts a name to the longest the server takes, keeping a suffix whole.
std::string fitted(std::string base, const std::string &suffix)
{
    // The base gives way, not the suffix: with a limit of 64, a 64-character name and "_2" become
    // its first 62 characters and "_2".
    if (base.size() + suffix.size() > maxNameLength)
        base.resize(maxNameLength - suffix.size());
    return base + suffix;
}

}  // namespace

std::string importSqlName(std::string_view name, bool table, int position)
{
    // An empty table name stays empty, which importProblem later reports; a field can always fall
    // back on its position.
    if (name.empty())
        return table ? std::string() : "F_" + std::to_string(position);
    std::string mapped(name);
    for (char &c : mapped)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_')
            c = '_';
    // A leading digit or underscore is prefixed, so 2ND becomes F_2ND as a field and T_2ND as a
    // table.
    if (!isAsciiLetter(mapped[0]))
        mapped.insert(0, table ? "T_" : "F_");
    // The cut comes before the keyword test, because cutting may itself leave a keyword. The
    // second call makes room for the added underscore.
    mapped = fitted(mapped, "");
    if (isSqlKeyword(mapped))
        mapped = fitted(mapped, "_");
    return mapped;
}

namespace {

ImportKind kindOf(const DbfDescriptor &f)
{
    // The binary kinds are chosen only when the length is exactly what their decoder reads; with
    // another length the field is taken as text.
    switch (f.type) {
    case 'C': return ImportKind::text;
    case 'M': return ImportKind::memo;
    case 'N':
    case 'F': return ImportKind::number;
    case 'I': return f.length == 4 ? ImportKind::integer : ImportKind::text;
    case 'B': return f.length == 8 ? ImportKind::binaryReal : ImportKind::text;
    case 'Y': return f.length == 8 ? ImportKind::currency : ImportKind::text;
    case 'T': return f.length == 8 ? ImportKind::dateTime : ImportKind::text;
    case 'D': return ImportKind::date;
    case 'L': return ImportKind::logical;
    case '0': return ImportKind::nullFlags;
    default: return ImportKind::text;
    }
}

void setColumnType(ImportColumn &c)
{
    c.width = std::max(c.length, 1);
    switch (c.kind) {
    case ImportKind::number:
        // An int needs type N, no decimals and at most 9 characters. N 9,0 gives int, while N 10,0
        // and N 8,2 give real; sizeImportColumn may still turn the N 10,0 column into char.
        c.sqlType = c.type == 'F' || c.decimals > 0 || c.length > widestIntField ? 'R' : 'N';
        break;
    case ImportKind::integer: c.sqlType = 'N'; break;
    case ImportKind::binaryReal:
    case ImportKind::currency: c.sqlType = 'R'; break;
    // At least 8, the length of YYYYMMDD, even if the descriptor gives less.
    case ImportKind::date: c.width = std::max(c.width, 8); break;
    // Room for YYYYMMDDHHMMSS as dateTimeValue writes it, not for the 8 bytes in the file.
    case ImportKind::dateTime: c.width = 14; break;
    case ImportKind::memo:
        c.width = 1;  // as wide as the longest text, once seen
        break;
    default: break;
    }
}

}  // namespace

std::vector<ImportColumn> importColumns(const std::vector<DbfDescriptor> &fields)
{
    std::vector<ImportColumn> columns;
    // taken holds every name as first mapped, seen the names given out so far, both in lower case
    // so that names differing only in case collide.
    std::set<std::string> taken, seen;
    int nextBit = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        const DbfDescriptor &f = fields[i];
        ImportColumn c;
        c.fileName = f.name;
        c.type = f.type;
        c.length = f.length;
        c.decimals = f.decimals;
        c.kind = kindOf(f);
        setColumnType(c);
        if (c.kind != ImportKind::nullFlags) {
            // A varchar field's first bit says whether it is full; its null bit follows.
            if (f.type == 'V' || f.type == 'Q')
                nextBit++;
            // Bits are handed out in field order and only to fields that use them: a nullable C
            // followed by a nullable V gives C bit 0, V's full bit 1 and V's null bit 2.
            if (f.flags & dbfNullable)
                c.nullBit = nextBit++;
            c.name = importSqlName(f.name, false, static_cast<int>(i) + 1);
            taken.insert(lowered(c.name));
        }
        // The _NullFlags field is pushed too, so that columns[i] always describes fields[i].
        columns.push_back(c);
    }
    // Repeats are settled in a second pass, when all mapped names are known. Fields A-B, A_B and
    // A_B_2 map to A_B, A_B and A_B_2: the second skips A_B_2, which the third owns, and becomes
    // A_B_3.
    for (ImportColumn &c : columns) {
        if (c.kind == ImportKind::nullFlags)
            continue;
        if (seen.insert(lowered(c.name)).second)
            continue;
        for (int k = 2;; k++) {
            // Each try starts from the unchanged c.name, so suffixes do not pile up as k grows.
            std::string candidate = fitted(c.name, "_" + std::to_string(k));
            std::string key = lowered(candidate);
            if (!taken.count(key) && !seen.count(key)) {
                c.name = candidate;
                seen.insert(key);
                break;
            }
        }
    }
    return columns;
}

std::string importProblem(std::string_view table, const std::vector<ImportColumn> &columns)
{
    if (table.empty())
        return "Empty table name";
    for (const ImportColumn &c : columns)
        if (c.kind != ImportKind::nullFlags)
            return std::string();
    return "No fields in the file";
}

namespace {

std::string_view trimmed(std::string_view text, std::string_view strip)
{
    size_t begin = text.find_first_not_of(strip);
    if (begin == std::string_view::npos)
        return std::string_view();
    size_t end = text.find_last_not_of(strip);
    return text.substr(begin, end - begin + 1);
}

// The length is given because a string_view made from the literal alone would end at the NUL and
// hold just the blank.
const std::string_view blanksAndNuls(" \0", 2);

// Needs at least count bytes. It starts at the last byte, so 2C 01 00 00 gives 300; the cast to
// uint8_t stops bytes above 127 from being sign-extended over the others.
uint64_t littleEndian(std::string_view bytes, size_t count)
{
    uint64_t v = 0;
    for (size_t k = count; k-- > 0;)
        v = v << 8 | static_cast<uint8_t>(bytes[k]);
    return v;
}

void setText(ImportValue &out, std::string_view text)
{
    out.state = ValueState::value;
    out.text.assign(text.data(), text.size());
}

// A text in ISO-8859-1, or the program's blank for none.
void setConvertedText(ImportValue &out, std::string_view text, const ImportSource &source)
{
    // bare serves the test only; the text stored below keeps its leading blanks.
    std::string_view bare = trimmed(text, " ");
    if (bare.empty() || bare == "(null)") {
        setText(out, "!n");
        return;
    }
    setText(out, text);
    if (!toLatin1(source.codePage, out.text, &out.badByte))
        out.state = ValueState::noLatin1;
}

void characterValue(const ImportColumn &column, std::string_view bytes, const ImportSource &source, ImportValue &out)
{
    std::string_view text = bytes.substr(0, bytes.find('\0'));
    // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, which
    // leaves an empty text.
    if (column.type == 'C')  // leading blanks belong to a character text
        text = text.substr(0, text.find_last_not_of(' ') + 1);
    else
        text = trimmed(text, " ");
    setConvertedText(out, text, source);
}

void memoValue(const ImportColumn &column, std::string_view bytes, const ImportSource &source, ImportValue &out)
{
    // The block number is read as binary only if the source says so and all 4 bytes are there; a
    // field cut short by the file is read the other way.
    bool binary = source.binaryMemoNumbers && column.length == 4 && bytes.size() == 4;
    if (!source.memo) {
        // Without the file only a blank or 0 block number is a known value.
        static const DbfMemoFile none;
        std::string_view ignored;
        out.state = readDbfMemo(none, bytes, binary, ignored) == DbfMemoRead::none ? ValueState::null
                                                                                   : ValueState::badMemo;
        return;
    }
    std::string_view text;
    switch (readDbfMemo(*source.memo, bytes, binary, text)) {
    case DbfMemoRead::none: out.state = ValueState::null; return;
    case DbfMemoRead::damaged: out.state = ValueState::badMemo; return;
    case DbfMemoRead::text: break;
    }
    // A memo that exists but is blank becomes '!n', whereas one without a block is NULL. Other
    // texts keep their outer blanks.
    text = text.substr(0, text.find('\0'));
    if (trimmed(text, " ").empty()) {
        setText(out, "!n");
        return;
    }
    setText(out, text);
    if (!toLatin1(source.codePage, out.text, &out.badByte))
        out.state = ValueState::noLatin1;
}

void numberValue(std::string_view bytes, ImportValue &out)
{
    std::string_view text = trimmed(bytes, blanksAndNuls);
    // dBASE fills a numeric field with asterisks when the number does not fit, so the value is
    // unknown.
    if (text.empty() || text.find_first_not_of('*') == std::string_view::npos) {
        out.state = ValueState::null;
        return;
    }
    // The digits are kept as written, with no trip through a double. The text is set before the
    // check so that a bad number can still be shown in the report.
    setText(out, text);
    if (!isNumberText(text))
        out.state = ValueState::notNumber;
}

// Days since the start of the Julian period to year, month and day.
void julianDate(int64_t jd, int64_t &year, int64_t &month, int64_t &day)
{
    // Each division must drop its remainder, so terms cannot be regrouped. Day 2451545 gives n =
    // 68, i = 99 and j = 11, which ends as 2000-01-01.
    int64_t l = jd + 68569;
    int64_t n = 4 * l / 146097;
    l = l - (146097 * n + 3) / 4;
    int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    int64_t j = 80 * l / 2447;
    day = l - 2447 * j / 80;
    // Months are counted from March here, so j of 11 or more means January or February of the next
    // year: l becomes 1, taking 12 from the month and adding 1 to the year.
    l = j / 11;
    month = j + 2 - 12 * l;
    year = 100 * (n - 49) + i + l;
}

void dateTimeValue(std::string_view bytes, ImportValue &out)
{
    int64_t jd = static_cast<int32_t>(littleEndian(bytes, 4));
    int64_t ms = static_cast<int32_t>(littleEndian(bytes.substr(4), 4));
    // Eight blanks would read as a huge positive day number, hence the separate test for an empty
    // field.
    if (jd <= 0 || trimmed(bytes, blanksAndNuls).empty()) {
        out.state = ValueState::null;
        return;
    }
    int64_t year, month, day;
    julianDate(jd, year, month, day);
    // These limits keep the text at 14 characters: a year of four digits and a time within one day
    // of 86400000 ms.
    if (year < 1 || year > 9999 || ms < 0 || ms >= 86400000) {
        out.state = ValueState::null;
        return;
    }
    // Milliseconds are dropped, not rounded: 45296789 ms gives 45296 s, written 123456.
    int64_t s = ms / 1000;
    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", static_cast<int>(year), static_cast<int>(month),
             static_cast<int>(day), static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
             static_cast<int>(s % 60));
    setText(out, text);
}

void currencyValue(std::string_view bytes, ImportValue &out)
{
    auto value = static_cast<int64_t>(littleEndian(bytes, 8));
    // Negating as unsigned also works for the smallest 64-bit value, whose positive does not fit
    // in int64_t.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char text[40];
    // The sign is written apart because the whole part may be 0: -5 gives -0.0005.
    snprintf(text, sizeof text, "%s%llu.%04llu", value < 0 ? "-" : "",
             static_cast<unsigned long long>(magnitude / 10000), static_cast<unsigned long long>(magnitude % 10000));
    setText(out, text);
}

void binaryRealValue(std::string_view bytes, ImportValue &out)
{
    uint64_t bits = littleEndian(bytes, 8);
    double value;
    // The bits are put together as an integer first, so copying them gives the right double
    // whatever the machine's byte order.
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaN have no number text to send, so they become NULL.
    if (!std::isfinite(value)) {
        out.state = ValueState::null;
        return;
    }
    char text[40];
    // 17 significant digits are enough to read the same double back.
    snprintf(text, sizeof text, "%.17g", value);
    setText(out, text);
}

}  // namespace

void importValue(const ImportColumn &column, std::string_view bytes, std::string_view nullFlags,
                 const ImportSource &source, ImportValue &out)
{
    out.badByte = 0;
    // Null bit 9 is bit 1 of byte 1. A set bit wins over whatever the field's bytes hold, and a
    // bit beyond the flags given counts as not null.
    if (column.nullBit >= 0 && static_cast<size_t>(column.nullBit / 8) < nullFlags.size() &&
        (static_cast<uint8_t>(nullFlags[column.nullBit / 8]) >> (column.nullBit % 8) & 1)) {
        // A NULL leaves out.text as it was, perhaps from an earlier value, so callers must look at
        // state before text.
        out.state = ValueState::null;
        return;
    }
    // A field the file cuts short holds what it has; binary forms need all their bytes.
    auto whole = [&](size_t n) { return bytes.size() >= n; };
    // Cases that produce a value return; a break leads to the NULL at the end.
    switch (column.kind) {
    case ImportKind::text: characterValue(column, bytes, source, out); return;
    case ImportKind::memo: memoValue(column, bytes, source, out); return;
    case ImportKind::number: numberValue(bytes, out); return;
    case ImportKind::integer:
        if (!whole(4))
            break;
        setText(out, std::to_string(static_cast<int32_t>(littleEndian(bytes, 4))));
        return;
    case ImportKind::binaryReal:
        if (!whole(8))
            break;
        binaryRealValue(bytes, out);
        return;
    case ImportKind::currency:
        if (!whole(8))
            break;
        currencyValue(bytes, out);
        return;
    case ImportKind::dateTime:
        if (!whole(8))
            break;
        dateTimeValue(bytes, out);
        return;
    case ImportKind::date: {
        std::string_view text = trimmed(bytes, blanksAndNuls);
        // This holds for an empty text as well as for zeros, so both become NULL.
        if (text.find_first_not_of('0') == std::string_view::npos)
            break;
        setConvertedText(out, text, source);
        return;
    }
    case ImportKind::logical: {
        char c = bytes.empty() ? ' ' : bytes[0];
        // strchr also finds the terminating NUL, so without the test of c a NUL byte would count
        // as true.
        if (std::strchr("TtYy", c) && c)
            setText(out, "T");
        else if (std::strchr("FfNn", c) && c)
            setText(out, "F");
        else if (c == '?' || c == ' ' || c == '\0')
            break;
        else
            setConvertedText(out, std::string_view(&c, 1), source);
        return;
    }
    case ImportKind::nullFlags: break;
    }
    out.state = ValueState::null;
}

void sizeImportColumn(ImportColumn &column, const ImportValue &value)
{
    if (value.state != ValueState::value && value.state != ValueState::noLatin1)
        return;
    // Applies only to whole-number N fields that setColumnType made real for their width.
    if (column.sqlType == 'R' && column.kind == ImportKind::number && column.type == 'N' && column.decimals == 0) {
        size_t digits = 0;
        bool leading = true;
        for (char c : value.text) {
            if (c == 'e' || c == 'E')
                break;
            // Signs, points and leading zeros do not count: 0012 has 2 digits, 1234567890123456
            // has 16 and turns the column into char.
            if (!isAsciiDigit(c) || (leading && c == '0'))
                continue;
            leading = false;
            digits++;
        }
        if (digits > static_cast<size_t>(realDigits))
            column.sqlType = 'C';  // no digit lost
    }
    // Also reached by the value that has just turned the column into char. Earlier values were not
    // measured, but width starts at the field's length, which their text cannot exceed.
    if (column.sqlType == 'C')
        column.width = std::max(column.width, static_cast<int>(value.text.size()));
}

std::string importColumnDefinition(const ImportColumn &column)
{
    std::string definition = " " + column.name;
    if (column.sqlType == 'N')
        return definition + " int";
    if (column.sqlType == 'R')
        return definition + " real";
    return definition + " char(" + std::to_string(std::max(column.width, 1)) + ")";
}

std::string importDropStatement(std::string_view table)
{
    return dropTableStatement(table);
}

std::string importCreateStatement(std::string_view table, const std::vector<ImportColumn> &columns)
{
    std::vector<std::string> definitions;
    // The same columns are skipped here as in buildImportInsert, whose statement names no columns
    // and so relies on equal order and number.
    for (const ImportColumn &column : columns)
        if (column.kind != ImportKind::nullFlags)
            definitions.push_back(importColumnDefinition(column));
    return createTableStatement(table, definitions);
}

bool appendImportValue(std::string &out, const ImportColumn &column, const ImportValue &value)
{
    switch (value.state) {
    case ValueState::value:
        if (column.sqlType == 'C')
            appendQuotedValue(out, value.text);
        else
            out += value.text;
        return true;
    case ValueState::notNumber: out += value.text; return false;
    // NULL stands in for noLatin1 and badMemo too, and the result is still true; a caller that
    // wants to report them must check state itself.
    default: out += "NULL"; return true;
    }
}

bool buildImportInsert(std::string &out, std::string_view table, const std::vector<ImportColumn> &columns,
                       const std::vector<ImportValue> &values)
{
    // Replaces what out held, so one string can serve for many records.
    out = "insert into ";
    out += table;
    out += " values (";
    bool numbersOk = true, first = true;
    static const ImportValue missing;
    // values runs parallel to columns, the nullFlags entry included, so skipping that entry does
    // not shift the later ones.
    for (size_t i = 0; i < columns.size(); i++) {
        if (columns[i].kind == ImportKind::nullFlags)
            continue;
        if (!first)
            out += ',';
        first = false;
        // The call stands before && so that values after a bad number are still appended; a value
        // missing at the end of values goes out as NULL.
        numbersOk = appendImportValue(out, columns[i], i < values.size() ? values[i] : missing) && numbersOk;
    }
    out += ')';
    return numbersOk;
}
