// Wearable fitting: each builder's rays and placement on the mannequin with the committed parts files,
// and the rules' edge cases on boxes whose hits are known exactly.

#include "PlimMac/Character/MeshFaces.h"
#include "PlimMac/Character/Wearable.h"
#include "testing/character/Mannequin.h"
#include "testing/character/PartsFiles.h"

#include <gtest/gtest.h>

using namespace Platform::Scene;
using tavrin::testing::Mannequin;
using tavrin::testing::PartsFolder;

namespace {

constexpr float kTolerance = 1e-4f;

const Wearable& piece(const char* id) {
    const Wearable* w = Wearable::find(QString::fromLatin1(id));
    EXPECT_NE(w, nullptr) << id;
    return *w;
}

// Axis-aligned boxes as a body: a ray hits the nearest box face on its way (the slab method).
struct Boxes {
    std::vector<Box> boxes;
    int calls = 0;

    Wearable::Ray ray() {
        return [this](Float3 from, Float3 to) -> std::optional<Float3> {
            ++calls;
            std::optional<float> best;
            const Float3 d = to - from;
            for (const Box& b : boxes) {
                float enter = 0, leave = 1;
                bool miss = false;
                for (int axis = 0; axis < 3 && !miss; ++axis) {
                    if (std::abs(d[axis]) < 1e-9f) {
                        miss = from[axis] < b.low[axis] || from[axis] > b.high[axis];
                        continue;
                    }
                    float t0 = (b.low[axis] - from[axis]) / d[axis],
                          t1 = (b.high[axis] - from[axis]) / d[axis];
                    if (t0 > t1)
                        std::swap(t0, t1);
                    enter = std::max(enter, t0);
                    leave = std::min(leave, t1);
                    miss = enter > leave;
                }
                if (!miss && (!best || enter < *best))
                    best = enter;
            }
            if (!best)
                return std::nullopt;
            return from + d * *best;
        };
    }
};

Box box(Float3 low, Float3 high) {
    Box b;
    b.grow(low);
    b.grow(high);
    return b;
}

std::vector<Wearable::Eye> eyesAt(float span, float z = 1.6f) {
    return {{-span / 2, z, 0.01f}, {span / 2, z, 0.01f}};
}

void expectNear(Float3 a, Float3 b, float tol = kTolerance) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The mannequin's rays, as the wear operation makes them.
struct MannequinRays {
    Mannequin m;
    std::vector<Float3> triangles = MeshFaces::triangles(*m.model);
    Wearable::Ray ray = [this](Float3 a, Float3 b) { return MeshFaces::rayHitsTriangle(triangles, a, b); };
};

} // namespace

TEST(WearableFitting, EyeSpanNeedsExactlyTwoEyes) {
    EXPECT_FLOAT_EQ(Wearable::eyeSpan(eyesAt(0.064f)), 0.064f);
    const std::vector<Wearable::Eye> three{{-0.05f, 1.6f, 0.01f}, {0, 1.6f, 0.01f}, {0.05f, 1.6f, 0.01f}};
    EXPECT_FLOAT_EQ(Wearable::eyeSpan(three), 0.146f);
    EXPECT_FLOAT_EQ(Wearable::eyeSpan({}), 0.146f);
    // Three eyes: eyewear and head pieces are not built; the neck uses the fallback span.
    Boxes body{{box({-0.5f, -0.1f, 0}, {0.5f, 0.1f, 2})}};
    EXPECT_FALSE(Wearable::buildEyewear(piece("shades_classic"), three, body.ray(), 0));
    EXPECT_FALSE(Wearable::buildHeadItem(piece("crown"), three, body.ray(), 0, 1.5f));
    const auto neck = Wearable::buildNeckItem(piece("chain_fine"), three, body.ray(), 0, 1.4f);
    ASSERT_TRUE(neck);
    // Links every 0.045 × 0.146 along a line 2 × 0.42 × 0.146 wide (plus its sag).
    EXPECT_GE(neck->children().size(), std::size_t(0.84f / 0.045f));
}

TEST(WearableFitting, NeckPiecesHangOnTheBodysFront) {
    MannequinRays r;
    const Wearing::Face& f = r.m.face;
    const float s = Wearable::eyeSpan(f.eyes);
    for (const char* id : {"chain_fine", "chain_rope", "pearls", "pendant_diamond", "medallion_spark"}) {
        SCOPED_TRACE(id);
        const auto item = Wearable::buildNeckItem(piece(id), f.eyes, r.ray, f.centreX, f.neckLow);
        ASSERT_TRUE(item);
        const bool pendant = std::string(id) == "pendant_diamond" || std::string(id) == "medallion_spark";
        int links = 0;
        for (const auto& child : item->children()) {
            const Float3 p = child->position();
            if (child->name == QLatin1String("pendant")) {
                // Below the line's lowest point, a fifth of its size in front of the body.
                EXPECT_NEAR(p.x, 0, 0.01f);
                EXPECT_LT(p.z, f.neckLow - 0.12f * s - 0.5f * s);
                continue;
            }
            ++links;
            // On the line between the sides of the neck, in front of the surface.
            EXPECT_LE(std::abs(p.x), 0.42f * s + 1e-3f);
            EXPECT_LT(p.z, f.neckLow - 0.12f * s + 1e-3f);
            EXPECT_LT(p.y, -0.04f);
            const auto surface = r.ray({p.x, -3, p.z}, {p.x, 3, p.z});
            ASSERT_TRUE(surface);
            EXPECT_LT(p.y, surface->y);
        }
        EXPECT_GT(links, 12);
        EXPECT_EQ(item->childNode(QStringLiteral("pendant"), false) != nullptr, pendant);
    }
}

TEST(WearableFitting, NeckRulesOnAFlatChest) {
    // A flat chest at y = −0.1: every front ray hits, so the hits are the necklace line itself.
    Boxes chest{{box({-1, -0.1f, 0}, {1, 0.1f, 2})}};
    const auto eyes = eyesAt(0.1f);
    const float s = 0.1f, neckLow = 1.5f;
    struct Case {
        const char* id;
        std::vector<const char*> parts;
        float link;  // spacing, in eye spans
        float scale; // of each piece, in eye spans
        bool beads;
    };
    const std::vector<Case> cases{
        {"chain_fine", {"link"}, 0.045f, 0.045f, false},
        {"chain_rope", {"link"}, 0.075f, 0.075f, false},
        {"pearls", {"bead", "link"}, 0.058f, 0.98f * 0.058f, true},
        {"medallion_spark", {"link", "pendant"}, 0.075f, 0.075f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        PartsFolder folder;
        auto top = Node::make(QStringLiteral("Wearable"));
        for (const char* p : c.parts)
            top->addChild(tavrin::testing::partNode(QString::fromLatin1(p)));
        folder.write(QString::fromLatin1(c.id), *top);
        const auto item = Wearable::buildNeckItem(piece(c.id), eyes, chest.ray(), 0, neckLow);
        ASSERT_TRUE(item);
        std::vector<Node*> pieces;
        for (const auto& child : item->children())
            if (child->name != QLatin1String("pendant")) {
                pieces.push_back(child.get());
                EXPECT_EQ(child->name, QString::fromLatin1(c.beads ? "bead" : "link"));
                EXPECT_NEAR(child->scale().x, c.scale * s, kTolerance);
                EXPECT_NEAR(child->position().y, -0.1f - 0.22f * c.link * s, kTolerance);
            }
        ASSERT_GE(pieces.size(), 10u);
        // The first piece sits at the line's start; neighbours are one spacing apart along the line.
        expectNear(pieces[0]->position(), {-0.42f * s, -0.1f - 0.22f * c.link * s, neckLow - 0.12f * s});
        EXPECT_NEAR(length(pieces[1]->position() - pieces[0]->position()), c.link * s, 1e-3f);
        // Links alternate: 0.35 about the chain, then a quarter turn more. The chain's direction is the
        // local x axis; the local z axis starts toward the front (−y) before the twist.
        for (std::size_t i = 0; i < 4; ++i) {
            const Float4x4 m = pieces[i]->transform();
            const Float3 along = normalize(transformVector(m, {1, 0, 0}));
            const Float3 z = normalize(transformVector(m, {0, 0, 1}));
            const Float3 front = normalize(Float3{0, -1, 0} - along * dot(along, Float3{0, -1, 0}));
            const float twist = std::acos(std::clamp(dot(z, front), -1.0f, 1.0f));
            EXPECT_NEAR(twist, i % 2 == 0 ? 0.35f : 0.35f + kPi / 2, 1e-3f) << i;
        }
        if (std::string(c.id) == "medallion_spark") {
            const auto pendant = item->childNode(QStringLiteral("pendant"), false);
            ASSERT_TRUE(pendant);
            // At the line's lowest point (x 0, the full sag of 0.95 s), 0.2 of its size (0.13 s) in front.
            expectNear(pendant->position(), {0, -0.1f - 0.2f * 0.13f * s, neckLow - 0.12f * s - 0.95f * s});
            EXPECT_NEAR(pendant->scale().x, 0.13f * s, kTolerance);
        }
    }
}

TEST(WearableFitting, NeckPiecesNeedSixHitsAndAPiece) {
    const auto eyes = eyesAt(0.1f);
    Boxes chest{{box({-1, -0.1f, 0}, {1, 0.1f, 2})}};
    auto fiveHits = [&, n = 0](Float3 a, Float3 b) mutable -> std::optional<Float3> {
        return n++ % 6 == 0 ? chest.ray()(a, b) : std::nullopt; // 5 of 29
    };
    EXPECT_FALSE(Wearable::buildNeckItem(piece("chain_fine"), eyes, fiveHits, 0, 1.5f));

    PartsFolder folder;
    folder.write(QStringLiteral("pendant_diamond"), {"pendant"});
    const auto only = Wearable::buildNeckItem(piece("pendant_diamond"), eyes, chest.ray(), 0, 1.5f);
    ASSERT_TRUE(only);
    ASSERT_EQ(only->children().size(), 1u);
    EXPECT_EQ(only->children()[0]->name, QStringLiteral("pendant"));
    EXPECT_NEAR(only->children()[0]->scale().x, 0.07f * 0.1f, kTolerance);
    folder.write(QStringLiteral("pendant_diamond"), {"frame"});
    EXPECT_FALSE(Wearable::buildNeckItem(piece("pendant_diamond"), eyes, chest.ray(), 0, 1.5f));
}

TEST(WearableFitting, EyewearSitsBeforeTheNearestOfThreeHits) {
    MannequinRays r;
    const Wearing::Face& f = r.m.face;
    struct Case {
        const char* id;
        Color tint;
    };
    for (const Case& c : {Case{"shades_classic", {0.04f, 0.05f, 0.06f, 0.94f}},
                          Case{"shades_aviator", {0.2f, 0.16f, 0.1f, 0.88f}},
                          Case{"shades_visor", {1, 0.62f, 0.11f, 0.82f}}}) {
        SCOPED_TRACE(c.id);
        const auto item = Wearable::buildEyewear(piece(c.id), f.eyes, r.ray, f.centreX);
        ASSERT_TRUE(item);
        const float w = 0.064f;
        float nearest = 0;
        for (float x : {-0.032f, 0.032f, 0.0f})
            nearest = std::min(nearest, r.ray({x, -3, 1.63f}, {x, 3, 1.63f})->y);
        expectNear(item->position(), {0, nearest - 0.1f * w, 1.63f});
        EXPECT_NEAR(item->scale().x, w, kTolerance);
        const auto glass = item->childNode(QStringLiteral("glass"), false);
        ASSERT_TRUE(glass && item->childNode(QStringLiteral("frame"), false));
        glass->enumerate([&](Node& n) {
            if (!n.geometry)
                return true;
            const auto& m = *n.geometry->firstMaterial();
            EXPECT_EQ(m.lightingModel, LightingModel::physicallyBased);
            const Color d = m.diffuseColor();
            EXPECT_NEAR(d.r, c.tint.r, 1e-3f);
            EXPECT_NEAR(d.g, c.tint.g, 1e-3f);
            EXPECT_NEAR(d.b, c.tint.b, 1e-3f);
            EXPECT_NEAR(m.transparency, c.tint.a, 1e-3f);
            EXPECT_FLOAT_EQ(Material::number(m.roughness, 0), 0.05f);
            EXPECT_FLOAT_EQ(Material::number(m.metalness, 0), 0.6f);
            return true;
        });
    }
}

TEST(WearableFitting, EyewearNeedsAllThreeHitsAndAFrame) {
    const auto eyes = eyesAt(0.1f);
    // Two eye patches but nothing on the centre line between them.
    Boxes patches{
        {box({-0.1f, -0.1f, 1.5f}, {-0.03f, 0.1f, 1.7f}), box({0.03f, -0.1f, 1.5f}, {0.1f, 0.1f, 1.7f})}};
    EXPECT_FALSE(Wearable::buildEyewear(piece("shades_classic"), eyes, patches.ray(), 0));
    Boxes face{{box({-0.1f, -0.1f, 1.5f}, {0.1f, 0.1f, 1.7f})}};
    PartsFolder folder;
    folder.write(QStringLiteral("shades_classic"), {"frame"});
    const auto frameOnly = Wearable::buildEyewear(piece("shades_classic"), eyes, face.ray(), 0);
    ASSERT_TRUE(frameOnly);
    ASSERT_EQ(frameOnly->children().size(), 1u);
    EXPECT_EQ(frameOnly->children()[0]->name, QStringLiteral("frame"));
    folder.write(QStringLiteral("shades_classic"), {"glass"});
    EXPECT_FALSE(Wearable::buildEyewear(piece("shades_classic"), eyes, face.ray(), 0));
}

TEST(WearableFitting, HeadPiecesSitOnTheMannequinsHead) {
    MannequinRays r;
    const Wearing::Face& f = r.m.face;
    const auto crown = Wearable::buildHeadItem(piece("crown"), f.eyes, r.ray, f.centreX, f.chin);
    ASSERT_TRUE(crown);
    const auto c = crown->childNode(QStringLiteral("crown"), false);
    ASSERT_TRUE(c);
    // Centred over the head, its band at the top of the skull (the mannequin's top is z 1.735).
    EXPECT_NEAR(c->position().x, 0, kTolerance);
    EXPECT_GT(c->position().z + 0.45f * c->scale().x, 1.72f);
    EXPECT_LT(c->position().z, 1.76f);
    EXPECT_NEAR(c->scale().z, 0.85f * c->scale().x, kTolerance);

    const auto phones = Wearable::buildHeadItem(piece("headphones"), f.eyes, r.ray, f.centreX, f.chin);
    ASSERT_TRUE(phones);
    ASSERT_EQ(phones->children().size(), 3u);
    const Float3 left = phones->children()[0]->position(), right = phones->children()[1]->position();
    // Cups just outside the sides of the head (0.075 wide) at the ears' height.
    EXPECT_LT(left.x, -0.075f);
    EXPECT_GT(right.x, 0.075f);
    EXPECT_NEAR(left.z, 1.63f - 0.1f * 0.064f, 1e-3f);
    const auto band = phones->childNode(QStringLiteral("band"), false);
    ASSERT_TRUE(band);
    EXPECT_GT(band->position().z + band->scale().z, 1.735f); // over the top of the head
}

TEST(WearableFitting, HeadRulesOnABoxHead) {
    const float s = 0.1f;
    const auto eyes = eyesAt(s, 1.6f);
    // Headphones: the −x side of the head 1.4 s out moves in to 1.25 s; at 2 s (beyond 0.8 k + r =
    // 1.586 s) it stays.
    for (float side : {1.4f, 2.0f}) {
        SCOPED_TRACE(side);
        Boxes head{{box({-side * s, -0.1f, 1.5f}, {1.2f * s, 0.1f, 1.8f})}};
        const auto phones = Wearable::buildHeadItem(piece("headphones"), eyes, head.ray(), 0, 1.5f);
        ASSERT_TRUE(phones);
        const float k = 0.42f * s;
        const float ax = side == 1.4f ? -1.25f * s : -2.0f * s;
        EXPECT_NEAR(phones->children()[0]->position().x, ax - 0.3f * k, kTolerance);
        EXPECT_NEAR(phones->children()[1]->position().x, 1.2f * s + 0.3f * k, kTolerance);
        // The −x cup is turned half a turn about z.
        expectNear(transformVector(phones->children()[0]->transform(), {1, 0, 0}), {-k, 0, 0});
    }
    // A crown on a narrow head (half width 0.5 s): 0.6 of the half width, not 0.78 s.
    Boxes narrow{{box({-0.5f * s, -0.1f, 1.5f}, {0.5f * s, 0.1f, 1.8f})}};
    const auto crown = Wearable::buildHeadItem(piece("crown"), eyes, narrow.ray(), 0, 1.5f);
    ASSERT_TRUE(crown);
    EXPECT_NEAR(crown->children()[0]->scale().x, 0.3f * s, kTolerance);
    // A head only 0.01 wide: nothing.
    Boxes thin{{box({-0.005f, -0.1f, 1.5f}, {0.005f, 0.1f, 1.8f})}};
    EXPECT_FALSE(Wearable::buildHeadItem(piece("crown"), eyes, thin.ray(), 0, 1.5f));
    // A head whose front or back ray misses: nothing, and no parts are read.
    Boxes low{{box({-0.1f, -0.1f, 1.0f}, {0.1f, 0.1f, 1.2f})}};
    EXPECT_FALSE(Wearable::buildHeadItem(piece("headphones"), eyes, low.ray(), 0, 1.5f));
}

TEST(WearableFitting, PinsSitOnTheChestToTheLeft) {
    MannequinRays r;
    const Wearing::Face& f = r.m.face;
    const float s = 0.064f;
    for (const char* id : {"pin_spark", "pin_star", "brooch_diamond"}) {
        SCOPED_TRACE(id);
        const auto pin = Wearable::buildLapelPin(piece(id), f.eyes, r.ray, f.centreX, f.neckLow);
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->name, QStringLiteral("pin"));
        const Float3 hit =
            *r.ray({0.72f * s, -3, f.neckLow - 1.25f * s}, {0.72f * s, 3, f.neckLow - 1.25f * s});
        expectNear(pin->position(), {hit.x, hit.y - 0.002f, hit.z});
        EXPECT_NEAR(pin->scale().x, s * (std::string(id) == "pin_star" ? 0.1f : 0.085f), kTolerance);
    }
    Boxes nothing;
    EXPECT_FALSE(Wearable::buildLapelPin(piece("pin_star"), f.eyes, nothing.ray(), 0, 1.45f));
}

TEST(WearableFitting, WristPiecesAreSizedByTheWrist) {
    const float a = 0.03f, t = 0.02f;
    for (const Wearable& w : Wearable::catalogue()) {
        if (w.slot != Wearable::Slot::wrist)
            continue;
        SCOPED_TRACE(w.id.toStdString());
        const auto item = Wearable::buildWristItem(w, a, t);
        ASSERT_TRUE(item);
        const auto band = item->childNode(QStringLiteral("band"), false);
        ASSERT_TRUE(band);
        expectNear(band->scale(), {1.04f * a, a, 1.06f * t});
        if (const auto c = item->childNode(QStringLiteral("case"), false)) {
            expectNear(c->position(), {0, 0, 1.06f * t + 0.03f * a});
            EXPECT_NEAR(c->scale().x, a, kTolerance);
            const auto glass = item->childNode(QStringLiteral("glass"), false);
            ASSERT_TRUE(glass);
            EXPECT_EQ(glass->renderingOrder, 10);
            glass->enumerate([](Node& n) {
                if (n.geometry) {
                    const Material& m = *n.geometry->firstMaterial();
                    EXPECT_EQ(m.lightingModel, LightingModel::blinn);
                    EXPECT_EQ(m.blendMode, BlendMode::add);
                    EXPECT_FALSE(m.writesToDepthBuffer);
                    EXPECT_FLOAT_EQ(m.shininess, 60);
                }
                return true;
            });
        }
    }
    EXPECT_FALSE(Wearable::buildWristItem(piece("crown"), a, t));
    PartsFolder folder;
    folder.write(QStringLiteral("watch_field"), {"case", "glass"});
    const auto noStrap = Wearable::buildWristItem(piece("watch_field"), a, t);
    ASSERT_TRUE(noStrap);
    EXPECT_FALSE(noStrap->childNode(QStringLiteral("band"), false));
    EXPECT_EQ(noStrap->children().size(), 2u);
    folder.write(QStringLiteral("watch_field"), {"cup"});
    EXPECT_FALSE(Wearable::buildWristItem(piece("watch_field"), a, t));
}
