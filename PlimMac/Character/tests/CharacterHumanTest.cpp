// The human build on a small made-up character: a round head mesh, its face map and the test rig's file,
// written to a temporary resources folder under the cast member's id.

#include "Platform/Scene/HitTest.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Character/tests/TestHuman.h"
#include "testing/ScopedEnv.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Platform::Scene;

namespace {

constexpr float kTolerance = 1e-4f;

void expectNear(Float3 got, Float3 want, float tolerance = kTolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

using testHuman::writeCharacter;

class HumanTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    tavrin::testing::ScopedEnv resources{"TAVRIN_RESOURCES", folder.path().toUtf8()};
    const Character::Kind genie{QStringLiteral("genie")};
};

TEST_F(HumanTest, HeadAndShouldersGetsAFaceRigAndNoBody) {
    writeCharacter(folder.path(), QStringLiteral("genie"));
    Character c(genie);
    ASSERT_TRUE(c.loaded);
    ASSERT_TRUE(c.face && c.faceMap);
    EXPECT_FALSE(c.body);
    EXPECT_FALSE(c.head); // no robot nodes
    ASSERT_EQ(c.face->morphers.size(), 2u);
    // The cast camera, a quarter further back.
    const Character::Spot spot = genie.cameraSpot();
    expectNear(c.cameraNode->position(), spot.target + (spot.position - spot.target) * 1.25f);

    c.apply(
        {.open = 1, .wide = 0.2f, .blink = 1, .tilt = 0.1570796f, .nod = -0.1745329f, .turn = 0.2443461f});
    const auto& face = *c.face->morphers.front();
    EXPECT_FLOAT_EQ(face.weight(HumanFace::jawOpen), 1);
    EXPECT_NEAR(face.weight(HumanFace::pucker), 1.4f * 0.3f, kTolerance);
    EXPECT_FLOAT_EQ(face.weight(HumanFace::eyelidsShut), 1);
    EXPECT_NEAR(face.weight(HumanFace::headTurn), 1, kTolerance);
    EXPECT_NEAR(face.weight(HumanFace::headNod), 1, kTolerance);
    EXPECT_NEAR(face.weight(HumanFace::headTilt), 1, kTolerance);
    ASSERT_TRUE(c.face->mouthInside);
    EXPECT_FALSE(c.face->mouthInside->hidden);
    c.apply({.open = 0.02f});
    EXPECT_TRUE(c.face->mouthInside->hidden);

    // The face span: the eyes' mean height on the face's centre line, down to the chin.
    const auto span = c.faceSpan();
    ASSERT_TRUE(span);
    expectNear(span->point, c.model->convertPosition({0.01f, 0, 1.65f}, nullptr));
    EXPECT_NEAR(span->bottom, c.model->convertPosition({0, 0, 1.5f}, nullptr).y, kTolerance);

    // Head wear turns with the head; an outfit turns about the neck's centre.
    expectNear(c.wear({QStringLiteral("cap")}).pivot, {0.01f, 0.03f, 1.43f});
}

TEST_F(HumanTest, TheWholeBodyStandsOnItsStanceWithAShadowAndItsOwnCamera) {
    writeCharacter(folder.path(), QStringLiteral("genie"));
    Character c(genie, QString(), true);
    ASSERT_TRUE(c.body);
    expectNear(c.cameraNode->position(), {0, 1.75f, 8}); // the default whole-body camera, not moved back
    EXPECT_FALSE(c.cameraNode->camera->wantsExposureAdaptation);
    const auto shadow = c.stance->childNode(QStringLiteral("shadow"), false);
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->renderingOrder, -1);
    EXPECT_EQ(c.bookRoot->parent(), c.stance.get());
    EXPECT_EQ(c.workScreen->parent(), c.stance.get());
    EXPECT_FLOAT_EQ(c.toolRoot->scale().x, 1.45f); // the genie's whole-body tool scale, from the cast
    EXPECT_EQ(c.framedNodes().count, 8);

    Character::Pose pose;
    pose.motion.heading = 0.5f;
    pose.bodyTurn = 0.3f; // ignored with a body
    c.apply(pose);
    expectNear(c.stance->eulerAngles(), {0, 0.5f, 0});
    expectNear(c.toolRoot->position(), c.body->rightGrip.position);

    // Dressing hangs the holders on their bones.
    EXPECT_TRUE(c.dress(c.wear({})));
    EXPECT_TRUE(c.headWear->parent() && c.headWear->parent()->parent() == c.body->nodes[TestRig::head].get());
}

TEST_F(HumanTest, MissingPiecesLeaveOutOnlyTheirPart) {
    const struct {
        const char* name;
        bool map, rig, mesh;
        bool face, body;
    } cases[] = {
        {"no face map", false, true, true, false, false},
        {"no rig file", true, false, true, true, false},
        {"no mesh", true, true, false, false, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        QTemporaryDir dir;
        writeCharacter(dir.path(), QStringLiteral("genie"), t.map, t.rig, t.mesh);
        Character c(genie, dir.filePath(QStringLiteral("genie.usdz")), true);
        EXPECT_EQ(bool(c.face), t.face);
        EXPECT_EQ(bool(c.faceMap), t.face);
        EXPECT_EQ(bool(c.body), t.body);
        EXPECT_EQ(bool(c.stance->childNode(QStringLiteral("shadow"), false)), t.body);
    }
}

TEST_F(HumanTest, ResourcesAreNamedAfterTheKindNotTheRig) {
    writeCharacter(folder.path(), QStringLiteral("chief-of-staff"));
    Character c(Character::Kind{QStringLiteral("chief-of-staff")});
    EXPECT_TRUE(c.loaded);
    EXPECT_TRUE(c.face);
    // The robot never gets a body, whatever the view.
    Character robot(Character::Kind{QStringLiteral("robot")}, QString(), true);
    EXPECT_FALSE(robot.body);
    EXPECT_FALSE(robot.stance->childNode(QStringLiteral("shadow"), false));
}

TEST_F(HumanTest, TheDriverWalksTheBodyAndFramesItStandingOnTheBottomEdge) {
    writeCharacter(folder.path(), QStringLiteral("genie"));
    CharacterDriver driver(std::make_shared<VoiceMeter>(), genie, true);
    driver.setFraming(CameraFit::Mode::compact); // whatever an earlier test saved
    ASSERT_TRUE(driver.current->body);
    EXPECT_EQ(driver.walkMetrics(), std::pair(1.2f, 4 / 30.0f)); // the test rig's walk clip
    {
        const std::lock_guard guard(driver.lock);
        driver.bodyInput.gesture = QStringLiteral("wave");
    }
    for (double now = 5; now < 7; now += 1.0 / 60)
        driver.renderFrame({260, 364}, now);
    EXPECT_FALSE(driver.bodyInput.gesture); // asked for once
    ASSERT_TRUE(driver.palm);
    expectNear(*driver.palm,
               driver.current->stance->convertPosition(driver.current->body->leftPalm, nullptr));
    EXPECT_TRUE(driver.fit->whole);
    // The lowest framed point sits on the lower edge of the view's inner 90 %.
    float lowest = 0;
    for (const Float3 p : driver.fit->envelope)
        lowest = std::max(lowest, projectPoint(*driver.current->cameraNode, p, {260, 364}).y);
    EXPECT_NEAR(lowest, 364 * (1 + 0.9f) / 2, 2.0f);
}

// Where a framed character's face lands on a 260 × 364 view: the eye line's point and the face's height
// (eye line to chin), in view points.
struct FramedFace {
    Float3 eyes;
    float height = 0;
};

FramedFace frameFace(Character& c, CameraFit::Mode mode, const Character::Pose& pose) {
    CameraFit fit(c, mode);
    fit.setActions({.tool = true});
    fit.update(c, pose);
    c.apply(pose);
    fit.follow(c, 260.0f / 364, 1);
    const auto span = c.faceSpan();
    if (!span)
        return {};
    const Viewport view{260, 364};
    const Float3 eyes = projectPoint(*c.cameraNode, span->point, view);
    const Float3 chin = projectPoint(*c.cameraNode, {span->point.x, span->bottom, span->point.z}, view);
    return {eyes, chin.y - eyes.y};
}

TEST_F(HumanTest, TheCloseUpFramesTheWholeBodysFaceWhereverItsHeadGoes) {
    writeCharacter(folder.path(), QStringLiteral("genie"));
    Character c(genie, QString(), true);
    ASSERT_TRUE(c.body);
    const float wholeFace = frameFace(c, CameraFit::Mode::compact, {}).height;
    Character::Pose turned;
    turned.motion.look = {0.5f, 1}; // the neck bends and the head turns: the face goes with them
    turned.motion.heading = 0.6f;
    for (const Character::Pose& pose : {Character::Pose{}, turned}) {
        const FramedFace face = frameFace(c, CameraFit::Mode::portrait, pose);
        // The eye line lies on the head bone (the test face's eyes are level with it), posed as it is now.
        ASSERT_TRUE(c.faceSpan());
        EXPECT_LT(length(c.faceSpan()->point - c.body->nodes[TestRig::head]->worldPosition()), 0.015f);
        // Well larger than in the whole-body view (a whole body framed again would leave it as it was).
        EXPECT_GT(face.height, 1.35f * wholeFace);
        EXPECT_GT(face.eyes.x, 0.3f * 260);
        EXPECT_LT(face.eyes.x, 0.7f * 260);
        EXPECT_GT(face.eyes.y, 0.15f * 364);
        EXPECT_LT(face.eyes.y, 0.6f * 364);
    }
}

TEST_F(HumanTest, TheHeadAndShouldersViewFramesAWholeFiguresHeadAndShouldersAndItsTool) {
    writeCharacter(folder.path(), QStringLiteral("genie"));
    Character c(genie);
    ASSERT_FALSE(c.body);
    // A whole figure below the test head: a trunk and legs down to the floor.
    auto figure = Node::make(QStringLiteral("figure"));
    figure->geometry = makeBox(0.4f, 0.25f, 1.48f, 0);
    figure->setPosition({0, 0, 0.74f});
    c.model->addChild(figure);
    c.setTool(HandTool::highlighter);
    const FramedFace close = frameFace(c, CameraFit::Mode::portrait, {});
    const FramedFace bust = frameFace(c, CameraFit::Mode::compact, {});
    const Viewport view{260, 364};
    const auto onView = [&](Float3 world) {
        const Float3 p = projectPoint(*c.cameraNode, world, view);
        return p.x >= 0 && p.x <= view.width && p.y >= 0 && p.y <= view.height;
    };
    // Head and shoulders fill the view, down to the chest: the knees stay out of it; the held tool is in it.
    EXPECT_GT(bust.height, 0.12f * 364);
    EXPECT_LT(bust.height, close.height);
    EXPECT_FALSE(onView(c.model->convertPosition({0, 0, 0.5f}, nullptr)));
    EXPECT_TRUE(onView(c.toolHolder->worldPosition()));
    // Held lower, by the waist, the tool is framed only down to the chest: the view stays where it was.
    c.toolRoot->setPosition(c.toolRoot->position() - Float3{0, 0.25f, 0});
    EXPECT_NEAR(frameFace(c, CameraFit::Mode::compact, {}).height, bust.height, 0.01f * bust.height);
    Character robot(Character::Kind{QStringLiteral("robot")});
    EXPECT_FALSE(CameraFit(robot, CameraFit::Mode::compact).bust);
}

} // namespace
