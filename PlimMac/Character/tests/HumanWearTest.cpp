// Every wearable fitted to the real human characters (their committed scenes and face maps), and the
// forearm cut from their bodies.

#include "PlimMac/Character/ArmCut.h"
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

INSTANTIATE_TEST_SUITE_P(Cast, HumanWear, ::testing::Values("chief-of-staff", "genie"), [](const auto& info) {
    return std::string(info.param) == "genie" ? "Genie" : "ChiefOfStaff";
});
