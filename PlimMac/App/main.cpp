// The process entry: migrates the legacy data folders, makes the application object (no taskbar
// entry: every window is a tool window and closing one never quits), makes PlimMacApp and runs the
// event loop. SIGTERM and SIGINT quit as "Quit Tavrin" does: a call is hung up first.
// TAVRIN_LOG=stderr sends the log's lines to standard error even where a system log listens (the
// start-up and idle measurements of bench/idle-stage.sh read them there). Before the display connection
// is made, Mesa is pointed at the shader cache shipped beside the program (Platform::ShaderCache). Before
// any other thread starts, the threads are made to share kMallocArenas malloc arenas (IdleTrim::shareArenas,
// unless MALLOC_ARENA_MAX says otherwise): a session of many threads (the renderer's, the media
// framework's, the QML loader's) otherwise left megabytes freed but resident across their arenas.

#include "Platform/Process/IdleTrim.h"
#include "Platform/Process/QuitSignals.h"
#include "Platform/Process/ShippedShaderCache.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Tasks/LeakReports.h"
#include "Platform/Window/FloatingPanel.h"
#include "PlimMac/App/DataMigration.h"
#include "PlimMac/App/PlimMacApp.h"
#include "Vossamar/Vossamar.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>

namespace {

// Leaving a room takes one turn of the loop; preparing the recording, a moment of the audio system.
constexpr std::chrono::seconds kPackageWorkAtExit{1};
// The main thread's arena and one more. The C library gives a thread its arena at its first allocation:
// a new one while fewer than this many exist, else the next in turn that no other thread holds at that
// moment, so the other threads are spread over both (at one start the render thread had the second,
// the character builder the main thread's).
constexpr int kMallocArenas = 2;

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX")) // the user's own choice stands
        Platform::IdleTrim::shareArenas(kMallocArenas);
    if (qEnvironmentVariable("TAVRIN_LOG") == QLatin1String("stderr"))
        Platform::SystemLog::setDestination(Platform::LogDestination::standardError);
    migrateDataFolders();

    if (const auto problem = Platform::Display::problem()) {
        std::fprintf(stderr, "tavrin: %s\n", problem->toLocal8Bit().constData());
        return 2;
    }
    Platform::ShaderCache::useShipped();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setOrganizationName(QStringLiteral("Tavrin"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("tavrin"));

    PlimMacApp app;
    Platform::onQuitSignals(&app, [&app](int) { app.quit(); });
    QTimer::singleShot(0, &app, [&app] { app.setUp(PlimMacApp::Rest::afterFirstFrame); });
    const int status = QApplication::exec();
    // The loop's end deleted what was released last; what the conversation package still finishes for
    // it (leaving a media room) gets a bounded moment on a loop of its own.
    QCoro::waitFor(Vossamar::finishBackgroundWork(kPackageWorkAtExit));
    Platform::keepGlDriversMapped(); // only in the sanitizer build (see LeakReports.h)
    return status;
}
