// Shared set-up of the import UI tests: a real kestrix-server with the
// database "shop" (a table parts to show), the real widget tree, a working
// directory of the test's own (tmp.dbf and kestrix.log land there), the
// file selection dialog driven as a user would, and the server's tables
// read back over a connection of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Xm/FileSB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>

#include "client/msql.h"
#include "grid/field_list.h"
#include "shell/question.h"
#include "shell/state.h"
#include "shell/widgets.h"
#include "tests/support/command_output.h"
#include "tests/support/ui_test.h"
#include "tests/transfer/dbf_bytes.h"

extern char **environ;

class ImportUi : public KestrixUi {
protected:
    using Rows = std::vector<std::vector<std::string>>;
    std::string work;  // the working directory during the test
    std::string previousDir;

    void TearDown() override
    {
        if (!previousDir.empty() && chdir(previousDir.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << previousDir;
        KestrixUi::TearDown();
    }

    // shop.parts: id int, name char(20), two rows; then sql.
    void startShop(const std::vector<std::string> &sql = {})
    {
        std::vector<std::string> all = {"create table parts (id int, name char(20))",
                                        "insert into parts values (1, 'nut')", "insert into parts values (2, 'bolt')"};
        all.insert(all.end(), sql.begin(), sql.end());
        ASSERT_NO_FATAL_FAILURE(startServerWith(all));
    }

    void startUi()
    {
        startUiLogging("import-ui");
        uiRecordStatuses();
        uiRecordWarnings(false);
        work = makeTempDir("import-work");
        char *here = getcwd(nullptr, 0);
        previousDir = here ? here : "/";
        free(here);
        ASSERT_EQ(chdir(work.c_str()), 0);
    }

    // Local Server, then the database shop picked from its chooser.
    void connectShop()
    {
        menu("Local Server");
        ASSERT_GE(serverSocket, 0) << uiStatus();
        int pos = positionOf(comboItems(dbaseCombo), "shop");
        ASSERT_GT(pos, 0);
        uiPickComboItem(dbaseCombo, pos);
    }

    static void pickTable(const std::string &table)
    {
        int pos = positionOf(comboItems(tableCombo), table);
        ASSERT_GT(pos, 0) << "no table " << table;
        uiPickComboItem(tableCombo, pos);
    }

    static Widget fileDialog() { return XtNameToWidget(mainW, "filesb_popup.filesb"); }

    // File > OpenDBF, the path typed into the dialog's selection field, OK;
    // a question whether to replace a table answered Replace, unless
    // answerReplace is false.
    static void importThroughDialog(const std::string &path, bool answerReplace = true)
    {
        menu("OpenDBF");
        Widget box = fileDialog();
        ASSERT_NE(box, nullptr);
        Widget text = XmFileSelectionBoxGetChild(box, XmDIALOG_TEXT);
        if (XmIsTextField(text))
            XmTextFieldSetString(text, const_cast<char *>(path.c_str()));
        else
            XmTextSetString(text, const_cast<char *>(path.c_str()));
        uiActivate(XmFileSelectionBoxGetChild(box, XmDIALOG_OK_BUTTON));
        if (answerReplace && openQuestion())
            answerQuestion(true);
    }

    // Writes a file into the working directory (or at an absolute path).
    std::string writeDbf(const std::string &name, const std::string &bytes)
    {
        std::string path = name[0] == '/' ? name : work + "/" + name;
        EXPECT_TRUE(dbfbytes::writeFile(path, bytes)) << path;
        return path;
    }

    // Runs an independent tool to its end; its exit status.
    static int runTool(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string pythonDbf(const std::string &kind, const std::string &path)
    {
        EXPECT_EQ(runTool({"/usr/bin/python3", KESTRIX_SOURCE_DIR "/tests/transfer/make_dbf.py", kind, path}), 0)
            << "python3-dbf could not write " << path;
        return path;
    }

    // A table as the server describes and holds it, read over a connection
    // of its own: "NAME char(20)" per column, every value as text ("NULL"
    // for SQL NULL). ok is false when the table cannot be read.
    struct TableDump {
        bool ok = false;
        std::vector<std::string> columns;
        Rows rows;
        std::string error;
    };

    TableDump readBack(const std::string &table, const std::string &db = "shop") const
    {
        TableDump dump;
        setenv("MSQL_TCP_PORT", std::to_string(server.port).c_str(), 1);
        int sock = msqlConnect("127.0.0.1");
        if (sock < 0) {
            dump.error = msqlErrorText;
            return dump;
        }
        std::string select = "select * from " + table;
        msqlResult *result = nullptr;
        if (msqlSelectDB(sock, db.c_str()) == 0 && msqlQuery(sock, select.c_str()) == 0)
            result = msqlStoreResult();
        if (!result) {
            dump.error = msqlErrorText;
            msqlClose(sock);
            return dump;
        }
        dump.ok = true;
        int n = msqlNumFields(result);
        while (msqlField *f = msqlFetchField(result)) {
            std::string type = f->type == MSQL_INT_TYPE    ? "int"
                               : f->type == MSQL_REAL_TYPE ? "real"
                                                           : "char(" + std::to_string(f->length) + ")";
            dump.columns.push_back(std::string(f->name) + " " + type);
        }
        while (msqlRow row = msqlFetchRow(result)) {
            std::vector<std::string> values;
            for (int j = 0; j < n; j++)
                values.push_back(row[j] ? row[j] : "NULL");
            dump.rows.push_back(values);
        }
        msqlFreeResult(result);
        msqlClose(sock);
        return dump;
    }

    // Every record of a file as dbfread reads it (deleted ones left out,
    // texts in ISO-8859-1), in the server's forms: NULL for None, the
    // program's '!n' for an empty text, T or F for a logical, YYYYMMDD for
    // a date, YYYYMMDDhhmmss for a date-time, numbers as Python prints them.
    static Rows dbfreadRows(const std::string &path, const std::string &encoding = "")
    {
        static const char script[] = "import sys, datetime, dbfread\n"
                                     "kw = {'encoding': sys.argv[2]} if len(sys.argv) > 2 and sys.argv[2] else {}\n"
                                     "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict', **kw)\n"
                                     "for r in t:\n"
                                     "    out = []\n"
                                     "    for name, v in r.items():\n"
                                     "        if name.upper() == '_NULLFLAGS': continue\n"
                                     "        if v is None: s = 'NULL'\n"
                                     "        elif isinstance(v, bool): s = 'T' if v else 'F'\n"
                                     "        elif isinstance(v, datetime.datetime): s = v.strftime('%Y%m%d%H%M%S')\n"
                                     "        elif isinstance(v, datetime.date): s = v.strftime('%Y%m%d')\n"
                                     "        elif isinstance(v, str): s = v if v != '' else '!n'\n"
                                     "        else: s = str(v)\n"
                                     "        out.append(s.encode('latin-1').hex())\n"
                                     "    print(' '.join(out) if out else '-')\n";
        std::string scriptPath = path + ".dbfread.py";
        std::ofstream(scriptPath) << script;
        int status = 0;
        std::string out = runCommand("/usr/bin/python3 '" + scriptPath + "' '" + path + "' '" + encoding + "' 2>&1",
                                     &status);
        std::remove(scriptPath.c_str());
        EXPECT_EQ(status, 0) << "dbfread: " << out;
        Rows rows;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::vector<std::string> values;
            std::string word;
            while (words >> word) {
                std::string text;
                for (size_t i = 0; i + 1 < word.size(); i += 2)
                    text += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
                values.push_back(text);
            }
            rows.push_back(values);
        }
        return rows;
    }

    // The table as the server holds it equals dbfread's reading of the
    // file: texts byte for byte, numbers by value.
    void expectAsDbfreadReads(const std::string &table, const std::string &path, const std::string &encoding = "")
    {
        TableDump dump = readBack(table);
        ASSERT_TRUE(dump.ok) << dump.error;
        Rows want = dbfreadRows(path, encoding);
        ASSERT_EQ(dump.rows.size(), want.size());
        for (size_t r = 0; r < want.size(); r++) {
            ASSERT_EQ(dump.rows[r].size(), want[r].size()) << "record " << r;
            for (size_t j = 0; j < want[r].size(); j++) {
                const std::string &got = dump.rows[r][j], &read = want[r][j];
                char *gotEnd = nullptr, *readEnd = nullptr;
                double g = std::strtod(got.c_str(), &gotEnd), d = std::strtod(read.c_str(), &readEnd);
                bool numbers = !got.empty() && !read.empty() && *gotEnd == '\0' && *readEnd == '\0' &&
                               dump.columns[j].find("char") == std::string::npos;
                if (numbers)
                    EXPECT_EQ(g, d) << "record " << r << " " << dump.columns[j] << ": " << got << " / " << read;
                else
                    EXPECT_EQ(got, read) << "record " << r << " " << dump.columns[j];
            }
        }
    }

    // What one import writes on standard output.
    struct StdoutCapture {
        int saved = -1;
        std::string path;
        explicit StdoutCapture(const std::string &file) : path(file)
        {
            fflush(stdout);
            saved = dup(1);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            close(fd);
        }
        std::string text()
        {
            if (saved >= 0) {
                fflush(stdout);
                dup2(saved, 1);
                close(saved);
                saved = -1;
            }
            return fileText(path);
        }
        ~StdoutCapture() { text(); }
    };

    // F0, F1, ...: count character fields of one length.
    static std::vector<dbfbytes::Descriptor> charFields(int count, int length)
    {
        std::vector<dbfbytes::Descriptor> fields;
        for (int i = 0; i < count; i++)
            fields.push_back({"F" + std::to_string(i), 'C', length, 0});
        return fields;
    }

    static std::vector<std::string> flistShape()
    {
        std::vector<std::string> shape;
        for (FlistEntry *e = flistHead->next; e != flistHead; e = e->next)
            shape.push_back(e->name + "/" + std::to_string(e->index) + "/" + std::to_string(e->length) + "/" +
                            static_cast<char>(e->type));
        return shape;
    }
};

// The cust table of the examples: NAME C(20), AGE N(3), PRICE N(8,2).
inline std::string custRecord(char flag, const std::string &name, const std::string &age, const std::string &price)
{
    auto right = [](const std::string &s, size_t width) { return std::string(width - s.size(), ' ') + s; };
    return flag + name + std::string(20 - name.size(), ' ') + right(age, 3) + right(price, 8);
}

inline dbfbytes::HandMade custFile(const std::vector<std::string> &records)
{
    return dbfbytes::made({{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"PRICE", 'N', 8, 2}}, records);
}
