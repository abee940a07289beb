// The arm cut on the mannequin: bare and sleeved arms, an arm that never comes free, shape alone
// without a texture, the copy laid over the arm; the principal axes; and the body texture read from a
// byte range of an archive.

#include "PlimMac/Character/ArmCut.h"

#include "Platform/Scene/Primitives.h"
#include "PlimMac/Character/MeshFaces.h"
#include "PlimMac/Character/Wearable.h"
#include "testing/character/Mannequin.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Platform::Scene;
using tavrin::testing::Mannequin;

namespace {

std::optional<ArmCut> cut(const Mannequin& m) {
    return ArmCut::make(*m.model, m.face.centreX, m.face.chin);
}

Float3 column(const Float4x4& m, int c) {
    return m.c[std::size_t(c)].xyz();
}

} // namespace

TEST(ArmCut, ABareArmIsCutAtItsNarrowestAboveTheHand) {
    const Mannequin m;
    const auto c = cut(m);
    ASSERT_TRUE(c);
    const Float3 origin = column(c->frame, 3);
    EXPECT_LT(length(origin - Mannequin::kWrist), 0.03f) << origin.x << " " << origin.y << " " << origin.z;
    // y along the forearm toward the hand (down), z out of the back of the wrist (+x), x = y × z.
    EXPECT_LT(column(c->frame, 1).z, -0.95f);
    EXPECT_GT(column(c->frame, 2).x, 0.95f);
    const Float3 e = column(c->frame, 0), d = column(c->frame, 1), v = column(c->frame, 2);
    EXPECT_NEAR(length(e - cross(d, v)), 0, 1e-5f);
    EXPECT_NEAR(dot(d, v), 0, 1e-5f);
    // About the wrist's size: the hand is flat across x, the wrist round with radius 0.025.
    EXPECT_GT(c->halfWidth, 0.6f * Mannequin::kWristRadius);
    EXPECT_LT(c->halfWidth, 1.6f * Mannequin::kWristRadius);
    EXPECT_GT(c->halfDepth, 0.5f * Mannequin::kWristRadius);
    EXPECT_LT(c->halfDepth, 1.6f * Mannequin::kWristRadius);
}

TEST(ArmCut, TheCopyLiesOverTheArmWithTheBodysVertexData) {
    const Mannequin m;
    const auto c = cut(m);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->node->children().size(), 1u);
    EXPECT_EQ(c->node->transform(), Float4x4::identity());
    const Node& piece = *c->node->children()[0];
    ASSERT_TRUE(piece.geometry);
    const Geometry& g = *piece.geometry;
    const auto positions = g.source(Semantic::vertex)->float3s();
    const auto normals = g.source(Semantic::normal)->float3s();
    const auto uvs = g.source(Semantic::texcoord)->float2s();
    ASSERT_GT(positions.size(), 300u);
    ASSERT_EQ(normals.size(), positions.size());
    ASSERT_EQ(uvs.size(), positions.size());
    ASSERT_EQ(g.materials.size(), 1u);
    EXPECT_EQ(g.materials[0], m.body->geometry->firstMaterial());
    // With the holder standing for the frame, every copied point is a point of the left arm below the
    // forearm's upper half, and the copy keeps the body's normals.
    const Float4x4 placed = c->frame * piece.transform();
    float top = -1;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Float3 p = transformPoint(placed, positions[i]);
        EXPECT_GT(p.x, 0.17f);
        top = std::max(top, p.z);
        EXPECT_NEAR(length(normals[i]), 1, 1e-4f);
    }
    EXPECT_GT(top, Mannequin::kWrist.z + 0.05f);
    EXPECT_LT(top, 1.2f);
    EXPECT_LT(MeshFaces::triangles(*c->node).size(), MeshFaces::triangles(*m.model).size() / 3);
}

TEST(ArmCut, AShortSleeveEndsTheCutAtTheLastSkinBelowTheCuff) {
    const Mannequin bare, sleeved(Mannequin::Options{.sleeves = true});
    const auto a = cut(bare), b = cut(sleeved);
    ASSERT_TRUE(a && b);
    // The cuff is 0.06 above the wrist; the wrist slice is the last skin slice below it, and the
    // section moves 0.45 r back toward the hand.
    const Float3 o = column(b->frame, 3);
    EXPECT_GT(o.z, Mannequin::kWrist.z - 0.02f);
    EXPECT_LT(o.z, Mannequin::kWrist.z + 0.06f);
    EXPECT_GT(o.z, column(a->frame, 3).z);
}

TEST(ArmCut, TheShapeAloneServesWithoutATexture) {
    Mannequin plain(Mannequin::Options{.sleeves = true});
    plain.body->geometry->materials[0]->diffuse.contents = Color{0.8f, 0.6f, 0.5f, 1};
    const auto c = cut(plain), bare = cut(Mannequin{});
    ASSERT_TRUE(c && bare);
    EXPECT_EQ(c->frame, bare->frame); // no sleeve is seen: cut by shape, as the bare arm
}

TEST(ArmCut, BodiesThatCannotBeCutGiveNothing) {
    // The hand resting on the thigh keeps the arm joined to the body below every cut height.
    EXPECT_FALSE(cut(Mannequin(Mannequin::Options{.handOnThigh = true})));
    // Without the armpit web the arm is free at once; with it the cut is lowered below the web: both cut.
    EXPECT_TRUE(cut(Mannequin(Mannequin::Options{.armpitWeb = false})));
    // A small mesh (1000 vertices or fewer) is not a body.
    auto model = Node::make(QStringLiteral("model"));
    auto small = Node::make();
    small->geometry = makeBox(1, 2, 1, 0);
    model->addChild(small);
    EXPECT_FALSE(ArmCut::make(*model, 0, 1.5f));
    // A hand that does not reach 0.08 beside the centre line.
    const Mannequin m;
    EXPECT_FALSE(ArmCut::make(*m.model, 0.25f, m.face.chin));
}

TEST(ArmCut, PrincipalAxesOfPointClouds) {
    // A thin slab along (1, 2, 2) / 3, widest along it and thinnest across its face.
    const Float3 along = normalize(Float3{1, 2, 2});
    const Float3 across = normalize(cross(along, Float3{0, 0, 1}));
    const Float3 thin = cross(along, across);
    std::vector<Float3> slab;
    for (int i = -10; i <= 10; ++i)
        for (int j = -3; j <= 3; ++j)
            for (int k = -1; k <= 1; ++k)
                slab.push_back(Float3{1, 1, 1} + along * (0.1f * float(i)) + across * (0.1f * float(j)) +
                               thin * (0.01f * float(k)));
    const auto axes = ArmCut::principalAxis(slab);
    EXPECT_NEAR(length(axes.centroid - Float3{1, 1, 1}), 0, 1e-4f);
    EXPECT_NEAR(std::abs(dot(axes.principal, along)), 1, 1e-4f);
    EXPECT_NEAR(std::abs(dot(axes.normal, thin)), 1, 1e-3f);
    // Points on one line: the scatter is singular, the normal is the principal axis turned in xy.
    const auto line = ArmCut::principalAxis(std::vector<Float3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    EXPECT_NEAR(std::abs(line.principal.x), 1, 1e-5f);
    EXPECT_NEAR(std::abs(line.normal.y), 1, 1e-5f);
    EXPECT_EQ(ArmCut::principalAxis({}).centroid, Float3{});
}

TEST(ArmCut, TheBodyTextureIsReadFromItsRangeOfTheArchive) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("body.usdz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'x') + png + QByteArray(50, 'y'));
    file.close();
    const qint64 total = 150 + png.size();

    struct Case {
        const char* name;
        qint64 offset, size;
        bool read;
    };
    for (const Case& c :
         {Case{"the image's range", 100, png.size(), true},
          Case{"the whole file", -1, -1, false}, // not an image as a whole
          Case{"offset past the end", total + 1, 10, false},
          Case{"range running past the end", 100, total, false},
          Case{"a range too large to add up", 100, std::numeric_limits<qint64>::max(), false}}) {
        SCOPED_TRACE(c.name);
        Material material;
        material.diffuse.contents = ImageFile{path, c.offset, c.size};
        const auto texture = Wearable::sampleDiffuseTexture(&material);
        ASSERT_EQ(texture.has_value(), c.read);
        if (texture) {
            EXPECT_EQ(texture->rgba.size(), 256u * 256 * 4);
            const Float3 red = texture->texel(1.3f, -0.2f); // coordinates wrap
            EXPECT_NEAR(red.x, 1, 1e-6f);
            EXPECT_NEAR(red.y, 0, 1e-6f);
        }
    }
    Material colour;
    colour.diffuse.contents = Color{1, 0, 0, 1};
    EXPECT_FALSE(Wearable::sampleDiffuseTexture(&colour));
    EXPECT_FALSE(Wearable::sampleDiffuseTexture(nullptr));
}
