// A typed select while memory runs out: every allocation that the
// program's own code makes with malloc or calloc fails in turn, by
// countdown. The status line never reports a select as done without its
// rows, and the grid stays as it was.
#include "tests/ui/commands_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>

namespace {

// The linker sends the program's malloc and calloc calls here (--wrap);
// the failAt-th call after arming returns null.
struct AllocCountdown {
    int failAt = 0;  // 0: nothing fails
    int calls = 0;
    bool failed = false;
};
AllocCountdown countdown;

void *failing(size_t size, void *(*allocate)(size_t, size_t), size_t count)
{
    if (countdown.failAt > 0 && ++countdown.calls == countdown.failAt) {
        countdown.failed = true;
        return nullptr;
    }
    return allocate(count, size);
}

}  // namespace

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);

extern "C" void *__wrap_malloc(size_t size)
{
    return failing(
        size, [](size_t, size_t n) { return __real_malloc(n); }, 1);
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    return failing(
        size, [](size_t c, size_t n) { return __real_calloc(c, n); }, count);
}

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST_F(CommandsUi, ASelectWithoutMemoryForItsRowsIsNeverReportedDone)
{
    const char *statement = "select name, id from parts where id > 1";
    const Rows selected = {{"washer", "4"}, {"bolt", "7"}};
    const std::vector<std::string> failures = {"Query Failed !", "Not enough memory to store the result"};
    startServerWithParts();
    startUi();
    choose("shop", "parts");
    const Rows parts = gridRows();
    bool storeRefused = false;
    for (int n = 1;; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_LT(n, 1000);
        if (serverSocket == -1)
            choose("shop", "parts");
        countdown = AllocCountdown{n};
        type(statement);
        bool failed = countdown.failed;
        countdown = AllocCountdown{};
        if (!failed) {
            EXPECT_EQ(uiStatus(), "Retrieved 2 rows. Processing...");
            EXPECT_EQ(gridRows(), selected);
            EXPECT_GT(n, 1);
            std::printf("the select passed untouched after %d failed allocations\n", n - 1);
            break;
        }
        std::string status = uiStatus();
        // A refused query says why after the fixed text.
        bool named = status == failures[1] || status.rfind(failures[0], 0) == 0;
        EXPECT_TRUE(named) << "status line: " << status;
        storeRefused = storeRefused || status == failures[1];
        EXPECT_EQ(gridRows(), parts);
        if (serverSocket != -1) {
            EXPECT_NE(fcntl(serverSocket, F_GETFD), -1) << "a socket the library has closed";
        }
    }
    EXPECT_TRUE(storeRefused) << "no allocation of msqlStoreResult was reached";
    // The connection is in step afterwards: the next statement runs.
    type("select id from parts where id = 7");
    EXPECT_EQ(uiStatus(), "Retrieved 1 rows. Processing...");
}

}  // namespace
