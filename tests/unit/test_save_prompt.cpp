// The save's name prompt and its check of the table on show: display-free
// code of the UI library.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/state.h"
#include "transfer/prompt.h"
#include "transfer/save.h"

namespace {

// Checks two functions with tables of cases. trimmedText strips blanks, tabs and newlines from
// both ends of an entered name and keeps the blanks inside it. shownTableProblem compares a
// ShownTable with the present connection, server and database, and returns an empty text when the
// save may go ahead or the complete status text when it may not.
TEST(SavePrompt, TheEnteredNameLosesTheBlanksAroundIt)
{
    const std::pair<const char *, const char *> cases[] = {
        {"parts", "parts"}, {"  parts\t", "parts"}, {"", ""}, {"   ", ""}, {" my parts ", "my parts"}, {"x\n", "x"},
    };
    for (const auto &[text, trimmed] : cases)
        EXPECT_EQ(trimmedText(text), trimmed) << "'" << text << "'";
}

struct ShownCase {
    const char *what;
    ShownTable shown;
    bool connected;
    const char *server;
    const char *db;
    const char *problem;
};

TEST(SaveShownTable, OnlyTheTablePickedOnTheSameServerAndDatabase)
{
    // The leading true is what makes this a picked table: the case "a statement's result" differs
    // from it in that flag alone and is refused as if nothing had been picked.
    const ShownTable parts{true, "parts", "shop", "localhost:4000", {}, {}};
    const ShownCase cases[] = {
        {"same", parts, true, "localhost:4000", "shop", ""},
        {"nothing picked", ShownTable{}, true, "localhost:4000", "shop",
         "Not saved: no table picked; use Save As > SQL Table"},
        {"a statement's result",
         {false, "parts", "shop", "localhost:4000", {}, {}},
         true,
         "localhost:4000",
         "shop",
         "Not saved: no table picked; use Save As > SQL Table"},
        {"not connected", parts, false, "localhost:4000", "shop", "Not saved: not connected"},
        {"another database", parts, true, "localhost:4000", "attic",
         "Not saved: parts is from database shop, not attic"},
        {"none chosen", parts, true, "localhost:4000", "", "Not saved: parts is from database shop, none is chosen"},
        {"another server", parts, true, "db.example.org:4000", "shop",
         "Not saved: parts is from the server localhost:4000"},
    };
    for (const ShownCase &c : cases)
        EXPECT_EQ(shownTableProblem(c.shown, c.connected, c.server, c.db), c.problem) << c.what;
}

}  // namespace
