// The one test main of every Qt test program: a Qt application around GoogleTest.
#include <gtest/gtest.h>

#ifdef VORQA_TEST_WIDGETS
#include <QApplication>

#include "platform/ui/palette.h"
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef VORQA_TEST_WIDGETS
    // ctest's test discovery runs the program without the tests' environment: no display there either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
#ifdef VORQA_TEST_WIDGETS
    // Before any widget exists: widgets take the style they find when they are made.
    vorqa::ui::applyAppTheme(app);
#endif
    return RUN_ALL_TESTS();
}
