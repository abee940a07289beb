// Posing a body: clip timing, the clip layers, turn offsets, the two-bone reach, the hand points and
// the framing motions, on the test rig (TestRig.h). Skeleton-root space is stance space ×100 there.

#include "PlimMac/Character/Body.h"
#include "PlimMac/Character/BodyAnimator.h"
#include "TestRig.h"
#include "testing/allocations/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace Platform::Scene;
using Motion = Body::Motion;

namespace {

constexpr float kTolerance = 1e-4f;

void expectNear(Float3 a, Float3 b, float tol = kTolerance) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expectSameTurn(Quat a, Quat b, float tol = kTolerance) {
    const float sign = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(a.x, sign * b.x, tol);
    EXPECT_NEAR(a.y, sign * b.y, tol);
    EXPECT_NEAR(a.z, sign * b.z, tol);
    EXPECT_NEAR(a.w, sign * b.w, tol);
}

Quat rotZ(float a) {
    return Quat::axisAngle({0, 0, 1}, a);
}

// A posed test rig (the model node turned −π/2 about x, as the stage does).
struct Posed {
    std::shared_ptr<Node> model = Node::make(QStringLiteral("model"));
    std::shared_ptr<Node> mesh = Node::make(QStringLiteral("mesh"));
    std::unique_ptr<Body> body;

    explicit Posed(const RigFileWriter::Description& d = TestRig::description()) {
        model->setEulerAngles({-kPi / 2, 0, 0});
        mesh->geometry = std::make_shared<Geometry>(
            std::vector<GeometrySource>{
                GeometrySource::fromFloat3(Semantic::vertex, TestRig::meshVertices())},
            std::vector<GeometryElement>{GeometryElement::triangles(std::vector<std::uint32_t>{0, 1, 2})});
        model->addChild(mesh);
        body = Body::make(TestRig::bytes(d), *mesh, *model);
    }
    Body& operator*() { return *body; }
};

// The pose the clip written by TestRig::clip gives bone `bone` at time t (30 fps).
Quat clipTurn(float radiansPerFrame, float t, int frames, bool loops) {
    const Body::FramePair f = Body::framePair(frames, loops, 30, t);
    return Body::nlerp(rotZ(radiansPerFrame * float(f.frame)), rotZ(radiansPerFrame * float(f.next)),
                       f.fraction);
}

// A motion without the relaxed arm turn (it is only off while a gesture plays fully).
Motion plain() {
    Motion m;
    m.gestureWeight = 1;
    m.gesture = QStringLiteral("absent");
    return m;
}

} // namespace

TEST(BodyPose, ClipTiming) {
    const struct {
        int frames;
        bool loops;
        float time;
        Body::FramePair expected;
    } cases[] = {
        {30, true, 1.0f, {0, 1, 0}},  {30, false, 1.0f, {29, 29, 0}},       {30, true, 0.05f, {1, 2, 0.5f}},
        {30, true, -2.0f, {0, 1, 0}}, {4, true, 0.125f, {3, 0, 0.75f}},     {4, false, 0.09f, {2, 3, 0.7f}},
        {1, false, 5.0f, {0, 0, 0}},  {30, true, std::nanf(""), {0, 1, 0}},
    };
    for (const auto& c : cases) {
        const Body::FramePair f = Body::framePair(c.frames, c.loops, 30, c.time);
        EXPECT_EQ(f.frame, c.expected.frame) << c.frames << " " << c.time;
        EXPECT_EQ(f.next, c.expected.next) << c.frames << " " << c.time;
        EXPECT_NEAR(f.fraction, c.expected.fraction, 1e-4f) << c.frames << " " << c.time;
    }
    const Quat a{0, 0, 2, 0}; // not normalised: t ≤ 0 gives it back as it is
    EXPECT_EQ(Body::nlerp(a, Quat{}, 0), a);
    EXPECT_EQ(Body::nlerp(a, Quat{}, -1), a);
    // The shorter arc: b's sign is turned when the two point apart.
    expectSameTurn(Body::nlerp(rotZ(0.2f), Quat{-0, -0, -rotZ(0.4f).z, -rotZ(0.4f).w}, 0.5f), rotZ(0.3f),
                   2e-3f);

    Posed p;
    EXPECT_FLOAT_EQ(p.body->duration(QStringLiteral("idle")), 2.0f / 30);
    EXPECT_FLOAT_EQ(p.body->duration(QStringLiteral("wave")), 30.0f / 30);
    EXPECT_EQ(p.body->duration(QStringLiteral("nod")), 0.0f);
    const std::vector<float> times = p.body->sampleTimes(QStringLiteral("wave"), 4);
    ASSERT_EQ(times.size(), 4u);
    EXPECT_FLOAT_EQ(times[3], 0.75f);
    EXPECT_EQ(p.body->sampleTimes(QStringLiteral("nod"), 3), (std::vector<float>{0, 0, 0}));
}

TEST(BodyPose, LayersIdleWalkTalkAndGestureClips) {
    Posed p;
    Body& b = *p;
    const float t = 1.5f / 30; // between frames 1 and 2
    struct Case {
        const char* name;
        Motion motion;
        std::function<void(const Body&)> check;
    };
    std::vector<Case> cases;
    {
        Motion m = plain();
        m.time = t;
        m.still = true;
        m.talk = 1;
        cases.push_back({"still: idle frame 0, the talk clip on its own time", m, [t](const Body& b) {
                             expectSameTurn(b.rotation[TestRig::spine], Quat{});
                             expectSameTurn(b.rotation[TestRig::head],
                                            Body::nlerp(Quat{}, clipTurn(0.2f, t, 3, true), 0.2f));
                         }});
    }
    {
        Motion m = plain();
        m.time = t;
        m.walk = 1;
        m.stride = 0.5f; // 0.5 × 4/30 s: frame 2 of the walk
        m.talk = 1;
        m.shift = 1;
        cases.push_back({"walking: every bone the walk pose, talk at 40 %, no shift", m, [t](const Body& b) {
                             // The talk clip holds the arms still, at 40 %.
                             expectSameTurn(b.rotation[TestRig::leftArm],
                                            Body::nlerp(rotZ(0.6f), Quat{}, 0.4f));
                             expectSameTurn(b.rotation[TestRig::spine], Quat{});
                             expectSameTurn(b.rotation[TestRig::head],
                                            Body::nlerp(Quat{}, clipTurn(0.2f, t, 3, true), 0.2f * 0.4f));
                             expectNear(b.nodes[TestRig::hips]->position(), {2, 100, 0});
                         }});
    }
    {
        Motion m = plain();
        m.time = t;
        m.walk = 0.0005f;
        m.talk = 1;
        m.talkClip = QStringLiteral("talk2");
        cases.push_back({"a trace of walking adds no walk layer but damps the rest", m, [t](const Body& b) {
                             expectSameTurn(b.rotation[TestRig::leftArm], Quat{});
                             expectSameTurn(
                                 b.rotation[TestRig::leftForeArm],
                                 Body::nlerp(Quat{}, clipTurn(0.2f, t, 3, true), 1 - 0.6f * 0.0005f));
                         }});
    }
    {
        Motion m;
        m.gesture = QStringLiteral("wave");
        m.gestureTime = 0.5f;
        m.gestureWeight = 0.5f;
        m.talkClip = QStringLiteral("shout");
        cases.push_back({"a gesture at half weight; a missing talk clip adds nothing", m, [](const Body& b) {
                             // The arm's relaxed turn acts at (1 − 0.5) in skeleton space after the clip.
                             const Quat clip = Body::nlerp(Quat{}, rotZ(0.05f * 15), 0.5f);
                             expectSameTurn(b.rotation[TestRig::rightArm], rotZ(0.2f * 0.5f) * clip);
                             expectSameTurn(b.rotation[TestRig::head], Quat{});
                         }});
    }
    {
        Motion m = plain();
        m.shift = 3;
        cases.push_back({"a shift beyond 1 acts as 1", m, [](const Body& b) {
                             expectNear(b.nodes[TestRig::hips]->position(), {2.4f, 100, 0});
                             expectSameTurn(b.rotation[TestRig::hips], rotZ(-0.035f));
                             expectSameTurn(b.rotation[TestRig::spine], rotZ(0.05f));
                             expectSameTurn(b.world[TestRig::spine], rotZ(-0.035f + 0.05f));
                         }});
    }
    {
        Motion m = plain();
        m.look = {0.5f, 0.25f};
        cases.push_back(
            {"looking turns the neck and then the head further", m, [](const Body& b) {
                 const Quat neck = Quat::axisAngle({0, 1, 0}, 0.2f) * Quat::axisAngle({1, 0, 0}, -0.1f);
                 const Quat head = Quat::axisAngle({0, 1, 0}, 0.3f) * Quat::axisAngle({1, 0, 0}, -0.15f);
                 expectSameTurn(b.world[TestRig::neck], neck);
                 expectSameTurn(b.world[TestRig::head], head * neck);
                 expectSameTurn(b.rotation[TestRig::head], neck.inverse() * head * neck);
             }});
    }
    {
        Motion m;
        cases.push_back({"at rest both arms turn 0.2 inward", m, [](const Body& b) {
                             expectSameTurn(b.world[TestRig::leftArm], rotZ(-0.2f));
                             expectSameTurn(b.world[TestRig::rightArm], rotZ(0.2f));
                             expectSameTurn(b.nodes[TestRig::leftArm]->orientation(), rotZ(-0.2f));
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.apply(c.motion);
        c.check(b);
    }

    // Walking with no walk clip keeps the idle pose, damps talking and still silences gestures and shifts.
    RigFileWriter::Description d = TestRig::description();
    d.clips.erase(d.clips.begin() + 1);
    Posed noWalk(d);
    Motion m;
    m.walk = 1;
    m.talk = 1;
    m.time = t;
    m.shift = 1;
    m.gesture = QStringLiteral("wave");
    m.gestureWeight = 1;
    m.gestureTime = 0.5f;
    noWalk.body->apply(m);
    expectSameTurn(noWalk.body->rotation[TestRig::head],
                   Body::nlerp(Quat{}, clipTurn(0.2f, t, 3, true), 0.2f * 0.4f));
    expectSameTurn(noWalk.body->rotation[TestRig::rightArm], Quat{});
    expectNear(noWalk.body->nodes[TestRig::hips]->position(), {0.5f, 100, 0});
}

TEST(BodyPose, TheLeftArmReachesWithTwoBones) {
    Posed p;
    Body& b = *p;
    const Float3 shoulder = TestRig::restJoint(TestRig::leftArm);
    // Upper arm 30 (to the forearm joint), forearm 25 (to the hand joint).
    auto reachFor = [&](Float3 skeletonTarget, float weight = 1) {
        Motion m = plain();
        m.reach = weight;
        m.reachTo = transformPoint(b.toStance, skeletonTarget);
        b.apply(m);
    };

    // A target 3 units from the shoulder is pulled in to 0.6 (k = 0.2); the wrist then goes as near as
    // the arm allows: max(|30 − 25| + 0.5, min(0.6, 30 + 25 − 0.5)) = 5.5 along that line.
    const Float3 toward = normalize(Float3{1, -1, 1});
    reachFor(shoulder + toward * 3);
    const Float3 wrist = b.place[TestRig::leftHand];
    EXPECT_NEAR(length(wrist - shoulder), 5.5f, 1e-2f);
    expectNear(normalize(wrist - shoulder), toward, 1e-3f);
    EXPECT_NEAR(length(b.place[TestRig::leftForeArm] - shoulder), 30, 1e-2f);
    EXPECT_NEAR(length(wrist - b.place[TestRig::leftForeArm]), 25, 1e-2f);
    // The hand keeps its local turn and follows the forearm.
    expectSameTurn(b.world[TestRig::leftHand], b.world[TestRig::leftForeArm] * b.rotation[TestRig::leftHand]);

    // A far target: the wrist stops 7 units short of it, the elbow bends toward the pole.
    const Float3 far = shoulder + Float3{40, -20, 20};
    reachFor(far);
    EXPECT_NEAR(length(b.place[TestRig::leftHand] - shoulder), std::min(length(far - shoulder) - 7, 54.5f),
                1e-2f);
    // Along the pole itself the bend has no direction of its own: the elbow aims straight down from the
    // point `along` the reach line.
    const Float3 pole = normalize(Float3{0.35f, -1, -0.45f});
    reachFor(shoulder + pole * 47);
    const float r = 40, along = (30 * 30 - 25 * 25 + r * r) / (2 * r);
    const Float3 elbow = pole * along + Float3{0, -1, 0} * std::sqrt(30 * 30 - along * along);
    expectNear(b.place[TestRig::leftForeArm], shoulder + normalize(elbow) * 30, 1e-2f);

    // The left palm leaves 8 units along the hand, in stance space.
    const std::size_t h = TestRig::leftHand;
    expectNear(b.leftPalm, transformPoint(b.toStance, b.place[h] + rotate(b.world[h], {0, 8, 0})), 1e-5f);

    // A reach of 0.001 leaves the arm to the clips.
    reachFor(shoulder + Float3{40, 0, 0}, 0.001f);
    expectSameTurn(b.world[TestRig::leftArm], Quat{});
    // A target on the shoulder itself has no direction: the arm keeps its pose.
    reachFor(shoulder);
    expectSameTurn(b.world[TestRig::leftArm], Quat{});
}

TEST(BodyPose, HandPointsFollowTheHandsOrStayWithoutThem) {
    Posed p;
    Body& b = *p;
    b.apply(Motion{});
    const std::size_t h = TestRig::rightHand;
    expectNear(b.rightGrip.position, transformPoint(b.toStance, b.place[h] + rotate(b.world[h], {0, 7, 0})),
               1e-5f);
    expectSameTurn(b.rightGrip.turn, rotZ(0.2f));
    // The relaxed right arm swings its hand toward the body (+x) from (−0.2, 0.9): 55 × sin 0.2.
    EXPECT_NEAR(b.place[h].x, -20 + 55 * std::sin(0.2f), 1e-3f);

    RigFileWriter::Description d = TestRig::description();
    d.bones[TestRig::leftHand].name = QStringLiteral("LeftPalm");
    d.bones[TestRig::rightHand].name = QStringLiteral("RightPalm");
    Posed handless(d);
    handless.body->leftPalm = {1, 2, 3};
    handless.body->rightGrip.position = {4, 5, 6};
    handless.body->apply(Motion{});
    EXPECT_EQ(handless.body->leftPalm, (Float3{1, 2, 3}));
    EXPECT_EQ(handless.body->rightGrip.position, (Float3{4, 5, 6}));
}

TEST(BodyPose, FramingMotionsCoverEveryClip) {
    Posed full;
    const auto motions = full.body->framingMotions(0.5f);
    // 24 idle and shift, 4 looks, 48 walking, 16 talking, 10 for the one gesture clip, 7 reaches.
    ASSERT_EQ(motions.size(), 24u + 4 + 48 + 16 + 10 + 7);
    EXPECT_EQ(motions[2].shift, 1.0f);
    EXPECT_FLOAT_EQ(motions[3].time, 2.0f / 30 / 8);
    EXPECT_EQ(motions[24].look, (Float2{0.75f, 0.35f}));
    const Motion& carrying = motions[28 + 1];
    EXPECT_EQ(carrying.walk, 1.0f);
    EXPECT_EQ(carrying.heading, -1.2f);
    EXPECT_EQ(carrying.reach, 1.0f);
    EXPECT_EQ(carrying.reachTo, (Float3{0.32f, 1.26f, 0.36f}));
    EXPECT_EQ(motions[76 + 8].talkClip, QStringLiteral("talk2"));
    EXPECT_EQ(motions[92].gesture, QStringLiteral("wave"));
    EXPECT_FLOAT_EQ(motions[93].gestureTime, 0.1f);
    EXPECT_EQ(motions.back().reachTo, (Float3{-1.5f, 1.24f, 0.6f}));

    RigFileWriter::Description d = TestRig::description();
    d.clips.resize(2); // idle and walk
    Posed two(d);
    EXPECT_EQ(two.body->framingMotions(0).size(), 83u);
}

TEST(BodyPose, AFrameAllocatesNothing) {
    // The body's pose and the animator's step run every rendered frame.
    Posed p;
    BodyAnimator animator;
    BodyAnimator::Input in;
    in.speaking = true;
    in.pointer = Float2{0.3f, 0.1f};
    in.hand = BodyAnimator::Hand::carry();
    in.gesture = QStringLiteral("wave");
    Motion m = animator.step(in, 0, *p.body);
    p.body->apply(m);
    in.gesture.reset();
    const tavrin::testing::AllocationCounter counter;
    for (int frame = 1; frame < 30; ++frame) {
        m = animator.step(in, frame / 60.0, *p.body);
        m.shift = 0.5f;
        p.body->apply(m);
    }
    EXPECT_EQ(counter.count(), 0u);
}
