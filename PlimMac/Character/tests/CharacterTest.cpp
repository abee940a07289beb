// The character scene (placements, build, textures) and its pose.

#include "PlimMac/Character/Character.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace Platform::Scene;

namespace {

// Most checks here build a Character, hand it one Pose through apply, and read the result back
// from node transforms, hidden flags and materials. Scene tests use either the loaded robot, where
// the head, eyes, arms and mouths matter, or bare(), which leaves the model empty and keeps the
// props, lights and holders. Cast placement rules are tested without a scene, on members made by
// member(). Several tests apply many poses to one character, so they also rely on each apply
// replacing what the last pose set.
constexpr float kTolerance = 1e-5f;

// Compares each component with an absolute tolerance. The checks are not fatal, so one call can
// report up to three components and the test goes on.
void expectNear(Float3 got, Float3 want, float tolerance = kTolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Starts from a copy of the first built-in member, so a field a test doesn't set keeps that
// member's value. The tool spot is cleared so that toolSpot() has to take its fallback path.
Cast::Member member(const char* id, const char* rig) {
    Cast::Member m = Cast::defaultMembers().front();
    m.id = QString::fromLatin1(id);
    m.rig = QString::fromLatin1(rig);
    m.toolSpot.reset();
    return m;
}

// A robot without a scene file: everything but the model is still built.
Character bare() {
    return Character(Character::Kind{QStringLiteral("robot")}, QStringLiteral("/nonexistent/robot.usdz"));
}

TEST(CharacterKind, OnlyLoadedIdsMakeKindsAndUnknownOnesResolveToTheFirstBuiltIn) {
    EXPECT_TRUE(Character::Kind::fromRawValue(QStringLiteral("robot")));
    EXPECT_TRUE(Character::Kind::fromRawValue(QStringLiteral("genie")));
    EXPECT_FALSE(Character::Kind::fromRawValue(QStringLiteral("nobody")));
    // Building a Kind directly does not check the id, unlike fromRawValue, so an unknown id gets
    // this far and is resolved only when member() is asked for.
    const Character::Kind unknown{QStringLiteral("nobody")};
    EXPECT_EQ(unknown.member().id, QStringLiteral("robot"));
    EXPECT_TRUE(unknown.isRobot());
    EXPECT_FALSE(Character::Kind{QStringLiteral("genie")}.isRobot());
}

TEST(CharacterKind, ToolSpotsFallBackToTheBuiltInMemberThenToTheBookSpot) {
    // The member has no tool spot of its own now, but its id is a built-in one, so that member's
    // spot is used.
    const auto robot = Character::Kind::toolSpot(member("robot", "robot"));
    expectNear(robot.grip, {-0.62f, 0.6f, 0.42f});
    expectNear(robot.euler, {-0.25f, 0.3f, 0.35f});
    EXPECT_FLOAT_EQ(robot.scale, 3.6f);

    // No built-in member has this id, so the grip is worked out from the book spot: the book at x
    // 0.5, y 1.0, z 0.4 puts the tool at -0.56, 0.9, 0.34, on the other side of the body and
    // slightly lower.
    Cast::Member other = member("ghost", "human");
    other.bookSpot = {{0.5f, 1.0f, 0.4f}, 0.2f};
    const auto derived = Character::Kind::toolSpot(other);
    expectNear(derived.grip, {-0.56f, 0.9f, 0.34f});
    expectNear(derived.euler, {-0.27f, 0.25f, 0.34f});
    EXPECT_FLOAT_EQ(derived.scale, 1.7f);
}

TEST(CharacterKind, PlacementsReadArraysByTheListRule) {
    Cast::Member m = member("x", "human");
    // One list is too short and one too long: missing numbers become 0 and a fourth is dropped, so
    // neither makes the placement fail.
    m.camera = {{1, 2}, {1, 2, 3, 4}};
    const auto spot = Character::Kind::cameraSpot(m);
    expectNear(spot.position, {1, 2, 0});
    expectNear(spot.target, {1, 2, 3});
    const auto body = Character::Kind::bodyCameraSpot(m);
    expectNear(body.position, {0, 1.75f, 8});
    expectNear(body.target, {0, 1.66f, 0});
    const auto turn = Character::Kind::bodyToolTurn(m);
    expectNear(turn.euler, {2.6f, 0, 0});
    EXPECT_FLOAT_EQ(turn.scale, 2.4f);

    // An unset wrist means shown for a human rig and false turns it off. For the robot rig even an
    // explicit true gives no wrist.
    const struct {
        const char* rig;
        std::optional<bool> wrist;
        bool shows;
    } wrists[] = {{"human", std::nullopt, true}, {"human", false, false}, {"robot", true, false}};
    for (const auto& c : wrists) {
        m.rig = QString::fromLatin1(c.rig);
        m.wrist = c.wrist;
        EXPECT_EQ(Character::Kind::showsWrist(m), c.shows) << c.rig;
    }
}

TEST(CharacterScene, TheRobotBuildFindsItsNodesAndStandsBackFromTheCastCamera) {
    Character c(Character::Kind{QStringLiteral("robot")});
    // Fatal, because the checks below follow pointers that are filled only from a loaded scene.
    ASSERT_TRUE(c.loaded);
    EXPECT_TRUE(c.head && c.smileMouth && c.talkMouth);
    EXPECT_EQ(c.eyes.size(), 2u);
    EXPECT_EQ(c.arms.size(), 2u);
    // This is where the camera ends up after being moved back, not the position written in the
    // cast.
    expectNear(c.cameraNode->position(), {0.995f, 1.315f, 7.75f});
    EXPECT_FLOAT_EQ(c.cameraNode->camera->fieldOfView, 26);
    EXPECT_TRUE(c.cameraNode->camera->wantsHDR);
    EXPECT_FLOAT_EQ(c.cameraNode->camera->bloomThreshold, 0.75f);
    // The initial pose: smiling mouth shown, talking mouth hidden, no tool, props hidden.
    EXPECT_FALSE(c.smileMouth->hidden);
    EXPECT_TRUE(c.talkMouth->hidden);
    EXPECT_TRUE(c.toolRoot->hidden);
    EXPECT_TRUE(c.bookRoot->hidden && c.workScreen->hidden);
}

TEST(CharacterScene, AMissingSceneLeavesAnEmptyModelAndEverythingElse) {
    Character c = bare();
    EXPECT_FALSE(c.loaded);
    EXPECT_TRUE(c.model->children().empty());
    EXPECT_FALSE(c.head);
    // Without eyes and a mouth there is nothing to measure, so the span is empty rather than zero.
    EXPECT_FALSE(c.faceSpan());
    int lights = 0;
    c.scene->root->enumerate([&](const Node& n) {
        lights += n.light ? 1 : 0;
        return true;
    });
    EXPECT_EQ(lights, 4); // key, fill, rim, aura
    EXPECT_EQ(c.auraLight->intensity, 300);
    // Without a body the screen and book hang from the scene root, while the tool hangs from the
    // stance. A character with a body has all three under the stance, so they turn with its
    // heading.
    EXPECT_TRUE(c.workScreen->parent() == c.scene->root.get());
    EXPECT_TRUE(c.bookRoot->parent() == c.scene->root.get());
    EXPECT_TRUE(c.toolRoot->parent() == c.stance.get());
    EXPECT_FALSE(c.stance->childNode(QStringLiteral("shadow"), false)); // no shadow without a body
}

TEST(CharacterScene, TheWorkScreenIsAnAdditiveOverlayDrawnLate) {
    Character c = bare();
    EXPECT_EQ(c.workScreen->renderingOrder, 10);
    ASSERT_TRUE(c.workScreenMaterial);
    // Adding light without writing depth lets the screen glow over what is already drawn and keeps
    // it from blocking anything drawn after it.
    EXPECT_EQ(c.workScreenMaterial->blendMode, BlendMode::add);
    EXPECT_FALSE(c.workScreenMaterial->writesToDepthBuffer);
    // The pose scrolls this texture vertically, so it has to repeat or the picture would run out
    // at its edge.
    EXPECT_EQ(c.workScreenMaterial->diffuse.wrapT, WrapMode::repeat);
    const Box face = c.workScreen->boundingBox();
    EXPECT_NEAR(face.high.x - face.low.x, 0.5f * 1.04f, 0.01f); // the frame glow is 1.04 × 0.5 wide
    EXPECT_EQ(c.bookPages.size(), 2u);
}

TEST(CharacterScene, TexturesHaveTheirSizesAndColours) {
    const QImage screen = Character::workScreenImage();
    ASSERT_EQ(screen.size(), QSize(256, 512));
    const QColor background = screen.pixelColor(250, 2); // top right: no bar reaches it
    // The tolerance leaves room for 8-bit colour: 0.04 is stored as 10 of 255, which reads back as
    // about 0.039.
    EXPECT_NEAR(background.redF(), 0.04, 0.01);
    EXPECT_NEAR(background.blueF(), 0.16, 0.01);
    EXPECT_EQ(Character::screenFrameImage().size(), QSize(256, 160));
    EXPECT_EQ(Character::pageImage().size(), QSize(256, 346));
    const QImage shadow = Character::shadowImage();
    ASSERT_EQ(shadow.size(), QSize(128, 128));
    EXPECT_NEAR(shadow.pixelColor(64, 64).alphaF(), 0.34, 0.02);
    // The corner must be fully clear, or the square outline of the shadow's picture would show on
    // the floor.
    EXPECT_EQ(qAlpha(shadow.pixel(0, 0)), 0);
}

TEST(CharacterPose, MouthBookToolAndScreenFollowTheirThresholds) {
    Character c(Character::Kind{QStringLiteral("robot")});
    c.setTool(HandTool::mug);
    // The expected pop-in curve, written out again here: 0 at x = 0 and 1 at x = 1, with an
    // overshoot to about 1.05 near x = 0.64 before it settles.
    const auto pop = [](float x) { return 1 + 2.2f * std::pow(x - 1, 3.0f) + 1.2f * std::pow(x - 1, 2.0f); };
    const struct {
        const char* name;
        Character::Pose pose;
        std::function<void(const Character&)> check;
    } cases[] = {
        {"open 0.05 smiles",
         {.open = 0.05f},
         [](const Character& c) {
             // The limit itself still smiles; only an opening above 0.05 swaps the mouths.
             EXPECT_FALSE(c.smileMouth->hidden);
             EXPECT_TRUE(c.talkMouth->hidden);
         }},
        {"open 0.0501 talks",
         {.open = 0.0501f},
         [](const Character& c) {
             EXPECT_TRUE(c.smileMouth->hidden);
             EXPECT_FALSE(c.talkMouth->hidden);
         }},
        {"the book pushes the tool away",
         {.book = 1, .toolIn = 1},
         [](const Character& c) { EXPECT_TRUE(c.toolRoot->hidden); }},
        {"half a book, half a tool",
         {.book = 0.5f, .toolIn = 1},
         [&](const Character& c) {
             EXPECT_FALSE(c.toolRoot->hidden);
             // Half a book leaves half of a tool that is fully in, so the curve is read at 0.5: 1
             // - 0.275 + 0.3 = 1.025. The literal below guards against an error in the helper.
             EXPECT_NEAR(c.toolHolder->scale().x, pop(0.5f), kTolerance);
             EXPECT_NEAR(c.toolHolder->scale().x, 1.025f, kTolerance);
         }},
        {"book 0.009 hides", {.book = 0.009f}, [](const Character& c) { EXPECT_TRUE(c.bookRoot->hidden); }},
        {"book 0.01 pops in",
         {.book = 0.01f},
         [](const Character& c) {
             EXPECT_FALSE(c.bookRoot->hidden);
             // The curve at 0.01 is 1 - 2.1347 + 1.1761, about 0.0415, so the book starts very
             // small at the first value that shows it.
             EXPECT_NEAR(c.bookRoot->scale().x, 0.0415f, 1e-4);
         }},
        {"open book",
         {.book = 1, .bookOpen = 1},
         [](const Character& c) {
             // This is -0.94 of pi, so the cover stops a little short of a flat half turn.
             EXPECT_NEAR(c.bookCover->eulerAngles().y, -2.953097f, 1e-5);
             EXPECT_FLOAT_EQ(c.bookPages[0]->emission.intensity, 0.12f);
         }},
        {"no scribble",
         {.toolIn = 1, .scribble = 0},
         [](const Character& c) {
             // The circling lean used in the next case has a cosine that is 1 at angle zero, so it
             // must be held back here for the tool to rest straight.
             expectNear(c.toolHolder->eulerAngles(), {0, 0, 0});
             EXPECT_EQ(c.toolHolder->position().z, 0);
         }},
        {"half a stroke",
         {.toolIn = 1, .scribble = 0.5f},
         [](const Character& c) {
             // Halfway through the stroke the lean points along 1.1 pi, which gives about -0.108
             // round x and -0.333 round z.
             const float a = 1.1f * kPi;
             const Quat want = Quat::euler({0.35f * std::sin(a), 0, 0.35f * std::cos(a)});
             const Quat got = c.toolHolder->orientation();
             // A quaternion and its negative are the same rotation, so the size of the dot product
             // is compared with 1. This also avoids comparing Euler angles, which can differ for
             // equal rotations.
             EXPECT_NEAR(std::abs(got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w), 1,
                         1e-5);
             EXPECT_NEAR(c.toolHolder->position().z, 0.03f, kTolerance);
         }},
        {"no watch arm to show", {.wrist = 1}, [](const Character& c) { EXPECT_TRUE(c.wristRoot->hidden); }},
        {"the screen scrolls back",
         {.working = 1, .clock = -10},
         [](const Character& c) {
             EXPECT_FALSE(c.workScreen->hidden);
             // Column 3 holds the translation. A clock of -10 gives -0.6 and not 0.4, so the shift
             // keeps the clock's sign.
             EXPECT_NEAR(c.workScreenMaterial->diffuse.contentsTransform.c[3].y, -0.6f, kTolerance);
             EXPECT_FLOAT_EQ(c.workScreen->opacity, 1);
         }},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // The cases share one character, and fields a case leaves out go back to their defaults.
        // The mug set at the start stays in hand throughout.
        c.apply(t.pose);
        t.check(c);
    }
}

TEST(CharacterPose, TheRobotFaceAndArms) {
    Character c(Character::Kind{QStringLiteral("robot")});
    c.apply({.blink = 1, .look = {1, -1}, .tilt = 0.1f, .nod = 0.2f, .turn = 0.3f, .wave = 1, .swing = 0.5f});
    // The head's own axes differ from the scene's: nod turns it round x with its sign flipped,
    // tilt round y and turn round z.
    expectNear(c.head->eulerAngles(), {-0.2f, 0.1f, 0.3f}, 1e-4f);
    const auto& [eye, rest] = c.eyes[0];
    EXPECT_NEAR(eye->scale().z, 0.08f, kTolerance); // shut, but never flat
    // The look is added to the stored rest position, so repeated poses cannot make the eyes drift.
    // Up and down run along z here, as with the lid scale.
    expectNear(eye->position(), rest + Float3{0.022f, 0, -0.018f});
    // The second arm waves round y and takes no swing round x, while the first arm keeps swinging.
    expectNear(c.arms[1]->eulerAngles(), {0, -(2.22f + 0.1f), 0}, 1e-4f);
    expectNear(c.arms[0]->eulerAngles(), {0.025f, 0, 0}, 1e-4f);

    // With a single arm node the arms are left alone.
    c.arms.pop_back();
    c.apply({.swing = 1});
    // Still the angle from the swing of 0.5 above, although this pose asked for 1.
    expectNear(c.arms[0]->eulerAngles(), {0.025f, 0, 0}, 1e-4f);
}

TEST(CharacterPose, TheWatchArmRisesOnTheOtherSideOfTheFaceFromTheToolHand) {
    Character c(Character::Kind{QStringLiteral("robot")});
    // The robot has no face map of its own, so one is planted to move the centre line away from x
    // = 0.
    HumanFace::Map map;
    map.faceX = 0.05f;
    c.faceMap = map;
    // The arm needs something to show, or the pose would keep its root hidden.
    c.wristRoot->addChild(Node::make(QStringLiteral("watch arm")));
    const Float3 tool = c.toolRoot->position(); // the grip of the tool hand

    c.apply({.wrist = 1});
    ASSERT_FALSE(c.wristRoot->hidden);
    const Float3 up = c.wristRoot->position();
    // The midpoint of both hands must lie on the centre line: a grip at x = -0.62 would put the
    // watch arm at 0.72.
    EXPECT_NEAR((up.x + tool.x) / 2, 0.05f, kTolerance) << "mirrored about the face's centre line";
    // The midpoint check alone would also pass with both hands on the centre line.
    EXPECT_GT(std::abs(up.x - tool.x), 0.5f) << "across the face from the tool hand";
    EXPECT_NEAR(up.y, tool.y + 0.15f, kTolerance) << "a little above the grip";
    EXPECT_NEAR(up.z, tool.z, kTolerance);

    c.apply({.bob = 1, .wrist = 1});
    EXPECT_NEAR(c.wristRoot->position().y, up.y + 0.015f, kTolerance) << "it bobs with the body";
    c.apply({.wrist = 0.2f});
    EXPECT_LT(c.wristRoot->position().y, up.y - 0.15f) << "it rises into place from below";
    EXPECT_NEAR(c.wristRoot->position().x, up.x, kTolerance);

    c.faceMap.reset(); // no face map: the centre line is x = 0
    c.apply({.wrist = 1});
    EXPECT_NEAR(c.wristRoot->position().x, -tool.x, kTolerance);
}

TEST(CharacterTools, TheSameToolKeepsItsNodeAndNoneEmptiesTheHolder) {
    Character c = bare();
    c.setTool(HandTool::wrench);
    ASSERT_EQ(c.toolHolder->children().size(), 1u);
    // Kept for comparison after the second call: the same pointer means that asking for the held
    // tool again did not rebuild it.
    const auto node = c.toolHolder->children().front();
    EXPECT_EQ(node->name, QStringLiteral("tool-wrench"));
    c.setTool(HandTool::wrench);
    EXPECT_EQ(c.toolHolder->children().front(), node);
    c.setTool(HandTool::mug);
    EXPECT_EQ(c.toolHolder->children().front()->name, QStringLiteral("tool-mug"));
    c.setTool(std::nullopt);
    EXPECT_TRUE(c.toolHolder->children().empty());
    // With no tool held, a pose that brings the tool fully in must still show nothing.
    c.apply({.toolIn = 1});
    EXPECT_TRUE(c.toolRoot->hidden);
}

TEST(CharacterOutfits, ARobotWearsNothingAndAnOutfitFitsOnlyItsCharacter) {
    Character c = bare();
    Character other = bare();
    const QStringList ids{QStringLiteral("bowtie"), QStringLiteral("unknown")};
    // wear() only prepares an outfit and dress() puts it on. The requested ids are kept as given,
    // even the unknown one and those the robot has no pieces for.
    Character::Outfit outfit = c.wear(ids);
    EXPECT_EQ(outfit.ids, ids);
    EXPECT_TRUE(outfit.body.empty() && outfit.head.empty());
    // An outfit belongs to the character that prepared it. Another one refuses it and keeps what
    // it had on, and the outfit can still go to its owner afterwards.
    EXPECT_FALSE(other.dress(outfit));
    EXPECT_TRUE(other.worn.isEmpty());
    EXPECT_TRUE(c.dress(outfit));
    EXPECT_EQ(c.worn, ids);
    EXPECT_EQ(c.bodyWear->parent(), c.model.get());
    EXPECT_EQ(c.wristRoot->parent(), c.stance.get());
    EXPECT_TRUE(c.wristRoot->hidden);
    // Taken after the first dressing, to show that changing outfits swaps what the holders carry
    // and not the holders' place in the scene.
    const Node* holder = c.headWear->parent();
    EXPECT_TRUE(c.dress(c.wear({})));
    EXPECT_TRUE(c.worn.isEmpty());
    EXPECT_EQ(c.headWear->parent(), holder); // the holders stay where they are
}

TEST(CharacterProps, TheBookOutlineSpansThePageSpread) {
    Character c = bare();
    // Fully in, so the pop-in scale is 1, and fully open, so the outline covers both pages.
    c.apply({.book = 1, .bookOpen = 1});
    const auto outline = c.bookOutline();
    const float w = 0.3f, h = 1.35f * w;
    // The corners run from lower left to lower right, upper right and upper left. With w = 0.3 the
    // spread reaches from x = -0.435 to 0.15, so it is not centred on the book's origin.
    const Float3 local[] = {{-1.45f * w, -h / 2, 0.07f * w},
                            {0.5f * w, -h / 2, 0.07f * w},
                            {0.5f * w, h / 2, 0.07f * w},
                            {-1.45f * w, h / 2, 0.07f * w}};
    for (int i = 0; i < 4; ++i)
        expectNear(c.bookRoot->convertPositionFrom(outline[std::size_t(i)], nullptr), local[i], 1e-4f);
}

TEST(CharacterProps, TheRobotFaceSpanRunsFromTheEyesToBelowTheMouth) {
    Character c(Character::Kind{QStringLiteral("robot")});
    const auto span = c.faceSpan();
    ASSERT_TRUE(span);
    const Float3 mid = (c.eyes[0].first->worldPosition() + c.eyes[1].first->worldPosition()) * 0.5f;
    expectNear(span->point, mid);
    const float mouth = c.smileMouth->worldPosition().y;
    EXPECT_FLOAT_EQ(span->top, mid.y);
    // The lower end is estimated from the eyes and mouth: with the eyes at height 2.0 and the
    // mouth at 1.6 it would be 1.6 - 0.55 × 0.4 = 1.38.
    EXPECT_NEAR(span->bottom, mouth - 0.55f * (mid.y - mouth), kTolerance);
}

} // namespace
