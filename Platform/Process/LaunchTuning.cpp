#include "Platform/Process/LaunchTuning.h"

#include "Platform/MediaRoom/WebRtcPeer.h"
#include "Platform/Process/IdleTrim.h"
#include "Platform/Process/ProcessGroup.h"
#include "Platform/Scene/QuickStage.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QElapsedTimer>
#include <QTimer>
#include <ctime>
#include <unistd.h>

namespace {

// Seconds since the process started (the kernel's start time, in clock ticks of 10 ms) and seconds of
// processor time spent so far.
std::pair<double, double> sinceStart() {
    const auto process = Platform::ProcessGroup::readProcess(::getpid());
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double perSecond = double(::sysconf(_SC_CLK_TCK));
    return {process ? double(Platform::ProcessGroup::now() - process->started) / perSecond : -1,
            double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9};
}

void reportFirstFrame(Platform::Scene::QuickStage* stage, std::function<void()> then) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(stage, &Platform::Scene::QuickStage::frameDrawn, stage, [connection, then] {
            QObject::disconnect(*connection);
            const std::pair<double, double> shown = sinceStart();
            Platform::SystemLog::info(QStringLiteral("Stage"),
                                      QStringLiteral("first frame drawn %1 s after the process started, "
                                                     "%2 s of processor time")
                                          .arg(shown.first, 0, 'f', 2)
                                          .arg(shown.second, 0, 'f', 2));
            QTimer::singleShot(0, then);
        });
}

void reportFrameStats(Platform::Scene::QuickStage* stage) {
    bool number = false;
    const int seconds = qEnvironmentVariableIntValue("TAVRIN_FRAME_STATS", &number);
    if (!number || seconds <= 0)
        return;
    auto* timer = new QTimer(stage);
    auto since = std::make_shared<QElapsedTimer>();
    auto first = std::make_shared<quint64>(0);
    QObject::connect(stage, &Platform::Scene::QuickStage::frameDrawn, timer, [timer, since, first, stage] {
        if (since->isValid())
            return;
        since->start();
        *first = stage->drawnCount();
        timer->start();
    });
    timer->setInterval(seconds * 1000);
    QObject::connect(timer, &QTimer::timeout, stage, [stage, since, first] {
        Platform::SystemLog::info(QStringLiteral("Stage"),
                                  QStringLiteral("%1 frames drawn in %2 s")
                                      .arg(stage->drawnCount() - *first)
                                      .arg(double(since->nsecsElapsed()) / 1e9, 0, 'f', 3));
    });
}

} // namespace

namespace Platform {

LaunchTuning::LaunchTuning(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {}

LaunchTuning::~LaunchTuning() {
    m_idleTrim.reset(); // waits for a look under way, while the renderer's libraries are still loaded
    if (m_mediaStart.joinable())
        m_mediaStart.join();
}

void LaunchTuning::watch(Scene::QuickStage* stage, std::function<void()> then) {
    reportFirstFrame(stage, std::move(then));
    reportFrameStats(stage);
}

void LaunchTuning::startMedia(std::function<void()> then) {
    if (m_mediaStart.joinable())
        return;
    // The destructor waits for the worker, so the call it posts finds this object alive or is dropped
    // with it.
    m_mediaStart = std::thread([this, then = std::move(then)] {
        ensureGStreamer();
        QMetaObject::invokeMethod(this, then, Qt::QueuedConnection);
    });
}

void LaunchTuning::startTrim() {
    if (m_idleTrim)
        return;
    // The first frames' shader compiling leaves freed memory behind in the render thread's malloc arena,
    // and the compiler's code (the software renderer's LLVM, some 50 MB) resident; once they are drawn
    // both go back to the system, and the compiler's code again whenever a later compile has settled.
    // So does the code of the cards' controls (Qt Quick Controls and Layouts, some 4 MB), which only a
    // card runs: once the last card is gone, and while no card is used; and the code that only the cards
    // and the chat book's text run beyond the launch (text shaping, QML's list models, the decompressor
    // of the program's resources and of the shader cache), about 1 MB after a session.
    m_idleTrim = std::make_unique<IdleTrim>(
        m_clock, QStringList{QStringLiteral("libLLVM"), QStringLiteral("libQt6QuickTemplates2"),
                             QStringLiteral("libQt6QuickControls2"), QStringLiteral("libqtquickcontrols2"),
                             QStringLiteral("libQt6QuickLayouts"), QStringLiteral("libharfbuzz"),
                             QStringLiteral("libQt6QmlModels"), QStringLiteral("libzstd")});
    connect(m_idleTrim.get(), &IdleTrim::trimmed, this, [](std::int64_t, std::int64_t released) {
        if (released > 0)
            Platform::SystemLog::info(
                QStringLiteral("Memory"),
                QStringLiteral("handed back %1 MB of resident code no longer run (the shader compiler's, "
                               "the cards' controls' and text's)")
                    .arg(double(released) / (1 << 20), 0, 'f', 1));
    });
    m_idleTrim->start(kTrimAfter, kTrimEvery);
}

void LaunchTuning::trimSoon() {
    if (m_idleTrim)
        m_idleTrim->lookSoon(kTrimSoon);
}

} // namespace Platform
