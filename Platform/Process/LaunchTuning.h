#pragma once
// LaunchTuning: what the program's own launch does around the stage's first frame. It logs once how
// long the process took to show the character (from its start to the first frame handed to the screen,
// and the processor time until then); with TAVRIN_FRAME_STATS set to a number of seconds it logs that
// often how many frames the stage drew since its first one and over how long; it starts the media
// framework on a worker thread (on a first start it scans its plug-ins for half a second or more); and
// once the first frames are drawn it hands back to the system what the idle process holds but no longer
// uses (IdleTrim: the launch's freed heap and the shader compiler's resident code after kTrimAfter, the
// compiler's code and the code only the cards and their text run (their controls, text shaping) again
// every kTrimEvery once settled, and kTrimSoon after trimSoon(): something large was freed).
//
// Ownership: made once by the composition root, which destroys it first: the destructor waits for a
// trim look under way (while the renderer's libraries are still loaded) and for the media start, whose
// call back is dropped with this object. Threads: main thread only; the media start runs on its own
// worker thread and calls back on the main thread.

#include "Platform/Clock/Clock.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace Platform {

class IdleTrim;
namespace Scene {
class QuickStage;
}

class LaunchTuning final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kTrimAfter{10};
    static constexpr std::chrono::minutes kTrimEvery{2};
    static constexpr std::chrono::seconds kTrimSoon{5};

    explicit LaunchTuning(Clock& clock, QObject* parent = nullptr);
    ~LaunchTuning() override;

    // Logs the stage's first frame, then runs `then` on the event loop's next turn; and logs the frame
    // statistics when TAVRIN_FRAME_STATS asks for them.
    void watch(Scene::QuickStage* stage, std::function<void()> then);
    // Starts the media framework on a worker thread, then runs `then` on the main thread; runs once.
    void startMedia(std::function<void()> then);
    // Starts the idle trim; runs once.
    void startTrim();
    // Something large was just freed (a closed card's window): the idle trim hands it back after
    // kTrimSoon, with the resident code of the shader compiler and of the cards and their text. Nothing
    // before the idle trim's first look.
    void trimSoon();

private:
    Clock& m_clock;
    std::unique_ptr<IdleTrim> m_idleTrim;
    std::thread m_mediaStart;
};

} // namespace Platform
