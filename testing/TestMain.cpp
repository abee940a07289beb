// The main of every test executable. Before Qt starts it gives the process a private HOME and XDG
// folders (removed at exit), so no test reads or writes the user's real settings and files; then it
// makes the QApplication that owns the event loop and runs the tests.
//
// Non-GUI executables run on Qt's offscreen platform (ctest sets QT_QPA_PLATFORM); GUI ones need the X
// server that `make test` starts.

#include "testing/TempHome.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        // Listing the tests needs no display and no folders.
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests"))
            return RUN_ALL_TESTS();
    }
    tavrin::testing::TempHome home;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
