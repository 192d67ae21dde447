// The main of the tests that look at what reaches the screen: the application starts on the
// platform the program itself would use (under Wine: the Windows platform on the X display), not
// off screen. On Linux they run off screen like the other window tests.
#include "base/platform_arguments.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifndef Q_OS_WIN
    // Linux has its own tests for the X display; here, as in the other window tests, none is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    tev::PlatformArguments platform(argc, argv);
    QApplication app(platform.argc(), platform.argv());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
