// The committed human characters: that the generator still makes them byte for byte, and that each
// scene, face map and rig file fit together: the face rig finds its lips, eyes and neck on the mesh, the
// body binds and poses without tearing, and the sizes suit the stage.

#include "Platform/Paths/Paths.h"
#include "Platform/Scene/DeformJobs.h"
#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/Usdz.h"
#include "PlimMac/Character/Body.h"
#include "PlimMac/Character/CameraFit.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Character/CharacterAnimator.h"
#include "PlimMac/Character/HandTool.h"
#include "PlimMac/Character/HumanFace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Platform::Scene;

namespace {

const char* const kHumans[] = {"chief-of-staff", "genie"};

QByteArray resource(const QString& name) {
    QFile f(Platform::Paths::resource(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A human as the character scene builds it: the scene file under a model node turned −π/2 about x, the
// face rig on its first mesh, and (when asked) the body.
struct Loaded {
    std::shared_ptr<Node> model = Node::make(QStringLiteral("model"));
    std::shared_ptr<Node> mesh;
    std::optional<HumanFace::Map> map;
    std::optional<HumanFace> face;
    std::unique_ptr<Body> body;

    Loaded(const QString& id, bool wholeBody) {
        model->setEulerAngles({-kPi / 2, 0, 0});
        const SceneLoadResult scene = loadScene(Platform::Paths::resource(id + QStringLiteral(".usdz")));
        EXPECT_TRUE(scene.scene) << scene.error.toStdString();
        if (!scene.scene)
            return;
        EXPECT_EQ(scene.upAxis, QStringLiteral("Z"));
        for (const auto& child : std::vector(scene.scene->root->children()))
            model->addChild(child);
        model->enumerate([&](Node& n) {
            if (!mesh && n.geometry)
                mesh = n.shared_from_this();
            return !mesh;
        });
        map = HumanFace::Map::decode(resource(id + QStringLiteral(".json")));
        if (!mesh || !map)
            return;
        face.emplace(*map, *mesh, *model);
        if (wholeBody) {
            const std::vector<std::shared_ptr<Node>> head{face->mouthInside};
            body = Body::make(Platform::Paths::resource(id + QStringLiteral(".body")), *mesh, *model, head);
        }
    }
};

} // namespace

TEST(HumanAssets, TheGeneratorMakesTheCommittedFilesByteForByte) {
    const QString binary = qEnvironmentVariable("TAVRIN_BINARY_DIR") + QStringLiteral("/bin/humangen");
    if (!QFile::exists(binary))
        GTEST_SKIP() << "humangen is not built";
    QTemporaryDir dir;
    ASSERT_EQ(QProcess::execute(binary, {dir.path()}), 0);
    for (const char* id : kHumans)
        for (const char* suffix : {".usdz", ".json", ".body"}) {
            const QString name = QLatin1String(id) + QLatin1String(suffix);
            QFile made(QDir(dir.path()).filePath(name));
            ASSERT_TRUE(made.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_TRUE(made.readAll() == resource(name))
                << "run `make assets` and commit resources/" << name.toStdString();
        }
}

class HumanAsset : public ::testing::TestWithParam<const char*> {};

TEST_P(HumanAsset, FaceRigFindsTheLipsEyesAndNeckOnTheMesh) {
    Loaded h(QString::fromLatin1(GetParam()), false);
    ASSERT_TRUE(h.mesh && h.map && h.face);
    ASSERT_EQ(h.face->morphers.size(), 2u);
    const Box box = h.model->boundingBox();
    const auto& base = h.mesh->geometry->positions();
    // The scene's size: feet on z = 0, the face toward −y, the head well above 1.6.
    const Box own = h.mesh->geometry->boundingBox();
    EXPECT_NEAR(own.low.z, 0, 0.01f);
    EXPECT_GT(own.high.z, 1.68f);
    EXPECT_LT(own.high.z, 2.0f);
    EXPECT_LT(box.low.y, -0.1f);
    EXPECT_LE(base.size(), 13500u); // the vertex budget of one mesh, with the lips' cut

    // The jaw opens the lips in the middle: some vertex just under the lip line drops by the full drop,
    // none on or above it drops at all, and the interior shows.
    const HumanFace::Map& m = *h.map;
    const float drop = m.mouth.drop.value_or(0.9f * m.mouth.halfWidth);
    const Morpher& morpher = *h.face->morphers[0];
    auto lipLine = [&m](float x) {
        const float u = std::min(std::abs(x - m.mouth.x) / m.mouth.halfWidth, 1.2f);
        return m.mouth.z + m.mouth.cornerLift.value_or(0) * u * u;
    };
    float deepest = 0, highest = 0;
    int seam = 0;
    for (std::size_t v = 0; v < base.size(); ++v) {
        const Float3 p = base[v], d = morpher.targets[HumanFace::jawOpen]->positions()[v];
        const float line = lipLine(p.x);
        if (std::abs(p.x - m.mouth.x) < 0.3f * m.mouth.halfWidth && std::abs(p.z - line) < 0.0012f &&
            p.y < -0.06f)
            ++seam;
        if (p.z < line - 0.0006f)
            deepest = std::min(deepest, d.z);
        else if (p.z >= line)
            highest = std::max(highest, -d.z);
    }
    EXPECT_GE(seam, 4) << "no parted lips along the lip line";
    EXPECT_NEAR(deepest, -drop, 0.15f * drop);
    EXPECT_LT(highest, 0.01f * drop);
    ASSERT_TRUE(h.face->mouthInside);
    EXPECT_EQ(h.face->mouthInside->geometry->positions().size(), 225u);

    // The eyelids close: every eye box has vertices that move down.
    for (const HumanFace::Map::Eye& e : m.eyes) {
        int closing = 0;
        for (std::size_t v = 0; v < base.size(); ++v)
            if (std::abs(base[v].x - e.x) < e.halfWidth && std::abs(base[v].z - e.z) < e.halfHeight &&
                morpher.targets[HumanFace::eyelidsShut]->positions()[v].z < -0.3f * e.halfHeight)
                ++closing;
        EXPECT_GE(closing, 10) << "eye at x " << e.x;
    }
    // A head turn moves the nose tip (the face's front) and leaves the feet.
    std::size_t nose = 0, foot = 0;
    for (std::size_t v = 0; v < base.size(); ++v) {
        if (base[v].z > m.neckHigh && (base[nose].z <= m.neckHigh || base[v].y < base[nose].y))
            nose = v;
        if (base[v].z < base[foot].z)
            foot = v;
    }
    EXPECT_GT(morpher.targets[HumanFace::headTurn]->positions()[nose].x, 0.015f);
    EXPECT_EQ(morpher.targets[HumanFace::headTurn]->positions()[foot], Float3{});
}

TEST_P(HumanAsset, TheLipsMeetAtRestAndCloseTowardTheCorners) {
    // The lower lip's edge is a copy of the upper lip's, just under it: far enough in the middle for the
    // jaw to take it (more than the face rig's 0.6 mm), and nearer toward the corners, so that the closed
    // mouth shows no gap there.
    Loaded h(QString::fromLatin1(GetParam()), false);
    ASSERT_TRUE(h.mesh && h.map);
    const HumanFace::Map& m = *h.map;
    const float hw = m.mouth.halfWidth;
    const auto& base = h.mesh->geometry->positions();
    int middle = 0, corners = 0;
    for (const Float3& upper : base) {
        const float u = std::abs(upper.x - m.mouth.x) / hw;
        const float line = m.mouth.z + m.mouth.cornerLift.value_or(0) * std::min(u, 1.2f) * std::min(u, 1.2f);
        if (u >= 1 || upper.y > -0.06f || std::abs(upper.z - line) > 2e-5f)
            continue;
        for (const Float3& lower : base) {
            if (std::abs(lower.x - upper.x) > 2e-6f || std::abs(lower.y - upper.y) > 2e-6f ||
                lower.z >= upper.z)
                continue;
            const float gap = upper.z - lower.z;
            if (gap > 0.002f)
                continue;
            EXPECT_LE(gap, 0.00066f) << "at x " << upper.x;
            if (u < 0.5f) {
                EXPECT_GE(gap, 0.00064f) << "at x " << upper.x;
                ++middle;
            } else if (u > 0.9f) {
                EXPECT_LE(gap, 0.0003f) << "at x " << upper.x;
                ++corners;
            }
        }
    }
    EXPECT_GE(middle, 2);
    EXPECT_GE(corners, 1);
}

TEST_P(HumanAsset, BodyBindsAndPosesWithoutTearing) {
    Loaded h(QString::fromLatin1(GetParam()), true);
    ASSERT_TRUE(h.body);
    Body& body = *h.body;
    for (const char* clip : {"idle", "walk", "talk", "talk2", "wave", "scratch", "sway"})
        EXPECT_TRUE(body.clips.count(QLatin1String(clip))) << clip;
    EXPECT_EQ(body.lift, 0.0f);
    EXPECT_GT(body.walkSpeed, 0.5f);
    EXPECT_LT(body.walkSpeed, 1.3f);
    EXPECT_NEAR(body.walkCycle, 1.1f, 0.05f);
    EXPECT_EQ(h.face->mouthInside->parent(),
              body.nodes[std::size_t(body.index.at(QStringLiteral("Head")))].get());

    // Every sample pose camera framing measures keeps every vertex near the body: no vertex is torn
    // away by a wrong weight, none runs off to infinity. At rest the skin leaves the mesh in place.
    PoseCache pose;
    const auto& base = h.mesh->geometry->positions();
    float restError = 0;
    body.apply(Body::Motion{});
    ASSERT_TRUE(pose.update(*h.mesh));
    for (std::size_t v = 0; v < base.size(); ++v)
        if (std::abs(base[v].x) < 0.1f) // the arms take the body's relaxed turn
            restError = std::max(restError, length(pose.positions()[v] - base[v]));
    EXPECT_LT(restError, 0.02f);
    for (const Body::Motion& motion : body.framingMotions(body.lift)) {
        body.apply(motion);
        ASSERT_TRUE(pose.update(*h.mesh));
        Box posed;
        for (const Float3& p : pose.positions()) {
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            posed.grow(p);
        }
        EXPECT_GT(posed.low.z, -0.15f);
        EXPECT_LT(posed.high.z, 2.3f);
        EXPECT_LT(std::max(-posed.low.x, posed.high.x), 1.0f);
        EXPECT_LT(std::max(-posed.low.y, posed.high.y), 1.0f);
    }
    // The hand points lie at the hands: the palm below the waist at rest, the grip on the other side.
    body.apply(Body::Motion{});
    EXPECT_GT(body.leftPalm.x, 0.15f);
    EXPECT_LT(body.leftPalm.y, 0.95f);
    EXPECT_LT(body.rightGrip.position.x, -0.15f);
}

TEST_P(HumanAsset, TheHeldHighlighterIsSizedForTheHand) {
    // The bodies are modelled in metres, with hands about 19 cm long and forearms about 7 cm thick: in
    // the whole-body view the highlighter, at the cast's tool scale, is about a hand long (a little more,
    // to read on a small stage) and clearly thinner than the forearm.
    const Character::Kind kind{QString::fromLatin1(GetParam())};
    const float scale = kind.bodyToolTurn().scale;
    const Box box = HandTools::makeNode(HandTool::highlighter)->boundingBox();
    const float length = (box.high.y - box.low.y) * scale, thickness = (box.high.x - box.low.x) * scale;
    EXPECT_GT(length, 0.12f);
    EXPECT_LT(length, 0.26f);
    EXPECT_LT(thickness, 0.04f);
}

TEST_P(HumanAsset, TheLeftHandHangsFreeBelowTheHips) {
    // A wrist piece is fitted by cutting the left forearm and hand out of the mesh: the hand must hang
    // below 0.45 of the chin's height, apart from the leg, further out than anything else down there.
    Loaded h(QString::fromLatin1(GetParam()), false);
    ASSERT_TRUE(h.mesh && h.map);
    const float low = 0.45f * h.map->mouth.chin;
    float handX = 0, otherX = 0;
    for (const Float3& p : h.mesh->geometry->positions())
        if (p.z < low)
            (p.x > 0.2f ? handX : otherX) = std::max(p.x > 0.2f ? handX : otherX, p.x);
    EXPECT_GT(handX, 0.2f) << "no hand below " << low;
    EXPECT_LT(otherX, handX - 0.05f);
}

TEST_P(HumanAsset, TheHeadAndShouldersViewHoldsTheToolInAVisibleHand) {
    // The figure's own arms hang far below a head-and-shoulders view: the rig raises the right hand in
    // front of the chest, and the tool sits in that hand, hand and tool wholly on the stage, while the
    // character greets and idles.
    Character c(Character::Kind{QString::fromLatin1(GetParam())});
    ASSERT_TRUE(c.face);
    ASSERT_FALSE(c.body);
    ASSERT_TRUE(c.armRig);
    const Body& arms = *c.armRig;
    const Node& hand = *arms.nodes[std::size_t(arms.index.at(QStringLiteral("RightHand")))];
    const Box& handBox = arms.boxes[std::size_t(arms.index.at(QStringLiteral("RightHand")))];
    const Node& leftHand = *arms.nodes[std::size_t(arms.index.at(QStringLiteral("LeftHand")))];
    c.setTool(HandTool::highlighter);
    CameraFit fit(c, CameraFit::Mode::compact);
    fit.setActions({.tool = true});
    const Viewport view{260, 364};
    const auto onStage = [&](Float3 world) {
        const Float3 p = projectPoint(*c.cameraNode, world, view);
        return p.x >= 0 && p.x <= view.width && p.y >= 0 && p.y <= view.height;
    };
    CharacterAnimator animator;
    for (const double t : {0.0, 0.4, 1.2, 2.0, 6.0, 17.5}) { // the greeting wave, then idle life
        SCOPED_TRACE(t);
        const Character::Pose pose = animator.step({}, t);
        fit.update(c, pose);
        c.apply(pose);
        fit.follow(c, view.width / view.height, t);
        EXPECT_TRUE(onStage(hand.worldPosition()));
        // The greeting raises the other hand beside the head, on the stage; then it hangs again.
        ASSERT_TRUE(c.faceSpan());
        if (pose.wave > 0.9f) {
            EXPECT_GT(leftHand.worldPosition().y, c.faceSpan()->bottom);
            EXPECT_TRUE(onStage(leftHand.worldPosition()));
        } else if (pose.wave == 0) {
            EXPECT_LT(leftHand.worldPosition().y, c.faceSpan()->bottom - 0.3f);
        }
        // The grip lies among the hand's own vertices (its box in the hand bone's space, with a
        // centimetre to spare), wherever the hand is now.
        const Float3 grip = transformPoint(hand.worldTransform().inverse(), c.toolRoot->worldPosition());
        for (int i = 0; i < 3; ++i) {
            EXPECT_GT(grip[i], handBox.low[i] - 1) << "axis " << i;
            EXPECT_LT(grip[i], handBox.high[i] + 1) << "axis " << i;
        }
        // The whole tool is on the stage: the frame's lower edge does not cut it.
        ASSERT_EQ(c.toolHolder->children().size(), 1u);
        const Node& tool = *c.toolHolder->children().front();
        const Box box = tool.boundingBox();
        for (int j = 0; j < 8; ++j)
            EXPECT_TRUE(onStage(
                tool.convertPosition({(j & 1) ? box.high.x : box.low.x, (j & 2) ? box.high.y : box.low.y,
                                      (j & 4) ? box.high.z : box.low.z},
                                     nullptr)))
                << "corner " << j;
    }
    // The watch arm shown at the wrist glance is that same left hand: while it shows, no hand waves.
    c.apply({.wave = 1, .wrist = 1});
    EXPECT_LT(leftHand.worldPosition().y, c.faceSpan()->bottom - 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Cast, HumanAsset, ::testing::ValuesIn(kHumans), [](const auto& info) {
    return std::string(info.param[0] == 'c' ? "Chief" : "Genie");
});
