// The character driver's frame step, swaps and hand-overs, on hand-picked render times.

#include "PlimMac/Character/CharacterDriver.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Scene/HitTest.h"
#include "PlimMac/Character/WalkingStage.h"

#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>

using namespace Platform::Scene;

namespace {

constexpr Viewport kStage{260, 364};
constexpr Viewport kNoCamera{-1, 1}; // a negative aspect: framing never moves, so it is never ready

class DriverTest : public ::testing::Test {
protected:
    double clock = 100;
    std::shared_ptr<VoiceMeter> meter = std::make_shared<VoiceMeter>([this] { return clock; });
    CharacterDriver driver{meter, Character::Kind{QStringLiteral("robot")}, false};

    // Frames of 1/60 s from `from` to `to`.
    void frames(double from, double to, Viewport viewport = kStage) {
        for (double now = from; now <= to + 1e-9; now += 1.0 / 60)
            driver.renderFrame(viewport, now);
    }
    // Lets finished builds hand over.
    void settle() {
        driver.waitForBuilds();
        QCoreApplication::processEvents();
    }
    std::optional<HandTool> held() {
        const std::lock_guard guard(driver.lock);
        return driver.current->tool;
    }
};

TEST_F(DriverTest, HoldingSwapsTheToolAndTheSameToolTwiceDoesNothing) {
    EXPECT_EQ(held(), HandTool::highlighter); // the saved tool (none saved: the highlighter)
    driver.hold(HandTool::highlighter);
    EXPECT_FALSE(driver.swapPending);
    driver.hold(HandTool::mug);
    EXPECT_TRUE(driver.swapPending);
    frames(1, 1.1);
    EXPECT_EQ(held(), HandTool::highlighter); // still sinking
    driver.hold(HandTool::mug);               // wanted but not yet held: another swap
    EXPECT_TRUE(driver.swapPending);
    frames(1.1, 4);
    EXPECT_EQ(held(), HandTool::mug);
    EXPECT_FALSE(driver.swapStarted);
    EXPECT_EQ(driver.lastPose.toolIn, 1);
}

TEST_F(DriverTest, WithoutTheCameraASwapWaitsAtMostEightTenthsAndTheToolRisesAfterOneSecond) {
    driver.hold(HandTool::wrench);
    driver.renderFrame(kNoCamera, 0.5);
    EXPECT_FALSE(driver.swapStarted);
    driver.renderFrame(kNoCamera, 1.3);
    EXPECT_FALSE(driver.swapStarted); // exactly 0.8 s: still waiting
    driver.renderFrame(kNoCamera, 1.31);
    ASSERT_TRUE(driver.swapStarted);
    EXPECT_DOUBLE_EQ(*driver.swapStarted, 1.31);
    driver.renderFrame(kNoCamera, 1.41);
    EXPECT_NEAR(driver.lastPose.toolIn, 0.5f, 1e-4); // sinking for 0.2 s
    EXPECT_NEAR(driver.lastPose.toolSpin, 0.9f, 1e-4);
    driver.renderFrame(kNoCamera, 2.0);
    EXPECT_EQ(held(), HandTool::wrench); // exchanged, waiting to rise
    EXPECT_EQ(driver.lastPose.toolIn, 0);
    EXPECT_FLOAT_EQ(driver.lastPose.toolSpin, -2.4f);
    driver.renderFrame(kNoCamera, 2.32);
    ASSERT_TRUE(driver.riseStarted); // more than 1 s after the swap began
    driver.renderFrame(kNoCamera, 2.32 + 0.225);
    EXPECT_NEAR(driver.lastPose.toolIn, 0.5f, 1e-3);
    driver.renderFrame(kNoCamera, 2.9);
    EXPECT_FALSE(driver.swapStarted);
}

TEST_F(DriverTest, SpeakingNeedsALevelAboveTheThresholdOrATalkingMouth) {
    {
        const std::lock_guard guard(driver.lock);
        driver.currentMood = CharacterAnimator::Mood::speaking;
    }
    const struct {
        float level;
        float smile;
    } cases[] = {{0.012f, 0.6f}, {0.0121f, 0.45f}}; // listening smiles 0.6, speaking 0.45
    for (const auto& c : cases) {
        {
            const std::lock_guard guard(meter->lock);
            meter->level = c.level;
        }
        driver.renderFrame(kStage, 5);
        EXPECT_FLOAT_EQ(driver.lastPose.smile, c.smile) << c.level;
    }
}

TEST_F(DriverTest, AZeroHeightViewportFramesAtTheStagesAspect) {
    driver.renderFrame({100, 0}, 5);
    CharacterDriver other(meter, Character::Kind{QStringLiteral("robot")}, false);
    other.renderFrame(kStage, 5);
    EXPECT_NEAR(length(driver.current->cameraNode->position() - other.current->cameraNode->position()), 0,
                1e-5);
}

TEST_F(DriverTest, OnlyTheLastOfTwoQuickRequestsIsInstalled) {
    const auto first = driver.current;
    driver.request(Character::Kind{QStringLiteral("chief-of-staff")});
    driver.waitForBuilds();
    driver.request(Character::Kind{QStringLiteral("genie")});
    QCoreApplication::processEvents(); // the first build hands over and is dropped
    EXPECT_EQ(driver.current, first);
    settle();
    EXPECT_EQ(driver.current->kind.rawValue, QStringLiteral("genie"));
    EXPECT_EQ(driver.current->tool, HandTool::highlighter); // the new character holds the wanted tool

    const auto genie = driver.current;
    driver.request(Character::Kind{QStringLiteral("genie")});
    settle();
    EXPECT_EQ(driver.current, genie); // the same kind again does nothing…
    driver.request(Character::Kind{QStringLiteral("genie")}, true);
    settle();
    EXPECT_NE(driver.current, genie);         // …unless forced
    EXPECT_LT(driver.animator.greetStart, 0); // installing resets the animator: the newcomer greets
}

TEST_F(DriverTest, OutfitsForAReplacedCharacterOrOldIdsAreDropped) {
    driver.setWorn({QStringLiteral("a")});
    driver.setWorn({QStringLiteral("b")});
    driver.waitForBuilds();
    {
        const std::lock_guard guard(driver.lock);
        ASSERT_TRUE(driver.outfitPending);
        EXPECT_EQ(driver.outfitPending->ids, QStringList{QStringLiteral("b")});
    }
    driver.wristWorn = true;
    frames(1, 1);
    EXPECT_EQ(driver.current->worn, QStringList{QStringLiteral("b")});
    EXPECT_FALSE(driver.wristWorn); // an outfit without an arm stops the glances

    driver.setWorn({QStringLiteral("c")});
    driver.waitForBuilds();
    driver.request(Character::Kind{QStringLiteral("genie")});
    settle();
    EXPECT_FALSE(driver.outfitPending); // fitted for the robot: never dressed onto the genie
    frames(2, 2);
    EXPECT_TRUE(driver.current->worn.isEmpty());
}

TEST_F(DriverTest, AHumansOutfitIsFittedOffTheFrameAndPutOnByTheNextFrame) {
    driver.request(Character::Kind{QStringLiteral("genie")});
    settle();
    driver.setWorn({QStringLiteral("chain_rope"), QStringLiteral("crown"), QStringLiteral("watch_smart")});
    driver.waitForBuilds();
    EXPECT_TRUE(driver.current->bodyWear->children().empty()); // nothing changes before a frame
    frames(1, 1);
    EXPECT_EQ(driver.current->bodyWear->children().size(), 1u);
    EXPECT_EQ(driver.current->headWearHold->children().size(), 1u);
    EXPECT_EQ(driver.current->wristRoot->children().size(), 1u);
    EXPECT_TRUE(driver.wristWorn); // the watch arm is there to be glanced at
}

// A newly worn watch is shown by one glance: the watch arm rises into the head-and-shoulders view from
// below and goes again. The camera keeps that view's framing meanwhile, with the watch on the stage: it
// never follows the arm down the figure. (The close-up makes room for the glance, as far as that framing.)
TEST_F(DriverTest, TheHeadAndShouldersViewKeepsItsFramingThroughTheFirstWatchGlance) {
    std::optional<float> headAndShoulders; // the camera's distance from the face, settled, compact framing
    for (const CameraFit::Mode mode : {CameraFit::Mode::compact, CameraFit::Mode::portrait}) {
        SCOPED_TRACE(CameraFit::rawValue(mode).toStdString());
        CharacterDriver d{meter, Character::Kind{QStringLiteral("genie")}, false};
        d.setFraming(mode);
        const Character& c = *d.current;
        ASSERT_TRUE(c.faceSpan());
        const auto distance = [&c] { return length(c.cameraNode->position() - c.faceSpan()->point); };
        double now = 1;
        for (; now < 8; now += 1.0 / 60) // the greeting is over and the camera has settled
            d.renderFrame(kStage, now);
        if (!headAndShoulders)
            headAndShoulders = distance();

        d.setWorn({QStringLiteral("watch_smart")});
        d.waitForBuilds();
        float farthest = 0, raised = 0;
        for (const double end = now + 8; now < end; now += 1.0 / 60) {
            d.renderFrame(kStage, now);
            farthest = std::max(farthest, distance());
            if (d.lastPose.wrist > raised && !c.wristRoot->children().empty()) {
                raised = d.lastPose.wrist;
                // The arm's holder stands where the watch sits on the wrist.
                const Float3 watch =
                    projectPoint(*c.cameraNode, c.wristRoot->children().front()->worldPosition(), kStage);
                EXPECT_TRUE(raised < 0.9f || (watch.x >= 0 && watch.x <= kStage.width && watch.y >= 0 &&
                                              watch.y <= kStage.height))
                    << "the watch at " << watch.x << ", " << watch.y;
            }
        }
        ASSERT_TRUE(d.wristWorn);
        EXPECT_GT(raised, 0.9f) << "the glance ran";
        EXPECT_LT(farthest, 1.15f * *headAndShoulders);
    }
}

// What the screen walker reads and writes of the whole body goes through the driver's body input.
TEST_F(DriverTest, TheWalkersBodyIsTheDriversWholeBody) {
    DriverBody body(driver);
    EXPECT_FALSE(body.metrics()) << "the robot has no whole body";
    driver.fullBody = true;
    driver.request(Character::Kind{QStringLiteral("genie")});
    settle();
    ASSERT_TRUE(driver.current->body);
    const auto metrics = body.metrics();
    ASSERT_TRUE(metrics);
    EXPECT_FLOAT_EQ(metrics->lift, driver.current->body->lift);
    EXPECT_FLOAT_EQ(metrics->walkSpeed, driver.walkMetrics().first);
    EXPECT_FLOAT_EQ(metrics->walkCycle, driver.walkMetrics().second);

    body.setStill(true);
    body.setPointer(Float2{0.5f, -0.25f});
    body.setWalk(0.8f, 0.3f, -0.6f);
    body.setHand(BodyLife::Body::Hand::reach, {0.56f, 1.2f, 0.1f});
    {
        const std::lock_guard guard(driver.lock);
        const BodyAnimator::Input& in = driver.bodyInput;
        EXPECT_TRUE(in.still);
        EXPECT_EQ(in.pointer, (Float2{0.5f, -0.25f}));
        EXPECT_FLOAT_EQ(in.walk, 0.8f);
        EXPECT_FLOAT_EQ(in.stride, 0.3f);
        EXPECT_FLOAT_EQ(in.heading, -0.6f);
        EXPECT_EQ(in.hand, BodyAnimator::Hand::reachFor({0.56f, 1.2f, 0.1f}));
    }
    body.setHand(BodyLife::Body::Hand::carry, {});
    {
        const std::lock_guard guard(driver.lock);
        EXPECT_EQ(driver.bodyInput.hand, BodyAnimator::Hand::carry());
    }
    frames(1, 1);
    const auto palm = body.palm();
    ASSERT_TRUE(palm);
    const std::lock_guard guard(driver.lock);
    EXPECT_EQ(*palm, *driver.palm);
}

TEST_F(DriverTest, ABookAlreadyOutOpensItsGateAtOnce) {
    driver.wantsBook = true;
    driver.renderFrame(kNoCamera, 3);
    EXPECT_EQ(driver.animator.bookShown, 0); // waiting for the camera
    driver.lastPose.book = 0.5f;
    driver.renderFrame(kNoCamera, 3.1);
    EXPECT_GT(driver.animator.bookShown, 0);
    driver.wantsBook = false;
    driver.renderFrame(kNoCamera, 3.2);
    EXPECT_FALSE(driver.bookAsked);
}

TEST_F(DriverTest, PointingScribblesAndLooksThereForAWhile) {
    driver.pointAt({800, 0}, 30);
    ASSERT_TRUE(driver.attention);
    EXPECT_FLOAT_EQ(driver.attention->direction.x, 1);
    EXPECT_NEAR(driver.attention->seconds, 4.87, 1e-9); // max(30 / 15 + 1.5, 4) + 0.87
    EXPECT_TRUE(driver.scribblePending);
    EXPECT_FALSE(driver.swapPending); // the highlighter is already held
    driver.renderFrame(kStage, 20);
    EXPECT_DOUBLE_EQ(*driver.attention->started, 20);
    driver.renderFrame(kStage, 21);
    EXPECT_GT(driver.lastPose.turn, 0.25f); // turned toward the right
    ASSERT_TRUE(driver.scribbleStarted);
    driver.renderFrame(kStage, *driver.scribbleStarted + 0.435);
    EXPECT_NEAR(driver.lastPose.scribble, 0.5f, 1e-3);
    driver.renderFrame(kStage, 24.88);
    EXPECT_FALSE(driver.attention);
    EXPECT_FALSE(driver.scribbleStarted);

    driver.hold(HandTool::mug);
    frames(25, 27);
    driver.pointAt({0, -100}, 0);
    EXPECT_TRUE(driver.swapPending);                        // back to the highlighter first
    EXPECT_FLOAT_EQ(driver.attention->direction.y, -0.25f); // divided by 400 at least
}

TEST_F(DriverTest, AuraFramingAndAStillFrame) {
    driver.setAura(0.2, 0.4, 0.6);
    EXPECT_EQ(driver.current->auraLight->color, (Color{0.2f, 0.4f, 0.6f, 1}));
    driver.request(Character::Kind{QStringLiteral("genie")});
    settle();
    EXPECT_EQ(driver.current->auraLight->color, (Color{0.2f, 0.4f, 0.6f, 1}));

    driver.setFraming(CameraFit::Mode::portrait);
    EXPECT_EQ(Platform::Defaults::standard().string(QStringLiteral("framing")), QStringLiteral("portrait"));
    EXPECT_EQ(driver.fit->mode(), CameraFit::Mode::portrait);

    // Frames at one and the same time settle; then a frame changes nothing.
    bool changed = true;
    for (int i = 0; i < 400 && changed; ++i)
        changed = driver.renderFrame(kStage, 50);
    EXPECT_FALSE(changed);
    EXPECT_TRUE(driver.renderFrame(kStage, 50.1));
}

// Paced as the stage paces it (the next step after frameInterval()), the robot standing idle steps ten
// times a second, except that the step before a blink lands when the blink is due, so every blink starts
// on time; a blink, idle life, is drawn about thirty times a second (talking and walking keep sixty).
TEST_F(DriverTest, TheIdleRobotStepsTenTimesASecondAndBlinksOnTimeThirtyTimesASecond) {
    frames(1, 8); // the greeting is over and the camera has settled
    int idle = 0;
    bool blinking = false;
    std::vector<int> framesPerBlink;
    double due = 0;
    for (double now = 8; now < 30;) {
        driver.renderFrame(kStage, now);
        const std::lock_guard guard(driver.lock);
        const int interval = driver.frameInterval();
        idle += interval == 100 ? 1 : 0;
        if (driver.animator.blinkStart == now) {
            EXPECT_NEAR(now, due, 0.001) << "a blink starts on the step that was due for it";
            framesPerBlink.push_back(0);
        }
        due = driver.animator.nextBlink;
        const bool shut = driver.lastPose.blink > 0;
        if (shut) {
            ASSERT_FALSE(framesPerBlink.empty());
            ++framesPerBlink.back();
            EXPECT_EQ(interval, 33) << now;
        }
        blinking = shut;
        now += interval / 1000.0;
    }
    EXPECT_GT(idle, 100);                 // most of 22 s at 100 ms
    EXPECT_GE(framesPerBlink.size(), 4u); // 2.2 to 5.4 s apart
    for (const int n : framesPerBlink)
        EXPECT_GE(n, 4); // 0.16 s at 30 a second
    EXPECT_FALSE(blinking && framesPerBlink.empty());
}

// While a character only drifts, a step is drawn once some part of it has moved by the visible motion
// since the frame on the screen; blinks are drawn at every step. With no visible motion given, every step
// that changed the pose is drawn. Rigid parts (the robot), blend shapes (a human's head turning in
// head-and-shoulders) and skinning (a whole body swaying) are all measured.
TEST_F(DriverTest, DriftTooSmallToShowWaitsForALaterFrame) {
    const struct {
        const char* kind;
        bool wholeBody;
        double drawnShare; // of the idle steps, at most, with half a point of visible motion
    } cases[] = {{"robot", false, 0.6}, {"chief-of-staff", false, 0.6}, {"genie", true, 0.85}};
    for (const auto& c : cases) {
        CharacterDriver d(meter, Character::Kind{QString::fromLatin1(c.kind)}, c.wholeBody);
        d.setFraming(CameraFit::Mode::compact); // as on a first start
        const auto run = [&d, &c](float visible, double from) {
            d.visibleMotion = visible;
            int steps = 0, drawn = 0, blinkSteps = 0, blinksDrawn = 0;
            for (double now = from; now < from + 20;) {
                const bool changed = d.renderFrame(kStage, now);
                const std::lock_guard guard(d.lock);
                const bool blink = d.lastPose.blink > 0;
                steps += blink ? 0 : 1;
                drawn += !blink && changed ? 1 : 0;
                blinkSteps += blink ? 1 : 0;
                blinksDrawn += blink && changed ? 1 : 0;
                now += d.frameInterval() / 1000.0;
            }
            EXPECT_GT(blinkSteps, 0) << c.kind;
            EXPECT_EQ(blinksDrawn, blinkSteps) << c.kind << " " << visible;
            return double(drawn) / steps;
        };
        run(0, 1); // the greeting is over and the camera has settled
        EXPECT_GT(run(0, 21), 0.9) << c.kind;
        const double share = run(0.5f, 41);
        EXPECT_LT(share, c.drawnShare) << c.kind;
    }
}

// Anything lively brings the full rate back at the next frame.
TEST_F(DriverTest, CallsLooksPropsAndTasksAskForTheFullRate) {
    using Mood = CharacterAnimator::Mood;
    const struct {
        const char* what;
        std::function<void(CharacterDriver&)> start;
    } cases[] = {
        {"listening", [](CharacterDriver& d) { d.currentMood = Mood::listening; }},
        {"thinking", [](CharacterDriver& d) { d.currentMood = Mood::thinking; }},
        {"a look",
         [](CharacterDriver& d) {
             d.attention = CharacterDriver::Attention{{1, 0}, 3, {}};
         }},
        {"the book", [](CharacterDriver& d) { d.wantsBook = true; }},
        {"a task", [](CharacterDriver& d) { d.working = true; }},
        {"a tool swap", [](CharacterDriver& d) { d.swapPending = true; }},
        {"a stroke", [](CharacterDriver& d) { d.scribblePending = true; }},
    };
    for (const auto& c : cases) {
        CharacterDriver d(meter, Character::Kind{QStringLiteral("robot")}, false);
        double now = 1;
        for (; now < 9; now += 1.0 / 60)
            d.renderFrame(kStage, now);
        // An idle moment away from any blink.
        for (int i = 0; i < 100; ++i, now += 0.1) {
            d.renderFrame(kStage, now);
            const std::lock_guard guard(d.lock);
            if (d.frameInterval() == 100)
                break;
        }
        {
            const std::lock_guard guard(d.lock);
            ASSERT_EQ(d.frameInterval(), 100) << c.what;
            c.start(d);
        }
        d.renderFrame(kStage, now + 0.1);
        const std::lock_guard guard(d.lock);
        EXPECT_EQ(d.frameInterval(), 16) << c.what;
    }
}

void speak(CharacterDriver& driver, float level) {
    const std::lock_guard guard(driver.meter->lock);
    driver.meter->level = level;
}

// A whole body standing idle, paced as the stage paces it, asks for ten frames a second most of the time
// and for idle life's rate while it glances about or shifts its weight, never for the full rate; walking,
// a gesture, talking, a reach or a pointer to look at bring the full rate back at the next frame.
TEST_F(DriverTest, AWholeBodyStandsAtTenFramesASecondAndMovesAtTheFullRate) {
    const auto interval = [](CharacterDriver& d) {
        const std::lock_guard guard(d.lock);
        return d.frameInterval();
    };
    for (const char* kind : {"chief-of-staff", "genie"}) {
        CharacterDriver d(meter, Character::Kind{QString::fromLatin1(kind)}, true);
        ASSERT_TRUE(d.current->body);
        double now = 1;
        for (; now < 8; now += interval(d) / 1000.0) // the greeting is over and the camera has settled
            d.renderFrame(kStage, now);
        double slow = 0, idleLife = 0, full = 0; // seconds shown at each rate
        for (const double from = now; now < from + 60; now += interval(d) / 1000.0) {
            d.renderFrame(kStage, now);
            const int i = interval(d);
            (i == 16 ? full : i == 33 ? idleLife : slow) += i / 1000.0;
        }
        EXPECT_GT(slow, 30) << kind << ": of 60 s";
        EXPECT_GT(idleLife, 1) << kind << ": glances and weight shifts";
        EXPECT_EQ(full, 0) << kind;
    }

    CharacterDriver d(meter, Character::Kind{QStringLiteral("genie")}, true);
    double now = 1;
    for (; now < 8; now += interval(d) / 1000.0)
        d.renderFrame(kStage, now);

    const struct {
        const char* what;
        std::function<void(CharacterDriver&)> start, stop;
    } cases[] = {
        {"walking", [](CharacterDriver& c) { c.bodyInput.walk = 0.5f; },
         [](CharacterDriver& c) { c.bodyInput.walk = 0; }},
        {"a gesture", [](CharacterDriver& c) { c.bodyInput.gesture = QStringLiteral("wave"); }, {}},
        {"talking", [](CharacterDriver& c) { speak(c, 0.3f); }, [](CharacterDriver& c) { speak(c, 0); }},
        {"a reach", [](CharacterDriver& c) { c.bodyInput.hand = BodyAnimator::Hand::carry(); },
         [](CharacterDriver& c) { c.bodyInput.hand = BodyAnimator::Hand::rest(); }},
        {"the pointer",
         [](CharacterDriver& c) {
             c.bodyInput.pointer = Float2{0.8f, 0.2f};
         },
         [](CharacterDriver& c) { c.bodyInput.pointer.reset(); }},
    };
    for (const auto& c : cases) {
        // An idle moment away from any blink, glance or shift.
        for (int i = 0; i < 400 && interval(d) != 100; ++i, now += 1.0 / 60)
            d.renderFrame(kStage, now);
        ASSERT_EQ(interval(d), 100) << c.what;
        {
            const std::lock_guard guard(d.lock);
            c.start(d);
        }
        now += 0.1;
        d.renderFrame(kStage, now);
        EXPECT_EQ(interval(d), 16) << c.what;
        if (c.stop) {
            const std::lock_guard guard(d.lock);
            c.stop(d);
        }
        for (int i = 0; i < 600; ++i, now += 1.0 / 60) // until the gesture, reach or look is over
            d.renderFrame(kStage, now);
    }
}

// The voice pausing between words keeps the full rate for half a second, so the next word's mouth is not
// a frame late; then the idle rate comes back.
TEST_F(DriverTest, APauseBetweenWordsKeepsTheFullRate) {
    const auto interval = [this] {
        const std::lock_guard guard(driver.lock);
        return driver.frameInterval();
    };
    frames(1, 9);
    speak(driver, 0.3f);
    frames(9, 9.5);
    speak(driver, 0);
    for (double now = 9.5 + 1.0 / 60; now < 9.95; now += 1.0 / 60) {
        driver.renderFrame(kStage, now);
        ASSERT_EQ(interval(), 16) << now;
    }
    bool idle = false;
    for (double now = 10.05; now < 11 && !idle; now += 1.0 / 60) {
        driver.renderFrame(kStage, now);
        idle = interval() == 100;
    }
    EXPECT_TRUE(idle);
}

} // namespace
