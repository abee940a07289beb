// The character animator on a hand-run clock: frames of 1/60 s.

#include "PlimMac/Character/CharacterAnimator.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using Mood = CharacterAnimator::Mood;
constexpr double kFrame = 1.0 / 60;

// Steps `animator` from `from` to `to` (inclusive of the first frame at or after `from`), calling
// `each(pose, now)` for every frame.
template <class F>
void run(CharacterAnimator& animator, const CharacterAnimator::Input& input, double from, double to, F each) {
    for (double now = from; now <= to + 1e-9; now += kFrame)
        each(animator.step(input, now), now);
}

TEST(CharacterAnimator, AResetCharacterBlinksAndGreetsAtOnce) {
    CharacterAnimator a;
    const Character::Pose first = a.step({}, 2.4);
    EXPECT_DOUBLE_EQ(a.blinkStart, 2.4);
    EXPECT_DOUBLE_EQ(a.greetStart, 2.4);
    EXPECT_EQ(first.wave, 0); // the wave rises from nothing
    EXPECT_EQ(first.blink, 0);
    const struct {
        double at;
        float wave;
    } waves[] = {{0.45, 1}, {1.3, 1}, {2.15, 1}, {2.6, 0}, {3.5, 0}};
    for (const auto& w : waves)
        EXPECT_NEAR(a.step({}, 2.4 + w.at).wave, w.wave, 1e-5) << w.at;
}

TEST(CharacterAnimator, BlinksComeTwoToFiveAndAHalfSecondsApart) {
    CharacterAnimator a;
    std::vector<double> starts;
    run(a, {}, 10, 70, [&](const Character::Pose&, double) {
        if (starts.empty() || starts.back() != a.blinkStart)
            starts.push_back(a.blinkStart);
    });
    ASSERT_GT(starts.size(), 10u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], 2.2 - 1e-9);
        EXPECT_LE(starts[i] - starts[i - 1], 5.4 + kFrame);
    }
    // A blink is a 0.16 s half-sine.
    CharacterAnimator b;
    b.step({}, 3);
    EXPECT_NEAR(b.step({}, 3.08).blink, 1, 1e-6);
    EXPECT_EQ(b.step({}, 3.17).blink, 0);
}

TEST(CharacterAnimator, TheMouthFollowsTheVoiceOnlyWhileSpeaking) {
    const struct {
        Mood mood;
        float level;
        float target;
    } cases[] = {{Mood::listening, 0.5f, 0},
                 {Mood::speaking, 0.1312f, 1},
                 {Mood::speaking, 0.02f, 0},
                 {Mood::speaking, 0.5f, 1}};
    for (const auto& c : cases) {
        CharacterAnimator a;
        a.open = 0.5f;
        const float open = a.step({.mood = c.mood, .level = c.level}, 5).open;
        const float rate = c.target > 0.5f ? 0.55f : 0.28f;
        EXPECT_NEAR(open, 0.5f + (c.target - 0.5f) * rate, 1e-5) << c.level;
    }
    // A lip-sync shape is taken as it is.
    CharacterAnimator a;
    const Character::Pose pose =
        a.step({.mouth = CharacterAnimator::Mouth{0.7f, 0.9f}, .mood = Mood::idle}, 5);
    EXPECT_FLOAT_EQ(pose.open, 0.7f);
    EXPECT_FLOAT_EQ(pose.wide, 0.9f);
}

TEST(CharacterAnimator, TheBookComesUpBeforeItOpensAndClosesBeforeItGoes) {
    CharacterAnimator a;
    bool openedEarly = false;
    run(a, {.book = true}, 5, 9, [&](const Character::Pose& p, double) {
        openedEarly = openedEarly || (p.bookOpen > 0 && p.book <= 0.8f);
    });
    EXPECT_FALSE(openedEarly);
    EXPECT_EQ(a.step({.book = true}, 9.1).bookOpen, 1); // snapped once past 0.997
    Character::Pose last;
    run(a, {.book = false}, 9.2, 9.4, [&](const Character::Pose& p, double) {
        if (p.bookOpen >= 0.15f) {
            EXPECT_FLOAT_EQ(p.book, 1.0f) << "the book stays until its cover is nearly shut";
        }
        last = p;
    });
    run(a, {.book = false}, 9.5, 12, [&](const Character::Pose& p, double) { last = p; });
    EXPECT_EQ(last.book, 0);
    EXPECT_EQ(last.bookOpen, 0);
}

TEST(CharacterAnimator, WristGlancesWaitForBookAndWorkAndEndWhenTheyCome) {
    const CharacterAnimator::Input wrist{.wrist = true};
    CharacterAnimator a;
    a.step(wrist, 100);
    EXPECT_DOUBLE_EQ(a.nextWrist, 104);
    a.step(wrist, 104);
    EXPECT_DOUBLE_EQ(a.wristStart, 104);
    EXPECT_GE(a.nextWrist, 104 + 55);
    EXPECT_LE(a.nextWrist, 104 + 79);
    EXPECT_GT(a.step(wrist, 105).wrist, 0.9f);
    CharacterAnimator::Input book = wrist;
    book.book = true;
    EXPECT_EQ(a.step(book, 105.1).wrist, 0); // the book ends the glance at once
    EXPECT_LT(a.wristStart, 0);

    CharacterAnimator busy;
    busy.nextWrist = 0;
    CharacterAnimator::Input work = wrist;
    work.working = true;
    busy.working = 0.5f; // already leaning into the work
    busy.step(work, 50);
    EXPECT_LT(busy.wristStart, 0); // no glance starts during work

    CharacterAnimator none;
    none.nextWrist = 3;
    none.step({}, 50);
    EXPECT_EQ(none.nextWrist, -1); // no watch: nothing scheduled
}

TEST(CharacterAnimator, ThinkingLooksUpAndAwayWhateverElseHappens) {
    CharacterAnimator a;
    a.nextWrist = 0;
    const Character::Pose glance = a.step({.mood = Mood::thinking, .wrist = true}, 20);
    EXPECT_FLOAT_EQ(glance.look.x, 0.7f);
    EXPECT_FLOAT_EQ(glance.look.y, 0.8f);
    run(a, {.mood = Mood::thinking, .book = true}, 21, 22, [](const Character::Pose& p, double) {
        EXPECT_FLOAT_EQ(p.look.x, 0.7f);
        EXPECT_FLOAT_EQ(p.look.y, 0.8f);
        EXPECT_FLOAT_EQ(p.smile, 0.3f);
        EXPECT_FLOAT_EQ(p.browLift, 0.8f);
    });
}

TEST(CharacterAnimator, MoodsShapeTheExpression) {
    const struct {
        Mood mood;
        float smile, browLift;
    } cases[] = {
        {Mood::idle, 0.55f, 0}, {Mood::listening, 0.6f, 0.5f}, {Mood::speaking, 0.45f, 0.25f * 0.8f}};
    for (const auto& c : cases) {
        CharacterAnimator a;
        const Character::Pose p = a.step({.mouth = CharacterAnimator::Mouth{0.8f, 0.5f}, .mood = c.mood}, 7);
        EXPECT_FLOAT_EQ(p.smile, c.smile);
        EXPECT_FLOAT_EQ(p.browLift, c.browLift);
    }
    CharacterAnimator idle, listening;
    EXPECT_NEAR(listening.step({.mood = Mood::listening}, 7).tilt - idle.step({}, 7).tilt, 0.09f, 1e-6);
}

// Where the idle character looks: down (look.y and nod below zero) at the open book and at the work
// screen, aside to the right and down at the watch while a glance lasts.
TEST(CharacterAnimator, TheLookGoesDownToTheBookAndTheWorkAndAsideToTheWatch) {
    const struct {
        const char* what;
        CharacterAnimator::Input input;
        double from, to; // the frames where the look has settled
        float lookX, lookY;
        float nodLow, nodHigh, turnLow, turnHigh;
    } cases[] = {
        {"reading the book", {.book = true}, 106, 110, 0, -0.5f, -0.085f, -0.035f, -0.05f, 0.05f},
        {"at the work screen", {.working = true}, 108, 112, 0, -0.55f, -0.095f, -0.045f, -0.05f, 0.05f},
        {"at the watch", {.wrist = true}, 104.6, 106.8, 0.55f, -0.4f, -0.075f, -0.025f, 0.05f, 0.15f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CharacterAnimator a;
        run(a, c.input, 100, c.from - kFrame, [](const Character::Pose&, double) {});
        run(a, c.input, c.from, c.to, [&](const Character::Pose& p, double now) {
            EXPECT_NEAR(p.look.x, c.lookX, 2e-3) << now;
            EXPECT_NEAR(p.look.y, c.lookY, 2e-3) << now;
            EXPECT_GE(p.nod, c.nodLow - 1e-4) << now;
            EXPECT_LE(p.nod, c.nodHigh + 1e-4) << now;
            EXPECT_GE(p.turn, c.turnLow - 1e-4) << now;
            EXPECT_LE(p.turn, c.turnHigh + 1e-4) << now;
        });
    }
}

// The idle motion's sizes: each sway goes both ways and reaches about, never beyond, its size.
TEST(CharacterAnimator, TheIdleBodySwaysBothWaysWithinItsSize) {
    using Field = float (*)(const Character::Pose&);
    const struct {
        const char* what;
        Field field;
        CharacterAnimator::Input input;
        float reach, limit; // the largest size reached in a minute is between them
    } cases[] = {
        {"bob", [](const Character::Pose& p) { return p.bob; }, {}, 0.0119f, 0.012f},
        {"lean", [](const Character::Pose& p) { return p.bodyLean; }, {}, 0.0119f, 0.012f},
        {"body turn", [](const Character::Pose& p) { return p.bodyTurn; }, {}, 0.045f, 0.053f},
        {"body turn while speaking",
         [](const Character::Pose& p) { return p.bodyTurn; },
         {.mouth = CharacterAnimator::Mouth{1, 0.5f}, .mood = Mood::speaking},
         0.065f,
         0.078f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CharacterAnimator a;
        float low = 0, high = 0;
        run(a, c.input, 10, 70, [&](const Character::Pose& p, double) {
            low = std::min(low, c.field(p));
            high = std::max(high, c.field(p));
        });
        EXPECT_GE(std::max(-low, high), c.reach);
        EXPECT_LE(std::max(-low, high), c.limit + 1e-6f);
        EXPECT_LT(low, -0.5f * c.reach) << "it sways one way";
        EXPECT_GT(high, 0.5f * c.reach) << "and the other";
    }
}

} // namespace
