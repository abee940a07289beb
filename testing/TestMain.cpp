// The main of every test executable. Before Qt starts it gives the process a private HOME and XDG
// folders (removed at exit), so no test reads or writes the user's real settings and files; then it
// makes the QApplication that owns the event loop and runs the tests. The folders are emptied and laid
// out again after each test: the tests of a suite run in one process (one ctest test per suite,
// cmake/TavrinTestSuites.cmake), and none of them finds a file or a setting an earlier one left.
//
// Non-GUI executables run on Qt's offscreen platform whatever the environment says; GUI ones need the
// X server that `make test` starts, or a private desktop of their own when made with DESKTOP. The same
// holds when a test executable is run by hand.
//
// After each test (its fixture destroyed) the event loop turns until nothing queued is left, as the
// program's own loop would go on turning: objects released with deleteLater() are deleted and tasks
// waiting for a turn of the loop end; the application's network managers close their idle connections
// first (closeIdleClientConnections). What is still suspended at the process's exit after that waits
// for something that never comes, and the sanitizer build reports it as a leak.

#include "testing/TestMain.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Tasks/LeakReports.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/PrivateDesktop.h"
#include "testing/TempHome.h"

#include <QApplication>
#include <QEvent>
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>

namespace {

// What ctest takes for a skipped test (SKIP_RETURN_CODE, cmake/TavrinTestSuites.cmake).
constexpr int kAllSkipped = 77;

// After each test, once the loop has turned for it, the HOME is emptied and laid out again for the next,
// and the standard settings store, which a test may have written to, reads its now absent file again.
class RenewTheHomeAfterEachTest : public testing::EmptyTestEventListener {
public:
    explicit RenewTheHomeAfterEachTest(tavrin::testing::TempHome& home)
        : m_home(home) {}

private:
    void OnTestEnd(const testing::TestInfo&) override {
        m_home.renew();
        Platform::Defaults::standard().reload();
    }

    tavrin::testing::TempHome& m_home;
};

class TurnTheLoopAfterEachTest : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        tavrin::testing::closeIdleClientConnections();
        // Each round may queue more (a deletion that releases another object later); a few rounds reach
        // the end of any such chain we have.
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        Platform::keepGlDriversMapped();
    }
};

} // namespace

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
    std::unique_ptr<tavrin::testing::PrivateDesktop> desktop;
    if (config.gui && config.desktop) {
        desktop = std::make_unique<tavrin::testing::PrivateDesktop>();
        if (!desktop->problem().isEmpty()) {
            fprintf(stderr, "test: no private desktop: %s\n", qPrintable(desktop->problem()));
            return 1;
        }
    }
    tavrin::testing::TempHome home;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // GoogleTest owns the listeners. It tells them of a test's end in the reverse order: the loop turns
    // for a test before its HOME is emptied.
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    listeners.Append(new RenewTheHomeAfterEachTest(home));
    listeners.Append(new TurnTheLoopAfterEachTest);
    const int status = RUN_ALL_TESTS();
    // Every test that ran was skipped (GTEST_SKIP): ctest reports the run as skipped. ctest's usual
    // pattern for it, "[  SKIPPED ]" in the output, would pass over a failed test beside a skipped one.
    const auto* run = testing::UnitTest::GetInstance();
    if (status == 0 && run->test_to_run_count() > 0 && run->skipped_test_count() == run->test_to_run_count())
        return kAllSkipped;
    return status;
}
