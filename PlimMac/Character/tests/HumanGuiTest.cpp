// The human characters on the stage under the X server that `make test` starts: each one's face rig in
// the head-and-shoulders view, holding its tool there as the stage frames it, and its whole body skinned
// to its skeleton, playing its idle clip.
// TAVRIN_SCREENSHOT_DIR keeps the pictures; TAVRIN_HUMAN_ASSETS renders the files of another folder
// (a generator run not yet committed) instead of the resources, and TAVRIN_HUMAN_VIEW=side or =close
// moves the camera to the character's side or close to its face, for looking at a change.

#include "Platform/Paths/Paths.h"
#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Character/Body.h"
#include "PlimMac/Character/CameraFit.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Character/CharacterAnimator.h"
#include "PlimMac/Character/HumanFace.h"
#include "testing/Waits.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

using namespace Platform::Scene;

namespace {

QString assetFolder() {
    const QString dir = qEnvironmentVariable("TAVRIN_HUMAN_ASSETS");
    return dir.isEmpty() ? Platform::Paths::resources() : dir;
}

std::shared_ptr<Node> firstMesh(const Node& model) {
    std::shared_ptr<Node> found;
    for (const auto& child : model.children()) {
        if (found)
            break;
        child->enumerate([&](Node& n) {
            if (!found && n.geometry)
                found = n.shared_from_this();
            return !found;
        });
    }
    return found;
}

// The stage for one human: the character scene with its face rig and, for the whole body, its rig file
// skinned onto the mesh and the camera moved back to see all of it.
struct Human {
    std::unique_ptr<Character> character;
    std::shared_ptr<Node> mesh;
    std::optional<HumanFace> face;
    std::unique_ptr<Body> body;

    Human(const QString& id, bool wholeBody) {
        const QDir dir(assetFolder());
        character = std::make_unique<Character>(*Character::Kind::fromRawValue(id),
                                                dir.filePath(id + QStringLiteral(".usdz")), false);
        mesh = firstMesh(*character->model);
        QFile mapFile(dir.filePath(id + QStringLiteral(".json")));
        const auto map =
            mapFile.open(QIODevice::ReadOnly) ? HumanFace::Map::decode(mapFile.readAll()) : std::nullopt;
        if (!mesh || !map)
            return;
        face.emplace(*map, *mesh, *character->model);
        if (!wholeBody)
            return;
        const std::vector<std::shared_ptr<Node>> head{face->mouthInside};
        body = Body::make(dir.filePath(id + QStringLiteral(".body")), *mesh, *character->model, head);
        character->cameraNode->setPosition(qEnvironmentVariable("TAVRIN_HUMAN_VIEW") == QLatin1String("side")
                                               ? Float3{3.2f, 1.0f, 3.2f}
                                               : Float3{0, 0.9f, 4.6f});
        character->cameraNode->look({0, 0.88f, 0});
    }

    QImage render(QuickStage& stage, const std::function<void(double)>& pose, int frames = 4) {
        stage.setScene(character->scene, character->cameraNode);
        stage.onFrame = [pose](double time) {
            pose(time);
            return true;
        };
        stage.resize(260, 364);
        stage.show();
        EXPECT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= quint64(frames); }, 30000));
        return stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    }

    // The pixel at a model-space point.
    QColor at(const QImage& picture, Float3 modelPoint, qreal scale) const {
        const Float3 v =
            projectPoint(*character->cameraNode, character->model->convertPosition(modelPoint, nullptr),
                         Viewport{260, 364});
        const QPoint p(int(v.x * scale), int(v.y * scale));
        return picture.rect().contains(p) ? picture.pixelColor(p) : QColor(0, 0, 0, 0);
    }
};

void keep(const QImage& picture, const QString& name) {
    if (const QByteArray dir = qgetenv("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty())
        picture.save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
}

} // namespace

class HumanGui : public ::testing::TestWithParam<const char*> {};

TEST_P(HumanGui, FaceRigInTheHeadAndShouldersView) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    const QString id = QString::fromLatin1(GetParam());
    Human human(id, false);
    ASSERT_TRUE(human.face) << "no face map or mesh for " << GetParam();
    // Framed on the face and shoulders, as the portrait framing does.
    human.character->cameraNode->setPosition(
        qEnvironmentVariable("TAVRIN_HUMAN_VIEW") == QLatin1String("close") ? Float3{0.05f, 1.6f, 0.75f}
                                                                            : Float3{0.12f, 1.56f, 1.45f});
    human.character->cameraNode->look(
        {0, qEnvironmentVariable("TAVRIN_HUMAN_VIEW") == QLatin1String("close") ? 1.58f : 1.5f, 0});
    QuickStage stage;
    stage.setAttribute(Qt::WA_TranslucentBackground);
    const QImage rest = human.render(stage, [](double) {});
    keep(rest, id + QStringLiteral("-face.png"));
    human.face->setTarget(HumanFace::jawOpen, 0.8f);
    human.face->setTarget(HumanFace::headTurn, 0.6f);
    const quint64 seen = stage.frameCount();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= seen + 3; }, 30000));
    const QImage talking = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    keep(talking, id + QStringLiteral("-face-talking.png"));
    EXPECT_NE(rest, talking);
}

TEST_P(HumanGui, HoldsItsToolInTheHeadAndShouldersView) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    const QString id = QString::fromLatin1(GetParam());
    Character c(*Character::Kind::fromRawValue(id),
                QDir(assetFolder()).filePath(id + QStringLiteral(".usdz")));
    ASSERT_TRUE(c.armRig) << "no rig for " << GetParam();
    c.setTool(HandTool::highlighter);
    // As the stage shows it: the compact framing of a character holding a tool, posed by the animator at
    // a moment of idle life, then mid-greeting.
    CameraFit fit(c, CameraFit::Mode::compact);
    fit.setActions({.tool = true});
    CharacterAnimator animator;
    animator.step({}, 0); // the greeting starts at 0
    double at = 6;
    QuickStage stage;
    stage.setAttribute(Qt::WA_TranslucentBackground);
    stage.setScene(c.scene, c.cameraNode);
    stage.onFrame = [&](double) {
        const Character::Pose pose = animator.step({}, at);
        fit.update(c, pose);
        c.apply(pose);
        fit.follow(c, 260.0f / 364, at);
        return true;
    };
    stage.resize(260, 364);
    stage.show();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= 4; }, 30000));
    const QImage idle = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    keep(idle, id + QStringLiteral("-head-and-shoulders.png"));
    // The hand holding the tool is drawn where the grip projects, well inside the picture.
    const qreal scale = stage.devicePixelRatio();
    const Float3 grip = projectPoint(*c.cameraNode, c.toolRoot->worldPosition(), Viewport{260, 364});
    EXPECT_GT(grip.y, 0.5f * 364);
    EXPECT_LT(grip.y, 0.95f * 364);
    EXPECT_EQ(idle.pixelColor(QPoint(int(grip.x * scale), int(grip.y * scale))).alpha(), 255);

    animator = CharacterAnimator{};
    animator.step({}, 0);
    at = 1.2;
    const quint64 seen = stage.frameCount();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= seen + 3; }, 30000));
    const QImage waving = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    keep(waving, id + QStringLiteral("-head-and-shoulders-wave.png"));
    EXPECT_NE(idle, waving);
}

TEST_P(HumanGui, StandsSkinnedInTheWholeBodyViewPlayingItsIdleClip) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    const QString id = QString::fromLatin1(GetParam());
    Human human(id, true);
    ASSERT_TRUE(human.body) << "no rig for " << GetParam();
    QuickStage stage;
    stage.setAttribute(Qt::WA_TranslucentBackground);
    Body& body = *human.body;
    const QImage picture = human.render(stage, [&body](double time) {
        Body::Motion m;
        m.time = float(time);
        body.apply(m);
    });
    keep(picture, id + QStringLiteral("-body.png"));
    const qreal scale = stage.devicePixelRatio();
    // Opaque at the projected head and feet, transparent above the head and beside the body.
    EXPECT_EQ(human.at(picture, {0, 0.0f, 1.6f}, scale).alpha(), 255);
    EXPECT_EQ(human.at(picture, {0.09f, -0.05f, 0.04f}, scale).alpha(), 255);
    EXPECT_EQ(human.at(picture, {0, 0, 2.1f}, scale).alpha(), 0);
    EXPECT_EQ(human.at(picture, {0.6f, 0, 1.0f}, scale).alpha(), 0);

    // The gestures, walking and talking as they look.
    struct Shot {
        const char* name;
        Body::Motion motion;
    };
    std::vector<Shot> shots(5);
    shots[0].name = "wave";
    shots[0].motion.gesture = QStringLiteral("wave");
    shots[0].motion.gestureTime = 1.0f;
    shots[0].motion.gestureWeight = 1;
    shots[1].name = "walk";
    shots[1].motion.walk = 1;
    shots[1].motion.stride = 0.2f;
    shots[2].name = "talk";
    shots[2].motion.talk = 1;
    shots[2].motion.time = 0.7f;
    shots[3].name = "scratch";
    shots[3].motion.gesture = QStringLiteral("scratch");
    shots[3].motion.gestureTime = 1.2f;
    shots[3].motion.gestureWeight = 1;
    shots[4].name = "reach";
    shots[4].motion.reach = 1;
    shots[4].motion.reachTo = {0.32f, 0.76f, 0.36f};
    for (const Shot& shot : shots) {
        stage.onFrame = [&body, &shot](double) {
            body.apply(shot.motion);
            return true;
        };
        const quint64 seen = stage.frameCount();
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= seen + 3; }, 30000));
        keep(stage.grabFramebuffer(),
             id + QStringLiteral("-body-") + QLatin1String(shot.name) + QStringLiteral(".png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cast, HumanGui, ::testing::Values("chief-of-staff", "genie"), [](const auto& info) {
    return std::string(info.param[0] == 'c' ? "Chief" : "Genie");
});
