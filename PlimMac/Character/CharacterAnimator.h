#pragma once
// CharacterAnimator: turns a handful of per-frame inputs (the lip-sync mouth, the mood to show, whether a
// task runs, whether the book is wanted, whether a watch is worn, the clock and the voice level) into a
// Character::Pose: mouth, blinks, idle head and body sway, mood expressions, the greeting wave when a
// character is installed, the book and the working posture, and the occasional glance at the wrist.
//
// It keeps only a few smoothed values and timestamps; everything else is recomputed from the clock, so the
// idle motion is a deterministic function of time. Blinks are spaced by the sine of the time (no random
// generator). The smoothing factors are per call, so the easing is tied to the frame rate.
//
// Threads: no locking of its own; the character driver steps it under its lock, once per frame, and
// resets it there. Allocates nothing.

#include "PlimMac/Character/Character.h"
#include "PlimMac/Shared/CharacterMood.h"

#include <optional>

class CharacterAnimator {
public:
    // The mood shown on the face, as the voice call session publishes it.
    using Mood = CharacterMood;

    // A lip-sync mouth: opening and width, 0…1.
    struct Mouth {
        float open = 0;
        float wide = 0.35f;
    };

    struct Input {
        std::optional<Mouth> mouth; // from lip sync; without one the mouth follows the voice level
        Mood mood = Mood::idle;
        bool working = false; // a computer task runs (gated by the driver)
        bool book = false;    // the book is wanted (gated by the driver)
        bool wrist = false;   // a watch arm is worn, so wrist glances may happen
        float level = 0;      // the agent's voice level (linear RMS)
        float brightness = 0.4f;
    };

    // One frame at render time `now` (seconds): updates the animator and returns the complete pose.
    Character::Pose step(const Input& input, double now);

    // Values after a reset (the driver resets when it is made and when it installs a character: the new
    // character blinks at once, greets and schedules its wrist glance anew).
    float open = 0;
    float wide = 0.35f;
    double nextBlink = 2.4;
    double blinkStart = -1; // negative: no blink yet
    double greetStart = -1; // negative: the greeting has not started
    float working = 0;      // smoothed working posture, 0…1
    float bookShown = 0;    // smoothed presence of the book
    float bookOpen = 0;     // smoothed opening of the book
    double wristStart = -1; // negative: no glance running
    double nextWrist = -1;  // negative: not scheduled
};
