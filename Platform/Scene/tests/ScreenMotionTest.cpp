// How far a marked tree moved on the screen: small moves are measured, anything that changes the picture
// in another way counts as an unknown (infinite) move.

#include "Platform/Scene/ScreenMotion.h"

#include "Platform/Scene/Primitives.h"
#include "testing/OneBoneSkin.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

using namespace Platform::Scene;

namespace {

constexpr Viewport kView{100, 100};
constexpr float kUnknown = std::numeric_limits<float>::infinity();

// A unit box at the origin seen from 5 units away (60° field of view), a hidden box beside it, a plate
// with a blend shape below it and a plate skinned to a bone above it.
struct Tree {
    std::shared_ptr<Node> root = Node::make(QStringLiteral("root"));
    std::shared_ptr<Node> box = Node::make(QStringLiteral("box"));
    std::shared_ptr<Node> hiddenBox = Node::make(QStringLiteral("hidden"));
    std::shared_ptr<Node> plate = Node::make(QStringLiteral("plate"));
    std::shared_ptr<Node> camera = Node::make(QStringLiteral("camera"));
    std::shared_ptr<Node> bone = Node::make(QStringLiteral("bone"));
    std::shared_ptr<Node> skinned = Node::make(QStringLiteral("skinned"));
    Viewport viewport = kView;

    Tree() {
        box->geometry = makeBox(1, 1, 1, 0);
        hiddenBox->geometry = makeBox(1, 1, 1, 0);
        hiddenBox->hidden = true;
        hiddenBox->setPosition({3, 0, 0});
        plate->geometry = makePlane(1, 1);
        plate->morpher = std::make_shared<Morpher>();
        plate->morpher->targets.push_back(makePlane(1, 2));
        plate->morpher->weights = {0};
        plate->setPosition({0, -2, 0});
        camera->camera = std::make_shared<Camera>();
        camera->setPosition({0, 0, 5});
        skinned->geometry = makePlane(1, 1);
        tavrin::testing::bindToOneBone(*skinned, bone);
        bone->setPosition({0, 2, 0});
        for (const auto& n : {box, hiddenBox, plate, camera, bone, skinned})
            root->addChild(n);
    }
};

} // namespace

TEST(ScreenMotion, MeasuresSmallMovesAndCountsOtherChangesAsUnknown) {
    // Points of the box's front face lie 4.5 units from the camera: 0.01 units there span
    // 0.01 × 100 / (2 × 4.5 × tan 30°) view points.
    const float tan30 = std::tan(std::numbers::pi_v<float> / 6);
    const float frontFace = 0.01f * 100 / (2 * 4.5f * tan30);
    const struct {
        const char* what;
        std::function<void(Tree&)> change;
        float distance; // kUnknown: infinite; below 0: more than 0 and finite
    } cases[] = {
        {"nothing", [](Tree&) {}, 0},
        {"the box moved sideways", [](Tree& t) { t.box->setPosition({0.01f, 0, 0}); }, frontFace},
        {"the box turned", [](Tree& t) { t.box->setEulerAngles({0, 0.01f, 0}); }, -1},
        {"a hidden box moved", [](Tree& t) { t.hiddenBox->setPosition({3, 1, 0}); }, 0},
        {"the box hidden", [](Tree& t) { t.box->hidden = true; }, kUnknown},
        {"the hidden box shown", [](Tree& t) { t.hiddenBox->hidden = false; }, kUnknown},
        {"the box faded", [](Tree& t) { t.box->opacity = 0.5f; }, kUnknown},
        // The plate's shape stretches it to twice its height: a tenth of that moves its top and bottom
        // edges by 0.05 units, two units farther off than the box's front face.
        {"a blend shape's weight",
         [](Tree& t) { t.plate->morpher->setWeight(0, 0.1f); }, 0.05f * 100 / (2 * 5 * tan30)},
        {"a bone moved", [](Tree& t) { t.bone->setPosition({0, 2.01f, 0}); }, 0.01f * 100 / (2 * 5 * tan30)},
        {"a child added", [](Tree& t) { t.box->addChild(Node::make()); }, kUnknown},
        {"the camera moved", [](Tree& t) { t.camera->setPosition({0, 0, 5.01f}); }, kUnknown},
        {"another viewport", [](Tree& t) { t.viewport = {100, 120}; }, kUnknown},
    };
    for (const auto& c : cases) {
        Tree t;
        ScreenMotion motion;
        motion.mark(*t.root, *t.camera, kView);
        c.change(t);
        const float d = motion.distance(*t.root, *t.camera, t.viewport);
        if (c.distance == kUnknown)
            EXPECT_EQ(d, kUnknown) << c.what;
        else if (c.distance < 0)
            EXPECT_TRUE(d > 0 && std::isfinite(d)) << c.what << ": " << d;
        else
            EXPECT_NEAR(d, c.distance, 0.002f) << c.what;
    }
}

TEST(ScreenMotion, WithoutAReferenceEveryMoveIsUnknown) {
    Tree t;
    ScreenMotion motion;
    EXPECT_EQ(motion.distance(*t.root, *t.camera, kView), kUnknown);
    motion.mark(*t.root, *t.camera, kView);
    EXPECT_EQ(motion.distance(*t.box, *t.camera, kView), kUnknown) << "another tree";
    motion.clear();
    EXPECT_EQ(motion.distance(*t.root, *t.camera, kView), kUnknown);
    motion.mark(*t.root, *t.box, kView);
    EXPECT_EQ(motion.distance(*t.root, *t.box, kView), kUnknown) << "a node without a camera";
}
