// bench_import [--records N] [--sync full|normal]
//
// A dBASE file of 100,000 records and 6 fields (C, C, N, N with decimals,
// D, L) imported into kestrix-server by the program's own import, against
// the same insert statements run directly on SQLite in this process with
// the server's settings (WAL, the same synchronous mode, autocommit: one
// commit per statement), half of them before the import and half after
// it, and against (b) the same inserts in one transaction. With no
// --sync, runs itself with full and then normal. Also prints what reading
// the file and building the statements alone takes, and then the same
// records with a memo field (a .dbt beside the file) imported against the
// file without it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "client/msql.h"
#include "shell/state.h"
#include "tests/support/server_proc.h"
#include "transfer/dbf_reader.h"
#include "transfer/import.h"
#include "transfer/import_sql.h"

namespace {

std::string padRight(std::string s, size_t width)
{
    s.resize(width, ' ');
    return s;
}

// NAME C(20), CITY C(15), QTY N(5), PRICE N(9,2), BORN D, MEMBER L, and
// with memos NOTES M(10), whose texts go into *memoFile (a dBASE III .dbt).
std::string benchFile(int records, std::string *memoFile = nullptr)
{
    struct Field {
        const char *name;
        char type;
        int length, decimals;
    } fields[] = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0},  {"QTY", 'N', 5, 0},   {"PRICE", 'N', 9, 2},
                  {"BORN", 'D', 8, 0},  {"MEMBER", 'L', 1, 0}, {"NOTES", 'M', 10, 0}};
    const int fieldCount = memoFile ? 7 : 6;
    const int recordLength = 1 + 20 + 15 + 5 + 9 + 8 + 1 + (memoFile ? 10 : 0);
    std::string file(32, '\0');
    file[0] = memoFile ? 0x83 : 3;
    if (memoFile)
        *memoFile = std::string(512, '\0');
    file[1] = 124;
    file[2] = 5;
    file[3] = 17;
    for (int i = 0; i < 4; i++)
        file[4 + i] = static_cast<char>((records >> (8 * i)) & 0xff);
    int headerLength = 32 + 32 * fieldCount + 1;
    file[8] = static_cast<char>(headerLength & 0xff);
    file[9] = static_cast<char>(headerLength >> 8);
    file[10] = static_cast<char>(recordLength);
    for (int k = 0; k < fieldCount; k++) {
        const Field &f = fields[k];
        std::string d(32, '\0');
        d.replace(0, strlen(f.name), f.name);
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        file += d;
    }
    file += '\r';
    static const char *const cities[] = {"Lisbon", "Oslo", "Turin", "Graz", "Cork"};
    char price[16], qty[8], born[12];
    for (int r = 0; r < records; r++) {
        snprintf(qty, sizeof qty, "%5d", r % 100000);
        snprintf(price, sizeof price, "%9.2f", (r % 1000000) / 100.0);
        snprintf(born, sizeof born, "%04d%02d%02d", 1950 + r % 60, 1 + r % 12, 1 + r % 28);
        file += ' ';
        file += padRight("customer " + std::to_string(r), 20);
        file += padRight(cities[r % 5], 15);
        file += qty;
        file += price;
        file += born;
        file += r % 3 ? 'T' : 'F';
        if (memoFile) {
            char block[24];  // room for any size_t the format may print
            snprintf(block, sizeof block, "%10zu", memoFile->size() / 512);
            file += block;
            std::string text = "Notes on customer " + std::to_string(r) + " of " + cities[r % 5] +
                               ": pays on time, asks for the catalogue.\x1a\x1a";
            text.resize(512, '\0');
            *memoFile += text;
        }
    }
    file += '\x1a';
    return file;
}

// The statements the import sends, in order, and the time it takes to
// read the file and build them.
std::vector<std::string> importStatements(const std::string &file, const std::string &table, double &buildTime)
{
    auto start = std::chrono::steady_clock::now();
    auto *data = reinterpret_cast<const uint8_t *>(file.data());
    DbfLayout layout = readDbfLayout(data, file.size());
    std::vector<ImportColumn> columns = importColumns(layout.fields);
    std::vector<std::string> statements = {importCreateStatement(table, columns)};
    std::vector<std::string_view> fields;
    std::vector<ImportValue> values(columns.size());
    ImportSource source;
    size_t pos = layout.firstRecord;
    std::string insert;
    while (readDbfRecord(layout, data, file.size(), pos, fields) == DbfStep::record) {
        for (size_t i = 0; i < columns.size(); i++)
            importValue(columns[i], fields[i], std::string_view(), source, values[i]);
        buildImportInsert(insert, table, columns, values);
        statements.push_back(insert);
    }
    buildTime = seconds(start);
    return statements;
}

// The direct side: one SQLite database with the server's settings.
sqlite3 *openDirect(const std::string &dir, const std::string &sync, const std::string &create)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open((dir + "/direct.db").c_str(), &db) != SQLITE_OK)
        return nullptr;
    std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + sync + ";";
    if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Runs statements [begin, end) one by one, each its own transaction;
// adds the time taken to insertTime.
bool directRun(sqlite3 *db, const std::vector<std::string> &statements, size_t begin, size_t end, double &insertTime,
               bool oneTransaction = false)
{
    bool ok = true;
    auto start = std::chrono::steady_clock::now();
    if (oneTransaction)
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (size_t i = begin; ok && i < end; i++)
        ok = sqlite3_exec(db, statements[i].c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (oneTransaction)
        ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    insertTime += seconds(start);
    if (!ok)
        fprintf(stderr, "bench: SQLite: %s\n", sqlite3_errmsg(db));
    return ok;
}

// The program's own import of file into a fresh database, from the
// working copy on; the time it takes, and how many records went in.
bool importRun(const std::string &path, double &importTime, int &imported, const std::string &db = "bench")
{
    int sock = msqlConnect("127.0.0.1");
    if (sock < 0 || msqlCreateDB(sock, db.c_str()) < 0 || msqlSelectDB(sock, db.c_str()) < 0) {
        fprintf(stderr, "bench: %s\n", msqlErrorText);
        return false;
    }
    serverSocket = sock;
    connectedDb = db;
    flistHead = flistCursor = new FlistEntry;
    importPath = path;
    currentTableName = importTableName(path);
    fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    ImportOutcome outcome = runImport(nullptr);
    importTime += seconds(start);
    imported = outcome.imported;
    if (outcome.failed || outcome.lost)
        fprintf(stderr, "bench: %s\n", outcome.status.c_str());
    msqlClose(sock);
    return !outcome.failed && !outcome.lost;
}

bool writeBytes(const std::string &path, const std::string &bytes)
{
    FILE *out = fopen(path.c_str(), "wb");
    bool ok = out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return out && fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    int records = 100000;
    std::string sync;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--records"))
            records = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--sync"))
            sync = argv[i + 1];
    }
    if (sync.empty()) {
        int status = 0;
        for (const char *s : {"full", "normal"}) {
            std::string command = std::string(argv[0]) + " --records " + std::to_string(records) + " --sync " + s;
            fflush(stdout);
            status |= system(command.c_str());
        }
        return status == 0 ? 0 : 1;
    }
    if (records <= 0 || (sync != "full" && sync != "normal")) {
        fprintf(stderr, "usage: bench_import [--records N] [--sync full|normal]\n");
        return 2;
    }
    std::string work = makeTempDir("bench-import");
    std::string path = work + "/orders.dbf";
    std::string file = benchFile(records);
    if (!writeBytes(path, file)) {
        fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        return 1;
    }
    double buildTime = 0, importTime = 0, directTime = 0, oneTxnTime = 0;
    std::vector<std::string> statements = importStatements(file, "orders", buildTime);

    ServerProcess server;
    if (!startServer(server, {"--sync", sync})) {
        fprintf(stderr, "bench: kestrix-server did not start\n");
        return 1;
    }
    int imported = 0;
    if (chdir(work.c_str()) != 0)
        return 1;
    // Half the direct inserts before the import and half after it, so that
    // a disk or machine that slows down or speeds up meets both sides.
    sqlite3 *db = openDirect(work, sync == "full" ? "FULL" : "NORMAL", statements[0]);
    size_t half = 1 + (statements.size() - 1) / 2;
    bool ok = db && directRun(db, statements, 1, half, directTime) && importRun(path, importTime, imported) &&
              directRun(db, statements, half, statements.size(), directTime);
    if (db) {
        sqlite3_exec(db, "DELETE FROM orders", nullptr, nullptr, nullptr);
        ok = ok && directRun(db, statements, 1, statements.size(), oneTxnTime, true);
    }
    if (db)
        sqlite3_close(db);
    if (!ok || imported != records) {
        fprintf(stderr, "bench: a run failed (%d of %d records imported)\n", imported, records);
        stopServer(server);
        return 1;
    }

    // The same records with a memo field against the file without it,
    // each imported twice, in turns.
    std::string memoPath = work + "/notes.dbf", memoText;
    std::string memoFile = benchFile(records, &memoText);
    if (!writeBytes(memoPath, memoFile) || !writeBytes(work + "/notes.dbt", memoText)) {
        fprintf(stderr, "bench: cannot write %s\n", memoPath.c_str());
        stopServer(server);
        return 1;
    }
    double plainTime = 0, memoTime = 0;
    for (int turn = 0; ok && turn < 2; turn++) {
        int plainRows = 0, memoRows = 0;
        ok = importRun(path, plainTime, plainRows, "plain" + std::to_string(turn)) && plainRows == records &&
             importRun(memoPath, memoTime, memoRows, "memo" + std::to_string(turn)) && memoRows == records;
    }
    stopServer(server);
    std::filesystem::remove_all(server.dataDir);
    if (!ok) {
        fprintf(stderr, "bench: a run with or without memos failed\n");
        return 1;
    }
    printf("dBASE import vs the same inserts on SQLite direct, %d records of 6 fields, synchronous=%s, WAL\n", records,
           sync.c_str());
    printf("%-40s %10s\n", "", "seconds");
    printf("%-40s %10.3f\n", "reading the file, building statements", buildTime);
    printf("%-40s %10.3f\n", "import into kestrix-server", importTime);
    printf("%-40s %10.3f\n", "(a) same inserts on SQLite, autocommit", directTime);
    printf("%-40s %10.3f\n", "(b) same inserts, one transaction", oneTxnTime);
    printf("%-40s %10s %10s %8s\n", "", "import s", "direct s", "ratio");
    printf("%-40s %10.3f %10.3f %8.3f%s\n", "import / (a)", importTime, directTime, importTime / directTime,
           sync == "full" ? "  (target at most 0.25)" : "");
    printf("%-40s %10.3f %10.3f %8.2f  (target at most 3.0), sync %s\n", "import / (b)", importTime, oneTxnTime,
           importTime / oneTxnTime, sync.c_str());
    printf("\nthe same file with a memo field NOTES (a .dbt of %zu bytes) against it without, two imports each\n",
           memoText.size());
    printf("%-40s %10s %10s %8s\n", "", "memo s", "plain s", "ratio");
    printf("%-40s %10.3f %10.3f %8.2f\n", "import with memo / without", memoTime, plainTime, memoTime / plainTime);
    return 0;
}
