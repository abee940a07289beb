#pragma once
// CharacterDriver: the character's engine room. It owns the character being shown and runs its per-frame
// update: it reads the agent's voice (the voice meter's level and brightness, the lip sync's mouth), steps
// the character animator, adds its own timed moves (tool swap, scribble, looking at something), lets
// camera framing follow and applies the pose. The main thread talks to it through a few operations (swap
// the character, hold a tool, set the aura colour, set the worn wearables, set the framing), through the
// fields the shell writes under `lock` (mood, busy state, book, attention) and through fields it reads
// (current character, shown book opening).
//
// Characters and outfits are built on the driver's own build thread and handed back (a character to the
// main thread; an outfit as a pending value that the next frame puts on), so neither the main thread nor
// a frame waits for a build. A character request that another one overtook is dropped when its build
// finishes; an outfit built for a character that is no longer shown, or for ids no longer asked for, is
// dropped too (an outfit is never dressed onto another character).
//
// Times are the stage's render time in seconds. "Gates": an activity asked for (book, work screen, tool
// swap, scribble, watch glance) waits until the camera has settled for it, at most 0.8 s.
//
// In the whole-body view of a human character the body animator makes the body's motion too (talking,
// gestures, looks, weight shifts, reaching), from `bodyInput` and the frame's speech, mood and book.
//
// Threads and locks:
// - renderFrame(): the render step (here the stage's frame on the GUI thread). It holds the voice meter's
//   lock only while reading it, then `lock` for the whole update; the meter's lock is never held while
//   `lock` is taken. It makes nodes only at a tool exchange, and allocates only when the activities the
//   camera frames change (a new envelope) and, for a whole body, for the bone corners it frames.
// - The build thread (the driver's own): character and outfit builds, one at a time; they touch only the
//   new objects, except short `lock` sections that read the wanted tool and hand an outfit over. A built
//   character waits in a hand-over list of its own lock until the main thread's event loop takes it.
// - Everything else: main thread. Fields marked "lock" are read and written under `lock`.
//
// Ownership: made once by the shell; owns the current character (and keeps a character it is building
// alive until the build is handed back or dropped) and its camera framer. Holds the voice meter shared
// with the voice call session, and the stage it drives weakly.

#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/ScreenMotion.h"
#include "PlimMac/Call/VoiceMeter.h"
#include "PlimMac/Character/BodyAnimator.h"
#include "PlimMac/Character/CameraFit.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Character/CharacterAnimator.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Platform::Scene {
class QuickStage;
}

class CharacterDriver final : public QObject {
    Q_OBJECT
public:
    using Float2 = Platform::Scene::Float2;
    using Float3 = Platform::Scene::Float3;

    // A look toward a screen direction for a number of seconds, counted from the first frame it is seen.
    struct Attention {
        Float2 direction; // x right, y up; each −1…1
        double seconds = 0;
        std::optional<double> started;
    };

    // Builds the first character of `kind` at once (the whole-body view when `fullBody`), reads the
    // `framing` setting ("portrait", else compact) and gives the character the saved hand tool.
    CharacterDriver(std::shared_ptr<VoiceMeter> meter, Character::Kind kind, bool fullBody,
                    QObject* parent = nullptr);
    ~CharacterDriver() override; // lets the build under way finish; queued builds are dropped

    // Shows the current character on `stage` and drives it once per drawn frame.
    void attach(Platform::Scene::QuickStage* stage);

    // One frame at render time `now` for a viewport of `viewport` points (a zero height counts as the
    // stage's 5/7 aspect). Returns whether the frame changed what is shown (a pose, the camera, a tool,
    // an outfit) by enough to draw; a frame that changed nothing needs no drawing. While the character
    // only drifts (head, eyes, body and arms swaying slowly, nothing lively: see frameInterval()), a step
    // whose motion since the frame last drawn is below `visibleMotion` on screen returns false too.
    bool renderFrame(Platform::Scene::Viewport viewport, double now);

    // Milliseconds to the next frame the character needs, as the last renderFrame() found it: 16 while
    // something lively happens (a call's mood, the voice heard in the last half second, the mouth moving,
    // the greeting, a watch glance, a tool swap or stroke, a look, the book coming or going, a task's work
    // screen, an outfit going on, the camera moving, screen walking, a whole body's lively motion: see
    // BodyAnimator::lively()); 33 while only idle life moves (a blink, a whole body's glance about or a
    // glance or weight shift about to begin: BodyAnimator::idleLifeMoves(); about 30 steps a second, the
    // step landing when a glance or shift turns);
    // else 100, or less when a blink or watch glance is due sooner (the step lands when it starts): idle
    // breathing, sway and weight shifts under way are slow enough for ten steps a second. The caller
    // holds `lock`.
    [[nodiscard]] int frameInterval() const { return m_frameInterval; }

    // The smallest motion worth drawing while the character only drifts, in view points (the stage's
    // visibleMotion(), set before each of its frames); 0 draws every change. Main thread.
    float visibleMotion = 0;

    // Swaps the character: builds `kind` on the build thread and installs it when the build is done,
    // unless a later request came in between. The same kind as the last request does nothing unless
    // `force` (used after the whole-body view is toggled).
    void request(const Character::Kind& kind, bool force = false);
    // Asks for `tool` in the character's hand: a swap move sinks the old tool, exchanges it and raises the
    // new one. Nothing when that tool is already wanted and held. Takes `lock`.
    void hold(HandTool tool);
    // The aura light's colour (0…1 each). Takes `lock`.
    void setAura(double red, double green, double blue);
    // Builds the outfit for the wearable ids on the build thread; the next frame puts it on.
    void setWorn(const QStringList& ids);
    // Saves the framing under "framing" and switches the camera to it. Takes `lock`.
    void setFraming(CameraFit::Mode mode);
    // The character takes the highlighter (swapping to it when needed) and makes one scribble stroke.
    // Takes `lock`.
    void takeHighlighter();
    // The character points at the screen: it takes the highlighter and scribbles (as takeHighlighter) and
    // looks toward `offset` (screen points, x right, y up, from a point a quarter of the stage's height
    // above its centre) for a time that grows with the label's length. Takes `lock`.
    void pointAt(Float2 offset, int labelCharacters);
    // The character looks at the user for 5 s while handing work over. Takes `lock`.
    void handOver();
    // Blocks until the character and outfit builds under way are done (a finished character's hand-over
    // still waits in the main thread's event queue). Tests and shutdown.
    void waitForBuilds();
    // (speed, cycle) of the current body's walk; (0.85, 1.0) without a body. The caller holds `lock`.
    [[nodiscard]] std::pair<float, float> walkMetrics() const;

Q_SIGNALS:
    // A requested character was installed and is shown from the next frame (main thread).
    void installed();

public:
    // The style locker's wearables for a kind, set by the shell (main thread).
    std::function<QStringList(const Character::Kind&)> wearFor;
    // Build characters for the whole-body view (main thread; set before a forced request).
    bool fullBody;

    mutable std::mutex lock;
    const std::shared_ptr<VoiceMeter> meter;
    // Written by the shell under `lock`:
    CharacterAnimator::Mood currentMood = CharacterAnimator::Mood::idle; // the voice call session's mood
    bool working = false;                                                // a computer task runs
    bool wantsBook = false;                                              // the chat book is open
    std::optional<Attention> attention;
    // The whole body's input; screen walking writes its walking, pointer, hand and still fields. A gesture
    // asked for here is used once.
    BodyAnimator::Input bodyInput;
    // The driver's own state, under `lock`:
    std::shared_ptr<Character> current; // the character shown
    float bookOpen = 0; // the last pose's book opening (the shell times its chat window by it)
    CharacterAnimator animator;
    BodyAnimator bodyAnimator;
    std::optional<Float3> palm; // world position of the body's left palm after the last frame
    std::unique_ptr<CameraFit> fit;
    std::optional<HandTool> wantedTool;
    bool swapPending = false;
    std::optional<double> swapStarted; // render time the current swap move began
    std::optional<double> riseStarted; // when the new tool began to rise
    bool scribblePending = false;
    std::optional<double> scribbleStarted;
    // When each gated thing started waiting for the camera.
    std::optional<double> bookAsked, workAsked, scribbleAsked, swapAsked, wristAsked;
    bool wristShowPending = false; // a newly worn watch is shown by one glance
    bool wristWorn = false;        // the current character wears a watch arm
    Character::Pose lastPose;
    Platform::Scene::Color aura{1, 0.62f, 0.11f, 1};
    QStringList wornIDs;                            // the wearable ids asked for last
    std::optional<Character::Outfit> outfitPending; // built for `current`, waiting for the next frame

private:
    Q_INVOKABLE void adoptBuilds(); // main thread: installs the characters that finished building
    bool update(bool speaking, const std::optional<LipSync::Mouth>& mouth, double now, float level,
                float brightness, Platform::Scene::Viewport viewport);
    // Whether pose `now` differs from `shown` only in the slow idle drift (look, head, bob, body, arm
    // swing, a whole body's motion), with no work screen up. Asked only while nothing is lively.
    [[nodiscard]] static bool onlyDrifted(const Character::Pose& now, const Character::Pose& shown);
    // The idle step interval at `now` (see frameInterval()).
    [[nodiscard]] int idleInterval(double now) const;
    // The step interval at `now` while idle life moves (see frameInterval()).
    [[nodiscard]] int idleLifeInterval(double now) const;
    // A gate: true once the camera is ready for the wanted thing or it waited more than 0.8 s.
    bool gate(bool wanted, std::optional<double>& asked, double now) const;
    // Whether the frame that made pose `p` at `now` needs the full frame rate (see frameInterval()).
    [[nodiscard]] bool lively(const Character::Pose& p, double now) const;
    // Whether a blink is under way at `now`.
    [[nodiscard]] bool blinking(double now) const;
    void takeHighlighterLocked();
    void prepareSwap(const Character::Kind& kind, bool full, const QStringList& wear,
                     Platform::Scene::Color aura);
    void finishSwap(std::shared_ptr<Character> character);
    void install(std::shared_ptr<Character> character);
    // Runs `job` on the build thread after the jobs before it.
    void build(std::function<void()> job);
    void runBuilds();

    // The build thread and its queue.
    std::mutex m_buildLock; // guards the queue, `m_building`, `m_stopping` and `m_built`
    std::condition_variable m_buildWake;
    std::condition_variable m_buildIdle;
    std::deque<std::function<void()>> m_builds;
    bool m_building = false;
    bool m_stopping = false;
    std::vector<std::shared_ptr<Character>> m_built; // finished characters waiting for the main thread
    std::thread m_builder;
    QPointer<Platform::Scene::QuickStage> m_stage;
    bool m_attached = false;
    Character::Kind m_requested;     // main thread
    bool m_structureChanged = false; // lock: a tool, outfit or the aura changed since the last frame
    int m_frameInterval = 16;        // lock: see frameInterval()
    std::optional<double> m_heardAt; // lock: when the last frame that heard the voice ran
    // lock: the tree and pose as the frame last drawn showed them.
    Platform::Scene::ScreenMotion m_shown;
    Character::Pose m_shownPose;
};
