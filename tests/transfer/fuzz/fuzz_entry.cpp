// The import's statements are checked against what the server's
// tokenizer makes of them, with each field's value worked out here apart
// from the statement builder.
#include "tests/transfer/fuzz/fuzz_entry.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "server/sql.h"
#include "transfer/dbf_codepage.h"
#include "transfer/dbf_memo.h"
#include "transfer/dbf_reader.h"
#include "transfer/import_sql.h"
#include "transfer/sql_text.h"

namespace {

using kxs::Token;
using kxs::TokenKind;

// The statement builders and the readers below must share this name, as word(table) compares it.
const std::string table = "t";

// Ends the process at the first broken rule, since a crash is what makes the fuzzer keep an input.
// The statement is printed first, because nothing runs after abort.
void check(bool ok, const char *what, const std::string &statement)
{
    if (ok)
        return;
    fprintf(stderr, "dbf fuzz: %s\n%s\n", what, statement.c_str());
    abort();
}

std::string strip(std::string text, const char *chars)
{
    // Text made up of nothing but chars must return early: the second substr would otherwise start
    // at npos and throw. For " a b " last is 3, and the two cuts give " a b" and then "a b".
    size_t last = text.find_last_not_of(chars);
    if (last == std::string::npos)
        return std::string();
    return text.substr(0, last + 1).substr(text.find_first_not_of(chars));
}

// The value a field must arrive as.
struct Expected {
    // checkInsert looks at quoted first, then at null. A quoted value must arrive as a string
    // token, a null as the word NULL, and anything else as a number with an optional sign.
    bool quoted = false;
    bool null = false;
    std::string text;  // unquoted: the number's text
};

// For C and N fields, worked out apart from the reader; others: null
// when the reader says so, its text otherwise.
Expected expectedValue(const ImportColumn &column, std::string_view bytes, const ImportValue &value)
{
    // A memo that could not be read is expected as NULL, like a value the reader calls null.
    if (value.state == ValueState::null || value.state == ValueState::badMemo)
        return {false, true, ""};
    if (column.type == 'C' && column.nullBit < 0) {
        // The text ends at the first NUL, so "ab", NUL, "cd" counts as "ab". Without a NUL, find
        // gives npos and the whole field is taken.
        std::string text(bytes.substr(0, bytes.find('\0')));
        std::string bare = strip(text, " ");
        // A blank field or the word (null) must arrive as the string "!n" in quotes, not as NULL.
        if (bare.empty() || bare == "(null)")
            return {true, false, "!n"};
        return {true, false, value.text};  // the code page's form, checked below
    }
    if (column.type == 'N' && column.nullBit < 0) {
        // The length 2 brings the NUL into the set; built from the literal alone it would hold
        // just the blank.
        const std::string blanks(" \0", 2);
        std::string raw(bytes);
        size_t begin = raw.find_first_not_of(blanks);
        std::string text = begin == std::string::npos ? std::string()
                                                      : raw.substr(begin, raw.find_last_not_of(blanks) - begin + 1);
        // An empty text passes this test as well, so a blank field and one full of asterisks,
        // dBASE's mark for a number too wide for its field, both become NULL.
        if (text.find_first_not_of('*') == std::string::npos)
            return {false, true, ""};
        // A number bound for a char column is sent in quotes, but without its padding.
        return {column.sqlType == 'C', false, text};
    }
    return {column.sqlType == 'C', false, value.text};
}

// An optional sign right before a number, and nothing else: what the
// server takes as a numeric literal.
bool serverNumber(const std::string &text)
{
    std::string bare = strip(text, " \t");
    // Only blanks and tabs at the ends are forgiven. Whitespace or a NUL still left, as in "1 2"
    // or "5" with a line break, makes it no number.
    for (char c : bare)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0')
            return false;
    std::vector<Token> tokens;
    std::string err;
    if (!kxs::tokenize(bare, tokens, err))
        return false;
    size_t i = 0;
    // The indexing relies on the list closing with an End token: a sign is not End, so a token
    // follows it. An empty text has End first and fails at the return before tokens[i + 1] is
    // read.
    if (tokens[i].kind == TokenKind::Punct && (tokens[i].text == "+" || tokens[i].text == "-")) {
        // The sign must touch the number: in "-5" they stand at 0 and 1.
        if (tokens[i + 1].pos != tokens[i].pos + 1)
            return false;
        i++;
    }
    return tokens[i].kind == TokenKind::Number && tokens[i + 1].kind == TokenKind::End;
}

// Walks one statement token by token. A mismatch aborts with the whole statement, except in
// accept, which leaves the token in place and says false.
struct Reader {
    std::vector<Token> tokens;
    size_t at = 0;
    // A reference, so the statement must outlive the Reader; both callers hold it in a local.
    const std::string &statement;

    explicit Reader(const std::string &s) : statement(s)
    {
        std::string err;
        check(kxs::tokenize(s, tokens, err), "does not tokenize", s);
    }
    // The last token is handed out again and again and never passed, so a statement cut short
    // fails its next check instead of reading beyond the vector.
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

// Call it after sizeImportColumn has seen all the values, as the char lengths are compared with
// the final widths.
void checkCreate(const std::vector<ImportColumn> &columns)
{
    std::string create = importCreateStatement(table, columns);
    Reader r(create);
    r.word("create");
    r.word("table");
    r.word(table);
    r.punct("(");
    std::vector<const ImportColumn *> shown;
    // The null flags column is not part of the table. It is left out before the loop so that the
    // comma test below can count the columns that are sent.
    for (const ImportColumn &c : columns)
        if (c.kind != ImportKind::nullFlags)
            shown.push_back(&c);
    for (size_t i = 0; i < shown.size(); i++) {
        const ImportColumn &c = *shown[i];
        r.word(c.name);
        if (c.sqlType == 'C') {
            r.word("char");
            r.punct("(");
            const Token &n = r.next();
            check(n.kind == TokenKind::Number, "char length", create);
            long length = std::strtol(n.text.c_str(), nullptr, 10);
            // The length is exactly the width, but at least 1: a memo column of width 0 becomes
            // char(1). Other columns must also hold their whole field; a memo's field has a block
            // number and not the text, so its length says nothing.
            check(length >= 1 && (c.kind == ImportKind::memo || length >= c.length) && length == std::max(c.width, 1),
                  "char too short", create);
        } else {
            r.word(c.sqlType == 'N' ? "int" : "real");
        }
        if (c.sqlType == 'C')
            r.punct(")");
        // With two columns shown, i = 0 expects "," and i = 1 expects the closing ")".
        r.punct(i + 1 < shown.size() ? "," : ")");
    }
    r.end();
}

// First works out what each column must arrive as, then compares the builder's verdict with
// serverNumber's, and last reads the statement against the expectations. The three vectors run in
// parallel by column index.
void checkInsert(const std::vector<ImportColumn> &columns, const std::vector<std::string_view> &bytes,
                 const std::vector<ImportValue> &values)
{
    std::string insert;
    bool numbersOk = buildImportInsert(insert, table, columns, values);
    bool allNumbers = true;
    std::vector<Expected> expected;
    for (size_t i = 0; i < columns.size(); i++) {
        expected.push_back(expectedValue(columns[i], bytes[i], values[i]));
        const Expected &e = expected.back();
        // A number field's text must be a number, even in a char column.
        bool number = columns[i].kind == ImportKind::number || !e.quoted;
        // One bad number makes the whole record unsendable, so a single flag serves all columns.
        if (columns[i].kind != ImportKind::nullFlags && number && !e.null && !serverNumber(e.text))
            allNumbers = false;
        // checkCreate ties the char length to this width, so the text also fits the table as
        // created.
        if (columns[i].sqlType == 'C' && e.quoted)
            check(static_cast<int>(e.text.size()) <= columns[i].width, "a text wider than its column", insert);
    }
    // Must agree both ways: letting a bad number through is a failure, and so is refusing a good
    // one.
    check(numbersOk == allNumbers, numbersOk ? "a number the server refuses" : "a number refused", insert);
    if (!numbersOk)
        return;  // never sent
    Reader r(insert);
    r.word("insert");
    r.word("into");
    r.word(table);
    r.word("values");
    r.punct("(");
    bool first = true;
    for (size_t i = 0; i < columns.size(); i++) {
        if (columns[i].kind == ImportKind::nullFlags)
            continue;
        // A flag and not i > 0 decides on the comma, since a skipped null flags column may stand
        // first.
        if (!first)
            r.punct(",");
        first = false;
        const Expected &e = expected[i];
        if (e.quoted) {
            const Token &t = r.next();
            // The token is compared with the plain text, so whatever quoting the builder added
            // must be undone by the tokenizer.
            check(t.kind == TokenKind::String && t.text == e.text, "text value differs", insert);
            continue;
        }
        if (e.null) {
            r.word("NULL");
            continue;
        }
        // The tokenizer gives a sign as a token of its own, so it is put back in front: "-" and
        // "5" make "-5". Texts are compared and not values, so "1.50" arriving as "1.5" would
        // fail.
        std::string number = r.accept("-") ? "-" : r.accept("+") ? "+" : "";
        const Token &t = r.next();
        check(t.kind == TokenKind::Number && number + t.text == strip(e.text, " \t"), "number differs", insert);
    }
    r.punct(")");
    r.end();
}

// The code page of each driver byte, made once.
const DbfCodePage &codePageOf(uint8_t driver)
{
    static std::vector<DbfCodePage> pages;
    static std::vector<bool> made(256, false);
    // The vector is sized once and never grows again, so references handed out earlier stay valid.
    if (pages.empty())
        pages.resize(256);
    if (!made[driver]) {
        pages[driver] = dbfCodePage(driver);
        made[driver] = true;
    }
    return pages[driver];
}

}  // namespace

// Presumes nothing about the bytes: the corpus replay also passes each file cut at every length,
// from 0 on.
void fuzzDbfInput(const uint8_t *data, size_t size)
{
    DbfLayout layout = readDbfLayout(data, size);
    std::string lines = dbfHeaderLines(layout);
    check(lines.rfind("VER: ", 0) == 0 && lines.back() == '\n', "header lines", lines);
    // The header takes 32 bytes, each field 32 more and the terminator one: with two fields no
    // record may start before 33 + 64 = 97. Without a terminator the start must be at or past the
    // end, which leaves no bytes for records.
    check(layout.firstRecord >= (layout.terminated ? 33 + 32 * layout.fields.size() : size), "first record", lines);
    std::vector<ImportColumn> columns = importColumns(layout.fields);
    if (!importProblem(table, columns).empty())
        return;  // refused: nothing would be sent
    std::set<std::string> names;
    for (const ImportColumn &c : columns) {
        if (c.kind == ImportKind::nullFlags)
            continue;
        check(isIdentifier(c.name) && !isSqlKeyword(c.name) && c.name.size() <= maxNameLength,
              "a name the server cannot take", c.name);
        // Names are compared in lower case, so "ID" and "id" count as the same.
        check(names.insert(lowered(c.name)).second, "a name twice", c.name);
    }

    // The file is its own memo file: block numbers may point anywhere in it.
    ImportSource source;
    source.codePage = codePageOf(layout.header[29]);
    DbfMemoFile memo = dbfMemoFile(data, size, layout.header[0]);
    // source keeps just a pointer, so memo must live as long as source is used.
    source.memo = &memo;
    source.binaryMemoNumbers = isFoxProVersion(layout.header[0]);

    // The fields are views into data, not copies, which is why each one's bounds are checked
    // before it is kept.
    std::vector<std::vector<std::string_view>> records;
    std::vector<std::string_view> fields;
    std::vector<ImportValue> values(columns.size());
    size_t pos = layout.firstRecord;
    for (;;) {
        bool deleted = false;
        DbfStep step = readDbfRecord(layout, data, size, pos, fields, &deleted);
        if (step != DbfStep::record && step != DbfStep::shortRecord)
            break;
        check(fields.size() == columns.size(), "a record without all its fields", lines);
        for (size_t i = 0; i < fields.size(); i++) {
            auto *begin = reinterpret_cast<const uint8_t *>(fields[i].data());
            check(begin >= data && begin + fields[i].size() <= data + size, "a field outside the file", lines);
        }
        if (!deleted)
            records.push_back(fields);
        // A short record is kept but is the last. The other test bounds the work for one input:
        // reading stops once 65 records are held, deleted ones not counted.
        if (step == DbfStep::shortRecord || records.size() > 64)
            break;
    }
    // Gives the record's null flags field, or an empty view when the table has none.
    auto nullFlagsOf = [&](const std::vector<std::string_view> &record) {
        for (size_t i = 0; i < columns.size(); i++)
            if (columns[i].kind == ImportKind::nullFlags)
                return record[i];
        return std::string_view();
    };
    // The first pass only sizes the columns: a later record may hold a longer value, so all must
    // be seen before the create statement is checked. values is overwritten by each record, hence
    // the second conversion below.
    for (const auto &record : records)
        for (size_t i = 0; i < columns.size(); i++) {
            importValue(columns[i], record[i], nullFlagsOf(record), source, values[i]);
            sizeImportColumn(columns[i], values[i]);
        }
    checkCreate(columns);
    for (const auto &record : records) {
        bool sendable = true;
        for (size_t i = 0; i < columns.size(); i++) {
            importValue(columns[i], record[i], nullFlagsOf(record), source, values[i]);
            // One value that has no Latin-1 form holds back the whole record, so no insert is
            // checked for it.
            sendable = sendable && values[i].state != ValueState::noLatin1;
            if (columns[i].kind == ImportKind::memo && values[i].state == ValueState::value)
                check(values[i].text.size() <= size, "a memo longer than its file", values[i].text);
        }
        if (sendable)
            checkInsert(columns, record, values);
    }
}
