/*
 * Composes SQL text from plain values and keeps no state between calls. The set and where parts
 * both go through one helper, which picks quoted or bare form by the column's type code, and the
 * key check reuses the where part, so both name a row alike. Each part ends in a blank, so a where
 * part can be appended straight after a set part. A false result only reports a numeric text that
 * is not a number; the text is written all the same.
 */
#include "grid/update_sql.h"

#include <cctype>

std::string sqlQuoteText(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size());
    for (char c : text) {
        // O'Brien becomes O\'Brien, and a\b becomes a\\b.
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips a run of digits from position i; returns how many there were.
size_t skipDigits(std::string_view text, size_t &i)
{
    size_t start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i - start;
}

// Appends "<name> = 'text' " or "<name> = text " after lead.
bool appendAssignment(std::string &out, std::string_view lead, const UpdateColumn &column)
{
    switch (column.type) {
    case 'C':
        out += lead;
        out += column.name;
        out += " = '";
        out += sqlQuoteText(column.text);
        out += "' ";
        return true;
    case 'N':
    case 'R':
        out += lead;
        out += column.name;
        out += " = ";
        out += column.text;
        out += ' ';
        return isNumberText(column.text);
    // Nothing is written, and true is returned because no number was there to fail.
    default: return true;
    }
}

}  // namespace

// Reads from left to right and accepts only if it reaches the end: " -1.5e3 " passes, "1 2" stops
// at the 2 and fails.
bool isNumberText(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = skipDigits(text, i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += skipDigits(text, i);
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass, while "", "-" and "."
    // fail.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        // An exponent needs digits of its own: "1e" and "1e+" fail.
        if (skipDigits(text, i) == 0)
            return false;
    }
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i == text.size();
}

bool appendSetPart(std::string &out, std::string_view table, const UpdateColumn &cell)
{
    // Passed on as a lead and not written to out here, so that an omitted type leaves out
    // untouched.
    std::string lead = "update ";
    lead += table;
    lead += " set ";
    return appendAssignment(out, lead, cell);
}

bool appendWherePart(std::string &out, const UpdateColumn &key)
{
    return appendAssignment(out, "where ", key);
}

std::string transactionLine(std::string_view prefix, std::string_view statement, bool numbersOk)
{
    std::string line(prefix);
    line += " : ";
    line += statement;
    if (!numbersOk)
        line += " (not a number)";
    return line;
}

bool keyCheckStatement(std::string &out, std::string_view table, const UpdateColumn &key)
{
    // Built apart first, because an empty where part means the key's type is omitted and no select
    // may be written. Key id of type 'N' with text 7 in parts gives "select id from parts where id
    // = 7 ".
    std::string where;
    bool numbersOk = appendWherePart(where, key);
    if (where.empty())
        return numbersOk;
    out += "select ";
    out += key.name;
    out += " from ";
    out += table;
    out += ' ';
    out += where;
    return numbersOk;
}
