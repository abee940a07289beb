#include "PlimMac/Character/MeshFaces.h"

#include "Platform/Scene/Primitives.h"
#include "PlimMac/Character/Wearable.h"
#include "testing/character/Mannequin.h"

#include <gtest/gtest.h>
#include <random>

using namespace Platform::Scene;

namespace {

void expectNear(Float3 a, Float3 b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

GeometryElement element(PrimitiveType type, int count, std::vector<std::uint32_t> entries, int width = 4,
                        int channels = 1) {
    GeometryElement e;
    e.primitiveType = type;
    e.primitiveCount = count;
    e.bytesPerIndex = width;
    e.indicesChannelCount = channels;
    e.interleavedIndicesChannels = channels > 1;
    for (std::uint32_t v : entries)
        e.data.append(reinterpret_cast<const char*>(&v), width);
    return e;
}

} // namespace

TEST(MeshFaces, FacesFollowTheElementLayout) {
    struct Case {
        const char* name;
        GeometryElement element;
        std::vector<std::vector<int>> points;
    };
    const std::vector<Case> cases{
        {"triangles", element(PrimitiveType::triangles, 2, {0, 1, 2, 2, 1, 3}), {{0, 1, 2}, {2, 1, 3}}},
        {"16-bit triangles", element(PrimitiveType::triangles, 1, {4, 5, 6}, 2), {{4, 5, 6}}},
        {"one entry short", element(PrimitiveType::triangles, 2, {0, 1, 2, 2, 1}), {{0, 1, 2}}},
        {"polygons 4, 2, 5 stop at the 2",
         element(PrimitiveType::polygon, 3, {4, 2, 5, 0, 1, 2, 3, 9, 9, 0, 1, 2, 3, 4}),
         {{0, 1, 2, 3}}},
        {"1-byte indices", element(PrimitiveType::triangles, 1, {0, 1, 2}, 1), {}},
        {"strip", element(PrimitiveType::triangleStrip, 2, {0, 1, 2, 3}), {}},
        {"polygon running past the data", element(PrimitiveType::polygon, 1, {5, 0, 1, 2}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto faces = MeshFaces::faces(c.element);
        ASSERT_EQ(faces.size(), c.points.size());
        for (std::size_t i = 0; i < faces.size(); ++i)
            EXPECT_EQ(faces[i].points, c.points[i]);
    }
    const auto polys = MeshFaces::faces(element(PrimitiveType::polygon, 2, {3, 4, 0, 1, 2, 0, 2, 3, 4}));
    ASSERT_EQ(polys.size(), 2u);
    EXPECT_EQ(polys[0].entriesBegin, 2);
    EXPECT_EQ(polys[0].entriesEnd, 5);
    EXPECT_EQ(polys[1].entriesBegin, 5);
    EXPECT_EQ(polys[1].entriesEnd, 9);
}

TEST(MeshFaces, InterleavedChannelsReadEveryThirdEntry) {
    // One triangle, three channels per point: (vertex, normal, uv).
    const auto e = element(PrimitiveType::polygon, 1, {3, 10, 20, 30, 11, 21, 31, 12, 22, 32}, 4, 3);
    const auto faces = MeshFaces::faces(e);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].points, (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(faces[0].entriesBegin, 1);
    EXPECT_EQ(faces[0].entriesEnd, 10);
    EXPECT_EQ(MeshFaces::index(e, 1, 1, 1), 21);
    EXPECT_EQ(MeshFaces::index(e, 1, 2, 2), 32);
    EXPECT_EQ(MeshFaces::index(e, 1, 2, 5), 32); // channel 5 reads channel 2
}

TEST(MeshFaces, VectorsHonourOffsetsStridesAndWidths) {
    // Two vectors of three doubles, 8 bytes of padding first, stride 32.
    QByteArray data(8, '\0');
    for (double v : {1.0, 2.0, 3.0, 0.0, 4.0, 5.0, 6.0, 0.0}) {
        data.append(reinterpret_cast<const char*>(&v), 8);
    }
    GeometrySource s{Semantic::vertex, data, 2, true, 3, 8, 8, 32};
    const auto vs = MeshFaces::vectors(s);
    ASSERT_EQ(vs.size(), 2u);
    EXPECT_EQ(vs[1], (std::vector<float>{4, 5, 6}));
    const auto ps = MeshFaces::vertices(s);
    ASSERT_EQ(ps.size(), 2u);
    expectNear(ps[0], {1, 2, 3});
    s.vectorCount = 3; // runs past the data
    EXPECT_TRUE(MeshFaces::vectors(s).empty());
}

TEST(MeshFaces, TrianglesAreGatheredInTheRootsSpace) {
    // root ─ holder (moved by (0, 0, 1)) ─ quad: one polygon of four points, fanned into two triangles,
    // and a face naming a vertex beyond the source.
    auto root = Node::make();
    root->setPosition({5, 5, 5}); // the root's own transform does not matter
    auto holderNode = Node::make();
    holderNode->setPosition({0, 0, 1});
    auto quad = Node::make();
    const std::vector<Float3> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<std::uint32_t> counts{4, 3}, entries{0, 1, 2, 3, 0, 1, 9};
    quad->geometry = std::make_shared<Geometry>(
        std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, points)},
        std::vector<GeometryElement>{GeometryElement::polygons(counts, entries, 1)});
    root->addChild(holderNode);
    holderNode->addChild(quad);
    const auto list = MeshFaces::triangles(*root);
    ASSERT_EQ(list.size(), 6u);
    expectNear(list[0], {0, 0, 1});
    expectNear(list[1], {1, 0, 1});
    expectNear(list[2], {1, 1, 1});
    expectNear(list[5], {0, 1, 1});
    EXPECT_TRUE(MeshFaces::triangles(*quad).empty()); // only what lies below the root
}

TEST(MeshFaces, SegmentsMeetTheNearestTriangle) {
    // Two unit triangles facing z at z = 0 and z = 1, listed far first.
    const std::vector<Float3> list{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    auto hit = MeshFaces::rayHitsTriangle(list, {0.2f, 0.2f, 3}, {0.2f, 0.2f, -3});
    ASSERT_TRUE(hit);
    expectNear(*hit, {0.2f, 0.2f, 1});
    // From the other side (no culling) the z = 0 triangle is nearer.
    hit = MeshFaces::rayHitsTriangle(list, {0.2f, 0.2f, -3}, {0.2f, 0.2f, 3});
    ASSERT_TRUE(hit);
    expectNear(*hit, {0.2f, 0.2f, 0});
    // Touching the edge u + v = 1 counts.
    EXPECT_TRUE(MeshFaces::rayHitsTriangle(list, {0.5f, 0.5f, 3}, {0.5f, 0.5f, -3}));
    // A segment that ends before the surface reports nothing.
    EXPECT_FALSE(MeshFaces::rayHitsTriangle(list, {0.2f, 0.2f, 3}, {0.2f, 0.2f, 1.5f}));
    EXPECT_FALSE(MeshFaces::rayHitsTriangle({}, {0, 0, 1}, {0, 0, -1}));
}

TEST(MeshFaces, ResampleStepsAlongThePolyline) {
    const std::vector<Float3> two{{0, 0, 0}, {0.1f, 0, 0}};
    const auto samples = Wearable::resample(two, 0.045f);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_NEAR(samples[1].point.x, 0.045f, 1e-6);
    EXPECT_NEAR(samples[2].point.x, 0.09f, 1e-6);
    for (const auto& s : samples)
        expectNear(s.direction, {1, 0, 0});
    // Across a corner the carry continues into the next segment; repeated points are passed over.
    const std::vector<Float3> corner{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    const auto bent = Wearable::resample(corner, 0.6f);
    ASSERT_EQ(bent.size(), 4u);
    expectNear(bent[2].point, {1, 0.2f, 0});
    expectNear(bent[2].direction, {0, 1, 0});
    EXPECT_TRUE(Wearable::resample(std::vector<Float3>{{1, 1, 1}, {1, 1, 1}}, 0.1f).empty());
    EXPECT_TRUE(Wearable::resample(two, 0).empty());
}

TEST(MeshFaces, TheRayIndexHitsExactlyWhatEveryTriangleWouldGive) {
    const tavrin::testing::Mannequin m;
    const std::vector<Float3> list = MeshFaces::triangles(*m.model);
    const MeshFaces::RayIndex index(list);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(-0.4f, 0.4f), up(0, 1.9f);
    int hits = 0;
    for (int i = 0; i < 120; ++i) {
        const float a = across(random), b = across(random), z = up(random);
        // Along each axis, both ways, and a few slanting segments.
        const std::pair<Float3, Float3> segments[] = {
            {{a, -3, z}, {a, 3, z}}, {{a, 3, z}, {a, -3, z}},        {{-3, b, z}, {3, b, z}},
            {{a, b, 6}, {a, b, z}},  {{a, -3, z}, {b, 3, z * 0.9f}},
        };
        for (const auto& [from, to] : segments) {
            const auto fast = index.hit(from, to), slow = MeshFaces::rayHitsTriangle(list, from, to);
            ASSERT_EQ(fast.has_value(), slow.has_value());
            if (fast) {
                EXPECT_EQ(*fast, *slow);
                ++hits;
            }
        }
    }
    EXPECT_GT(hits, 100);
    EXPECT_FALSE(MeshFaces::RayIndex({}).hit({0, -3, 1}, {0, 3, 1}));
}
