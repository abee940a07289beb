// The stage under the X server that `make test` starts (Mesa's software OpenGL): bloom, rendering order,
// models that do not read depth, structure changes that keep the rest of the stage, hit testing, and
// the ambient light.

#include "Platform/Scene/Primitives.h"
#include "Platform/Scene/QuickStage.h"
#include "testing/OneBoneSkin.h"
#include "testing/Waits.h"

#include <QPointer>
#include <QQuick3DObject>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace Platform::Scene;

namespace {

std::shared_ptr<Material> flat(Color color) {
    auto m = std::make_shared<Material>();
    m->lightingModel = LightingModel::constant;
    m->diffuse.contents = color;
    return m;
}

std::shared_ptr<Node> add(Scene& scene, std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> m,
                          Float3 at, const char* name = "") {
    auto node = Node::make(QString::fromLatin1(name));
    geometry->materials = {std::move(m)};
    node->geometry = std::move(geometry);
    node->setPosition(at);
    scene.root->addChild(node);
    return node;
}

struct Fixture {
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    std::shared_ptr<Node> camera = Node::make(QStringLiteral("camera"));
    QuickStage stage;

    Fixture() {
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        camera->camera = std::make_shared<Camera>();
        camera->camera->fieldOfView = 40;
        camera->setPosition({0, 0, 4});
        scene->root->addChild(camera);
        stage.resize(120, 120);
        stage.setScene(scene, camera);
        stage.show();
    }
    QImage shot(int frames = 2) {
        const quint64 seen = stage.frameCount();
        EXPECT_TRUE(
            tavrin::testing::waitUntil([&] { return stage.frameCount() >= seen + quint64(frames); }, 20000));
        return stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    }
    static QColor at(const QImage& image, double x, double y) {
        return image.pixelColor(int(x * image.width()), int(y * image.height()));
    }
};

TEST(QuickStageGui, BloomSpreadsBrightLightIntoAHaloOverTheTransparentBackground) {
    Fixture f;
    auto lamp = std::make_shared<Material>();
    lamp->lightingModel = LightingModel::physicallyBased;
    lamp->diffuse.contents = Color{0.2f, 0.6f, 1, 1};
    lamp->emission.contents = Color{0.5f, 1.5f, 3, 1}; // light well above the bloom threshold
    add(*f.scene, makeSphere(0.25f), lamp, {0, 0, 0});
    f.camera->camera->wantsHDR = true;
    f.camera->camera->bloomThreshold = 0.75f;
    f.camera->camera->bloomIntensity = 0.9f;
    f.camera->camera->bloomBlurRadius = 10;
    const QImage glowing = f.shot();
    EXPECT_TRUE(f.stage.isBlooming());
    // Just outside the sphere's edge (its radius is 0.086 of the view) the halo lights the transparent
    // pixels.
    const QColor halo = Fixture::at(glowing, 0.5 + 0.12, 0.5);
    EXPECT_GT(halo.alpha(), 10);
    EXPECT_GT(halo.blue(), halo.red());
    EXPECT_EQ(Fixture::at(glowing, 0.05, 0.05).alpha(), 0); // far away: still transparent

    f.camera->camera->bloomIntensity = 0;
    EXPECT_EQ(Fixture::at(f.shot(), 0.5 + 0.12, 0.5).alpha(), 0); // no bloom, no halo
    f.camera->camera->wantsHDR = false;
    f.shot();
    EXPECT_FALSE(f.stage.isBlooming());
}

TEST(QuickStageGui, RenderingOrderDecidesWhichBlendedPlaneIsDrawnLast) {
    Fixture f;
    auto translucent = [](Color c) {
        auto m = flat(c);
        m->writesToDepthBuffer = false;
        return m;
    };
    auto red = add(*f.scene, makePlane(1, 1), translucent({1, 0, 0, 0.85f}), {0, 0, 0.2f});
    auto blue = add(*f.scene, makePlane(1, 1), translucent({0, 0, 1, 0.85f}), {0, 0, 0});
    QColor c = Fixture::at(f.shot(), 0.5, 0.5);
    EXPECT_GT(c.red(), c.blue()); // by depth: the nearer red plane is drawn last
    auto group = Node::make();
    f.scene->root->addChild(group);
    group->addChild(blue);
    group->renderingOrder = 10; // inherited by the blue plane
    c = Fixture::at(f.shot(), 0.5, 0.5);
    EXPECT_GT(c.blue(), c.red());
}

TEST(QuickStageGui, AModelThatReadsNoDepthIsDrawnOverOrUnderTheScene) {
    Fixture f;
    add(*f.scene, makeBox(1, 1, 1, 0), flat({0, 1, 0, 1}), {0, 0, 0.5f}); // in front
    auto behind = add(*f.scene, makePlane(0.6f, 0.6f), flat({1, 0, 1, 1}), {0, 0, -1});
    EXPECT_GT(Fixture::at(f.shot(), 0.5, 0.5).green(), 200);
    behind->geometry->firstMaterial()->readsFromDepthBuffer = false;
    behind->renderingOrder = 5;
    QColor c = Fixture::at(f.shot(), 0.5, 0.5);
    EXPECT_GT(c.red(), 200); // over the box
    EXPECT_LT(c.green(), 60);
    behind->renderingOrder = -1;
    c = Fixture::at(f.shot(), 0.5, 0.5);
    EXPECT_GT(c.green(), 200); // under it
}

TEST(QuickStageGui, EveryNewSceneIsSteppedBeforeItsFirstFrame) {
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QuickStage stage;
    stage.setFrameInterval(1'000'000); // the stage's own steps never come: only the frames' own
    const Scene* stepped = nullptr;    // the scene the last step was for
    stage.onFrame = [&](double) {
        stepped = stage.scene().get();
        return true;
    };
    std::vector<bool> firstFramesStepped; // for each scene, whether its first drawn frame followed a step
    const Scene* drawn = nullptr;
    int frames = 0;
    QObject::connect(&stage, &QuickStage::frameDrawn, &stage, [&] {
        ++frames;
        if (std::exchange(drawn, stage.scene().get()) != stage.scene().get())
            firstFramesStepped.push_back(stepped == stage.scene().get());
    });
    const auto show = [&](const std::shared_ptr<Scene>& scene) {
        auto camera = Node::make(QStringLiteral("camera"));
        camera->camera = std::make_shared<Camera>();
        camera->setPosition({0, 0, 4});
        scene->root->addChild(camera);
        stage.setScene(scene, camera);
    };
    const auto first = std::make_shared<Scene>(), second = std::make_shared<Scene>();
    stage.resize(80, 80);
    show(first);
    stage.show();
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return firstFramesStepped.size() == 1; }, 20000));
    // A frame of the first scene reports after it was drawn: one still on its way when the second scene
    // is set would count as the second's. Nothing asks the stage to draw any more, so its frames stop.
    ASSERT_TRUE(tavrin::testing::waitUntil(
        [&] {
            const int seen = frames;
            return !tavrin::testing::happensWithin([&] { return frames != seen; }, 300);
        },
        20000));
    show(second);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return firstFramesStepped.size() == 2; }, 20000));
    EXPECT_EQ(firstFramesStepped, (std::vector<bool>{true, true}));
}

TEST(QuickStageGui, EdgesAreSmoothUnderTheSoftwareRendererToo) {
    Fixture f;
    auto box = add(*f.scene, makeBox(1.2f, 1.2f, 1.2f, 0), flat({1, 1, 1, 1}), {0, 0, 0});
    box->setEulerAngles({0.3f, 0.5f, 0.2f}); // slanted edges
    const QImage picture = f.shot();
    // Pixels the silhouette only partly covers take part of the coverage: a jagged edge has none.
    int partial = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (const int a = qAlpha(picture.pixel(x, y)); a > 25 && a < 230)
                ++partial;
    EXPECT_GT(partial, 40);
}

TEST(QuickStageGui, AddingOrRemovingAChildKeepsEverythingElse) {
    Fixture f;
    auto holder = Node::make(QStringLiteral("holder"));
    f.scene->root->addChild(holder);
    auto first = add(*f.scene, makeBox(0.5f, 0.5f, 0.5f, 0), flat({1, 1, 0, 1}), {-0.6f, 0, 0});
    holder->addChild(first);
    f.shot();
    const QPointer<QQuick3DObject> holderObject = f.stage.mirrored(*holder);
    const QPointer<QQuick3DObject> firstObject = f.stage.mirrored(*first);
    ASSERT_TRUE(holderObject && firstObject);

    auto second = add(*f.scene, makeSphere(0.3f), flat({0, 1, 1, 1}), {0.6f, 0, 0});
    holder->addChild(second);
    const QImage both = f.shot();
    EXPECT_EQ(f.stage.mirrored(*holder), holderObject.data());
    EXPECT_EQ(f.stage.mirrored(*first), firstObject.data());
    ASSERT_TRUE(f.stage.mirrored(*second));
    EXPECT_GT(Fixture::at(both, 0.5 + 0.18, 0.5).blue(), 200);

    const QPointer<QQuick3DObject> secondObject = f.stage.mirrored(*second);
    second->removeFromParent();
    const QImage one = f.shot();
    EXPECT_FALSE(secondObject); // its objects went with it
    EXPECT_EQ(f.stage.mirrored(*first), firstObject.data());
    EXPECT_EQ(Fixture::at(one, 0.5 + 0.18, 0.5).alpha(), 0);

    // A node moved under another parent keeps its objects too.
    f.scene->root->addChild(first);
    f.shot();
    EXPECT_EQ(f.stage.mirrored(*first), firstObject.data());
}

TEST(QuickStageGui, HitTestingFindsTheFirstHitOnThePosedMeshes) {
    Fixture f;
    auto bone = Node::make(QStringLiteral("bone"));
    f.scene->root->addChild(bone);
    auto plane = add(*f.scene, makePlane(1, 1), flat({1, 0, 0, 1}), {0, 0, 0});
    tavrin::testing::bindToOneBone(*plane, bone);
    f.shot();
    const QPointF centre(60, 60);
    const auto hit = f.stage.hitTest(centre);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->node, plane.get());
    EXPECT_FALSE(f.stage.hitTest({2, 2}));
    bone->setPosition({5, 0, 0}); // the posed plane leaves the centre with the next frame
    f.shot();
    EXPECT_FALSE(f.stage.hitTest(centre));
}

// Steps go on, but only those that changed something are drawn, and what they changed shows.
TEST(QuickStageGui, OnlyStepsThatChangeSomethingAreDrawn) {
    Fixture f;
    auto paint = flat({0, 1, 0, 1});
    auto box = add(*f.scene, makeBox(0.4f, 0.4f, 0.4f, 0), paint, {0, 0, 0});
    // A plane skinned to a bone: the stage poses it and uploads its vertices when the bone moves.
    auto bone = Node::make(QStringLiteral("bone"));
    bone->setPosition({0, -0.6f, 0});
    f.scene->root->addChild(bone);
    auto skinned = add(*f.scene, makePlane(0.2f, 0.2f), flat({1, 0, 0, 1}), {0, 0, 0});
    tavrin::testing::bindToOneBone(*skinned, bone);
    std::function<void()> change; // what the next step changes
    f.stage.onFrame = [&change](double) {
        if (!change)
            return false;
        std::exchange(change, nullptr)();
        return true;
    };
    f.shot(3);
    // How many frames the stage draws within the next ten steps.
    const auto drawsInTenSteps = [&f] {
        const quint64 drawn = f.stage.drawnCount(), steps = f.stage.frameCount();
        EXPECT_TRUE(tavrin::testing::waitUntil([&] { return f.stage.frameCount() >= steps + 10; }, 20000));
        return f.stage.drawnCount() - drawn;
    };
    drawsInTenSteps(); // the first frame may still be on its way
    EXPECT_EQ(drawsInTenSteps(), 0u);
    const struct {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"a node moves",
         [&] {
             box->setPosition({0.6f, 0, 0});
         }},
        {"a material changes",
         [&] {
             paint->diffuse.contents = Color{0, 0, 1, 1};
         }},
        {"a posed mesh changes shape",
         [&] {
             bone->setPosition({0.01f, -0.6f, 0});
         }},
    };
    for (const auto& c : changes) {
        change = c.make;
        EXPECT_EQ(drawsInTenSteps(), 1u) << c.what << ": one step changed, one frame drawn";
        EXPECT_EQ(drawsInTenSteps(), 0u) << c.what << ", then nothing";
    }
    const QImage shown = f.stage.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    EXPECT_GT(Fixture::at(shown, 0.5 + 0.18, 0.5).blue(), 200); // moved and blue
    EXPECT_EQ(Fixture::at(shown, 0.5, 0.5).alpha(), 0);
}

// A picture asked for is the next frame the stage draws, read as it is drawn: nothing is drawn for the
// asking, nothing is drawn again for the reading, and the picture stands the right way up.
TEST(QuickStageGui, AFrameAskedForIsReadAsItIsDrawn) {
    Fixture f;
    auto box = add(*f.scene, makeBox(0.6f, 0.6f, 0.6f, 0), flat({1, 0, 0, 1}), {0, 0.6f, 0}); // upper half
    bool moved = false;
    std::vector<QImage> pictures;
    quint64 drawnAtPicture = 0;
    QObject::connect(&f.stage, &QuickStage::frameRead, &f.stage, [&](const QImage& picture) {
        pictures.push_back(picture);
        drawnAtPicture = f.stage.drawnCount();
    });
    f.stage.onFrame = [&](double) { return std::exchange(moved, false); };
    f.shot(3);
    // The stage draws nothing while nothing changes.
    quint64 drawn = f.stage.drawnCount();
    while (tavrin::testing::happensWithin([&] { return f.stage.drawnCount() != drawn; }, 500))
        drawn = f.stage.drawnCount();

    f.stage.readNextFrame();
    f.stage.readNextFrame(); // asking again before the picture came changes nothing
    EXPECT_FALSE(tavrin::testing::happensWithin([&] { return !pictures.empty(); }, 300))
        << "no frame is drawn for the asking";
    box->setPosition({0, 0.55f, 0});
    moved = true;
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return !pictures.empty(); }, 20000));
    EXPECT_EQ(drawnAtPicture, drawn + 1) << "the picture is the frame the stage drew, not one drawn again";
    EXPECT_FALSE(tavrin::testing::happensWithin([&] { return f.stage.drawnCount() > drawn + 1; }, 500))
        << "nor is one drawn after it";
    const QImage& picture = pictures.front();
    EXPECT_EQ(picture.size(), f.stage.size() * picture.devicePixelRatio());
    EXPECT_GT(Fixture::at(picture, 0.5, 0.3).red(), 200) << "the box, in the upper half";
    EXPECT_GT(Fixture::at(picture, 0.5, 0.3).alpha(), 200);
    EXPECT_EQ(Fixture::at(picture, 0.5, 0.7).alpha(), 0) << "the lower half is empty";

    box->setPosition({0, 0.6f, 0});
    moved = true;
    EXPECT_FALSE(tavrin::testing::happensWithin([&] { return pictures.size() > 1; }, 500))
        << "one picture for each asking";
}

// However many lights the scene has, the ambient light reaches a surface once: a white matte plane lit
// only by a grey ambient light and by lights that add nothing of their own (black). It stays while the
// lights are hidden one after another, whichever of them it rode on, and when none is left.
TEST(QuickStageGui, AmbientLightCountsOnceWhateverTheNumberOfLights) {
    // The plane's centre with `lights` lights, then after each of them is hidden in turn.
    const auto centres = [](int lights) {
        Fixture f;
        auto matte = std::make_shared<Material>();
        matte->lightingModel = LightingModel::lambert;
        add(*f.scene, makePlane(6, 6), matte, {0, 0, 0});
        auto ambient = Node::make();
        ambient->light = std::make_shared<Light>();
        ambient->light->type = Light::Type::ambient;
        ambient->light->color = {0.3f, 0.3f, 0.3f, 1};
        f.scene->root->addChild(ambient);
        std::vector<std::shared_ptr<Node>> darks;
        for (int i = 0; i < lights; ++i) {
            auto dark = Node::make();
            dark->light = std::make_shared<Light>();
            dark->light->type = Light::Type::directional;
            dark->light->color = {0, 0, 0, 1};
            dark->setPosition({float(i), 2, 3});
            f.scene->root->addChild(dark);
            darks.push_back(dark);
        }
        std::vector<QColor> seen{Fixture::at(f.shot(3), 0.5, 0.5)};
        for (const auto& dark : darks) {
            dark->hidden = true;
            seen.push_back(Fixture::at(f.shot(3), 0.5, 0.5));
        }
        return seen;
    };
    const QColor none = centres(0).front();
    const QColor one = centres(1).front();
    EXPECT_EQ(one.alpha(), 255);
    EXPECT_GT(one.red(), 40) << "the ambient light is seen";
    EXPECT_LT(one.red(), 200) << "and not more than it is";
    EXPECT_NEAR(none.red(), one.red(), 3) << "without any other light too";
    const std::vector<QColor> four = centres(4);
    for (std::size_t hidden = 0; hidden < four.size(); ++hidden)
        EXPECT_NEAR(four[hidden].red(), one.red(), 3)
            << "four lights, " << hidden << " of them hidden: the ambient light counts once";
}

} // namespace
