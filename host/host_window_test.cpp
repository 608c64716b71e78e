// The real program's window on a private X server: geometry under scaling, its properties, and
// the title-bar theme following a stand-in settings portal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "host/test_desktop.h"
#include "testsupport/run_task.h"
#include "testsupport/test_output.h"

namespace vorqa::host {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using vorqa::test::waitUntil;

// factor goes into QT_SCALE_FACTOR; client is the expected rectangle in the X server's own pixels,
// after scaling.
struct ScaleCase {
    const char* name;
    const char* factor;
    QRect client;
};

std::ostream& operator<<(std::ostream& out, const ScaleCase& c)
{
    return out << c.name;
}

class Geometry : public ::testing::TestWithParam<ScaleCase> { };

// No window manager: the client lands exactly where the program puts it.
TEST_P(Geometry, LogicalSizeAndOriginAreScaled)
{
    // Large enough that no case shrinks: at factor 1.5 the screen still measures about 1706x960
    // logical pixels, more than 1280x720 at (10, 10) needs.
    Desktop desktop({.screen = {2560, 1440}});
    ASSERT_DESKTOP(desktop);
    QProcessEnvironment extra;
    extra.insert("QT_SCALE_FACTOR", GetParam().factor);
    QProcess& host = desktop.startHost({}, extra);
    const QString window = desktop.waitForWindow();
    ASSERT_FALSE(window.isEmpty()) << host.readAllStandardError().constData();
    QRect client;
    // The assignment inside the condition keeps the last reading, so a timeout prints where the
    // window really was.
    EXPECT_TRUE(waitUntil([&] { return (client = desktop.windowGeometry(window)) == GetParam().client; }))
        << client.x() << "," << client.y() << " " << client.width() << "x" << client.height();
}

// Each value is the logical one times the factor: at 1.5, 10 becomes 15 and 1280x720 becomes
// 1920x1080. At 1.25 the origin is 12.5, expected as 13.
INSTANTIATE_TEST_SUITE_P(Table, Geometry,
    ::testing::Values(ScaleCase{"OneAndAHalf", "1.5", QRect(15, 15, 1920, 1080)},
        ScaleCase{"OneAndAQuarter", "1.25", QRect(13, 13, 1600, 900)},
        ScaleCase{"Unscaled", "1", QRect(10, 10, 1280, 720)}),
    [](const auto& info) { return std::string(info.param.name); });

// The same rule as SmallScreenShrinks in the geometry table, seen on a real window: 1280x720 is
// cut to 1024x600, and the origin moves from 10 to 0.
TEST(Geometry, SmallScreenKeepsTheWholeWindowOnIt)
{
    Desktop desktop({.screen = {1024, 600}});
    ASSERT_DESKTOP(desktop);
    QProcess& host = desktop.startHost();
    const QString window = desktop.waitForWindow();
    ASSERT_FALSE(window.isEmpty()) << host.readAllStandardError().constData();
    QRect client;
    EXPECT_TRUE(waitUntil([&] {
        return (client = desktop.windowGeometry(window)) == QRect(0, 0, 1024, 600);
    })) << client.x()
        << "," << client.y() << " " << client.width() << "x" << client.height();
}

TEST(Properties, TitleAndIconReachTheWindowManager)
{
    Desktop desktop;
    ASSERT_DESKTOP(desktop);
    QProcess& host = desktop.startHost();
    const QString window = desktop.waitForWindow();
    ASSERT_FALSE(window.isEmpty()) << host.readAllStandardError().constData();
    EXPECT_EQ(desktop.windowProperty(window, "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Vorqa World\"");
    // As numbers: width, height, then the pixels.
    const QByteArray icon = desktop.runTool("xprop", {"-id", window, "-notype", "32c", "_NET_WM_ICON"}).out;
    EXPECT_TRUE(icon.startsWith("_NET_WM_ICON = 256, 256, ")) << icon.left(200).constData();
    // The file's base name has to equal the one runHost() gives to setDesktopFileName(), as
    // desktops use it to match a window with its entry and icon.
    EXPECT_TRUE(
        QFile::exists(QDir(vorqa::test::buildDir()).filePath("share/applications/vorqa-world.desktop")));
    EXPECT_TRUE(QFile::exists(
        QDir(vorqa::test::buildDir()).filePath("share/icons/hicolor/256x256/apps/vorqa-world.png")));
}

QString themeVariant(const Desktop& desktop, const QString& window)
{
    return desktop.windowProperty(window, "_GTK_THEME_VARIANT");
}

// The whole line as xprop prints it, so the property's type is compared along with its value.
const QString dark = "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"";
const QString light = "_GTK_THEME_VARIANT(UTF8_STRING) = \"light\"";

struct PortalCase {
    const char* name;
    int scheme; // -1: no portal on the bus
    QString expected; // empty: no property
};

std::ostream& operator<<(std::ostream& out, const PortalCase& c)
{
    return out << c.name;
}

class Portal : public ::testing::TestWithParam<PortalCase> { };

TEST_P(Portal, FrameFollowsTheDesktopPreference)
{
    Desktop desktop;
    ASSERT_DESKTOP(desktop);
    // Started before the program, so that the portal can already answer when the colour scheme is
    // first read. Scheme 0 starts one too; only -1 leaves the bus without it.
    if (GetParam().scheme >= 0) ASSERT_TRUE(desktop.startPortal(static_cast<uint>(GetParam().scheme)));
    QProcess& host = desktop.startHost();
    const QString window = desktop.waitForWindow();
    ASSERT_FALSE(window.isEmpty()) << host.readAllStandardError().constData();
    if (GetParam().expected.isEmpty()) {
        // The answer (or its absence) has had time to arrive once the window is up for a while.
        waitUntil([] { return false; }, 1500ms);
        EXPECT_EQ(themeVariant(desktop, window), QString());
    } else {
        QString variant;
        EXPECT_TRUE(waitUntil([&] {
            return (variant = themeVariant(desktop, window)) == GetParam().expected;
        })) << variant.toStdString();
    }
}

// 1 asks for dark and 2 for light. A portal that answers 0 and a missing portal must look the
// same: no property on the window.
INSTANTIATE_TEST_SUITE_P(Table, Portal,
    ::testing::Values(PortalCase{"Dark", 1, dark}, PortalCase{"Light", 2, light},
        PortalCase{"NoPreference", 0, {}}, PortalCase{"NoService", -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts dark, so the change to light can only come from the signal; the change back shows that
// the program goes on listening after the first one.
TEST(Portal, SettingChangedIsFollowedAndTheWindowPictured)
{
    Desktop desktop;
    ASSERT_DESKTOP(desktop);
    ASSERT_TRUE(desktop.startPortal(1));
    QProcess& host = desktop.startHost();
    const QString window = desktop.waitForWindow();
    ASSERT_FALSE(window.isEmpty()) << host.readAllStandardError().constData();
    ASSERT_TRUE(waitUntil([&] { return themeVariant(desktop, window) == dark; }));

    desktop.changePortalScheme(2);
    EXPECT_TRUE(waitUntil([&] { return themeVariant(desktop, window) == light; }))
        << host.readAllStandardError().constData();
    desktop.changePortalScheme(1);
    EXPECT_TRUE(waitUntil([&] { return themeVariant(desktop, window) == dark; }));

    // What a person sees: the application's dark content filling the window.
    const QString picture = QDir(vorqa::test::testOutputDir()).filePath("host-window.png");
    // A picture left by an earlier run would hide a failed capture; with it gone, the image loads
    // as null and the test stops there.
    QFile::remove(picture);
    // A fixed wait of 1.5 s, giving the content time to be painted before the capture.
    waitUntil([] { return false; }, 1500ms);
    desktop.runTool("import", {"-display", desktop.display(), "-window", "root", picture});
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    // The capture is of the root window, so these are screen coordinates: (640, 400) is well
    // inside a 1280x720 window at (10, 10). Lightness runs from 0 to 255.
    const QColor inside = image.pixelColor(640, 400);
    EXPECT_LT(inside.lightness(), 80) << "the content is not dark: " << inside.name().toStdString();
}

} // namespace
} // namespace vorqa::host
