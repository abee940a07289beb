// Renders the robot on the stage under the X server that `make test` starts and checks the picture.
// Quick 3D draws with OpenGL here; under Xvfb that is Mesa's software renderer (LIBGL_ALWAYS_SOFTWARE=1
// is set below so a machine with a GPU driver draws the same way).

#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/Primitives.h"
#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "testing/OneBoneSkin.h"
#include "testing/Waits.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace Platform::Scene;

namespace {

QImage renderRobot(int frames, QuickStage& stage, CharacterDriver& driver) {
    driver.attach(&stage);
    stage.resize(260, 364);
    stage.show();
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= quint64(frames); }, 20000));
    return stage.grabFramebuffer();
}

} // namespace

TEST(StageGui, RobotStandsLitOnATransparentStage) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    CharacterDriver driver(std::make_shared<VoiceMeter>(), Character::Kind{QStringLiteral("robot")}, false);
    const Character& s = *driver.current;
    ASSERT_TRUE(s.loaded);
    ASSERT_TRUE(s.head && s.smileMouth && s.talkMouth);
    ASSERT_EQ(s.eyes.size(), 2u);
    ASSERT_EQ(s.arms.size(), 2u);

    QuickStage stage;
    stage.setAttribute(Qt::WA_TranslucentBackground);
    stage.setWindowFlags(Qt::FramelessWindowHint);
    const QImage picture = renderRobot(4, stage, driver).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(260, 364) * stage.devicePixelRatio());
    if (const QByteArray dir = qgetenv("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty())
        picture.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("stage-robot.png")));

    // Transparent corners.
    for (const QPoint corner : {QPoint(2, 2), QPoint(picture.width() - 3, 2), QPoint(2, picture.height() - 3),
                                QPoint(picture.width() - 3, picture.height() - 3)})
        EXPECT_EQ(qAlpha(picture.pixel(corner)), 0) << corner.x() << "," << corner.y();

    // The robot where the camera puts it: project its head, chest and feet and find opaque pixels there.
    const Viewport vp{260, 364};
    auto opaqueAt = [&](Float3 world) {
        const Float3 v = projectPoint(*s.cameraNode, world, vp);
        const QPoint p(int(v.x * stage.devicePixelRatio()), int(v.y * stage.devicePixelRatio()));
        return picture.rect().contains(p) && qAlpha(picture.pixel(p)) == 255;
    };
    const auto headCentre = s.head->convertPosition({0, 0, 0.44f}, nullptr);
    EXPECT_TRUE(opaqueAt(headCentre));
    EXPECT_TRUE(opaqueAt(s.model->convertPosition({0, 0, 0.8f}, nullptr)));     // chest
    EXPECT_TRUE(opaqueAt(s.model->convertPosition({0.2f, 0, 0.05f}, nullptr))); // a foot
    EXPECT_FALSE(opaqueAt(s.model->convertPosition({0, 0, 2.6f}, nullptr)));    // above the antenna

    // Lit, not flat: the shell shows a range of brightness, and the eyes glow brighter than the visor.
    const QPoint eye = [&] {
        const Float3 v = projectPoint(*s.cameraNode, s.eyes[0].first->worldPosition(), vp);
        return QPoint(int(v.x * stage.devicePixelRatio()), int(v.y * stage.devicePixelRatio()));
    }();
    // The brightest blue around the eye's centre: a blink under way (the real clock runs) narrows the eye.
    int eyeBlue = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            if (const QPoint p = eye + QPoint(dx, dy); picture.rect().contains(p))
                eyeBlue = std::max(eyeBlue, picture.pixelColor(p).blue());
    EXPECT_GT(eyeBlue, 150);
    int darkest = 255, brightest = 0;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3)
            if (qAlpha(picture.pixel(x, y)) == 255) {
                const int v = qGray(picture.pixel(x, y));
                darkest = std::min(darkest, v);
                brightest = std::max(brightest, v);
            }
    EXPECT_LT(darkest, 60);
    EXPECT_GT(brightest, 200);
}

// How far two pictures of the same size differ: the mean over the pixels of each pixel's largest
// channel difference (alpha included), and the share of pixels that differ by more than 40.
struct Difference {
    double mean = 0, share = 0;
};
Difference difference(const QImage& one, const QImage& other) {
    const QImage a = one.convertToFormat(QImage::Format_ARGB32),
                 b = other.convertToFormat(QImage::Format_ARGB32);
    long total = 0, differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            total += d;
            differing += d > 40 ? 1 : 0;
        }
    const double pixels = double(a.width()) * a.height();
    return {double(total) / pixels, double(differing) / pixels};
}

// The idle robot at a fixed moment looks as it did when every frame was drawn at 60 frames a second, its
// edges smoothed as the software renderer smooths them (tests/golden/idle-robot.png): a cheaper way to the
// screen may change edge pixels, not the picture. TAVRIN_UPDATE_GOLDEN=1 writes the picture anew (after a
// change meant to show).
TEST(StageGui, TheIdleRobotLooksAsBefore) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    CharacterDriver driver(std::make_shared<VoiceMeter>(), Character::Kind{QStringLiteral("robot")}, false);
    QuickStage stage;
    stage.timeSource = [] { return 30.0; }; // past the greeting, between blinks
    stage.setAttribute(Qt::WA_TranslucentBackground);
    stage.setWindowFlags(Qt::FramelessWindowHint);
    const QImage picture = renderRobot(6, stage, driver).convertToFormat(QImage::Format_ARGB32);
    const QString golden = qEnvironmentVariable("TAVRIN_SOURCE_DIR") +
                           QStringLiteral("/PlimMac/Character/tests/golden/idle-robot.png");
    if (qEnvironmentVariableIsSet("TAVRIN_UPDATE_GOLDEN")) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(golden).absolutePath()));
        ASSERT_TRUE(picture.save(golden));
    }
    const QImage before(golden);
    ASSERT_EQ(before.size(), picture.size()) << golden.toStdString();
    // Edges drawn without smoothing differ from it by a mean of 3.8 with 2.3 % of the pixels more than 40
    // apart.
    const Difference d = difference(picture, before);
    EXPECT_LT(d.mean, 2.5);
    EXPECT_LT(d.share, 0.02);
}

TEST(StageGui, PosedMeshesAreUploadedEachFrame) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    // A plane skinned to one bone; moving the bone moves the drawn plane.
    auto scene = std::make_shared<Scene>();
    auto bone = Node::make(QStringLiteral("bone"));
    auto plane = Node::make(QStringLiteral("plane"));
    plane->geometry = Platform::Scene::makePlane(1, 1);
    auto m = std::make_shared<Material>();
    m->lightingModel = LightingModel::constant;
    m->diffuse.contents = Color{1, 0, 0, 1};
    plane->geometry->materials = {m};
    tavrin::testing::bindToOneBone(*plane, bone);
    scene->root->addChild(bone);
    scene->root->addChild(plane);
    auto cam = Node::make();
    cam->camera = std::make_shared<Camera>();
    cam->setPosition({0, 0, 3});
    scene->root->addChild(cam);

    QuickStage stage;
    stage.resize(100, 100);
    stage.setScene(scene, cam);
    stage.show();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= 2; }, 20000));
    QImage before = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(before.pixel(before.width() / 2, before.height() / 2)), 255);
    bone->setPosition({5, 0, 0}); // far out of view
    const quint64 seen = stage.frameCount();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= seen + 2; }, 20000));
    QImage after = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(after.pixel(after.width() / 2, after.height() / 2)), 0);
}

TEST(StageGui, TexturesKeepTheImagesTopRowAtTheTopAndFollowTheContentsTransform) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    // Top half red, bottom half blue.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            image.setPixelColor(x, y, Qt::red);
    auto scene = std::make_shared<Scene>();
    auto plane = Node::make();
    plane->geometry = Platform::Scene::makePlane(1, 1);
    auto m = std::make_shared<Material>();
    m->lightingModel = LightingModel::constant;
    m->diffuse.contents = image;
    plane->geometry->materials = {m};
    scene->root->addChild(plane);
    auto cam = Node::make();
    cam->camera = std::make_shared<Camera>();
    cam->setPosition({0, 0, 1.2f});
    scene->root->addChild(cam);

    QuickStage stage;
    stage.resize(100, 100);
    stage.setScene(scene, cam);
    stage.show();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= 2; }, 20000));
    auto colourAt = [&](int x, int y) {
        const QImage shot = stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
        return shot.pixelColor(x * shot.width() / 100, y * shot.height() / 100);
    };
    QColor top = colourAt(50, 25), bottom = colourAt(50, 75);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);

    // Moving the texture by half its height (repeating) swaps the rows.
    m->diffuse.contentsTransform = Float4x4::translation({0, 0.5f, 0});
    m->diffuse.wrapT = WrapMode::repeat;
    const quint64 seen = stage.frameCount();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= seen + 2; }, 20000));
    top = colourAt(50, 25);
    bottom = colourAt(50, 75);
    EXPECT_GT(top.blue(), 200);
    EXPECT_GT(bottom.red(), 200);

    // A material swapped on the shown geometry is picked up by the next frames.
    auto green = std::make_shared<Material>();
    green->lightingModel = LightingModel::constant;
    green->diffuse.contents = Color{0, 1, 0, 1};
    plane->geometry->materials = {green};
    const quint64 later = stage.frameCount();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= later + 3; }, 20000));
    EXPECT_GT(colourAt(50, 50).green(), 200);
    EXPECT_LT(colourAt(50, 50).red(), 60);
}

// A tool put in the hand changes the tree's structure while it is shown: the stage builds its objects
// anew from the changed tree, frame after frame.
TEST(StageGui, AToolPutInTheHandRebuildsTheShownTree) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    CharacterDriver driver(std::make_shared<VoiceMeter>(), Character::Kind{QStringLiteral("robot")}, false);
    QuickStage stage;
    renderRobot(2, stage, driver);
    const auto generation = Node::structureGeneration();
    driver.hold(HandTool::mug);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return Node::structureGeneration() != generation; }, 20000));
    const quint64 frames = stage.frameCount();
    EXPECT_TRUE(tavrin::testing::waitUntil([&] { return stage.frameCount() >= frames + 3; }, 20000));
    EXPECT_EQ(driver.current->tool, HandTool::mug);
}
