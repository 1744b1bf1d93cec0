/*
 * Scans a statement once from left to right and turns it into a flat list of tokens closed by an
 * End token. The first byte at each position picks the branch: white space, word, number, quoted
 * string, then punctuation. On failure err is set and the tokens read so far stay in the list, so
 * the result has to be tested first. The small helpers fold and compare names by ASCII rules.
 */
#include "server/sql_tokenize.h"

#include <cctype>
#include <string_view>

namespace kxs {

bool isWordStart(char c)
{
    // The cast matters: isalpha is undefined for the negative values that bytes above 127 have
    // where char is signed.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

static bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string lowerAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool sameAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string syntaxNear(const std::string &sql, size_t pos)
{
    // At most 20 bytes are quoted. A pos equal to the size gives an empty quote; one beyond it
    // makes substr throw.
    std::string rest = sql.substr(pos, 20);
    return "Syntax error near \"" + rest + "\"";
}

bool tokenize(const std::string &sql, std::vector<Token> &tokens, std::string &err)
{
    tokens.clear();
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i;
        if (isWordStart(c)) {
            size_t j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            t.kind = TokenKind::Word;
            t.text = sql.substr(i, j - i);
            i = j;
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(sql[i + 1]))) {
            size_t j = i;
            while (j < n && isDigit(sql[j]))
                ++j;
            if (j < n && sql[j] == '.') {
                ++j;
                while (j < n && isDigit(sql[j]))
                    ++j;
            }
            // The exponent is tried with k, and j follows only if a digit is found. 1e5 is one
            // number; for 1e+ j stays at the e, and the next check refuses the text.
            if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (sql[k] == '+' || sql[k] == '-'))
                    ++k;
                if (k < n && isDigit(sql[k])) {
                    while (k < n && isDigit(sql[k]))
                        ++k;
                    j = k;
                }
            }
            if (j < n && isWordChar(sql[j])) {
                err = syntaxNear(sql, i);
                return false;
            }
            t.kind = TokenKind::Number;
            t.text = sql.substr(i, j - i);
            i = j;
        } else if (c == '\'') {
            std::string value;
            size_t j = i + 1;
            bool closed = false;
            while (j < n) {
                // A backslash as the very last byte escapes nothing and is kept as it is. Two
                // quotes in a row are no escape: 'a''b' gives two strings.
                if (sql[j] == '\\' && j + 1 < n) {
                    value += sql[j + 1];
                    j += 2;
                } else if (sql[j] == '\'') {
                    closed = true;
                    ++j;
                    break;
                } else {
                    value += sql[j++];
                }
            }
            if (!closed) {
                err = "Unterminated string";
                return false;
            }
            t.kind = TokenKind::String;
            t.text = std::move(value);
            i = j;
        } else {
            // Pairs are tried first, or <= would be read as < and =. A lone ! is in neither list
            // and is refused.
            static const char *const two[] = {"<>", "!=", "<=", ">="};
            t.kind = TokenKind::Punct;
            for (const char *p : two) {
                if (i + 1 < n && sql[i] == p[0] && sql[i + 1] == p[1]) {
                    t.text = p;
                    break;
                }
            }
            if (t.text.empty()) {
                if (std::string_view("(),.*=<>;+-").find(c) == std::string_view::npos) {
                    err = syntaxNear(sql, i);
                    return false;
                }
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        tokens.push_back(std::move(t));
    }
    // Its pos is the end of the text, which syntaxNear accepts.
    Token end;
    end.kind = TokenKind::End;
    end.pos = n;
    tokens.push_back(end);
    return true;
}

}  // namespace kxs
