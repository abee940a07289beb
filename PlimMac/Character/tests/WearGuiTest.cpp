// Drawn under the X server that `make test` starts (Mesa's software renderer): the celebration burst's
// particles glitter on the stage, an outfit fitted to the mannequin shows where it was fitted, and the
// human characters wear outfits on their whole bodies.
// TAVRIN_SCREENSHOT_DIR=<folder> keeps the pictures.

#include "Platform/Clock/ManualClock.h"
#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/QuickStage.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Character/Wearing.h"
#include "testing/Waits.h"
#include "testing/character/Mannequin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace Platform::Scene;
using tavrin::testing::Mannequin;

namespace {

struct Stage {
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    std::shared_ptr<Node> camera = Node::make(QStringLiteral("camera"));
    QuickStage view;

    Stage(Float3 eye, Float3 target, QSize size) {
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        camera->camera = std::make_shared<Camera>();
        camera->camera->fieldOfView = 26;
        camera->camera->zNear = 0.05;
        camera->camera->zFar = 30;
        camera->setPosition(eye);
        camera->look(target);
        scene->root->addChild(camera);
        for (Float3 from : {Float3{-2.6f, 3.6f, 3.4f}, Float3{3.4f, 1.6f, 2.6f}}) {
            auto light = Node::make();
            light->light = std::make_shared<Light>();
            light->light->type = Light::Type::directional;
            light->light->intensity = 900;
            light->setPosition(from);
            light->look({0, 1, 0});
            scene->root->addChild(light);
        }
        auto ambient = Node::make();
        ambient->light = std::make_shared<Light>();
        ambient->light->type = Light::Type::ambient;
        ambient->light->intensity = 400;
        scene->root->addChild(ambient);
        view.setAttribute(Qt::WA_TranslucentBackground);
        view.setWindowFlags(Qt::FramelessWindowHint);
        view.setScene(scene, camera);
        view.resize(size);
    }

    QImage shoot(double seconds) {
        view.show();
        QElapsedTimer clock;
        clock.start();
        const quint64 start = view.frameCount();
        EXPECT_TRUE(tavrin::testing::waitUntil(
            [&] { return view.frameCount() >= start + 3 && clock.elapsed() >= seconds * 1000; }, 20000));
        return view.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    }

    QPoint at(Float3 world, const QImage& picture) const {
        const Float3 v = projectPoint(*camera, world, Viewport{float(view.width()), float(view.height())});
        return {int(v.x * float(picture.width()) / float(view.width())),
                int(v.y * float(picture.height()) / float(view.height()))};
    }
};

void keep(const QImage& picture, const char* name) {
    if (const QByteArray dir = qgetenv("TAVRIN_SCREENSHOT_DIR"); !dir.isEmpty())
        picture.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

} // namespace

TEST(WearGui, TheBurstGlittersAroundTheWorkScreen) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    // The burst leaves the scene 2.5 s after it is shown, on the process's clock, held still here: on a
    // busy machine the frames below take longer than that (its leaving is checked in WearingTest).
    Platform::ManualClock clock;
    Platform::Clock::setShared(&clock);
    const std::shared_ptr<void> restore(nullptr, [](void*) { Platform::Clock::setShared(nullptr); });
    Character robot(*Character::Kind::fromRawValue(QStringLiteral("robot")));
    robot.auraColor = {1, 0.35f, 0.8f, 1};
    QuickStage view;
    view.setAttribute(Qt::WA_TranslucentBackground);
    view.setWindowFlags(Qt::FramelessWindowHint);
    view.setScene(robot.scene, robot.cameraNode);
    view.resize(260, 364);
    // The burst is first shown at stage time 0 and drawn 0.3 s later, however slow the frames come.
    double time = 0;
    view.timeSource = [&time] { return time; };
    view.show();
    auto frame = [&view] {
        const quint64 start = view.frameCount();
        EXPECT_TRUE(tavrin::testing::waitUntil([&] { return view.frameCount() >= start + 3; }, 20000));
        return view.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    };
    const QImage before = frame();
    robot.burst();
    frame();
    time = 0.3;
    const QImage picture = frame();
    keep(picture, "burst.png");
    // Sparks in the aura's pink scattered around the work screen, where there were none before.
    int sparks = 0;
    QRect spread;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor a = before.pixelColor(x, y), b = picture.pixelColor(x, y);
            if (std::abs(a.green() - b.green()) + std::abs(a.red() - b.red()) +
                    std::abs(a.alpha() - b.alpha()) >
                90) {
                ++sparks;
                spread |= QRect(x, y, 1, 1);
            }
        }
    EXPECT_GT(sparks, 40);
    EXPECT_GT(spread.width(), picture.width() / 6);
    const Character::Place screen = robot.kind.workScreenPlace();
    const Float3 v = projectPoint(*robot.cameraNode, screen.center, {260, 364});
    EXPECT_TRUE(
        spread.adjusted(-20, -20, 20, 20).contains(QPoint(int(v.x), int(v.y)) * picture.devicePixelRatio()));
}

TEST(WearGui, AnOutfitIsDrawnWhereItWasFitted) {
    const Mannequin m;
    const auto fitted =
        Wearing::fit(*m.model, m.face,
                     {QStringLiteral("medallion_spark"), QStringLiteral("shades_classic"),
                      QStringLiteral("crown"), QStringLiteral("pin_star"), QStringLiteral("watch_gold")},
                     true, true);
    // The model as a character shows it: z-up turned to the stage's y-up.
    m.model->setEulerAngles({-kPi / 2, 0, 0});
    for (const auto& list : {fitted.body, fitted.head})
        for (const auto& item : list)
            m.model->addChild(item);
    if (fitted.watch)
        m.model->addChild(fitted.watch);
    Stage stage({0.3f, 1.62f, 1.3f}, {0.07f, 1.5f, 0}, {360, 420});
    stage.scene->root->addChild(m.model);
    const QImage picture = stage.shoot(0);
    keep(picture, "wear-mannequin.png");
    // The crown's gold band on the head, the shades' black across the eyes.
    auto colourAt = [&](const Node& node, Float3 point) {
        return picture.pixelColor(stage.at(node.convertPosition(point, nullptr), picture));
    };
    const auto crown = fitted.head[0]->childNode(QStringLiteral("crown"), false);
    ASSERT_TRUE(crown);
    const QColor gold = colourAt(*crown, {0, -1.01f, 0.3f});
    EXPECT_GT(gold.red(), gold.blue() + 40);
    EXPECT_LT(colourAt(*m.model, {-0.032f, -0.1f, 1.63f}).lightness(), 60);
}

// The human characters wearing a few outfits as the application shows them: each built with its whole
// body, the outfit fitted (`wear`) and put on (`dress`), the body posed at the idle clip's first frame
// (pictures for a person to look at; the fitting's rules are checked in HumanWearTest).
TEST(WearGui, TheHumansWearTheirOutfits) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    const char* outfits[][5] = {
        {"pendant_diamond", "shades_aviator", "crown", "brooch_diamond", "watch_gold"},
        {"pearls", "shades_visor", "headphones", "pin_star", "bracelet_pearl"},
        {"medallion_spark", "shades_classic", "crown", "pin_spark", "watch_smart"},
    };
    // One picture: a row per character, an outfit per column, and the last outfit's wrist close up.
    const QSize cell(240, 300);
    QImage sheet(QSize(cell.width() * 4, cell.height() * 2), QImage::Format_ARGB32);
    sheet.fill(QColor(226, 231, 238));
    QPainter painter(&sheet);
    int row = 0;
    for (const char* id : {"chief-of-staff", "genie"}) {
        for (int o = 0; o < 3; ++o) {
            Character c(Character::Kind{QString::fromLatin1(id)}, {}, true);
            ASSERT_TRUE(c.body) << id;
            QStringList ids;
            for (const char* w : outfits[o])
                ids << QString::fromLatin1(w);
            const Character::Outfit outfit = c.wear(ids);
            EXPECT_EQ(outfit.body.size() + outfit.head.size() + (outfit.watch ? 1 : 0), 5u) << id << " " << o;
            const std::shared_ptr<Node> watch = outfit.watch;
            ASSERT_TRUE(c.dress(outfit));
            Character::Pose pose;
            pose.motion.still = true;
            c.apply(pose);
            const auto face = c.faceSpan();
            ASSERT_TRUE(face);
            const Float3 target = face->point - Float3{0, 0.09f, 0};
            const auto shoot = [&](Float3 eye, Float3 at) {
                auto camera = Node::make(QStringLiteral("portrait"));
                camera->camera = std::make_shared<Camera>();
                camera->camera->fieldOfView = 26;
                camera->camera->zNear = 0.05;
                camera->camera->zFar = 30;
                camera->setPosition(eye);
                camera->look(at);
                c.scene->root->addChild(camera);
                QuickStage view;
                view.setAttribute(Qt::WA_TranslucentBackground);
                view.setWindowFlags(Qt::FramelessWindowHint);
                view.setScene(c.scene, camera);
                view.timeSource = [] { return 0.0; };
                view.resize(cell);
                view.show();
                const quint64 start = view.frameCount();
                EXPECT_TRUE(
                    tavrin::testing::waitUntil([&] { return view.frameCount() >= start + 3; }, 20000));
                const QImage shot = view.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
                camera->removeFromParent();
                return shot;
            };
            const QRect place(QPoint(cell.width() * o, cell.height() * row), cell);
            painter.drawImage(place, shoot(target + Float3{0.3f, 0.02f, 1.7f}, target));
            if (o == 2 && watch) {
                const Float3 wrist = watch->worldPosition();
                const QRect close(QPoint(cell.width() * 3, cell.height() * row), cell);
                painter.drawImage(close, shoot(wrist + Float3{0.25f, 0.05f, 0.35f}, wrist));
            }
        }
        ++row;
    }
    painter.end();
    keep(sheet, "wear-outfits.png");
}
