// Screen walking as a model: fake screens, pointer and stage, the manual clock. The stage projects one
// scene unit to 100 points, so the walk speed is 85 points per second.

#include "PlimMac/Character/BodyLife.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"
#include "testing/character/WalkingFakes.h"

#include <gtest/gtest.h>

using tavrin::testing::FakeBody;
using tavrin::testing::FakeDesk;
using tavrin::testing::FakeStage;

namespace {

struct Rig {
    Platform::ManualClock clock;
    FakeDesk desk;
    FakeStage stage;
    FakeBody body;
    BodyLife life{stage, body, desk, clock};

    void run(double seconds) { clock.advanceSeconds(seconds); }
    double centre() const { return stage.frameNow.center().x(); }
    // Runs until the walk ends (or `limit` seconds), one tick at a time; returns the seconds it took.
    double walkOut(double limit = 30) {
        double t = 0;
        while (life.goal() && t < limit) {
            run(1.0 / 60);
            t += 1.0 / 60;
        }
        return t;
    }
};

struct Walker : ::testing::Test, Rig {};

} // namespace

TEST_F(Walker, ThePanelSettlesOnTheFloorAndStaysInsideTheScreens) {
    // Floor: the visible area's bottom (40) + 4.
    stage.frameNow.moveTo(-500, 400);
    life.start();
    run(1);
    EXPECT_DOUBLE_EQ(stage.frameNow.y(), 44);
    EXPECT_DOUBLE_EQ(stage.frameNow.x(), 0); // the centre range starts half a panel inside
    EXPECT_EQ(life.centerRange(), (std::pair<double, double>(130, 1150)));

    // Two screens side by side: the floor is that of the screen under x, or of the nearest one.
    desk.screenList.push_back({QRectF(1280, 0, 1000, 800), QRectF(1280, 100, 1000, 700), 1});
    EXPECT_DOUBLE_EQ(life.floorY(1279), 44);
    EXPECT_DOUBLE_EQ(life.floorY(1280), 104);
    EXPECT_DOUBLE_EQ(life.floorY(5000), 104);
    EXPECT_EQ(life.centerRange(), (std::pair<double, double>(130, 2150)));
    desk.screenList.clear();
    EXPECT_DOUBLE_EQ(life.floorY(10), 4);
    EXPECT_EQ(life.centerRange(), (std::pair<double, double>(130, 1310)));
}

TEST_F(Walker, WalkingFromRestTurnsFirstThenSpeedsUpAndBrakesAtTheGoal) {
    life.start();
    bool arrived = false;
    life.setGoal(900, [&](bool a) { arrived = a; });
    run(0.1);
    EXPECT_GT(life.heading(), 0.5f); // turning toward larger x …
    EXPECT_LT(life.speed(), 30);     // … while hardly moving yet
    run(1.0);
    EXPECT_GT(life.heading(), 0.9f);
    EXPECT_NEAR(life.speed(), 85, 1e-4); // full speed once turned 0.9 toward the goal
    EXPECT_GT(body.walk, 0.99f);
    EXPECT_GT(body.stride, 0);
    walkOut();
    EXPECT_TRUE(arrived);
    EXPECT_NEAR(centre(), 900, 1e-6);
    EXPECT_EQ(life.speed(), 0);
    run(2);
    EXPECT_EQ(life.heading(), 0); // relaxed back to facing front
    EXPECT_EQ(body.walk, 0);
}

TEST_F(Walker, ANearGoalIsApproachedSlowlyWithoutTurning) {
    life.start();
    run(0.2);
    const double start = centre();
    life.setGoal(start + 12);
    double fastest = 0;
    while (life.goal()) {
        const double before = centre();
        run(1.0 / 60);
        if (life.goal()) // the arriving tick closes the last 1.5 points at once
            fastest = std::max(fastest, (centre() - before) * 60);
        EXPECT_LE(body.heading, 0.001f);
    }
    EXPECT_LE(fastest, 70 + 1e-6);
    EXPECT_NEAR(centre(), start + 12, 1e-9);
}

TEST_F(Walker, GoalsBeyondTheScreensAreClampedAndReplacedGoalsFail) {
    life.start();
    std::vector<bool> outcomes;
    life.setGoal(5000, [&](bool a) { outcomes.push_back(a); });
    EXPECT_EQ(life.goal(), 1150);
    run(0.5);
    life.setGoal(1150, [&](bool a) { outcomes.push_back(a); }); // the same x: the first still fails
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    walkOut();
    EXPECT_EQ(outcomes, (std::vector<bool>{false, true}));
    EXPECT_NEAR(stage.frameNow.right(), 1280, 1e-6);
    // A walk to where the centre already is completes in the next tick.
    life.setGoal(centre() + 1, [&](bool a) { outcomes.push_back(a); });
    run(1.0 / 60);
    EXPECT_EQ(outcomes.back(), true);
    EXPECT_EQ(outcomes.size(), 3u);
}

TEST(WalkClearOfCards, AGoalStopsAtTheFirstBlockedSpanOnTheWay) {
    using Spans = std::vector<std::pair<double, double>>;
    const struct {
        const char* what;
        double from, goal;
        Spans blocked;
        double end;
    } cases[] = {
        {"nothing blocked", 100, 900, {}, 900},
        {"a span beside the way", 100, 500, {{600, 800}}, 500},
        {"a goal inside a span, coming from the left", 100, 700, {{600, 800}}, 600},
        {"a goal inside a span, coming from the right", 1000, 700, {{600, 800}}, 800},
        {"a span on the way to the right", 100, 900, {{600, 800}}, 600},
        {"a span on the way to the left", 1000, 300, {{600, 800}}, 800},
        {"the nearer of two spans on the way", 100, 1200, {{900, 1000}, {400, 500}}, 400},
        {"overlapping spans are one", 500, 700, {{400, 650}, {600, 800}}, 800},
        {"standing inside a span: out toward the goal", 700, 1200, {{600, 800}}, 1200},
        {"standing inside a span with the goal in it: its nearer edge", 650, 780, {{600, 800}}, 800},
        {"standing at a span's edge", 600, 900, {{600, 800}}, 600},
        {"standing a rounded point inside its edge", 601, 900, {{600, 800}}, 600},
        {"the same, walking away from the span", 601, 300, {{600, 800}}, 300},
        {"an empty span blocks nothing", 100, 900, {{700, 700}}, 900},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(BodyLife::clearOfSpans(c.from, c.goal, c.blocked), c.end) << c.what;
}

TEST_F(Walker, TheWalkStaysOutFromBehindOpenCards) {
    // A card from x 700 to 900 down to the floor: the panel's middle (half a panel, 130, around it)
    // keeps out of 570…1030.
    std::vector<QRectF> cards{QRectF(700, 44, 200, 400)};
    life.openCards = [&] { return cards; };
    life.start();
    std::vector<bool> outcomes;
    life.setGoal(1100, [&](bool a) { outcomes.push_back(a); });
    EXPECT_EQ(life.goal(), 570);
    walkOut();
    EXPECT_NEAR(centre(), 570, 1e-6);
    EXPECT_EQ(outcomes, std::vector<bool>{false}) << "cut short";

    // A card high above the panel's top (44 + 364) blocks nothing.
    cards = {QRectF(700, 420, 200, 400)};
    life.setGoal(1100, [&](bool a) { outcomes.push_back(a); });
    walkOut();
    EXPECT_NEAR(centre(), 1100, 1e-6);
    EXPECT_EQ(outcomes.back(), true);

    // A card that opens during a walk stops it at its edge.
    cards.clear();
    life.setGoal(200, [&](bool a) { outcomes.push_back(a); });
    run(1.5);
    ASSERT_GT(centre(), 600);
    cards = {QRectF(300, 44, 100, 300)};
    walkOut();
    EXPECT_NEAR(centre(), 530, 1e-6);
    EXPECT_EQ(outcomes.back(), false);
    EXPECT_EQ(outcomes.size(), 3u);
}

TEST_F(Walker, TheLettersKeepClearOfTheRail) {
    // The fake stage has no window, so the shelf puts the character at x 0: "HELLO" (328 wide) would
    // stand at 160…488, over a rail at 450…490; it starts a gap (8) after the rail instead.
    life.tilesKeepClear = [] { return QRectF(450, 60, 40, 200); };
    life.showLetters(QStringLiteral("hello"));
    ASSERT_TRUE(life.letters().isOut());
    EXPECT_DOUBLE_EQ(life.letters().slotPosition(0).x() - 20, 490 + 8);
}

TEST_F(Walker, WithLessMotionTheCharacterJumpsAndFadesIn) {
    desk.lessMotion = true;
    life.start();
    run(0.1);
    bool arrived = false;
    life.setGoal(900, [&](bool a) { arrived = a; });
    run(1.0 / 60);
    EXPECT_TRUE(arrived);
    EXPECT_NEAR(centre(), 900, 1e-9);
    EXPECT_DOUBLE_EQ(stage.frameNow.y(), 44);
    EXPECT_DOUBLE_EQ(stage.fadedIn, 0.15);
    EXPECT_TRUE(body.still);
    // The "reduceMotion" setting does the same.
    desk.lessMotion = false;
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    life.setGoal(300);
    run(1.0 / 60);
    EXPECT_NEAR(centre(), 300, 1e-9);
    Platform::Defaults::standard().remove(QStringLiteral("reduceMotion"));
}

TEST_F(Walker, ThePointerRestingFarAwayIsFollowedOnce) {
    life.start();
    run(10); // the pointer has not moved for long: no follow
    EXPECT_FALSE(life.goal());
    // The pointer moves 600 points to the right of the centre (230) and rests.
    desk.pointerAt = {830, 300};
    run(0.5);
    EXPECT_FALSE(life.goal());
    EXPECT_TRUE(body.pointer); // looked at while it moved within 5 s
    run(0.5);
    ASSERT_TRUE(life.goal());
    // It stops beside the pointer, on the side it comes from: 30 beyond half its width.
    EXPECT_DOUBLE_EQ(*life.goal(), 830 - 130 - 30);
    walkOut();
    // The pointer rests at the same place: no second follow.
    desk.pointerAt = {831, 300};
    run(2);
    EXPECT_FALSE(life.goal());
    run(5);
    EXPECT_FALSE(body.pointer); // resting over 5 s: no more looking
}

// A clock whose time runs `lag` ahead of the manual clock that schedules the ticks: a tick that comes
// late, as on a busy machine whose main thread was held up.
class LateTicks final : public Platform::Clock {
public:
    [[nodiscard]] Platform::TimePoint now() const override { return manual.now() + lag; }
    Platform::ScheduledCall callAfter(Platform::Duration delay, QObject* guard,
                                      std::function<void()> fn) override {
        return manual.callAfter(delay, guard, std::move(fn));
    }
    Platform::ScheduledCall callEvery(Platform::Duration interval, QObject* guard,
                                      std::function<void()> fn) override {
        return manual.callEvery(interval, guard, std::move(fn));
    }
    Platform::ManualClock manual;
    Platform::Duration lag{};
};

TEST(WalkerOnABusyMachine, APointerThatCameToRestIsFollowedByALateTickButNotALongRest) {
    struct Case {
        const char* name;
        double heldFor; // a button held down this long after the move is seen (no follow meanwhile)
        double lateBy;  // then the next tick comes this late
        bool follows;
    };
    const Case cases[] = {
        {"on time", 0, 0, true},
        {"four seconds late", 0, 4, true},
        {"late, after a rest of over 3 s already seen", 3.05, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateTicks clock;
        FakeDesk desk;
        FakeStage stage;
        FakeBody body;
        BodyLife life{stage, body, desk, clock};
        life.start();
        clock.manual.advanceSeconds(10);
        desk.pointerAt = {830, 300};      // 600 points right of the centre
        clock.manual.advanceSeconds(0.1); // a tick sees the move
        desk.pressed = c.heldFor > 0;
        clock.manual.advanceSeconds(c.heldFor);
        desk.pressed = false;
        ASSERT_FALSE(life.goal());
        clock.lag += Platform::seconds(c.lateBy);
        clock.manual.advanceSeconds(1);
        EXPECT_EQ(life.goal().has_value(), c.follows);
    }
}

TEST_F(Walker, NoFollowWhileBusyHeldOrNear) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> set;
    };
    const std::vector<Case> cases{
        {"a button is pressed", [](Rig& w) { w.desk.pressed = true; }},
        {"the character is dragged", [](Rig& w) { w.life.setDragging(true); }},
        {"the setting is off",
         [](Rig&) { Platform::Defaults::standard().setBool(QStringLiteral("followPointer"), false); }},
        {"the pointer is near",
         [](Rig& w) {
             w.desk.pointerAt = {500, 300};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig w;
        w.life.start();
        w.run(1);
        w.desk.pointerAt = {900, 300};
        c.set(w);
        w.run(2);
        EXPECT_FALSE(w.life.goal());
        Platform::Defaults::standard().remove(QStringLiteral("followPointer"));
    }
}

TEST_F(Walker, ADragCancelsTheGoalAndGravityTakesOverAfterwards) {
    life.start();
    std::vector<bool> outcomes;
    life.setGoal(900, [&](bool a) { outcomes.push_back(a); });
    run(0.5);
    life.setDragging(true);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_FALSE(life.goal());
    // The user places the panel: the walker leaves it where it is held.
    desk.pointerAt = {600, 500};
    stage.setOrigin({520, 330});
    const QRectF held = stage.frameNow;
    run(0.5);
    EXPECT_EQ(stage.frameNow, held);
    life.setDragging(false);
    run(1);
    EXPECT_DOUBLE_EQ(stage.frameNow.y(), 44);
    EXPECT_DOUBLE_EQ(stage.frameNow.x(), held.x());
    // The pointer rests where the drag ended: no walk back to it.
    run(2);
    EXPECT_FALSE(life.goal());
}

// The tiles spell the character's name: another character puts them away, the one in hand too.
TEST_F(Walker, AnotherCharacterPutsTheLettersAway) {
    life.start();
    run(0.2);
    life.showLetters(QStringLiteral("hi"));
    ASSERT_TRUE(life.letters().isOut());
    life.characterChanged();
    EXPECT_FALSE(life.letters().isOut());
    EXPECT_FALSE(life.carried());
    EXPECT_GT(life.tickInterval(), 0) << "awake for the new character";
}

TEST_F(Walker, WithoutABodyNothingMovesAndTheShelfIsPutAway) {
    life.start();
    run(0.2);
    life.showLetters(QStringLiteral("hi"));
    ASSERT_TRUE(life.letters().isOut());
    body.body.reset();
    bool done = false;
    life.setGoal(900, [&](bool) { done = true; });
    const QRectF before = stage.frameNow;
    run(1);
    EXPECT_FALSE(life.letters().isOut());
    EXPECT_EQ(stage.frameNow, before);
    EXPECT_FALSE(done);
    EXPECT_TRUE(life.goal());
    life.showLetters(QStringLiteral("hi")); // no body: no letters
    EXPECT_FALSE(life.letters().isOut());
    EXPECT_EQ(life.tickInterval(), 0) << "no ticks without a body";
    // A character with a body is installed: the waiting goal is walked to.
    body.body = FakeBody().body;
    life.wake();
    walkOut();
    EXPECT_TRUE(done);
}

// Ticks as often as the body moves: 60 a second while it walks, settles, turns or follows the pointer with
// its head, ten a second while it stands settled, none without a body.
TEST_F(Walker, TicksFollowWhatTheBodyDoes) {
    EXPECT_EQ(life.tickInterval(), 0) << "before start()";
    life.start();
    EXPECT_DOUBLE_EQ(life.tickInterval(), 1.0 / 60);
    run(4);
    EXPECT_DOUBLE_EQ(life.tickInterval(), 1.0 / 60) << "the head follows the pointer for 5 s";
    run(1.1);
    EXPECT_DOUBLE_EQ(life.tickInterval(), 0.1);
    desk.pointerAt = {300, 300};
    run(0.1);
    EXPECT_DOUBLE_EQ(life.tickInterval(), 1.0 / 60);
    EXPECT_TRUE(body.pointer);
    run(5.1);
    EXPECT_DOUBLE_EQ(life.tickInterval(), 0.1);

    const struct {
        const char* what;
        std::function<void(Rig&)> start;
    } cases[] = {
        {"a goal", [](Rig& w) { w.life.setGoal(600); }},
        {"a drag", [](Rig& w) { w.life.setDragging(true); }},
        {"the panel put above the floor",
         [](Rig& w) {
             w.stage.setOrigin({100, 300});
         }},
        {"letters to fetch",
         [](Rig& w) {
             w.life.showLetters(QStringLiteral("ab"));
             w.life.pickUpLetter(0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig w;
        w.life.start();
        w.run(6);
        ASSERT_DOUBLE_EQ(w.life.tickInterval(), 0.1);
        c.start(w);
        w.run(0.1);
        EXPECT_DOUBLE_EQ(w.life.tickInterval(), 1.0 / 60);
    }
    body.body.reset();
    run(0.1);
    EXPECT_EQ(life.tickInterval(), 0);
}

TEST_F(Walker, AStalledTickMovesAtMostAFiftiethOfASecond) {
    // Ticks by hand, without the timer, so that one can come late.
    life.setGoal(1000);
    for (int i = 0; i < 120; ++i) {
        clock.advanceSeconds(1.0 / 60);
        life.tick();
    }
    const double before = centre();
    const double speed = life.speed();
    clock.advanceSeconds(1);
    life.tick();
    EXPECT_NEAR(centre() - before, speed * 0.05, 85 / 0.4 * 0.05 * 0.05);
}

TEST_F(Walker, TheReachPlanStandsLeftOfTheTarget) {
    // The scene's origin is at the panel's bottom middle (230, 44).
    const auto plan = life.reachPlan({700, 194});
    EXPECT_DOUBLE_EQ(plan.standX, 700 - 56);
    EXPECT_NEAR(plan.target.x, 0.56f, 1e-6f);
    EXPECT_NEAR(plan.target.y, 1.5f * 0.985f, 1e-6f);
    EXPECT_NEAR(plan.target.z, 0.26f, 1e-6f);
    EXPECT_NEAR(life.reachPlan({700, 44}).target.y, 0.6f, 1e-6f);   // kept above 0.6
    EXPECT_NEAR(life.reachPlan({700, 9999}).target.y, 3.2f, 1e-6f); // and below 3.2
}

TEST_F(Walker, LettersAreFetchedCarriedAndPlaced) {
    life.start();
    run(0.2);
    life.showLetters(QStringLiteral("hello world"));
    ASSERT_TRUE(life.letters().isOut());
    EXPECT_EQ(life.letters().names.join(QString()), QStringLiteral("HELLOWORL"));
    EXPECT_EQ(body.hand, BodyLife::Body::Hand::rest);

    life.pickUpLetter(0);
    ASSERT_TRUE(life.errandRuns());
    EXPECT_TRUE(life.letters().looks()[0].highlighted);
    life.pickUpLetter(1); // one errand at a time
    EXPECT_FALSE(life.letters().looks()[1].highlighted);
    walkOut();
    // Standing 0.56 units left of the tile, it reaches for 0.62 s, then carries the tile.
    EXPECT_NEAR(centre(), life.letters().slotPosition(1).x() - 56, 0.5);
    EXPECT_EQ(body.hand, BodyLife::Body::Hand::reach);
    run(0.6);
    EXPECT_FALSE(life.carried());
    run(0.05);
    EXPECT_EQ(life.carried(), 0);
    EXPECT_EQ(body.hand, BodyLife::Body::Hand::carry);
    EXPECT_FALSE(life.errandRuns());
    EXPECT_FALSE(life.letters().slotOf[0]);
    life.pickUpLetter(0); // already carried
    EXPECT_FALSE(life.errandRuns());

    // The carried tile follows the palm.
    body.palmAt = {0.3f, 1.0f, 0};
    run(0.5);
    const QPointF hand = stage.screenPoint(*body.palmAt);
    EXPECT_NEAR(life.letters().carriedAt.x(), hand.x(), 1);
    EXPECT_NEAR(life.letters().carriedAt.y(), hand.y() + 0.32 * life.letters().tile.height(), 1);

    life.placeLetter(10);
    walkOut();
    run(0.7);
    EXPECT_FALSE(life.carried());
    EXPECT_EQ(life.letters().slotOf[0], 10);
    EXPECT_EQ(body.hand, BodyLife::Body::Hand::rest);
    EXPECT_FALSE(life.letters().looks()[0].highlighted);
}

TEST_F(Walker, CancelledErrandsEndWithoutActing) {
    life.start();
    run(0.2);
    life.showLetters(QStringLiteral("abc"));
    // A drag cancels the fetch's walk: the highlight goes, nothing is carried.
    life.pickUpLetter(2);
    run(0.3);
    life.setDragging(true);
    EXPECT_FALSE(life.errandRuns());
    EXPECT_FALSE(life.letters().looks()[2].highlighted);
    life.setDragging(false);
    // Ending the errand while it reaches: no tile is lifted and the shelf is put away.
    life.pickUpLetter(2);
    walkOut();
    life.endErrand();
    run(1);
    EXPECT_FALSE(life.carried());
    EXPECT_FALSE(life.letters().isOut());
    EXPECT_EQ(body.hand, BodyLife::Body::Hand::rest);
    life.showLetters(QStringLiteral("   "));
    EXPECT_FALSE(life.letters().isOut());
}
