// The update statement that transaction mode prints for a grid cell,
// composed from plain values so that it can be checked without a display.
#pragma once

#include <string>
#include <string_view>

// Returns text with a backslash before every single quote and every
// backslash: the form a character value takes between quotes.
std::string sqlQuoteText(std::string_view text);

// True when text has the form of a number: optional blanks, an optional
// sign, digits with an optional decimal point (or a point and digits),
// an optional exponent, optional blanks.
bool isNumberText(std::string_view text);

// One column's part of a statement: its Flist name and type code and the
// text of the cell concerned.
struct UpdateColumn {
    std::string_view name;
    int type = 0;  // 'C' quoted, 'N' and 'R' bare, others omitted
    std::string_view text;
};

// Appends "update <table> set <name> = <value> " for the cell to out.
// Adds nothing for a type code other than 'C', 'N', 'R'. Returns false
// when a numeric column's text is not a number (the part is still written).
bool appendSetPart(std::string &out, std::string_view table, const UpdateColumn &cell);

// Appends "where <name> = <value> " for the row's key column, with the
// same quoting and the same result as appendSetPart.
bool appendWherePart(std::string &out, const UpdateColumn &key);

// The line transaction mode prints: prefix ("Enter" or "Leave"), the
// statement, and " (not a number)" when numbersOk is false; no line end.
std::string transactionLine(std::string_view prefix, std::string_view statement, bool numbersOk);

// The select that tells how many rows an update's where part names:
// "select <key name> from <table> where <key> = <value> ". Returns false
// as appendWherePart does; "" for a key type that has no where part.
bool keyCheckStatement(std::string &out, std::string_view table, const UpdateColumn &key);
