/*
 * Checks the first placement of the window as plain arithmetic on rectangles, with one table row
 * for each kind of screen, and then the window's title. The rows need no real screen, since the
 * available area is passed in.
 */
#include <gtest/gtest.h>

#include "host/host_window.h"

namespace vorqa::host {
namespace {

struct GeometryCase {
    const char* name;
    QRect available;
    QRect expected;
};

std::ostream& operator<<(std::ostream& out, const GeometryCase& c)
{
    return out << c.name;
}

class InitialGeometry : public ::testing::TestWithParam<GeometryCase> { };

TEST_P(InitialGeometry, FitsTheAvailableArea)
{
    EXPECT_EQ(initialWindowGeometry(GetParam().available), GetParam().expected);
}

// In PanelOnTop the wanted y = 10 lies under the panel and becomes 40, while x stays 10. In
// SecondScreenOrigin x = 10 is left of the screen and becomes 1920. ExactFitMovesIn has no room to
// spare, so 10 becomes 0 on both axes.
INSTANTIATE_TEST_SUITE_P(Table, InitialGeometry,
    ::testing::Values(GeometryCase{"RoomyScreen", QRect(0, 0, 1920, 1080), QRect(10, 10, 1280, 720)},
        GeometryCase{"ExactFitMovesIn", QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720)},
        GeometryCase{"SmallScreenShrinks", QRect(0, 0, 1024, 600), QRect(0, 0, 1024, 600)},
        GeometryCase{"PanelOnTop", QRect(0, 40, 1920, 1040), QRect(10, 40, 1280, 720)},
        GeometryCase{"PanelOnLeftTightWidth", QRect(64, 0, 1290, 800), QRect(64, 10, 1280, 720)},
        GeometryCase{"SecondScreenOrigin", QRect(1920, 0, 1920, 1080), QRect(1920, 10, 1280, 720)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostWindow, HasTheExactTitle)
{
    HostWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vorqa World"));
}

} // namespace
} // namespace vorqa::host
