// The main window's size for a screen size.
#include <gtest/gtest.h>

#include "shell/window.h"

// Checks mainWindowSize for each side on its own: a screen side of at least 750 or 550 gives
// exactly that, and a smaller one shrinks to 85 percent, cut to whole pixels, as 749 gives 636.
TEST(Geometry, ReducesOnlySmallScreenSidesAndDropsTheFraction)
{
    struct Case {
        int screenWidth, screenHeight, width, height;
    } cases[] = {
        {1024, 768, 750, 550}, {750, 550, 750, 550}, {749, 549, 636, 466},
        {800, 500, 750, 425},  {640, 900, 544, 550}, {1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        WindowSize size = mainWindowSize(c.screenWidth, c.screenHeight);
        EXPECT_EQ(size.width, c.width) << c.screenWidth << "x" << c.screenHeight;
        EXPECT_EQ(size.height, c.height) << c.screenWidth << "x" << c.screenHeight;
    }
}
