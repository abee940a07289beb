// The body animator on the test rig with gesture clips: greeting, talk bouts, gestures and their
// weights, idle life from the clock hash, look, weight shift and the left hand, and the same motion at
// any step rate. Expected hash values were worked out separately (the hash is splitmix-like arithmetic
// modulo 2^64). Smoothing rates are per 16 ms, a frame at the full frame rate.

#include "PlimMac/Character/BodyAnimator.h"

#include "TestRig.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace Platform::Scene;
using Hand = BodyAnimator::Hand;
using Input = BodyAnimator::Input;
using Mood = CharacterAnimator::Mood;

namespace {

constexpr double kFrame = 0.016; // a frame at the full frame rate

// The test rig with "wave" (1 s), "scratch" (0.5 s) and "sway" (2 s).
struct Rig {
    std::shared_ptr<Node> model = Node::make();
    std::shared_ptr<Node> mesh = Node::make();
    std::unique_ptr<Body> body;

    explicit Rig(bool withWave = true) {
        RigFileWriter::Description d = TestRig::description();
        if (!withWave)
            d.clips.pop_back();
        d.clips.push_back({QStringLiteral("scratch"), TestRig::clip(16, false)});
        d.clips.push_back({QStringLiteral("sway"), TestRig::clip(61, false)});
        mesh->geometry = std::make_shared<Geometry>(
            std::vector<GeometrySource>{
                GeometrySource::fromFloat3(Semantic::vertex, TestRig::meshVertices())},
            std::vector<GeometryElement>{GeometryElement::triangles(std::vector<std::uint32_t>{0, 1, 2})});
        model->addChild(mesh);
        body = Body::make(TestRig::bytes(d), *mesh, *model);
    }
};

// Steps `a` through frames at 60 Hz from `from` up to `to` with the same input; returns the last motion.
Body::Motion run(BodyAnimator& a, const Body& body, const Input& in, double from, double to) {
    Body::Motion m;
    for (double t = from; t <= to + 1e-9; t += 1.0 / 60)
        m = a.step(in, t, body);
    return m;
}

} // namespace

TEST(BodyAnimator, TheHashAndSlotKeys) {
    EXPECT_EQ(BodyAnimator::hash(0), 0.0);
    EXPECT_DOUBLE_EQ(BodyAnimator::hash(1), 0.1561);
    EXPECT_DOUBLE_EQ(BodyAnimator::hash(12345), 0.0866);
    EXPECT_EQ(BodyAnimator::slotKey(100.9), std::uint64_t(100) * 0x466f45du);
}

TEST(BodyAnimator, GreetsOnTheFirstStepUnlessStillOrWithoutAWave) {
    Rig rig;
    BodyAnimator a;
    Body::Motion m = a.step({}, 10, *rig.body);
    ASSERT_TRUE(a.gesture);
    EXPECT_EQ(a.gesture->name, QStringLiteral("wave"));
    EXPECT_EQ(m.gesture, QStringLiteral("wave"));
    EXPECT_EQ(m.gestureWeight, 0.0f); // fades in
    EXPECT_EQ(a.began, 10.0);
    // Half-way through the fade-in the weight is smoothstep(0.5) = 0.5.
    m = a.step({}, 10.175, *rig.body);
    EXPECT_NEAR(m.gestureWeight, 0.5f, 1e-4f);
    EXPECT_NEAR(m.gestureTime, 0.175f, 1e-4f);
    EXPECT_NEAR(m.time, 0.175f, 1e-4f);
    // It ends by itself after its one second.
    m = a.step({}, 11.0, *rig.body);
    EXPECT_FALSE(a.gesture);
    EXPECT_FALSE(m.gesture);
    EXPECT_EQ(a.lastGestureEnd, 11.0);

    BodyAnimator still;
    Input in;
    in.still = true;
    still.step(in, 10, *rig.body);
    EXPECT_FALSE(still.gesture);
    Rig noWave(false);
    BodyAnimator plain;
    plain.step({}, 10, *noWave.body);
    EXPECT_FALSE(plain.gesture);
}

TEST(BodyAnimator, TalkComesInAlternatingBouts) {
    Rig rig;
    BodyAnimator a;
    Input in;
    std::vector<int> bouts;
    std::vector<QString> clips;
    for (bool speaking : {true, false, true}) {
        in.speaking = speaking;
        const Body::Motion m = a.step(in, 5, *rig.body);
        bouts.push_back(a.talkBouts);
        clips.push_back(m.talkClip);
    }
    EXPECT_EQ(bouts, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(clips, (std::vector<QString>{QStringLiteral("talk"), QStringLiteral("talk"),
                                           QStringLiteral("talk2")}));
    // The smoothed weight closes 7 % of the gap in 16 ms, 1 − 0.93^6.25 of it in a tenth of a second,
    // and is reported from 0.003 on. The first step has no time before it.
    BodyAnimator b;
    in.speaking = true;
    EXPECT_EQ(b.step(in, 0, *rig.body).talk, 0.0f);
    EXPECT_NEAR(b.step(in, kFrame, *rig.body).talk, 0.07f, 1e-6f);
    BodyAnimator tenth;
    tenth.last = 0;
    EXPECT_NEAR(tenth.step(in, 0.1, *rig.body).talk, 1 - std::pow(0.93f, 6.25f), 1e-6f);
    in.speaking = false;
    BodyAnimator quiet;
    quiet.last = 0;
    quiet.talk = 0.0031f;
    EXPECT_EQ(quiet.step(in, kFrame, *rig.body).talk, 0.0f); // 0.0031 × 0.93 is below 0.003
    EXPECT_GT(quiet.talk, 0.0f);
    EXPECT_EQ(quiet.step(in, kFrame, *rig.body).talk, 0.0f); // no time passed: nothing moved
    EXPECT_NEAR(quiet.talk, 0.0031f * 0.93f, 1e-9f);
}

TEST(BodyAnimator, GesturesStartStopAndWeighByWhatElseHappens) {
    Rig rig;
    Input in;
    // A scratch while speaking plays at 30 %; a wave keeps its full weight.
    for (const char* name : {"scratch", "wave"}) {
        BodyAnimator a;
        a.began = 0;
        in.speaking = true;
        in.gesture = QString::fromLatin1(name);
        a.step(in, 100, *rig.body);
        in.gesture.reset();
        const Body::Motion m = a.step(in, 100.2, *rig.body);
        const bool wave = QLatin1String(name) == QLatin1String("wave");
        const float in = 0.2f / 0.35f, out = std::min((wave ? 0.8f : 0.3f) / 0.45f, 1.0f); // 1 s and 0.5 s
        const float weight = in * in * (3 - 2 * in) * out * out * (3 - 2 * out);
        EXPECT_NEAR(m.gestureWeight, weight * (wave ? 1 : 0.3f), 1e-4f) << name;
    }
    in.speaking = false;

    // Thinking while the greeting plays starts no scratch, and staying in thought never starts one.
    BodyAnimator a;
    in.mood = Mood::thinking;
    a.step(in, 0, *rig.body);
    EXPECT_EQ(a.gesture->name, QStringLiteral("wave"));
    run(a, *rig.body, in, 0.5, 3);
    EXPECT_FALSE(a.gesture);
    // Entering thought anew scratches.
    in.mood = Mood::listening;
    a.step(in, 4, *rig.body);
    in.mood = Mood::thinking;
    a.step(in, 4.1, *rig.body);
    EXPECT_EQ(a.gesture->name, QStringLiteral("scratch"));

    // Asking for a missing clip changes nothing; asking for another restarts with it.
    in.gesture = QStringLiteral("juggle");
    a.step(in, 4.2, *rig.body);
    EXPECT_EQ(a.gesture->name, QStringLiteral("scratch"));
    EXPECT_EQ(a.gesture->started, 4.1);
    in.gesture = QStringLiteral("wave");
    a.step(in, 4.3, *rig.body);
    EXPECT_EQ(a.gesture->name, QStringLiteral("wave"));
    EXPECT_EQ(a.gesture->started, 4.3);
}

TEST(BodyAnimator, IdleLifeSwaysOnlyWhenNothingElseHappens) {
    Rig rig;
    // The greeting ends at 101 s; the next sway waits 40 + 45 × h(K(101) ^ key) seconds from then.
    BodyAnimator a;
    a.step({}, 100, *rig.body);
    run(a, *rig.body, {}, 100.5, 100.9);
    a.step({}, 101, *rig.body);
    ASSERT_FALSE(a.gesture);
    EXPECT_EQ(a.lastGestureEnd, 101.0);
    const double wait = 40 + 45 * BodyAnimator::hash(BodyAnimator::slotKey(101) ^ 0x5c4431b);
    EXPECT_GE(wait, 40);
    run(a, *rig.body, {}, 101.5, 101 + wait - 0.05);
    EXPECT_FALSE(a.gesture);
    // The step that finds the wait over starts the sway when it ran out.
    const Body::Motion m = a.step({}, 101 + wait + 0.01, *rig.body);
    ASSERT_TRUE(a.gesture);
    EXPECT_EQ(a.gesture->name, QStringLiteral("sway"));
    EXPECT_DOUBLE_EQ(a.gesture->started, 101 + wait);
    EXPECT_EQ(m.gesture, QStringLiteral("sway"));
    EXPECT_NEAR(m.gestureTime, 0.01f, 1e-4f);

    // Listening, carrying, or the book showing keep the body from swaying however long it stands.
    std::vector<std::pair<const char*, Input>> busy(3);
    busy[0] = {"listening", {}};
    busy[0].second.mood = Mood::listening;
    busy[1] = {"carrying", {}};
    busy[1].second.hand = Hand::carry();
    busy[2] = {"book", {}};
    busy[2].second.book = 0.01f;
    for (const auto& [name, in] : busy) {
        BodyAnimator b;
        b.began = 0;
        b.lastGestureEnd = 0;
        for (double t = 1; t < 400; t += 0.5)
            b.step(in, t, *rig.body);
        EXPECT_FALSE(b.gesture) << name;
    }
}

TEST(BodyAnimator, StillnessEndsGesturesAndGlidesTheBodyBack) {
    Rig rig;
    BodyAnimator a;
    a.step({}, 0, *rig.body);
    a.talk = 0.8f;
    a.look = {0.5f, 0.2f};
    a.shift = 0.6f;
    Input in;
    in.still = true;
    in.speaking = true;
    in.hand = Hand::carry();
    const Body::Motion m = a.step(in, 0.1, *rig.body); // 6.25 frames of 16 ms
    EXPECT_FALSE(a.gesture);
    EXPECT_FALSE(m.gesture);
    EXPECT_TRUE(m.still);
    EXPECT_NEAR(a.talk, 0.8f * std::pow(0.93f, 6.25f), 1e-6f);
    EXPECT_NEAR(a.look.x, 0.5f * std::pow(0.93f, 6.25f), 1e-6f);
    EXPECT_NEAR(a.shift, 0.6f * std::pow(0.982f, 6.25f), 1e-6f);
    EXPECT_EQ(a.reachTo, (Float3{0.32f, 0.76f, 0.36f})); // the reach still follows the hand
    EXPECT_NEAR(a.reach, 1 - std::pow(0.91f, 6.25f), 1e-6f);
}

TEST(BodyAnimator, TheHeadFollowsThePointerOrGlancesAbout) {
    Rig rig;
    const struct {
        Float2 pointer;
        float heading;
        Float2 target;
    } cases[] = {{{1, 1}, 0, {0.75f, 0.35f}}, {{-1, -1}, 0, {-0.75f, -0.3f}}, {{0.5f, 0}, 0.25f, {0.15f, 0}}};
    for (const auto& c : cases) {
        BodyAnimator a;
        a.gesture = BodyAnimator::Gesture{}; // keep the greeting away
        a.began = 0;
        a.last = 1 - kFrame;
        Input in;
        in.pointer = c.pointer;
        in.heading = c.heading;
        const Body::Motion m = a.step(in, 1, *rig.body);
        EXPECT_NEAR(m.look.x, 0.07f * c.target.x, 1e-6f);
        EXPECT_NEAR(m.look.y, 0.07f * c.target.y, 1e-6f);
    }
    // While walking the head looks against the turn.
    BodyAnimator walking;
    walking.last = -kFrame;
    Input in;
    in.walk = 0.5f;
    in.heading = 1;
    walking.step(in, 0, *rig.body);
    EXPECT_NEAR(walking.look.x, 0.07f * -0.3f, 1e-6f);

    // Without a pointer: slot 14 (91 s to 97.5 s) glances at (0.51073, 0.049725) from 92.2565 s for
    // 2.46864 s; slot 4 (26 s to 32.5 s) has no glance.
    BodyAnimator glance;
    glance.began = 0;
    glance.gesture = BodyAnimator::Gesture{QStringLiteral("hold"), 0, 1e9f};
    run(glance, *rig.body, {}, 92.3, 94.7);
    EXPECT_NEAR(glance.look.x, 0.51073f, 1e-3f);
    EXPECT_NEAR(glance.look.y, 0.049725f, 1e-3f);
    run(glance, *rig.body, {}, 26, 32.4);
    EXPECT_NEAR(glance.look.x, 0, 1e-3f);
}

TEST(BodyAnimator, ShiftsItsWeightInNineSecondSlots) {
    Rig rig;
    BodyAnimator a;
    a.began = 0;
    a.gesture = BodyAnimator::Gesture{QStringLiteral("hold"), 0, 1e9f};
    // Slot 4 (36 s to 45 s) leans +0.6495; slot 5 (45 s to 54 s) −0.85955.
    run(a, *rig.body, {}, 36, 44.9);
    EXPECT_GT(a.shift, 0.55f);
    EXPECT_LT(a.shift, 0.6495f);
    run(a, *rig.body, {}, 45, 53.9);
    EXPECT_LT(a.shift, -0.7f);
}

TEST(BodyAnimator, TheLeftHandReachesCarriesAndRests) {
    Rig rig;
    BodyAnimator a;
    a.began = 0;
    a.gesture = BodyAnimator::Gesture{QStringLiteral("hold"), 0, 1e9f};
    Input in;
    in.lift = 0.1f;
    // A reach target is given before the walking turn: the animator turns it by −heading.
    in.hand = Hand::reachFor({1, 0.5f, 0});
    in.heading = kPi / 2;
    a.last = 1 - kFrame;
    Body::Motion m = a.step(in, 1, *rig.body);
    EXPECT_NEAR(m.reachTo.x, 0, 1e-5f);
    EXPECT_NEAR(m.reachTo.z, 1, 1e-5f); // jumped there: the weight was below 0.02
    EXPECT_NEAR(m.reach, 0.09f, 1e-6f);

    // Carrying: the target glides to the carry spot; a weight above 0.995 snaps to 1 and stays.
    in.hand = Hand::carry();
    in.heading = 0;
    a.reach = 0.996f;
    m = a.step(in, 2, *rig.body);
    EXPECT_EQ(a.reach, 1.0f);
    EXPECT_EQ(m.reach, 1.0f);
    run(a, *rig.body, in, 2, 4);
    EXPECT_EQ(a.reach, 1.0f);
    EXPECT_NEAR(a.reachTo.y, 0.86f, 1e-4f);

    // Resting with the book closed: the weight decays by 10 % in 16 ms and is reported as 0 below 0.004,
    // while the target stays at the carry spot.
    in.hand = Hand::rest();
    int steps = 0;
    double t = *a.last;
    for (m = a.step(in, t += kFrame, *rig.body); m.reach > 0; m = a.step(in, t += kFrame, *rig.body))
        ++steps;
    EXPECT_EQ(steps, 52); // 0.9^53 < 0.004 ≤ 0.9^52
    EXPECT_GT(a.reach, 0.0f);
    EXPECT_NEAR(a.reachTo.x, 0.32f, 1e-4f);
    // Resting while the book shows reaches toward the book.
    in.book = 0.5f;
    run(a, *rig.body, in, 5, 8);
    EXPECT_NEAR(a.reachTo.y, 1.1f, 1e-3f);
    EXPECT_EQ(Hand::reachFor({1, 2, 3}), Hand::reachFor({1, 2, 3}));
    EXPECT_FALSE(Hand::reachFor({1, 2, 3}) == Hand::reachFor({1, 2, 4}));
}

// Stepped 60 times a second, or as the driver paces an idle body (a tenth of a second, idle life's rate
// while a glance or shift turns, the full rate while it is lively), the body moves the same: through the
// greeting, glances, weight shifts and a sway.
TEST(BodyAnimator, TheSameMotionAtAnyStepRate) {
    Rig rig;
    BodyAnimator every, paced;
    constexpr double kStart = 1000, kSoon = 0.15;
    const auto at = [](long tick) { return kStart + double(tick) / 60; };
    std::map<long, Body::Motion> steady;
    for (long tick = 0; tick <= 150 * 60; ++tick)
        steady[tick] = every.step({}, at(tick), *rig.body);
    int steps = 0, sways = 0, idleLife = 0;
    // The driver's pace after the step at `tick`, in ticks.
    const auto pace = [&](long tick) -> long {
        if (paced.lively())
            return 1;
        if (!paced.idleLifeMoves(at(tick), kSoon))
            return 6;
        ++idleLife;
        return 2;
    };
    for (long tick = 0; tick <= 150 * 60; tick += pace(tick)) {
        const Body::Motion m = paced.step({}, at(tick), *rig.body), &s = steady[tick];
        ++steps;
        sways += m.gesture == QStringLiteral("sway") ? 1 : 0;
        ASSERT_EQ(m.gesture, s.gesture) << at(tick);
        EXPECT_NEAR(m.gestureTime, s.gestureTime, 1e-4f) << at(tick);
        EXPECT_NEAR(m.gestureWeight, s.gestureWeight, 1e-4f) << at(tick);
        EXPECT_NEAR(m.look.x, s.look.x, 1e-4f) << at(tick);
        EXPECT_NEAR(m.look.y, s.look.y, 1e-4f) << at(tick);
        EXPECT_NEAR(m.shift, s.shift, 1e-4f) << at(tick);
    }
    EXPECT_GT(sways, 0);
    EXPECT_GT(idleLife, 0);
    EXPECT_LT(steps, 150 * 60 / 3); // mostly ten steps a second
}

// What keeps the full rate, what idle life's rate is enough for, and what a tenth of a second is.
TEST(BodyAnimator, LivelyMotion) {
    Rig rig;
    BodyAnimator a;
    run(a, *rig.body, {}, 0, 0.2);
    EXPECT_TRUE(a.lively()) << "the greeting";
    run(a, *rig.body, {}, 0.2, 2);
    // Slot 4 (26 s to 32.5 s) has no glance and slot 2 (18 s to 27 s) of the weight shift leans one way.
    run(a, *rig.body, {}, 2, 26.5);
    ASSERT_FALSE(a.gesture);
    EXPECT_FALSE(a.lively()) << "standing";
    EXPECT_FALSE(a.idleLifeMoves(26.5, 0.15)) << "standing";
    EXPECT_FALSE(a.lively()) << "a weight shift begins at 27 s";
    EXPECT_TRUE(a.idleLifeMoves(26.9, 0.15)) << "a weight shift begins at 27 s";
    // A glance about turns the head at idle life's rate, from its start to its end.
    double glance = 30;
    while (BodyAnimator::glanceAt(glance) == Float2{})
        glance += 0.05;
    BodyAnimator glancing = a;
    run(glancing, *rig.body, {}, 26.5, glance + 0.1);
    EXPECT_FALSE(glancing.lively()) << "a glance about";
    EXPECT_TRUE(glancing.idleLifeMoves(glance + 0.1, 0.15)) << "a glance about";

    const struct {
        const char* what;
        std::function<void(Input&, BodyAnimator&)> start;
    } cases[] = {
        {"a gesture", [](Input& in, BodyAnimator&) { in.gesture = QStringLiteral("scratch"); }},
        {"talking", [](Input& in, BodyAnimator&) { in.speaking = true; }},
        {"the talk fading", [](Input&, BodyAnimator& b) { b.talk = 0.5f; }},
        {"a reach", [](Input& in, BodyAnimator&) { in.hand = Hand::carry(); }},
        {"the pointer",
         [](Input& in, BodyAnimator&) {
             in.pointer = Float2{0.5f, 0};
         }},
    };
    for (const auto& c : cases) {
        BodyAnimator b = a;
        Input in;
        c.start(in, b);
        b.step(in, 26.6, *rig.body);
        EXPECT_TRUE(b.lively()) << c.what;
    }
    BodyAnimator swaying = a;
    swaying.gesture = BodyAnimator::Gesture{QStringLiteral("sway"), 26, 2};
    swaying.step({}, 26.6, *rig.body);
    EXPECT_FALSE(swaying.lively()) << "the idle sway";
    EXPECT_FALSE(swaying.idleLifeMoves(26.6, 0.15)) << "the idle sway";
}
