#pragma once
// BodyAnimator: turns what happens around a whole-body character into one Body::Motion per frame:
// talking (the two talk clips in alternating bouts), the call's mood (a head scratch when it starts
// thinking), walking, where the pointer is (the head follows it, or glances about when the pointer
// rests), what the left hand does (reach, carry, reach toward the book), and idle gestures (a wave on
// the first step, a sway after 40–85 s of quiet). Every quantity is smoothed by the time elapsed since
// the last step, gestures start and end at their own times, and the idle timings come from a small
// deterministic hash of the clock: the same inputs give the same motion at any step rate.
//
// Ownership: a plain value owned by the character driver, reset (default-constructed) whenever a
// character is installed. Threads: the thread that runs the driver's frame step; no locking, and no
// allocation beyond the motion's strings.

#include "Platform/Scene/SceneMath.h"
#include "PlimMac/Character/Body.h"
#include "PlimMac/Character/CharacterAnimator.h"

#include <QString>
#include <cstdint>
#include <optional>

class BodyAnimator {
public:
    using Float2 = Platform::Scene::Float2;
    using Float3 = Platform::Scene::Float3;

    // What the left hand should do.
    struct Hand {
        enum class Kind { rest, reach, carry };
        Kind kind = Kind::rest;
        Float3 target; // reach: a point in the space of the stance node's parent (before the walking turn)

        static Hand rest() { return {}; }
        static Hand carry() { return {Kind::carry, {}}; }
        static Hand reachFor(Float3 point) { return {Kind::reach, point}; }
        friend bool operator==(const Hand& a, const Hand& b) {
            return a.kind == b.kind && (a.kind != Kind::reach || a.target == b.target);
        }
    };

    // Written by the driver and screen walking every frame.
    struct Input {
        float walk = 0;                // walking amount 0…1
        float stride = 0;              // walk phase in cycles 0…1
        float heading = 0;             // body turn while walking, radians (about −1.2…1.2)
        std::optional<Float2> pointer; // pointer offset from the head in units of 500 points, each −1…1;
                                       // absent when the pointer has rested a while
        Hand hand;
        bool still = false; // reduced motion: keep the body still
        bool speaking = false;
        CharacterAnimator::Mood mood = CharacterAnimator::Mood::idle;
        float book = 0;                 // how far the book is shown 0…1
        std::optional<QString> gesture; // a gesture asked for in this frame
        float lift = 0;                 // the body's lift
    };

    struct Gesture {
        QString name;
        double started = 0; // clock time it started
        float length = 0;   // its clip's duration, seconds
    };

    // One frame: `now` is seconds of the driver's clock; `body` gives the clips' durations.
    Body::Motion step(const Input& input, double now, const Body& body);
    // Whether the motion after the last step needs the full frame rate: a gesture other than the idle
    // sway, talking (or its weight fading), a reach, or the head turning toward the pointer or the way
    // it walks. Standing, breathing, swaying and a weight shift under way are slow enough for a lower
    // rate.
    [[nodiscard]] bool lively() const;
    // Whether idle life moves after the last step (see lively() for what needs more): the head turning
    // in a glance about, or a glance or weight shift beginning within `soon` seconds of `now`. Eased by
    // the time between steps, these look the same at idle life's rate (about 30 steps a second) as at
    // the full one.
    [[nodiscard]] bool idleLifeMoves(double now, double soon) const;
    // The clock time of the next glance or weight shift to begin (or a glance to end) after `now`, when
    // it is at most `within` seconds away: a step that lands on it moves the same as steps 60 times a
    // second do.
    [[nodiscard]] static std::optional<double> nextTurn(double now, double within);

    // State, readable for the driver and tests.
    float talk = 0;    // smoothed talk weight
    int talkBouts = 0; // speaking bouts begun
    bool wasSpeaking = false;
    Float2 look;              // smoothed look offset
    Float2 lookGoal;          // where the look goes
    bool lookFollows = false; // the look goal is the pointer's or the walking turn's, not a glance's
    float shift = 0;          // smoothed weight shift
    float reach = 0;          // smoothed reach weight
    Float3 reachTo;           // smoothed reach target, stance space
    std::optional<Gesture> gesture;
    CharacterAnimator::Mood lastMood = CharacterAnimator::Mood::idle;
    double began = -1;          // clock time of the first step; negative before it
    double lastGestureEnd = 0;  // when the last gesture ended (or the first step)
    std::optional<double> last; // clock time of the last step

    // The clock hash: a number in [0, 1) from a 64-bit word, and the slot key of a clock value.
    static double hash(std::uint64_t v);
    static std::uint64_t slotKey(double clockValue);
    // The idle look (a glance about, or none) and weight shift the clock gives for time `t`.
    static Float2 glanceAt(double t);
    static float shiftAt(double t);
};
