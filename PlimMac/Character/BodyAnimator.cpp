#include "PlimMac/Character/BodyAnimator.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

using namespace Platform::Scene;
using Mood = CharacterAnimator::Mood;

namespace {

// Smoothing rates (the share of the gap closed in 16 ms, a frame at the full frame rate) and thresholds.
constexpr double kRateStep = 0.016;
constexpr float kTalkEase = 0.07f;
constexpr float kLookEase = 0.07f;
constexpr float kShiftEase = 0.018f;
constexpr double kGreetingWindow = 0.05;
constexpr float kMovingWalk = 0.05f;
constexpr float kFadeIn = 0.35f, kFadeOut = 0.45f;
constexpr float kSpeakingDamp = 0.3f;
constexpr float kShownTalk = 0.003f, kShownReach = 0.004f; // smaller weights are shown as none
constexpr double kGlanceSlot = 6.5, kShiftSlot = 9;

// Draw constants: one per random draw of a slot.
constexpr std::uint64_t kSwayWait = 0x5c4431b;
constexpr std::uint64_t kGlanceStart = 0x127409f, kGlanceSpan = 0x24e813e, kGlanceChance = 0x375c1dd;
constexpr std::uint64_t kGlanceX = 0x49d027c, kGlanceY = 0x6eb83ba;
constexpr std::uint64_t kShiftSide = 0x812c459, kShiftSize = 0x93a04f8;

// The share of a gap closed in `dt` seconds at `rate` per 16 ms: the same curve at any step rate, since
// the gap shrinks by (1 − rate) every 16 ms.
float share(float rate, double dt) {
    return float(1 - std::pow(1.0 - double(rate), dt / kRateStep));
}

float ease(float value, float target, float rate, double dt) {
    return value + (target - value) * share(rate, dt);
}

// Eases `value` from `from` to `to` toward a goal that the clock's glances and weight shifts change:
// piece by piece between the turns (each piece toward the goal in its middle), so that the motion is the
// same however the steps fall. After a long gap (more than kLongGap) the goal at `to` is all that counts.
template <typename T, typename Goal>
T easeAcrossTurns(T value, const Goal& goal, float rate, double from, double to) {
    constexpr double kLongGap = 10;
    const auto towards = [rate](T v, T g, double dt) {
        if constexpr (std::is_same_v<T, float>)
            return ease(v, g, rate, dt);
        else
            return T{ease(v.x, g.x, rate, dt), ease(v.y, g.y, rate, dt)};
    };
    double at = from;
    if (to - from <= kLongGap)
        while (const std::optional<double> turn = BodyAnimator::nextTurn(at, to - at)) {
            value = towards(value, goal((at + *turn) / 2), *turn - at);
            at = *turn;
        }
    return towards(value, goal(to), to - at);
}

float smoothstep(float x) {
    return x * x * (3 - 2 * x);
}

} // namespace

double BodyAnimator::hash(std::uint64_t v) {
    std::uint64_t x = v * 0x9e3779b97f4a7c15ull;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 32;
    return double(x % 10000) / 10000.0;
}

std::uint64_t BodyAnimator::slotKey(double clockValue) {
    const double t = std::trunc(clockValue);
    const std::int64_t n = std::isfinite(t) && std::abs(t) < 9.2e18 ? std::int64_t(t) : 0;
    return std::uint64_t(n) * 0x466f45dull;
}

BodyAnimator::Float2 BodyAnimator::glanceAt(double t) {
    const double n = std::trunc(t / kGlanceSlot);
    const std::uint64_t k = slotKey(n);
    if (hash(k ^ kGlanceChance) >= 0.6)
        return {};
    const double phase = t - kGlanceSlot * n;
    const double from = 1 + 2.5 * hash(k ^ kGlanceStart), span = 1.1 + 1.6 * hash(k ^ kGlanceSpan);
    if (phase <= from || phase >= from + span)
        return {};
    return {float((hash(k ^ kGlanceX) - 0.5) * 1.1), float((hash(k ^ kGlanceY) - 0.4) * 0.25)};
}

float BodyAnimator::shiftAt(double t) {
    const std::uint64_t k = slotKey(std::trunc(t / kShiftSlot));
    const float size = float(0.5 + 0.5 * hash(k ^ kShiftSize));
    return hash(k ^ kShiftSide) < 0.5 ? -size : size;
}

namespace {
constexpr float kSettled = 0.01f; // radians: a head this close to where it turns moves too little to see
} // namespace

bool BodyAnimator::lively() const {
    const bool gesturing = gesture && gesture->name != QLatin1String("sway");
    const bool looking = std::abs(look.x - lookGoal.x) > kSettled || std::abs(look.y - lookGoal.y) > kSettled;
    return gesturing || wasSpeaking || talk >= kShownTalk || reach >= kShownReach || (looking && lookFollows);
}

bool BodyAnimator::idleLifeMoves(double now, double soon) const {
    const bool looking = std::abs(look.x - lookGoal.x) > kSettled || std::abs(look.y - lookGoal.y) > kSettled;
    // A glance or weight shift about to begin is met at idle life's rate, so that it begins on time.
    return looking || nextTurn(now, soon).has_value();
}

std::optional<double> BodyAnimator::nextTurn(double now, double within) {
    double next = std::numeric_limits<double>::infinity();
    // The weight shift changes sides at each of its slots' starts…
    next = std::min(next, kShiftSlot * (std::floor(now / kShiftSlot) + 1));
    // … and a glance begins and ends inside its slot (1 s to 6.2 s into it, so never across two).
    const double n = std::floor(now / kGlanceSlot);
    for (const double slot : {n, n + 1}) {
        const std::uint64_t k = slotKey(slot);
        if (hash(k ^ kGlanceChance) >= 0.6)
            continue;
        const double from = kGlanceSlot * slot + 1 + 2.5 * hash(k ^ kGlanceStart);
        const double to = from + 1.1 + 1.6 * hash(k ^ kGlanceSpan);
        for (const double t : {from, to})
            if (t > now)
                next = std::min(next, t);
    }
    if (!(next - now <= within))
        return std::nullopt;
    return next;
}

Body::Motion BodyAnimator::step(const Input& in, double now, const Body& body) {
    auto start = [&](const QString& name, double at) {
        const float length = body.duration(name);
        if (length > 0 && !in.still)
            gesture = Gesture{name, at, length};
    };

    if (began < 0) {
        began = now;
        lastGestureEnd = now;
    }
    const double previous = last.value_or(now);
    const double dt = std::max(now - previous, 0.0);
    last = now;

    // Talking in bouts.
    float talkTarget = 0;
    if (in.speaking) {
        if (!wasSpeaking)
            ++talkBouts;
        wasSpeaking = true;
        talkTarget = in.still ? 0 : 1;
    } else {
        wasSpeaking = false;
    }
    talk = ease(talk, talkTarget, kTalkEase, dt);

    // Greeting, asked gestures, the thinking scratch.
    if (now - began < kGreetingWindow && !gesture)
        start(QStringLiteral("wave"), now);
    if (in.gesture)
        start(*in.gesture, now);
    const bool moving = in.walk > kMovingWalk;
    if (in.mood == Mood::thinking && lastMood != Mood::thinking && !gesture)
        start(QStringLiteral("scratch"), now);
    lastMood = in.mood;
    const bool idleLife =
        in.mood == Mood::idle && !moving && in.hand == Hand::rest() && in.book < 0.01f && !in.speaking;

    if (gesture && (now - gesture->started >= double(gesture->length) || in.still)) {
        // A gesture that played out ended at its length, however late the step that sees it.
        lastGestureEnd = in.still ? now : gesture->started + double(gesture->length);
        gesture.reset();
    }
    if (!gesture && idleLife) {
        const double wait = 40 + 45 * hash(slotKey(lastGestureEnd) ^ kSwayWait);
        const double due = lastGestureEnd + wait;
        if (now > due) // it starts when its wait ran out since the last step, however long ago that was
            start(QStringLiteral("sway"), due >= previous ? due : now);
    }
    Body::Motion motion;
    if (gesture) {
        const float e = float(now - gesture->started);
        const float a = std::min(e / kFadeIn, 1.0f), b = std::min((gesture->length - e) / kFadeOut, 1.0f);
        const float k = in.speaking && gesture->name != QLatin1String("wave") ? kSpeakingDamp : 1.0f;
        motion.gesture = gesture->name;
        motion.gestureTime = e;
        motion.gestureWeight = smoothstep(a) * smoothstep(b) * k;
    }

    // Where the head looks.
    lookFollows = !in.still && (moving || in.pointer);
    if (in.still)
        lookGoal = {};
    else if (moving)
        lookGoal = {-0.3f * in.heading, 0};
    else if (in.pointer)
        lookGoal = {std::clamp(0.8f * in.pointer->x, -0.75f, 0.75f) - in.heading,
                    std::clamp(0.4f * in.pointer->y, -0.3f, 0.35f)};
    else
        lookGoal = glanceAt(now);
    if (lookFollows || in.still)
        look = {ease(look.x, lookGoal.x, kLookEase, dt), ease(look.y, lookGoal.y, kLookEase, dt)};
    else
        look = easeAcrossTurns(look, glanceAt, kLookEase, now - dt, now);

    // Weight shift.
    if (in.still || moving)
        shift = ease(shift, 0.0f, kShiftEase, dt);
    else
        shift = easeAcrossTurns(shift, shiftAt, kShiftEase, now - dt, now);

    // The left hand.
    std::optional<Float3> reachTarget;
    if (in.hand.kind == Hand::Kind::reach)
        reachTarget = rotate(Quat::axisAngle({0, 1, 0}, -in.heading), in.hand.target);
    else if (in.hand.kind == Hand::Kind::carry)
        reachTarget = Float3{0.32f, 0.76f + in.lift, 0.36f};
    else if (in.book > 0.3f)
        reachTarget = Float3{0.16f, 1.0f + in.lift, 0.36f};
    if (reachTarget) {
        reachTo = reach < 0.02f ? *reachTarget : reachTo + (*reachTarget - reachTo) * share(0.14f, dt);
        reach = ease(reach, 1, 0.09f, dt);
    } else {
        reach = ease(reach, 0, 0.1f, dt);
    }
    if (reach > 0.995f)
        reach = 1;
    motion.reach = reach < kShownReach ? 0 : reach;
    motion.reachTo = reachTo;

    motion.time = float(std::fmod(now - began, 3600.0));
    motion.still = in.still;
    motion.walk = in.walk;
    motion.stride = in.stride;
    motion.heading = in.heading;
    motion.talk = talk < kShownTalk ? 0 : talk;
    motion.talkClip = talkBouts % 2 == 1 ? QStringLiteral("talk") : QStringLiteral("talk2");
    motion.look = look;
    motion.shift = shift;
    return motion;
}
