/*
 * Writes a table as a dBASE file in two passes over its cells. planDbf reads every cell first and
 * settles names, types, widths and decimals, or gives the reason why the table cannot be written;
 * only then does writeDbf open the replacement file and put out header, records and end mark.
 * Numbers travel as decimal digit strings in FixedNumber, so widths can be counted and rounding
 * done without binary error. dbfValue parses and rounds with the same functions as the plan, which
 * is what makes each value fit its planned field.
 */
#include "transfer/dbf_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "grid/update_sql.h"
#include "transfer/sql_text.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A cell's text for a message: quoted, long ones shortened.
std::string shown(std::string_view text)
{
    constexpr size_t most = 24;
    if (text.size() <= most)
        return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, most)) + "...\"";
}

std::string where(int row, const std::string &column)
{
    // Rows count from 0 in the code and from 1 in messages.
    return "Row " + std::to_string(row + 1) + ", column " + column + ": ";
}

// A number's fixed-point form: the integer part with its sign, and the
// digits after the point ("" for a whole number).
struct FixedNumber {
    // The sign belongs to whole, so "-12" and "5" stand for -12.5 and take 5 characters with the
    // point.
    std::string whole;
    std::string fraction;
    int width() const { return static_cast<int>(whole.size() + (fraction.empty() ? 0 : fraction.size() + 1)); }
};

// n rounded half up to decimals digits after the point (no minus on a zero).
FixedNumber roundedTo(FixedNumber n, int decimals)
{
    // Numbers with few enough decimals come back unchanged; dbfValue adds missing zeros itself.
    if (static_cast<int>(n.fraction.size()) <= decimals)
        return n;
    bool negative = !n.whole.empty() && n.whole[0] == '-';
    // Rounding works on the magnitude with the point taken out, so -2.5 becomes -3. For -9.96 at
    // one decimal, the digits are "99" and the 6 rounds up: both nines turn to 0, a 1 goes in
    // front, and "100" splits into "10" and "0", giving -10.
    std::string digits = (negative ? n.whole.substr(1) : n.whole) + n.fraction.substr(0, decimals);
    bool up = n.fraction[decimals] >= '5';
    for (size_t i = digits.size(); up && i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            digits[i]++;
            up = false;
        }
    }
    if (up)
        digits.insert(0, "1");
    size_t wholeSize = digits.size() - static_cast<size_t>(decimals);
    FixedNumber out{digits.substr(0, wholeSize), digits.substr(wholeSize)};
    // If all decimals are zeros, find_last_not_of returns npos, and npos + 1 is 0, so the whole
    // fraction is erased.
    out.fraction.erase(out.fraction.find_last_not_of('0') + 1);
    if (out.whole.empty())
        out.whole = "0";
    if (negative && (out.whole != "0" || !out.fraction.empty()))
        out.whole.insert(0, "-");
    return out;
}

// The program's own mark of an empty text, written as blanks.
bool isBlankMark(std::string_view text)
{
    return text == "!n";
}

// notWhole comes only from integer columns. tooLarge also covers a real number outside the range
// of a double.
enum class NumberCheck { ok, notNumber, notWhole, tooLarge };

// An integer column's text, exactly: "1e3" and "007" are whole numbers
// (1000, 7), "1.5" is not.
NumberCheck wholeNumber(std::string_view text, FixedNumber &out)
{
    // This check carries the code below: it guarantees a text that is not empty after trimming and
    // at least one digit after an e, so text[i] is read there without testing the length.
    if (!isNumberText(text))
        return NumberCheck::notNumber;
    text = trimBlanks(text);
    size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    // The value is 0.digits times ten to the power point. "12.50e1" gives "1250" with point 2,
    // then 3 after the exponent; the digit beyond the third is 0, so the result is 125.
    std::string digits;
    long point = 0;
    while (i < text.size() && isDigit(text[i])) {
        digits += text[i++];
        ++point;
    }
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]);)
            digits += text[i++];
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool down = false;
        if (text[i] == '+' || text[i] == '-')
            down = text[i++] == '-';
        long exponent = 0;
        // Further digits are still consumed but no longer counted, which keeps the exponent below
        // a million and the sum with point in range.
        for (; i < text.size() && isDigit(text[i]); ++i)
            if (exponent < 100000)
                exponent = exponent * 10 + (text[i] - '0');
        point += down ? -exponent : exponent;
    }
    size_t first = digits.find_first_not_of('0');
    // Zero is settled here in any spelling, so "-0e9" becomes a plain 0 without a sign.
    if (first == std::string::npos) {
        out = {"0", ""};
        return NumberCheck::ok;
    }
    // Dropping leading zeros moves the point along: "007" goes from point 3 to 1 with the digit 7.
    // A point of 0 or less then means a value between 0 and 1, which is not whole.
    digits.erase(0, first);
    point -= static_cast<long>(first);
    if (point <= 0)
        return NumberCheck::notWhole;
    if (point < static_cast<long>(digits.size())) {
        if (digits.find_first_not_of('0', point) != std::string::npos)
            return NumberCheck::notWhole;
        digits.resize(point);
    } else if (point > 2 * dbfMaxNumberLength) {
        return NumberCheck::tooLarge;  // not worth spelling out
    } else {
        // "1e3" has the digit 1 and point 4, so three zeros are added.
        digits.append(point - digits.size(), '0');
    }
    out = {negative ? "-" + digits : digits, ""};
    return NumberCheck::ok;
}

// A real column's text, to 15 significant digits, in fixed-point form.
NumberCheck realNumber(std::string_view text, FixedNumber &out)
{
    if (!isNumberText(text))
        return NumberCheck::notNumber;
    text = trimBlanks(text);
    // std::from_chars accepts a minus but no plus.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return NumberCheck::tooLarge;
    if (value == 0) {
        out = {"0", ""};
        return NumberCheck::ok;
    }
    char buffer[40];
    // One digit before the point and 14 after it make the 15 significant digits. This also hides
    // the binary tail of a double: 0.1 comes out as 1 followed by zeros, which are stripped below.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    std::string_view form(buffer, written.ptr - buffer);  // -d.dddddddddddddde+XX
    bool negative = form.front() == '-';
    if (negative)
        form.remove_prefix(1);
    size_t e = form.find('e');
    std::string digits;
    for (char c : form.substr(0, e))
        if (isDigit(c))
            digits += c;
    int exponent = 0;
    // The plus of an exponent has to be skipped for from_chars; a minus is left for it to read.
    std::from_chars(form.data() + e + 1 + (form[e + 1] == '+'), form.data() + form.size(), exponent);
    digits.erase(digits.find_last_not_of('0') + 1);
    // point is the number of digits before the decimal point. 1.2345e+03 has point 4 and splits
    // into 1234 and 5; 2.5e-03 has point -2 and becomes 0 with the fraction 0025.
    long point = exponent + 1L;
    FixedNumber n;
    if (point <= 0) {
        n.whole = "0";
        n.fraction = std::string(-point, '0') + digits;
    } else if (point >= static_cast<long>(digits.size())) {
        n.whole = digits + std::string(point - digits.size(), '0');
    } else {
        n.whole = digits.substr(0, point);
        n.fraction = digits.substr(point);
    }
    if (negative)
        n.whole.insert(0, "-");
    out = n;
    return NumberCheck::ok;
}

NumberCheck numberFor(int sourceType, std::string_view text, FixedNumber &out)
{
    return sourceType == 'R' ? realNumber(text, out) : wholeNumber(text, out);
}

void putLittleEndian(std::string &out, size_t at, uint32_t value, int bytes)
{
    // Writes into existing characters, so out must already reach at + bytes; higher bytes of value
    // are dropped.
    for (int k = 0; k < bytes; k++)
        out[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

// The cut, upper-cased name, or why the column name cannot be one.
std::string fieldName(const std::string &name, std::string &problem)
{
    if (!isIdentifier(name)) {
        problem = "column " + shown(name) + ": a dBASE field name is a letter, then letters, digits or _";
        return std::string();
    }
    // Cutting and upper-casing can make two columns equal, which planDbf checks afterwards. The
    // case change touches only a to z and so does not depend on the locale.
    std::string cut = name.substr(0, dbfNameLength);
    for (char &c : cut)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return cut;
}

// Lays out one numeric column; "" or why its numbers cannot be written.
// Decimals that do not fit the field's 19 characters are rounded off (the
// column named in rounded), as long as no number is rounded to zero.
std::string planNumbers(const OutColumn &column, int index, int rows, const CellReader &cell, DbfOutField &field,
                        std::string &rounded)
{
    // These four serve the error message: the rows with the longest integer part and the most
    // decimals, which together can need more room than either number alone.
    int widest = 1, widestRow = -1;  // integer part, with the sign
    int decimals = 0, decimalsRow = -1;
    std::vector<FixedNumber> numbers(static_cast<size_t>(rows));
    std::vector<bool> present(static_cast<size_t>(rows), false);
    for (int r = 0; r < rows; r++) {
        std::string text = cell(r, index);
        // Blank cells stay out of the measuring, and dbfValue writes them as blanks, not as 0.
        if (trimBlanks(text).empty() || isBlankMark(text))
            continue;
        FixedNumber n;
        switch (numberFor(column.type, text, n)) {
        case NumberCheck::ok: break;
        case NumberCheck::notNumber: return where(r, column.name) + shown(text) + " is not a number";
        case NumberCheck::notWhole: return where(r, column.name) + shown(text) + " is not a whole number";
        case NumberCheck::tooLarge: return where(r, column.name) + shown(text) + " does not fit a dBASE number";
        }
        // Only the integer part has to fit at this point, because decimals can still be rounded
        // off below.
        int needed = n.fraction.empty() ? n.width() : static_cast<int>(n.whole.size());
        if (needed > dbfMaxNumberLength)
            return where(r, column.name) + shown(text) + " needs " + std::to_string(n.width()) +
                   " characters, more than the " + std::to_string(dbfMaxNumberLength) + " of a dBASE number";
        if (widestRow < 0 || static_cast<int>(n.whole.size()) > widest) {
            widest = std::max(widest, static_cast<int>(n.whole.size()));
            widestRow = r;
        }
        if (static_cast<int>(n.fraction.size()) > decimals) {
            decimals = static_cast<int>(n.fraction.size());
            decimalsRow = r;
        }
        numbers[r] = n;
        present[r] = true;
    }
    int kept = std::min(decimals, dbfMaxDecimals);
    // Takes away one decimal per pass until the widest number fits. With 14 characters before the
    // point, 6 decimals would need 21; at 4 it is 14 + 5 = 19, which fits. Each pass rounds the
    // original numbers again, so errors do not add up, and measures afterwards, since a carry can
    // lengthen the integer part (9.96 to 10). It ends at the latest at 0 decimals.
    for (;;) {
        int wholeWidth = 1;
        bool lost = false;
        for (int r = 0; r < rows; r++) {
            if (!present[r])
                continue;
            FixedNumber n = roundedTo(numbers[r], kept);
            wholeWidth = std::max(wholeWidth, static_cast<int>(n.whole.size()));
            // Finds a number that was not zero but would be written as 0, such as 0.004 at two
            // decimals. Fewer decimals cannot bring it back, so the column is refused.
            lost = lost || (n.whole == "0" && n.fraction.empty() &&
                            numbers[r].fraction.find_first_not_of('0') != std::string::npos);
        }
        int width = wholeWidth + (kept ? kept + 1 : 0);
        if (!lost && width <= dbfMaxNumberLength) {
            field.length = width;
            break;
        }
        if (lost || kept == 0)
            return "column " + column.name + ": the numbers of rows " + std::to_string(widestRow + 1) + " and " +
                   std::to_string(decimalsRow + 1) + " together need " +
                   std::to_string(widest + (decimals ? decimals + 1 : 0)) + " characters, more than the " +
                   std::to_string(dbfMaxNumberLength) + " of a dBASE number";
        kept--;
    }
    if (kept < decimals)
        rounded += (rounded.empty() ? "" : ", ") + column.name;
    field.type = 'N';
    field.decimals = kept;
    return std::string();
}

std::string planText(const OutColumn &column, int index, int rows, const CellReader &cell, DbfOutField &field)
{
    // The declared length is the least width, raised by longer texts. At least 1 is needed because
    // readDbfRecord ends the records at a field of length 0.
    int width = std::clamp(column.length, 1, dbfMaxCharLength);
    for (int r = 0; r < rows; r++) {
        std::string text = cell(r, index);
        size_t size = isBlankMark(text) ? 0 : text.size();
        // Text is refused where decimals would be rounded: nothing is cut off silently.
        if (size > static_cast<size_t>(dbfMaxCharLength))
            return where(r, column.name) + "a text of " + std::to_string(size) + " characters, more than the " +
                   std::to_string(dbfMaxCharLength) + " of a dBASE character field";
        width = std::max(width, static_cast<int>(size));
    }
    field.type = 'C';
    field.length = width;
    field.decimals = 0;
    return std::string();
}

}  // namespace

DbfPlan planDbf(const std::vector<OutColumn> &columns, int rows, const CellReader &cell)
{
    DbfPlan plan;
    if (columns.empty()) {
        plan.problem = "the table has no columns";
        return plan;
    }
    if (columns.size() > static_cast<size_t>(dbfMaxFields)) {
        plan.problem = std::to_string(columns.size()) + " columns, more than the " + std::to_string(dbfMaxFields) +
                       " fields of a dBASE file";
        return plan;
    }
    // All names are settled before any cell is read, so a bad name is reported without going
    // through the rows. The fields keep the order of the columns, so one index serves both.
    for (const OutColumn &column : columns) {
        DbfOutField field;
        field.name = fieldName(column.name, plan.problem);
        if (!plan.problem.empty())
            return plan;
        for (size_t k = 0; k < plan.fields.size(); k++)
            if (plan.fields[k].name == field.name) {
                plan.problem = "columns " + columns[k].name + " and " + column.name + " both become the field name " +
                               field.name;
                return plan;
            }
        plan.fields.push_back(field);
    }
    for (size_t j = 0; j < columns.size(); j++) {
        const OutColumn &column = columns[j];
        DbfOutField &field = plan.fields[j];
        int index = static_cast<int>(j);
        bool numeric = column.type == 'N' || column.type == 'R';
        // An empty problem means success. After a failure the fields may be only partly filled, so
        // callers test problem before using the plan.
        plan.problem = numeric ? planNumbers(column, index, rows, cell, field, plan.rounded)
                               : planText(column, index, rows, cell, field);
        // type is 'N' for integer and real columns alike; source keeps the difference, so dbfValue
        // parses as the plan did.
        field.source = numeric ? static_cast<char>(column.type) : 'C';
        if (!plan.problem.empty())
            return plan;
    }
    return plan;
}

std::string dbfValue(const DbfOutField &field, std::string_view text)
{
    // The result has exactly field.length characters on every path. The records have no
    // separators, so one wrong length would shift all fields after it.
    std::string out(field.length, ' ');
    if (isBlankMark(text))
        return out;
    if (field.type == 'C') {
        // Text stands at the left with blanks after it.
        out.replace(0, std::min(text.size(), out.size()), text.substr(0, out.size()));
        return out;
    }
    FixedNumber n;
    if (trimBlanks(text).empty() || numberFor(field.source, text, n) != NumberCheck::ok)
        return out;
    n = roundedTo(n, field.decimals);
    std::string form = n.whole;
    if (field.decimals > 0) {
        form += '.';
        // The fraction may be shorter than the field's decimals: 2.5 with two decimals becomes
        // "2.50", and in a field of 6 it stands at the right after two blanks.
        form += n.fraction;
        form.append(field.decimals - n.fraction.size(), '0');
    }
    // A number wider than the field leaves it blank instead of losing digits.
    if (form.size() <= out.size())
        out.replace(out.size() - form.size(), form.size(), form);
    return out;
}

std::string dbfHeader(const std::vector<DbfOutField> &fields, uint32_t records, const std::tm &date)
{
    // 32 bytes of header, 32 for each field and one for the terminator: three fields give 129,
    // which is also the offset of the first record.
    const size_t headerLength = 32 * fields.size() + 33;
    std::string header(headerLength, '\0');
    // Starts at 1 for the deletion flag before each record.
    uint32_t recordLength = 1;
    for (const DbfOutField &f : fields)
        recordLength += f.length;
    header[0] = 0x03;
    // tm_year counts from 1900, so 2024 is stored as 124. tm_mon counts from 0, hence the 1 added
    // to the month.
    header[1] = static_cast<char>(date.tm_year & 0xFF);
    header[2] = static_cast<char>(date.tm_mon + 1);
    header[3] = static_cast<char>(date.tm_mday);
    putLittleEndian(header, 4, records, 4);
    putLittleEndian(header, 8, static_cast<uint32_t>(headerLength), 2);
    putLittleEndian(header, 10, recordLength, 2);
    header[29] = static_cast<char>(dbfLanguageDriver);
    for (size_t k = 0; k < fields.size(); k++) {
        const DbfOutField &f = fields[k];
        size_t at = 32 + 32 * k;
        // The string was filled with NULs, so a shorter name is already padded.
        header.replace(at, std::min(f.name.size(), size_t(dbfNameLength)), f.name.substr(0, dbfNameLength));
        header[at + 11] = f.type;
        header[at + 16] = static_cast<char>(f.length);
        // Byte 17 stays 0 for text, because readers such as applyLongCharacterFields may take it
        // as the high byte of a C field's length.
        header[at + 17] = static_cast<char>(f.type == 'C' ? 0 : f.decimals);
    }
    header[headerLength - 1] = 0x0D;
    return header;
}

std::string dbfLimitNotes(const DbfPlan &plan)
{
    // Each note begins with "; " because writeDbf appends the result to a finished message. The
    // limits named here only produce notes and do not stop the writing.
    std::string notes;
    size_t recordLength = 1;
    for (const DbfOutField &f : plan.fields)
        recordLength += static_cast<size_t>(f.length);
    if (plan.fields.size() > static_cast<size_t>(dbaseThreeFields))
        notes += "; " + std::to_string(plan.fields.size()) + " fields, more than dBASE III's " +
                 std::to_string(dbaseThreeFields) + ": written as dBASE IV";
    if (recordLength > static_cast<size_t>(dbaseRecordLength))
        notes += "; records of " + std::to_string(recordLength) + " bytes, more than dBASE's " +
                 std::to_string(dbaseRecordLength);
    if (!plan.rounded.empty())
        notes += "; rounded to the decimals a dBASE number holds: " + plan.rounded;
    return notes;
}

WriteOutcome writeDbf(std::string_view typedName, const std::vector<OutColumn> &columns, int rows,
                      const CellReader &cell, std::time_t now)
{
    WriteOutcome outcome;
    outcome.path = outputPath(typedName, ".dbf");
    if (outcome.path.empty())
        return notWritten(outcome, "");
    // planNumbers turns rows into a vector size, where a negative count would become huge.
    rows = std::max(rows, 0);
    // Planning comes before beginReplace, so a table that does not fit the format is refused
    // before any replacement file is begun.
    DbfPlan plan = planDbf(columns, rows, cell);
    if (!plan.problem.empty())
        return notWritten(outcome, plan.problem);

    ReplacingFile file;
    std::string error = beginReplace(outcome.path, file);
    if (!error.empty())
        return notWritten(outcome, error);
    std::tm date{};
    localtime_r(&now, &date);
    replaceWrite(file, dbfHeader(plan.fields, static_cast<uint32_t>(rows), date));
    std::string record;
    for (int r = 0; r < rows && !file.error; r++) {
        // A blank flag marks a record in use; '*' would mark it as deleted.
        record.assign(1, ' ');
        for (size_t j = 0; j < plan.fields.size(); j++)
            record += dbfValue(plan.fields[j], cell(r, static_cast<int>(j)));
        // The loop ends at the first write error, so no further cells are fetched for a file that
        // has already failed.
        replaceWrite(file, record);
    }
    // The end mark where a next record would begin, which readDbfRecord reports as endMarker.
    replaceWrite(file, "\x1A");
    outcome = finishWriting(file, outcome, rows, "record");
    // The notes describe the written file, so they are added only when there is one.
    if (outcome.written)
        outcome.message += dbfLimitNotes(plan);
    return outcome;
}
