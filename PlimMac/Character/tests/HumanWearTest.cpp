// Every wearable fitted to the real human characters (their committed scenes and face maps), and the
// forearm cut from their bodies.

#include "PlimMac/Character/ArmCut.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Character/MeshFaces.h"
#include "PlimMac/Character/Wearing.h"
#include "testing/character/LoadedHuman.h"

#include <gtest/gtest.h>

using namespace Platform::Scene;
using tavrin::testing::LoadedHuman;

namespace {

class HumanWear : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        human = LoadedHuman::load(QString::fromLatin1(GetParam()));
        ASSERT_TRUE(human) << GetParam();
    }
    std::optional<LoadedHuman> human;
};

} // namespace

TEST_P(HumanWear, EveryPieceFits) {
    const Wearing::Face& f = human->face;
    const MeshFaces::RayIndex body(MeshFaces::triangles(*human->model));
    const Wearable::Ray ray = [&](Float3 a, Float3 b) { return body.hit(a, b); };
    const auto cut = ArmCut::make(*human->model, f.centreX, f.chin);
    ASSERT_TRUE(cut);
    // The wrist lies below the shoulders, out to the character's left, about as wide as a wrist.
    const Float3 wrist = cut->frame.c[3].xyz();
    EXPECT_GT(wrist.x, f.centreX + 0.1f);
    EXPECT_LT(wrist.z, f.neckLow - 0.3f);
    EXPECT_GT(cut->halfWidth, 0.01f);
    EXPECT_LT(cut->halfWidth, 0.06f);
    for (const Wearable& w : Wearable::catalogue()) {
        SCOPED_TRACE(w.id.toStdString());
        Wearable::NodePtr item;
        switch (w.slot) {
        case Wearable::Slot::neck:
            item = Wearable::buildNeckItem(w, f.eyes, ray, f.centreX, f.neckLow);
            break;
        case Wearable::Slot::eyes:
            item = Wearable::buildEyewear(w, f.eyes, ray, f.centreX);
            break;
        case Wearable::Slot::head:
            item = Wearable::buildHeadItem(w, f.eyes, ray, f.centreX, f.chin);
            break;
        case Wearable::Slot::lapel:
            item = Wearable::buildLapelPin(w, f.eyes, ray, f.centreX, f.neckLow);
            break;
        case Wearable::Slot::wrist:
            item = Wearable::buildWristItem(w, cut->halfWidth, cut->halfDepth);
            break;
        }
        ASSERT_TRUE(item);
        // Every piece stands in front of, around or on the upper body, not off somewhere.
        const Box box = item->boundingBox().transformed(item->transform());
        if (w.slot != Wearable::Slot::wrist) {
            EXPECT_GT(box.low.z, f.neckLow - 0.3f);
            EXPECT_LT(box.high.z, f.eyes[0].z + 0.3f);
            EXPECT_LT(std::abs((box.low.x + box.high.x) / 2 - f.centreX), 0.1f);
        }
    }
}

TEST_P(HumanWear, AFiveSlotOutfit) {
    const auto fitted = Wearing::fit(*human->model, human->face,
                                     {QStringLiteral("chain_rope"), QStringLiteral("shades_classic"),
                                      QStringLiteral("headphones"), QStringLiteral("pin_spark"),
                                      QStringLiteral("bracelet_tennis")},
                                     true, false);
    EXPECT_EQ(fitted.body.size(), 2u);
    EXPECT_EQ(fitted.head.size(), 2u);
    EXPECT_TRUE(fitted.arm);
}

// The character measures the body it was built with: neither the pose of the moment (a turned head, a
// walking body, a bob) nor the items it already wears move a new outfit's pieces.
TEST_P(HumanWear, ACharacterFitsTheSameOutfitWhateverItsPose) {
    const QStringList ids{QStringLiteral("pendant_diamond"), QStringLiteral("shades_aviator"),
                          QStringLiteral("crown"), QStringLiteral("brooch_diamond"),
                          QStringLiteral("watch_chrono")};
    for (const bool wholeBody : {false, true}) {
        SCOPED_TRACE(wholeBody ? "whole body" : "head and shoulders");
        Character c(Character::Kind{QString::fromLatin1(GetParam())}, {}, wholeBody);
        ASSERT_EQ(bool(c.body), wholeBody);
        const Character::Outfit first = c.wear(ids);
        ASSERT_EQ(first.body.size(), 2u);
        ASSERT_EQ(first.head.size(), 2u);
        // The watch rides on the forearm bone with a body, on the cut forearm without one.
        EXPECT_EQ(bool(first.watch), wholeBody);
        EXPECT_EQ(bool(first.arm), !wholeBody);
        std::vector<Float4x4> placed;
        for (const auto* items : {&first.body, &first.head})
            for (const auto& item : *items)
                placed.push_back(item->transform());

        ASSERT_TRUE(c.dress(first));
        Character::Pose pose{.tilt = 0.15f, .nod = -0.17f, .turn = 0.24f, .bob = 0.08f, .wrist = 1};
        pose.motion = {.time = 0.4f, .walk = 1, .stride = 0.3f, .heading = 0.8f, .look = {0.6f, 0.3f}};
        c.apply(pose);

        const Character::Outfit again = c.wear(ids);
        ASSERT_EQ(again.body.size(), 2u);
        ASSERT_EQ(again.head.size(), 2u);
        std::size_t k = 0;
        for (const auto* items : {&again.body, &again.head})
            for (const auto& item : *items) {
                const Float4x4 m = item->transform();
                for (int col = 0; col < 4; ++col)
                    for (int row = 0; row < 4; ++row)
                        EXPECT_NEAR(m(row, col), placed[k](row, col), 1e-5f) << item->name.toStdString();
                ++k;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cast, HumanWear, ::testing::Values("chief-of-staff", "genie"), [](const auto& info) {
    return std::string(info.param) == "genie" ? "Genie" : "ChiefOfStaff";
});
