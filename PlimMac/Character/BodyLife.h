#pragma once
// BodyLife: the whole-body character living on the screen. It moves the stage panel along the bottom of
// the screens, ticking 60 times a second while anything moves (ten times a second while the body stands
// settled and only watches for the pointer to move; not at all while the character has no whole body,
// until wake()): it lets the panel settle on the floor (the bottom of the visible area
// under its middle), walks it to goals (turning toward the goal first, then accelerating, cruising and
// braking), turns the body toward the walking direction and advances the walk cycle with the distance
// covered, follows the pointer when the pointer comes to rest far to one side, gives way while the user
// drags the character, and runs the letter errands on the letter shelf (walk to a tile, reach, carry it,
// put it into a slot). With less motion wished for, a goal is reached by a jump: the panel vanishes and
// fades in at the goal. What it decides reaches the body animator through the character driver.
//
// All of it works only while the character shows its whole body; otherwise the panel stays where the
// shell puts it, a goal waits, and the shelf is put away.
//
// Desk coordinates (ScreenDesk.h): points, y up; a frame's origin is its lower-left corner. Times are
// seconds of the injected Clock; step times are clamped to 0.001…0.05 s, so a stalled main thread moves
// the character at most 0.05 s worth per tick.
//
// Ownership: made once by the shell, which owns the stage, body and desk it is given (they outlive it);
// owns the letter board. Threads: main thread only; the tick and the errands' waits run on the Clock.

#include "Platform/Clock/Clock.h"
#include "Platform/Scene/SceneMath.h"
#include "PlimMac/Character/LetterBoard.h"
#include "PlimMac/Character/ScreenDesk.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BodyLife final : public QObject {
    Q_OBJECT
public:
    using Float2 = Platform::Scene::Float2;
    using Float3 = Platform::Scene::Float3;

    // The stage panel and the view that shows the character in it.
    class Stage {
    public:
        virtual ~Stage() = default;
        [[nodiscard]] virtual QRectF frame() const = 0;
        virtual void setOrigin(QPointF origin) = 0;
        virtual void setAlpha(double alpha) = 0;
        // Brings the alpha back to 1 over `seconds`.
        virtual void fadeIn(double seconds) = 0;
        // Where the stage view shows a point of the scene (world space).
        [[nodiscard]] virtual QPointF screenPoint(Float3 scenePoint) const = 0;
        // The panel's window (the letter shelf stands just below it); may be null.
        [[nodiscard]] virtual QWidget* window() const = 0;
    };

    // The character's whole body, through the character driver: every call takes the driver's lock for
    // that one copy, never across a call into the window system or the scene.
    class Body {
    public:
        struct Metrics {
            float lift = 0;          // the body's raise on the stage, scene units
            float walkSpeed = 0.85f; // scene units per second the walk cycle was made for
            float walkCycle = 1;     // seconds per cycle
        };
        enum class Hand { rest, reach, carry };
        virtual ~Body() = default;
        // The current character's body, or nothing while it shows no whole body.
        [[nodiscard]] virtual std::optional<Metrics> metrics() const = 0;
        // The left palm in world space after the last drawn frame.
        [[nodiscard]] virtual std::optional<Float3> palm() const = 0;
        virtual void setStill(bool still) = 0;
        // Where the pointer is from the head in units of 500 points (each −1…1), or nothing.
        virtual void setPointer(std::optional<Float2> offset) = 0;
        virtual void setWalk(float walk, float stride, float heading) = 0;
        // `target`: for a reach, the point the hand reaches for (scene units, the stance's frame).
        virtual void setHand(Hand hand, Float3 target = {}) = 0;
    };

    BodyLife(Stage& stage, Body& body, const Desk& desk, Platform::Clock& clock, QObject* parent = nullptr);
    ~BodyLife() override;

    // Starts the tick (once; later calls do nothing). It runs for the life of the walker, at the rate
    // the last tick found.
    void start();
    // Back to 60 ticks a second after start(): the character changed (it may have a whole body now), or
    // a goal, drag or reach begins.
    void wake();
    // Another character was installed: the letter tiles, which spelled the name of the one before, are
    // put away (with a carried tile), then wake(). Connect the character driver's `installed` signal here.
    void characterChanged();
    // Seconds between ticks now; 0 while stopped (no whole body) or before start().
    [[nodiscard]] double tickInterval() const { return m_interval; }
    // Walks the panel's middle to screen x (kept inside the screens' span). A goal that is replaced, or
    // cancelled by a drag, completes with false, also when the new x is the same; arrival with true.
    void setGoal(double x, std::function<void(bool arrived)> then = {});
    // Walks to stand beside the pointer, on the side it comes from.
    void comeToPointer();
    // The user starts (true) or ends (false) dragging the character: a start cancels the goal.
    void setDragging(bool dragging);
    // The "followPointer" setting; true when it is missing or not a Boolean.
    static bool followsPointer();

    // The desk frames of the shell's open cards; may be unset. The walk keeps the panel out of the span
    // of the screens each card covers from the floor up to the panel's height: a goal behind a card, or
    // beyond one, is cut short at the card's edge (worked out anew each tick, so a card that opens or
    // closes during a walk counts), and a walk that ends at such an edge completes with false. A card
    // opened over a standing character moves nothing; a drag goes where the user takes it.
    std::function<std::vector<QRectF>()> openCards;
    // The desk rectangle the letter tiles keep clear of (the stage's rail); may be unset.
    std::function<QRectF()> tilesKeepClear;
    // Where a walk of the panel's middle from `from` toward `goal` has to end to keep the middle out of
    // the open intervals `blocked` (any order, may overlap): a goal inside one moves to its edge on the
    // side of `from` (the goal's nearer edge when `from` lies inside it too), then the goal stops at
    // the first interval on the way that `from` is not inside. A `from` within 2 points of an edge
    // stands at that edge (window positions are whole points).
    [[nodiscard]] static double clearOfSpans(double from, double goal,
                                             std::vector<std::pair<double, double>> blocked);

    // Letter errands; each does nothing when its conditions fail (the shell words its answers from the
    // board's state and `carried()` afterwards).
    // Lays out the text, upper-cased, without white space, at most nine characters.
    void showLetters(const QString& text);
    // Walks to the tile, reaches for it and takes it into the hand.
    void pickUpLetter(int tile);
    // Walks to a free slot with the carried tile, reaches and puts it there.
    void placeLetter(int slot);
    // Ends the running errand and puts the letters away.
    void endErrand();

    [[nodiscard]] LetterBoard& letters() { return m_letters; }
    [[nodiscard]] const LetterBoard& letters() const { return m_letters; }
    [[nodiscard]] std::optional<int> carried() const { return m_carried; }
    [[nodiscard]] bool errandRuns() const { return bool(m_errand); }

    // One tick of the walk (run by the timer; tests call it directly).
    void tick();
    // The range the panel's middle may walk in: across all screens, half a panel inside their ends.
    [[nodiscard]] std::pair<double, double> centerRange() const;
    // The floor under screen x: the bottom of the visible area of the screen there (or the nearest one)
    // + 4; 4 without screens.
    [[nodiscard]] double floorY(double x) const;
    struct ReachPlan {
        double standX = 0; // where the panel's middle stands
        Float3 target;     // what the hand reaches for
    };
    // How the character stands to reach a desk point: 0.56 units to its left, reaching 0.56 units
    // toward larger x, up to the point's height.
    [[nodiscard]] ReachPlan reachPlan(QPointF target) const;

    // The walk's state, for tests.
    [[nodiscard]] std::optional<double> goal() const { return m_goal; }
    [[nodiscard]] double speed() const { return m_speed; }
    [[nodiscard]] float stride() const { return m_stride; }
    [[nodiscard]] float heading() const { return m_heading; }
    [[nodiscard]] bool dragging() const { return m_dragging; }

private:
    struct Errand {
        bool cancelled = false;
        Platform::ScheduledCall wait;
    };

    double now() const;
    // Ticks every `seconds` from now on (0: no more ticks); nothing when that is the rate already.
    void tickEvery(double seconds);
    double pointsPerUnit() const;
    bool reducesMotion() const;
    void finish(bool arrived);
    // The goal `wanted` cut short by the open cards (openCards), inside centerRange().
    [[nodiscard]] double clearOfCards(double wanted) const;
    // Walking toward the goal for one step; returns the new x of the panel's origin.
    double walkStep(double x, double dt, double width, double maxSpeed, double ppu, const Body::Metrics& m);
    // Reaches for the errand's target, then after 0.62 s runs `then` unless the errand was ended.
    void reachThen(const std::shared_ptr<Errand>& errand, Float3 target, std::function<void()> then);
    void finishErrand(const std::shared_ptr<Errand>& errand);

    Stage& m_stage;
    Body& m_body;
    const Desk& m_desk;
    Platform::Clock& m_clock;
    LetterBoard m_letters;
    Platform::ScheduledCall m_timer;
    bool m_started = false;
    double m_interval = 0; // seconds between ticks; 0 while stopped
    double m_last = 0;
    std::optional<double> m_goal;
    std::optional<double> m_wanted; // the goal as asked for, before the open cards cut it short
    std::vector<std::function<void(bool)>> m_arrived;
    double m_speed = 0;
    std::optional<QPointF> m_exact; // the panel's origin as last worked out, with its fractions
    float m_stride = 0;
    float m_heading = 0;
    bool m_dragging = false;
    QPointF m_pointerAt;
    double m_pointerMoved = 0;
    double m_pointerRested = 0;
    std::optional<QPointF> m_followedTo;
    std::optional<int> m_carried;
    std::shared_ptr<Errand> m_errand;
};
