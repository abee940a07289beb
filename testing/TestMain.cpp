// The main of every test executable. Before Qt starts it gives the process a private HOME and XDG
// folders (removed at exit), so no test reads or writes the user's real settings and files; then it
// makes the QApplication that owns the event loop and runs the tests.
//
// Non-GUI executables run on Qt's offscreen platform whatever the environment says; GUI ones need the
// X server that `make test` starts. The same holds when a test executable is run by hand.

#include "testing/TestMain.h"

#include "testing/TempHome.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no display and no folders. InitGoogleTest has taken
    // the flag out of argv by now, so ask GoogleTest.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const auto& config = tavrin::testing::testConfig;
    if (!config.gui)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("TAVRIN_SOURCE_DIR"))
        qputenv("TAVRIN_SOURCE_DIR", config.sourceDir);
    if (!qEnvironmentVariableIsSet("TAVRIN_BINARY_DIR"))
        qputenv("TAVRIN_BINARY_DIR", config.binaryDir);
    tavrin::testing::TempHome home;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
