// Independent readers of dBASE files for tests: python3-dbf, dbfread,
// GDAL's ogrinfo and shapelib's dbfdump, each run as a child process on a written file. Each gives back
// the field names and every record's values in one plain form, so that a
// test compares what a reader got with the table that was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_output.h"

namespace dbfreaders {

// A table as written: column names and types, and every row's cell texts.
struct Table {
    std::vector<std::string> names;
    std::vector<int> types;  // 'C', 'N', 'R'
    std::vector<std::vector<std::string>> rows;
};

// What a reader found: a value is "" for NULL or blanks, else its text
// (a character value without trailing blanks, a number as printed).
struct ReadBack {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> records;
    std::string error;
    bool dropsLeadingBlanks = false;  // the reader trims texts at both ends
};

inline std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

inline std::string trimmedBlanks(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

inline std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Runs a Python reader script (Debian's python3 in /usr/bin: the packages
// are installed for it) that prints the field names in hex on one line,
// then one line a record: '~' for None, '=' and the value's bytes in hex.
inline ReadBack readWithPythonScript(const std::string &path, const char *script, const char *reader)
{
    ReadBack back;
    std::string scriptPath = path + "." + reader + ".py";
    std::ofstream(scriptPath) << script;
    int status = 0;
    std::string out = runCommand("/usr/bin/python3 '" + scriptPath + "' '" + path + "' 2>&1", &status);
    std::remove(scriptPath.c_str());
    if (status != 0) {
        back.error = std::string(reader) + ": " + out;
        return back;
    }
    std::istringstream lines(out);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> values;
        std::string word;
        while (words >> word)
            values.push_back(first ? fromHex(word) : word == "~" ? "" : fromHex(word.substr(1)));
        if (first)
            back.names = values;
        else
            back.records.push_back(values);
        first = false;
    }
    return back;
}

// python3-dbf.
inline ReadBack readWithPythonDbf(const std::string &path)
{
    static const char script[] =
        "import sys, dbf\n"
        "t = dbf.Table(sys.argv[1]); t.open()\n"
        "print(' '.join(n.encode('latin-1').hex() for n in t.field_names))\n"
        "for r in t:\n"
        "    out = []\n"
        "    for i in range(len(t.field_names)):\n"
        "        v = r[i]\n"
        "        if v is None: out.append('~')\n"
        "        elif isinstance(v, str): out.append('=' + v.rstrip(' ').encode('cp1252').hex())\n"
        "        else: out.append('=' + repr(v).encode().hex())\n"
        "    print(' '.join(out))\n"
        "t.close()\n";
    return readWithPythonScript(path, script, "python3-dbf");
}

// shapelib's dbfdump -m: one "TITLE: value" line a field, "Record: n"
// before each record, "(NULL)" for an empty value.
inline ReadBack readWithDbfdump(const std::string &path)
{
    ReadBack back;
    back.dropsLeadingBlanks = true;
    int status = 0;
    std::string out = runCommand("dbfdump -m '" + path + "' 2>&1", &status);
    if (status != 0) {
        back.error = "dbfdump: " + out;
        return back;
    }
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> *record = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("Record: ", 0) == 0) {
            back.records.emplace_back();
            record = &back.records.back();
            continue;
        }
        size_t colon = line.find(": ");
        if (!record || colon == std::string::npos)
            continue;
        std::string title = line.substr(0, colon);
        // dbfdump drops the blanks around a text too.
        std::string value = trimmedBlanks(line.substr(colon + 2));
        if (value == "(NULL)")
            value.clear();
        if (back.records.size() == 1)
            back.names.push_back(title);
        record->push_back(value);
    }
    return back;
}

// dbfread (python3-dbfread), with the encoding the file's language driver
// byte names.
inline ReadBack readWithDbfread(const std::string &path)
{
    static const char script[] = "import sys, dbfread\n"
                                 "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
                                 "print(' '.join(n.encode('latin-1').hex() for n in t.field_names))\n"
                                 "for r in t:\n"
                                 "    out = []\n"
                                 "    for v in r.values():\n"
                                 "        if v is None: out.append('~')\n"
                                 "        elif isinstance(v, str): out.append('=' + v.encode('latin-1').hex())\n"
                                 "        else: out.append('=' + repr(v).encode().hex())\n"
                                 "    print(' '.join(out))\n";
    return readWithPythonScript(path, script, "dbfread");
}

// ogrinfo of GDAL, its texts not recoded: "  NAME (String) = value" lines,
// "(null)" for none.
inline ReadBack readWithOgrinfo(const std::string &path)
{
    ReadBack back;
    int status = 0;
    std::string out = runCommand("ogrinfo -q -al --config SHAPE_ENCODING '' '" + path + "' 2>&1", &status);
    if (status != 0) {
        back.error = "ogrinfo: " + out;
        return back;
    }
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> *record = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("OGRFeature(", 0) == 0) {
            back.records.emplace_back();
            record = &back.records.back();
            continue;
        }
        size_t open = line.find(" ("), equals = line.find(") = ");
        if (!record || line.rfind("  ", 0) != 0 || open == std::string::npos || equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 4);
        if (value == "(null)")
            value.clear();
        if (back.records.size() == 1)
            back.names.push_back(line.substr(2, open - 2));
        record->push_back(value);
    }
    return back;
}

// Every value of every row read back equal: texts byte for byte (without
// the trailing blanks every reader drops), numbers by value, empty cells
// as NULL or blanks.
inline void expectSameTable(const ReadBack &back, const Table &table, const char *reader)
{
    SCOPED_TRACE(reader);
    ASSERT_EQ(back.error, "");
    ASSERT_EQ(back.records.size(), table.rows.size());
    if (!table.rows.empty()) {
        ASSERT_EQ(back.names.size(), table.names.size());
        for (size_t j = 0; j < table.names.size(); j++)
            EXPECT_EQ(upper(back.names[j]), upper(table.names[j].substr(0, 10)));
    }
    for (size_t r = 0; r < table.rows.size(); r++) {
        ASSERT_EQ(back.records[r].size(), table.names.size()) << "record " << r;
        for (size_t j = 0; j < table.names.size(); j++) {
            const std::string &want = table.rows[r][j];
            const std::string &got = back.records[r][j];
            if (table.types[j] == 'C') {
                size_t last = want.find_last_not_of(' ');
                std::string kept = last == std::string::npos ? "" : want.substr(0, last + 1);
                if (back.dropsLeadingBlanks)
                    kept = trimmedBlanks(kept);
                EXPECT_EQ(got, kept) << "row " << r << " column " << table.names[j];
            } else if (trimmedBlanks(want).empty()) {
                EXPECT_EQ(got, "") << "row " << r << " column " << table.names[j];
            } else {
                EXPECT_EQ(std::strtod(got.c_str(), nullptr), std::strtod(want.c_str(), nullptr))
                    << "row " << r << " column " << table.names[j] << ": read " << got << ", wrote " << want;
            }
        }
    }
}

}  // namespace dbfreaders
