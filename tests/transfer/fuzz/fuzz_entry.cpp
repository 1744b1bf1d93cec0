// The import's statements are checked against what the server's
// tokenizer makes of them, with each field's value worked out here apart
// from the statement builder.
#include "tests/transfer/fuzz/fuzz_entry.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/sql.h"
#include "transfer/dbf_reader.h"
#include "transfer/import_sql.h"
#include "transfer/sql_text.h"

namespace {

using kxs::Token;
using kxs::TokenKind;

const std::string table = "t";

void check(bool ok, const char *what, const std::string &statement)
{
    if (ok)
        return;
    fprintf(stderr, "dbf fuzz: %s\n%s\n", what, statement.c_str());
    abort();
}

std::string strip(std::string text, const char *chars)
{
    size_t last = text.find_last_not_of(chars);
    if (last == std::string::npos)
        return std::string();
    return text.substr(0, last + 1).substr(text.find_first_not_of(chars));
}

// The value a field must arrive as.
struct Expected {
    bool quoted = false;
    std::string text;   // unquoted: the number's text
};

Expected expectedValue(int type, std::string_view bytes)
{
    if (type != 'N' && type != 'F') {
        std::string text(bytes.substr(0, bytes.find('\0')));
        std::string bare = strip(text, " ");
        if (bare.empty() || bare == "(null)")
            return {true, "!n"};
        return {true, type == 'C' ? text.substr(0, text.find_last_not_of(' ') + 1) : bare};
    }
    const std::string blanks(" \0", 2);
    std::string raw(bytes);
    size_t begin = raw.find_first_not_of(blanks);
    std::string text = begin == std::string::npos ? std::string() : raw.substr(begin, raw.find_last_not_of(blanks) - begin + 1);
    if (text.find_first_not_of('*') == std::string::npos)
        return {false, "0"};
    return {false, text};
}

// An optional sign right before a number, and nothing else: what the
// server takes as a numeric literal.
bool serverNumber(const std::string &text)
{
    std::string bare = strip(text, " \t");
    for (char c : bare)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0')
            return false;
    std::vector<Token> tokens;
    std::string err;
    if (!kxs::tokenize(bare, tokens, err))
        return false;
    size_t i = 0;
    if (tokens[i].kind == TokenKind::Punct && (tokens[i].text == "+" || tokens[i].text == "-")) {
        if (tokens[i + 1].pos != tokens[i].pos + 1)
            return false;
        i++;
    }
    return tokens[i].kind == TokenKind::Number && tokens[i + 1].kind == TokenKind::End;
}

struct Reader {
    std::vector<Token> tokens;
    size_t at = 0;
    const std::string &statement;

    explicit Reader(const std::string &s) : statement(s)
    {
        std::string err;
        check(kxs::tokenize(s, tokens, err), "does not tokenize", s);
    }
    const Token &next() { return tokens[at < tokens.size() - 1 ? at++ : at]; }
    void word(const std::string &text)
    {
        const Token &t = next();
        check(t.kind == TokenKind::Word && t.text == text, "another word expected", statement);
    }
    void punct(const char *text)
    {
        const Token &t = next();
        check(t.kind == TokenKind::Punct && t.text == text, "another sign expected", statement);
    }
    bool accept(const char *text)
    {
        if (tokens[at].kind != TokenKind::Punct || tokens[at].text != text)
            return false;
        at++;
        return true;
    }
    void end() { check(next().kind == TokenKind::End, "more after the end", statement); }
};

void checkCreate(const std::vector<DbfDescriptor> &fields, const std::vector<ImportColumn> &columns)
{
    std::string create = importCreateStatement(table, columns);
    Reader r(create);
    r.word("create");
    r.word("table");
    r.word(table);
    r.punct("(");
    for (size_t i = 0; i < fields.size(); i++) {
        const DbfDescriptor &f = fields[i];
        r.word(f.name);
        bool numeric = f.type == 'N' || f.type == 'F';
        if (!numeric) {
            r.word("char");
            r.punct("(");
            const Token &n = r.next();
            check(n.kind == TokenKind::Number, "char length", create);
            long length = std::strtol(n.text.c_str(), nullptr, 10);
            check(length >= 1 && length >= f.length && (f.type != 'D' || length >= 8), "char too short", create);
            r.punct(")");
        } else {
            bool integer = f.type == 'N' && f.decimals == 0 && f.length <= 9;
            r.word(integer ? "int" : "real");
        }
        r.punct(i + 1 < fields.size() ? "," : ")");
    }
    r.end();
}

void checkInsert(const std::vector<ImportColumn> &columns, const std::vector<std::string_view> &values)
{
    std::string insert;
    bool numbersOk = buildImportInsert(insert, table, columns, values);
    bool allNumbers = true;
    std::vector<Expected> expected;
    for (size_t i = 0; i < columns.size(); i++) {
        expected.push_back(expectedValue(columns[i].type, values[i]));
        if (!expected.back().quoted && !serverNumber(expected.back().text))
            allNumbers = false;
    }
    check(numbersOk == allNumbers, numbersOk ? "a number the server refuses" : "a number refused", insert);
    if (!numbersOk)
        return;   // never sent
    Reader r(insert);
    r.word("insert");
    r.word("into");
    r.word(table);
    r.word("values");
    r.punct("(");
    for (size_t i = 0; i < columns.size(); i++) {
        if (i > 0)
            r.punct(",");
        const Expected &e = expected[i];
        if (e.quoted) {
            const Token &t = r.next();
            check(t.kind == TokenKind::String && t.text == e.text, "text value differs", insert);
            continue;
        }
        std::string number = r.accept("-") ? "-" : r.accept("+") ? "+" : "";
        const Token &t = r.next();
        check(t.kind == TokenKind::Number && number + t.text == strip(e.text, " \t"), "number differs", insert);
    }
    r.punct(")");
    r.end();
}

}  // namespace

void fuzzDbfInput(const uint8_t *data, size_t size)
{
    DbfLayout layout = readDbfLayout(data, size);
    std::string lines = dbfHeaderLines(layout);
    check(lines.rfind("VER: ", 0) == 0 && lines.back() == '\n', "header lines", lines);
    check(layout.firstRecord >= (layout.terminated ? 33 + 32 * layout.fields.size() : size), "first record", lines);
    if (!importProblem(table, layout.fields).empty())
        return;   // refused: nothing would be sent
    for (const DbfDescriptor &f : layout.fields)
        check(isIdentifier(f.name) && !isSqlKeyword(f.name), "a name passed unchecked", f.name);

    std::vector<ImportColumn> columns;
    for (const DbfDescriptor &f : layout.fields)
        columns.push_back(importColumn(f));
    checkCreate(layout.fields, columns);

    size_t pos = layout.firstRecord;
    std::vector<std::string_view> fields;
    for (;;) {
        DbfStep step = readDbfRecord(layout, data, size, pos, fields);
        if (step != DbfStep::record && step != DbfStep::shortRecord)
            break;
        check(fields.size() == columns.size(), "a record without all its fields", lines);
        for (size_t i = 0; i < fields.size(); i++) {
            auto *begin = reinterpret_cast<const uint8_t *>(fields[i].data());
            check(begin >= data && begin + fields[i].size() <= data + size, "a field outside the file", lines);
        }
        checkInsert(columns, fields);
        if (step == DbfStep::shortRecord)
            break;
    }
}
