/*
 * sql_tokenize.h - splits an mSQL statement into words, numbers, string
 * literals and punctuation, the first step of reading one.
 */
#ifndef KESTRIX_SERVER_SQL_TOKENIZE_H
#define KESTRIX_SERVER_SQL_TOKENIZE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kxs {

enum class TokenKind { Word, Number, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // string literals: the value with escapes resolved
    size_t pos = 0;    // byte offset in the statement
};

// Splits an mSQL statement. A string literal runs between single quotes;
// a backslash inside it makes the next character literal. False with a
// reason in err on an unterminated string or a character outside the
// language.
bool tokenize(const std::string &sql, std::vector<Token> &tokens, std::string &err);

bool isWordStart(char c);
bool isWordChar(char c);
std::string lowerAscii(std::string s);
// Whether a and b are the same name, ASCII case aside.
bool sameAscii(std::string_view a, std::string_view b);
// "Syntax error near ..." for the text at pos.
std::string syntaxNear(const std::string &sql, size_t pos);

}  // namespace kxs

#endif
