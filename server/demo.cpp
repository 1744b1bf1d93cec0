// The "demo" database: a few sample tables of different shapes, made from
// a fixed seed so that every run produces the same rows.
#include "server/session.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kxs {

namespace {

// A 64-bit linear congruential generator. Each draw moves the state on, so adding, dropping or
// reordering a draw changes the rows generated after it.
struct Rng {
    uint64_t state = 0x4b657374726978ULL;
    unsigned next(unsigned bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat with short periods, so the lowest 33 are dropped
        // and 31 remain. The result lies in 0..bound-1, and bound must not be 0.
        return unsigned((state >> 33) % bound);
    }
};

const char *const kFirst[] = {"Anna", "Bert",  "Clara", "Dirk", "Elena", "Frank", "Greta", "Hans",
                              "Ines", "Jonas", "Karin", "Lars", "Maria", "Nils",  "Olga",  "Paul"};
const char *const kLast[] = {"Adler",   "Berg", "Claes", "Dahl", "Ek",   "Falk",   "Gran", "Holm",
                             "Isaksen", "Jung", "Krog",  "Lind", "Moen", "Nyberg", "Ost",  "Pihl"};
const char *const kCities[] = {"Aarhus", "Bergen", "Cork", "Delft", "Espoo", "Faro", "Graz", "Hamar"};
const char *const kThings[] = {"bolt",  "nut",   "washer",  "screw",  "gear",  "spring",
                               "valve", "hinge", "bracket", "pulley", "shaft", "bearing"};
const char *const kSizes[] = {"M3", "M4", "M5", "M6", "M8", "small", "large", "heavy"};
const char *const kDepts[] = {"sales", "support", "dev", "ops", "finance"};
const char *const kTitles[] = {"clerk", "engineer", "manager", "analyst", "assistant"};

// N is deduced from the array, so a list can grow without a change here, though a new length also
// changes which entries are picked.
template <size_t N> const char *pick(Rng &r, const char *const (&list)[N])
{
    return list[r.next(unsigned(N))];
}

// Runs one or more statements separated by semicolons. On success err is left as it was.
bool exec(sqlite3 *db, const std::string &sql, std::string &err)
{
    char *msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        // SQLite may leave msg null, for instance when memory runs out. The text is copied before
        // msg is freed.
        err = msg ? msg : "demo: statement failed";
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Binds one row from left to right: col is raised before each bind because SQLite numbers
// parameters from 1. The calls must follow the order of the table's columns, and done() ends the
// row.
struct Insert {
    sqlite3_stmt *st = nullptr;
    int col = 0;
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because callers pass
    // temporaries that are gone before done() runs the statement.
    void text(const std::string &s) { sqlite3_bind_text(st, ++col, s.c_str(), int(s.size()), SQLITE_TRANSIENT); }
    void integer(long v) { sqlite3_bind_int64(st, ++col, v); }
    void real(double v) { sqlite3_bind_double(st, ++col, v); }
    void null() { sqlite3_bind_null(st, ++col); }
    // An INSERT yields no rows, so a good step returns SQLITE_DONE. The reset is required before
    // the next row can be bound.
    bool done()
    {
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        col = 0;
        return rc == SQLITE_DONE;
    }
};

std::string phone(Rng &r)
{
    char buf[32];
    // At most 14 characters, as in "+47 999 99 999", which fits the char(16) columns.
    std::snprintf(buf, sizeof buf, "+47 %03u %02u %03u", 100 + r.next(900), r.next(100), r.next(1000));
    return buf;
}

bool fill(sqlite3 *db, std::string &err)
{
    // contacts has no primary key and notes gets no rows below, which gives the demo a table
    // without a key and an empty one.
    static const char *const schema =
        "CREATE TABLE parts (id int NOT NULL PRIMARY KEY, name char(20), price real, qty int, supplier char(20));"
        "CREATE TABLE cust (id int NOT NULL PRIMARY KEY, name char(30), city char(20), phone char(16), "
        "balance real);"
        "CREATE TABLE staff (id int NOT NULL PRIMARY KEY, first char(15), last char(15), dept char(12), "
        "title char(20), salary real, age int, phone char(16), email char(40), started char(10));"
        "CREATE TABLE contacts (id int NOT NULL, name char(20), email char(40), phone char(16), note char(40));"
        "CREATE TABLE notes (id int, note char(80));";
    // One transaction around all the inserts spares a commit for each row. A failure here returns
    // with it still open; createDemo then closes the connection and removes the file.
    if (!exec(db, "BEGIN", err) || !exec(db, schema, err))
        return false;
    Rng r;
    auto prepare = [&](const char *sql, Insert &ins) {
        if (sqlite3_prepare_v2(db, sql, -1, &ins.st, nullptr) != SQLITE_OK) {
            err = sqlite3_errmsg(db);
            return false;
        }
        return true;
    };
    Insert parts, cust, staff, contacts;
    // The chain stops at the first statement that cannot be prepared, and the st of those after it
    // stays null.
    bool ok = prepare("INSERT INTO parts VALUES (?,?,?,?,?)", parts) &&
              prepare("INSERT INTO cust VALUES (?,?,?,?,?)", cust) &&
              prepare("INSERT INTO staff VALUES (?,?,?,?,?,?,?,?,?,?)", staff) &&
              prepare("INSERT INTO contacts VALUES (?,?,?,?,?)", contacts);
    for (int i = 1; ok && i <= 300; ++i) {
        parts.integer(i);
        parts.text(std::string(pick(r, kThings)) + " " + pick(r, kSizes));
        // 50..99999 hundredths, so a price from 0.50 to 999.99.
        parts.real(double(50 + r.next(99950)) / 100.0);
        parts.integer(long(r.next(1000)));
        parts.text(std::string(pick(r, kLast)) + " AS");
        ok = parts.done();
    }
    for (int i = 1; ok && i <= 250; ++i) {
        cust.integer(1000 + i);
        cust.text(std::string(pick(r, kFirst)) + " " + pick(r, kLast));
        cust.text(pick(r, kCities));
        cust.text(phone(r));
        // The draw is made signed before the subtraction, which would wrap in unsigned arithmetic.
        // A draw of 0 gives -5000.00, the highest gives 14999.99.
        cust.real(double(long(r.next(2000000)) - 500000) / 100.0);
        ok = cust.done();
    }
    for (int i = 1; ok && i <= 60; ++i) {
        // Kept in variables because the email below is built from the same two names.
        std::string first = pick(r, kFirst), last = pick(r, kLast);
        staff.integer(i);
        staff.text(first);
        staff.text(last);
        staff.text(pick(r, kDepts));
        staff.text(pick(r, kTitles));
        staff.real(double(30000 + r.next(70000)));
        staff.integer(long(20 + r.next(45)));
        staff.text(phone(r));
        staff.text(first + "." + last + "@example.org");
        char date[16];
        // Years run from 1990 to 2024. Days stop at 28 so that the date exists in every month.
        std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1990 + r.next(35), 1 + r.next(12), 1 + r.next(28));
        staff.text(date);
        ok = staff.done();
    }
    for (int i = 1; ok && i <= 40; ++i) {
        std::string name = std::string(pick(r, kFirst)) + " " + pick(r, kLast);
        contacts.integer(i);
        contacts.text(name);
        // The three remainders mix NULLs into different columns. Row 9 has neither email nor phone
        // but a note; row 15 has no email, but a phone and the note with quotes and a backslash.
        if (i % 3 == 0)
            contacts.null();
        else
            contacts.text("c" + std::to_string(i) + "@example.org");
        if (i % 4 == 1)
            contacts.null();
        else
            contacts.text(phone(r));
        if (i % 2 == 0)
            contacts.null();
        else
            contacts.text(i % 5 == 0 ? "it's \"quoted\" \\ here" : "call after 10:00");
        ok = contacts.done();
    }
    // A failed prepare has already set err, a failed row has not. The message is fetched before
    // the calls below can replace it.
    if (!ok && err.empty())
        err = sqlite3_errmsg(db);
    // Finalizing a null statement does nothing, so statements that were not prepared need no
    // check. One left open would make sqlite3_close refuse to close.
    for (Insert *ins : {&parts, &cust, &staff, &contacts})
        sqlite3_finalize(ins->st);
    if (!ok) {
        exec(db, "ROLLBACK", err);
        return false;
    }
    // The commit can fail too, for instance on a full disk, so its result decides.
    return exec(db, "COMMIT", err);
}

}  // namespace

// Does nothing when demo.db exists, whatever it holds; once that file is removed, the next call
// builds it anew.
bool createDemo(ServerShared &shared, std::string &err)
{
    std::string path = shared.dataDir + "/demo.db";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return true;
    // Built under a temporary name, so a half-made demo never shows up.
    std::string tmp = "demo_building";
    // A leftover from an interrupted run would already hold the tables and make CREATE TABLE fail,
    // so it is removed before the database is opened.
    std::string tmpPath = shared.dataDir + "/" + tmp + ".db";
    ::unlink(tmpPath.c_str());
    sqlite3 *db = openDatabase(shared, tmp, true, err);
    if (!db)
        return false;
    bool ok = fill(db, err);
    // Closed before the rename, so that no connection still works on the file under its old name.
    sqlite3_close(db);
    // Both paths lie in dataDir, so the rename replaces the name in one step without copying.
    if (ok && std::rename(tmpPath.c_str(), path.c_str()) != 0) {
        err = "cannot rename " + tmpPath;
        ok = false;
    }
    if (!ok)
        ::unlink(tmpPath.c_str());
    return ok;
}

}  // namespace kxs
