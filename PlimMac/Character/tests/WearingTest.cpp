// Building outfits on the mannequin (one piece per slot, unknown ids, the watch on a cut forearm or
// for the forearm bone, the worn items left out of the measuring) and the celebration burst.

#include "PlimMac/Character/Wearing.h"

#include "Platform/Clock/ManualClock.h"
#include "PlimMac/Character/Character.h"
#include "testing/character/Mannequin.h"

#include <gtest/gtest.h>

using namespace Platform::Scene;
using tavrin::testing::Mannequin;

namespace {

QStringList ids(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* id : list)
        out << QString::fromLatin1(id);
    return out;
}

std::vector<QString> names(const std::vector<Wearing::NodePtr>& nodes) {
    std::vector<QString> out;
    for (const auto& n : nodes)
        out.push_back(n->name);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(Wearing, AFiveSlotOutfitOnTheMannequin) {
    const Mannequin m;
    const auto fitted = Wearing::fit(
        *m.model, m.face, ids({"pearls", "shades_aviator", "crown", "pin_star", "watch_gold"}), true, false);
    EXPECT_EQ(names(fitted.body), (std::vector<QString>{QStringLiteral("pearls"), QStringLiteral("pin")}));
    EXPECT_EQ(names(fitted.head),
              (std::vector<QString>{QStringLiteral("crown"), QStringLiteral("shades_aviator")}));
    EXPECT_EQ(fitted.pivot, (Float3{0, 0.03f, (1.45f + 1.52f) / 2}));
    // Head and shoulders: the watch rides on the cut forearm.
    ASSERT_TRUE(fitted.arm);
    EXPECT_FALSE(fitted.watch);
    EXPECT_TRUE(fitted.arm->childNode(QStringLiteral("forearm"), false));
    EXPECT_TRUE(fitted.arm->childNode(QStringLiteral("watch_gold"), false));
    for (const auto& item : fitted.body)
        EXPECT_EQ(item->parent(), nullptr);
}

TEST(Wearing, OnePiecePerSlotAndUnknownIdsSkipped) {
    const Mannequin m;
    const auto fitted =
        Wearing::fit(*m.model, m.face, ids({"crown", "tiara", "headphones", "chain_fine"}), true, false);
    EXPECT_EQ(names(fitted.head), std::vector<QString>{QStringLiteral("headphones")});
    EXPECT_EQ(names(fitted.body), std::vector<QString>{QStringLiteral("chain_fine")});
    const auto none = Wearing::fit(*m.model, m.face, {}, true, false);
    EXPECT_TRUE(none.body.empty() && none.head.empty() && !none.arm && !none.watch);
    EXPECT_EQ(none.pivot, Float3{});
}

TEST(Wearing, TheWatchFollowsTheViewAndTheCharactersWristRule) {
    const Mannequin m;
    const auto noWrist = Wearing::fit(*m.model, m.face, ids({"watch_smart"}), false, false);
    EXPECT_FALSE(noWrist.arm || noWrist.watch);
    // Whole body: the watch alone, already placed in model space by the forearm's frame.
    const auto whole = Wearing::fit(*m.model, m.face, ids({"watch_smart"}), true, true);
    ASSERT_TRUE(whole.watch);
    EXPECT_FALSE(whole.arm);
    const Float3 at = whole.watch->position();
    EXPECT_LT(length(at - Mannequin::kWrist), 0.04f);
    const auto shoulders = Wearing::fit(*m.model, m.face, ids({"watch_smart"}), true, false);
    ASSERT_TRUE(shoulders.arm);
    const auto watch = shoulders.arm->childNode(QStringLiteral("watch_smart"), false);
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->transform(), Float4x4::identity()); // in the arm frame itself
    // The same watch either way: the frame times the arm-frame placement.
    EXPECT_NEAR(length(whole.watch->transform().c[3].xyz() - at), 0, 1e-6f);
    // A body that cannot be cut wears no watch.
    const Mannequin stuck(Mannequin::Options{.handOnThigh = true});
    const auto none = Wearing::fit(*stuck.model, stuck.face, ids({"watch_smart"}), true, false);
    EXPECT_FALSE(none.arm || none.watch);
}

TEST(Wearing, WornItemsAreNotMeasuredAsTheBody) {
    const Mannequin m;
    const auto first = Wearing::fit(*m.model, m.face, ids({"crown"}), true, false);
    ASSERT_EQ(first.head.size(), 1u);
    // The crown worn now hangs under the model (as in the head-and-shoulders view); a new outfit's
    // crown measured without leaving it out would stand on top of it.
    auto holder = Node::make(QStringLiteral("headWear"));
    holder->addChild(first.head[0]);
    m.model->addChild(holder);
    const Node* leaveOut[] = {holder.get()};
    const auto again = Wearing::fit(*m.model, m.face, ids({"crown"}), true, false, leaveOut);
    ASSERT_EQ(again.head.size(), 1u);
    EXPECT_EQ(again.head[0]->children()[0]->transform(), first.head[0]->children()[0]->transform());
    const auto measuredOnTop = Wearing::fit(*m.model, m.face, ids({"crown"}), true, false);
    EXPECT_GT(measuredOnTop.head[0]->children()[0]->position().z, first.head[0]->children()[0]->position().z);
}

TEST(Wearing, TheBurstIsSizedByTheWorkScreen) {
    // The robot's work screen is 0.5 wide: s = 0.5 / 0.34.
    const auto node = Wearing::burst({0.74f, 0.86f, 0.35f}, 0.5f, {1, 0.62f, 0.11f, 1});
    ASSERT_EQ(node->particleSystems.size(), 1u);
    const ParticleSystem& p = *node->particleSystems[0];
    EXPECT_NEAR(p.particleVelocity, 0.8088f, 1e-4f);
    EXPECT_NEAR(p.particleVelocityVariation, 0.3f * 1.470588f, 1e-4f);
    EXPECT_NEAR(p.particleSize, 0.0162f, 1e-4f);
    EXPECT_NEAR(p.acceleration.y, -0.5882f, 1e-4f);
    EXPECT_FLOAT_EQ(p.birthRate, 320);
    EXPECT_FLOAT_EQ(p.emissionDuration, 0.12f);
    EXPECT_FALSE(p.loops);
    EXPECT_EQ(p.particleColor, (Color{1, 0.62f, 0.11f, 1}));
    EXPECT_EQ(p.opacityValues, (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(p.opacityKeyTimes, (std::vector<float>{0, 0.55f, 1}));
    EXPECT_EQ(p.particleImage.size(), QSize(64, 64));
    const Float3 at = node->position();
    EXPECT_NEAR(at.x, 0.74f, 1e-6f);
    EXPECT_NEAR(at.y, 0.86f + 0.06f, 1e-6f);
    EXPECT_NEAR(at.z, 0.39f, 1e-6f);
}

TEST(Wearing, TheStarSpriteIsAWhiteFourPointedStar) {
    const QImage star = Wearing::starImage();
    ASSERT_EQ(star.size(), QSize(64, 64));
    EXPECT_EQ(star.pixelColor(32, 32), QColor(Qt::white));
    EXPECT_EQ(star.pixelColor(50, 32).alpha(), 255); // along an axis, toward a tip
    EXPECT_EQ(star.pixelColor(32, 14).alpha(), 255);
    EXPECT_GT(star.pixelColor(60, 32).alpha(), 0);
    EXPECT_EQ(star.pixelColor(44, 44).alpha(), 0); // on a diagonal, beyond the inner points
    EXPECT_EQ(star.pixelColor(1, 1).alpha(), 0);
}

TEST(Wearing, ACharactersBurstLeavesTheSceneAfterTwoAndAHalfSeconds) {
    Platform::ManualClock clock;
    Platform::Clock::setShared(&clock);
    Character robot(*Character::Kind::fromRawValue(QStringLiteral("robot")));
    robot.auraColor = {0.2f, 0.5f, 1, 1};
    robot.burst();
    const auto node = robot.scene->root->childNode(QStringLiteral("burst"), false);
    ASSERT_TRUE(node);
    // The robot's work screen: centre (0.74, 0.86, 0.35), 0.5 wide.
    EXPECT_NEAR(node->position().y, 0.86f + 0.06f, 1e-6f);
    EXPECT_EQ(node->particleSystems[0]->particleColor, robot.auraColor);
    clock.advanceSeconds(2.4);
    EXPECT_EQ(node->parent(), robot.scene->root.get());
    clock.advanceSeconds(0.2);
    EXPECT_EQ(node->parent(), nullptr);
    Platform::Clock::setShared(nullptr);
}
