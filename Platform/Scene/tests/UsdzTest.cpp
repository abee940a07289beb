#include "Platform/Scene/Usdz.h"

#include "Platform/Scene/DeformJobs.h"
#include "Platform/Scene/Primitives.h"
#include "Platform/Scene/RenderMesh.h"
#include "Platform/Scene/Usda.h"
#include "Platform/Scene/UsdaWriter.h"
#include "Platform/Scene/UsdzWriter.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace Platform::Scene;

namespace {

void expectNear(Float3 a, Float3 b, float tol = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// A quad and a triangle (the triangle in its own subset) under a turned Xform, with two materials, one
// textured; a Cube prim the loader does not read.
const char* kMeshLayer = R"(#usda 1.0
(
    defaultPrim = "Root"
    upAxis = "Z"
    metersPerUnit = 1
)

def Xform "Root"
{
    double3 xformOp:translate = (1, 0, 0)
    float3 xformOp:rotateXYZ = (0, 0, 90)
    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:rotateXYZ"]

    def Mesh "Quad" (
        prepend apiSchemas = ["MaterialBindingAPI"]
    )
    {
        int[] faceVertexCounts = [4, 3]
        int[] faceVertexIndices = [0, 1, 2, 3, 1, 4, 2]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0.5, 0)]
        normal3f[] normals = [(0, 0, 1), (0, 0, 1), (0, 0, 1), (0, 0, 1), (0, 0, 1), (0, 0, 1), (0, 0, 1)] (
            interpolation = "faceVarying"
        )
        texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1)] (
            interpolation = "faceVarying"
        )
        int[] primvars:st:indices = [0, 1, 2, 3, 1, 2, 3]
        uniform bool doubleSided = 1
        rel material:binding = </Root/Materials/Red>

        def GeomSubset "tri"
        {
            uniform token elementType = "face"
            uniform token familyName = "materialBind"
            int[] indices = [1]
            rel material:binding = </Root/Materials/Glow>
        }
    }

    def Cube "Box"
    {
        double size = 2
    }

    def Scope "Materials"
    {
        def Material "Red"
        {
            token outputs:surface.connect = </Root/Materials/Red/S.outputs:surface>
            def Shader "S"
            {
                uniform token info:id = "UsdPreviewSurface"
                color3f inputs:diffuseColor = (1, 0, 0)
                float inputs:roughness = 0.25
                float inputs:metallic = 1
                float inputs:opacity = 0.5
                token outputs:surface
            }
        }
        def Material "Glow"
        {
            token outputs:surface.connect = </Root/Materials/Glow/S.outputs:surface>
            def Shader "S"
            {
                uniform token info:id = "UsdPreviewSurface"
                color3f inputs:diffuseColor.connect = </Root/Materials/Glow/Tex.outputs:rgb>
                color3f inputs:emissiveColor = (0, 2, 0)
                token outputs:surface
            }
            def Shader "Tex"
            {
                uniform token info:id = "UsdUVTexture"
                asset inputs:file = @textures/tex.png@
                float3 outputs:rgb
            }
        }
    }
}
)";

// A two-joint skeleton skinning a triangle, with one blend shape.
const char* kSkinLayer = R"(#usda 1.0
(
    upAxis = "Y"
)
def SkelRoot "Rig"
{
    def Skeleton "Skel"
    {
        uniform token[] joints = ["Hips", "Hips/Arm"]
        uniform matrix4d[] bindTransforms = [((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1)), ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 1, 0, 1))]
        uniform matrix4d[] restTransforms = [((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1)), ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 1, 0, 1))]
    }
    def SkelAnimation "Anim"
    {
        float[] blendShapeWeights.timeSamples = { 0: [0], 1: [1] }
    }
    def Mesh "Skin" (
        prepend apiSchemas = ["SkelBindingAPI"]
    )
    {
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2]
        point3f[] points = [(0, 0, 0), (1, 1, 0), (0, 2, 0)]
        rel skel:skeleton = </Rig/Skel>
        int[] primvars:skel:jointIndices = [0, 1, 1, 0, 0, 1] (
            elementSize = 2
            interpolation = "vertex"
        )
        float[] primvars:skel:jointWeights = [1, 0, 1, 0, 0.5, 0.5] (
            elementSize = 2
            interpolation = "vertex"
        )
        uniform token[] skel:blendShapes = ["up"]
        rel skel:blendShapeTargets = [</Rig/Skin/up>]

        def BlendShape "up"
        {
            uniform vector3f[] offsets = [(0, 0, 1)]
            uniform int[] pointIndices = [2]
        }
    }
}
)";

QByteArray pngBytes() {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(Usdz, ArchiveLoadsTransformsMeshesSubsetsAndMaterials) {
    Platform::MemorySink log;
    const QByteArray archive = packUsdz({{QStringLiteral("scene.usda"), QByteArray(kMeshLayer)},
                                         {QStringLiteral("textures/tex.png"), pngBytes()}});
    const SceneLoadResult loaded = loadUsdzData(archive);
    ASSERT_TRUE(loaded.scene) << loaded.error.toStdString();
    EXPECT_EQ(loaded.upAxis, QStringLiteral("Z"));
    EXPECT_DOUBLE_EQ(loaded.metersPerUnit, 1);
    const auto root = loaded.scene->root->childNode(QStringLiteral("Root"));
    const auto quad = loaded.scene->root->childNode(QStringLiteral("Quad"));
    ASSERT_TRUE(root && quad && quad->geometry);
    // translate then rotate: the quad's corner (1,0,0) turns to (0,1,0), then moves to (1,1,0).
    expectNear(quad->convertPosition({1, 0, 0}, nullptr), {1, 1, 0});
    EXPECT_TRUE(loaded.scene->root->childNode(QStringLiteral("Box"))); // kept for the hierarchy
    EXPECT_TRUE(log.contains(QStringLiteral("prim type Cube")));

    const Geometry& g = *quad->geometry;
    ASSERT_EQ(g.elements().size(), 2u); // the subset first, then the remaining faces
    EXPECT_EQ(g.elements()[0].primitiveType, PrimitiveType::polygon);
    EXPECT_EQ(g.elements()[0].channels(), 3);
    EXPECT_EQ(g.elements()[0].primitiveCount, 1);
    EXPECT_EQ(g.elements()[1].primitiveCount, 1);
    // Polygon data: counts first, then (vertex, normal, texture coordinate) per point.
    EXPECT_EQ(g.elements()[0].entry(0), 3u);
    EXPECT_EQ(g.elements()[0].entry(1), 1u); // vertex of the triangle's first corner
    EXPECT_EQ(g.elements()[0].entry(2), 4u); // its normal: the fifth corner overall
    EXPECT_EQ(g.elements()[0].entry(3), 1u); // its texture coordinate through the indices
    EXPECT_EQ(g.positions().size(), 5u);
    ASSERT_EQ(g.materials.size(), 2u);
    const Material& glow = *g.materials[0];
    const Material& red = *g.materials[1];
    EXPECT_EQ(red.name, QStringLiteral("Red"));
    EXPECT_EQ(red.lightingModel, LightingModel::physicallyBased);
    EXPECT_EQ(red.diffuseColor(), (Color{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(Material::number(red.roughness, -1), 0.25f);
    EXPECT_FLOAT_EQ(Material::number(red.metalness, -1), 1);
    EXPECT_FLOAT_EQ(red.transparency, 0.5f);
    EXPECT_TRUE(red.doubleSided);
    ASSERT_TRUE(std::holds_alternative<QImage>(glow.diffuse.contents));
    EXPECT_EQ(std::get<QImage>(glow.diffuse.contents).pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(std::get<Color>(glow.emission.contents), (Color{0, 2, 0, 1}));

    // Flattened for drawing: 4 + 3 distinct corners, 3 triangles.
    const RenderMesh mesh = RenderMesh::build(g);
    EXPECT_EQ(mesh.indices.size(), 9u);
    ASSERT_EQ(mesh.subsets.size(), 2u);
    EXPECT_EQ(mesh.subsets[0].indexCount, 3u);
    EXPECT_EQ(mesh.positionIndex.size(), 7u);
    EXPECT_EQ(mesh.uvs.size(), 7u);
}

TEST(Usdz, SkeletonSkinAndBlendShapeFollowTheirJoints) {
    Platform::MemorySink log;
    const SceneLoadResult loaded = loadUsdaText(kSkinLayer);
    ASSERT_TRUE(loaded.scene) << loaded.error.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("time samples")));
    EXPECT_TRUE(log.contains(QStringLiteral("skeleton animation")));
    const auto skin = loaded.scene->root->childNode(QStringLiteral("Skin"));
    const auto arm = loaded.scene->root->childNode(QStringLiteral("Arm"));
    ASSERT_TRUE(skin && arm && skin->skinner && skin->morpher);
    EXPECT_EQ(arm->parent()->name, QStringLiteral("Hips"));
    EXPECT_EQ(skin->morpher->calculationMode, Morpher::CalculationMode::additive);
    ASSERT_EQ(skin->morpher->targets.size(), 1u);

    PoseCache pose;
    ASSERT_TRUE(pose.update(*skin));
    expectNear(pose.positions()[1], {1, 1, 0}); // rest pose: unchanged

    // Turn the arm a quarter about z and raise the blend shape fully.
    arm->setEulerAngles({0, 0, kPi / 2});
    skin->morpher->setWeight(0, 1);
    ASSERT_TRUE(pose.update(*skin));
    // Vertex 1 rides the arm: (1,0,0) from the joint turns to (0,1,0), then sits on the joint at (0,1,0).
    expectNear(pose.positions()[1], {0, 2, 0});
    // Vertex 0 stays with the hips.
    expectNear(pose.positions()[0], {0, 0, 0});
    // Vertex 2, raised to (0,2,1), half on the hips (0,2,1) and half on the arm (−1,1,1).
    expectNear(pose.positions()[2], {-0.5f, 1.5f, 1});
    EXPECT_TRUE(pose.changed());

    // The same pose again is neither morphed nor skinned anew; a weight or a joint that moves is.
    ASSERT_TRUE(pose.update(*skin));
    EXPECT_FALSE(pose.changed());
    expectNear(pose.positions()[1], {0, 2, 0});
    skin->morpher->setWeight(0, 0.5f);
    ASSERT_TRUE(pose.update(*skin));
    EXPECT_TRUE(pose.changed());
    expectNear(pose.positions()[2], {-0.5f, 1.5f, 0.5f});
    ASSERT_TRUE(pose.update(*skin));
    EXPECT_FALSE(pose.changed());
    arm->setEulerAngles({0, 0, 0});
    ASSERT_TRUE(pose.update(*skin));
    EXPECT_TRUE(pose.changed());
    expectNear(pose.positions()[1], {1, 1, 0});
}

struct BadInput {
    const char* name;
    QByteArray bytes;
    bool archive;
};

TEST(Usdz, MalformedInputGivesAnErrorNotACrash) {
    QByteArray deep = "#usda 1.0\ndef Xform \"A\" {\n float[] x = ";
    deep.append(QByteArray(200, '['));
    const std::vector<BadInput> cases{
        {"no header", "def Xform \"A\" {}", false},
        {"unterminated prim", "#usda 1.0\ndef Xform \"A\" {\n", false},
        {"unterminated string", "#usda 1.0\ndef Xform \"A", false},
        {"bad number", "#usda 1.0\ndef Xform \"A\" { float x = 1.2.3 }", false},
        {"deep nesting", deep, false},
        {"not a prim", "#usda 1.0\nbanana \"A\" {}", false},
        {"garbage archive", QByteArray("PK\x03\x04garbage", 12), true},
        {"empty archive", packUsdz({}), true},
        {"archive without a layer", packUsdz({{QStringLiteral("a.png"), pngBytes()}}), true},
        {"binary layer", packUsdz({{QStringLiteral("a.usdc"), QByteArray("PXR-USDC\0\0\0\0", 12)}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneLoadResult r = c.archive ? loadUsdzData(c.bytes) : loadUsdaText(c.bytes);
        EXPECT_FALSE(r.scene);
        EXPECT_FALSE(r.error.isEmpty());
    }
    // A syntax error names its line.
    EXPECT_TRUE(loadUsdaText("#usda 1.0\n\n\ndef Xform \"A\" { float x = @ }")
                    .error.startsWith(QStringLiteral("line 4")));
}

// Lists of numbers and of number tuples are kept flat; any other list keeps its items one by one, and
// both give the same numbers.
TEST(Usda, NumberListsAreKeptFlatAndOtherListsItemByItem) {
    struct Case {
        const char* name;
        const char* value;
        std::vector<double> numbers;
        std::size_t items; // items kept one by one (0: packed)
    };
    const std::vector<Case> cases{
        {"numbers", "[1, -2.5, +3e2, .5]", {1, -2.5, 300, 0.5}, 0},
        {"points", "[(0, 1, 2),\n (3, 4, 5),]", {0, 1, 2, 3, 4, 5}, 0},
        {"a tuple", "(1, 2, 3, 4)", {1, 2, 3, 4}, 0},
        {"matrices", "( (1, 0), (0, 1) )", {1, 0, 0, 1}, 0},
        {"empty", "[]", {}, 0},
        {"empty tuples", "[(), (1)]", {1}, 0},
        {"tokens", "[\"a\", b]", {}, 2},
        {"numbers then a token", "[1, 2, inf]", {1, 2, std::numeric_limits<double>::infinity()}, 3},
        {"tuples then a string", "[(1, 2), \"x\"]", {1, 2}, 2},
        {"nested tuples", "[((1, 2), (3))]", {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = QByteArray("#usda 1.0\ndef \"A\" {\n    custom float[] x = ") + c.value +
                                "\n    float y = 7\n}\n";
        const Usda::ParseResult r = Usda::parse(text);
        ASSERT_TRUE(r.document) << r.error.toStdString();
        const Usda::Prim& prim = r.document->prims.at(0);
        ASSERT_EQ(prim.properties.size(), 2u);
        const Usda::Value& v = prim.properties[0].value;
        EXPECT_EQ(v.numbers(), c.numbers);
        EXPECT_EQ(v.items.size(), c.items);
        EXPECT_EQ(prim.properties[1].value.numbers(), std::vector<double>{7}); // read on after the list
    }
    // A bad number inside a list still names its line.
    const Usda::ParseResult bad =
        Usda::parse("#usda 1.0\ndef \"A\" {\n float[] x = [(1, 2),\n (3, 4.4.4)]\n}");
    EXPECT_FALSE(bad.document);
    EXPECT_TRUE(bad.error.startsWith(QStringLiteral("line 4"))) << bad.error.toStdString();
    const Usda::ParseResult unclosed = Usda::parse("#usda 1.0\ndef \"A\" {\n float[] x = [1, 2 3]\n}");
    EXPECT_FALSE(unclosed.document);
}

TEST(Usdz, BrokenMeshDataIsSkippedWithTheRestOfTheFileKept) {
    Platform::MemorySink log;
    const SceneLoadResult r = loadUsdaText(R"(#usda 1.0
def Xform "A" {
    def Mesh "Bad" {
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 7]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    }
    def Mesh "Short" {
        int[] faceVertexCounts = [3, 2]
        int[] faceVertexIndices = [0, 1, 2, 0, 1]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
        texCoord2f[] primvars:st = [(0, 0)] (interpolation = "faceVarying")
    }
    over "Elsewhere" {}
    def Xform "Good" {}
}
)");
    ASSERT_TRUE(r.scene) << r.error.toStdString();
    const auto bad = r.scene->root->childNode(QStringLiteral("Bad"));
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->geometry);
    EXPECT_TRUE(log.contains(QStringLiteral("beyond its points")));
    const auto shortMesh = r.scene->root->childNode(QStringLiteral("Short"));
    ASSERT_TRUE(shortMesh && shortMesh->geometry);
    EXPECT_EQ(shortMesh->geometry->elements()[0].primitiveCount, 1); // the two-point face is dropped
    EXPECT_FALSE(shortMesh->geometry->source(Semantic::texcoord));   // too few coordinates
    EXPECT_TRUE(log.contains(QStringLiteral("over prim")));
    EXPECT_TRUE(r.scene->root->childNode(QStringLiteral("Good")));
}

TEST(Usdz, AssetPathsCannotLeaveTheArchiveFolder) {
    Platform::MemorySink log;
    QByteArray layer(kMeshLayer);
    layer.replace("@textures/tex.png@", "@../../etc/passwd@");
    const SceneLoadResult r = loadUsdaText(layer, QStringLiteral("/tmp"));
    ASSERT_TRUE(r.scene);
    const auto quad = r.scene->root->childNode(QStringLiteral("Quad"));
    EXPECT_FALSE(std::holds_alternative<QImage>(quad->geometry->materials[0]->diffuse.contents));
    EXPECT_TRUE(log.contains(QStringLiteral("not found or unreadable")));
}

TEST(Usdz, WrittenTreesReadBackWithTheirShapesAndMaterials) {
    auto top = Node::make(QStringLiteral("Thing"));
    auto part = Node::make(QStringLiteral("part one"));
    part->geometry = makeBox(1, 2, 3, 0.1f);
    auto material = std::make_shared<Material>();
    material->name = QStringLiteral("Shell");
    material->lightingModel = LightingModel::physicallyBased;
    material->diffuse.contents = Color{0.9f, 0.5f, 0.1f, 1};
    material->emission.contents = Color{0.2f, 0.3f, 0.4f, 1};
    material->roughness.contents = 0.3f;
    part->geometry->materials = {material};
    part->setPosition({0, 0, 1});
    part->setEulerAngles({0.5f, 0, 0});
    part->hidden = true;
    top->addChild(part);
    const QByteArray text = writeUsda(*top);
    EXPECT_EQ(text, writeUsda(*top)); // the same tree gives the same bytes
    const SceneLoadResult r = loadUsdaText(text);
    ASSERT_TRUE(r.scene) << r.error.toStdString();
    EXPECT_EQ(r.upAxis, QStringLiteral("Z"));
    const auto back = r.scene->root->childNode(QStringLiteral("part_one"));
    ASSERT_TRUE(back && back->geometry);
    EXPECT_TRUE(back->hidden);
    expectNear(back->position(), {0, 0, 1});
    expectNear(back->eulerAngles(), {0.5f, 0, 0});
    expectNear(back->geometry->boundingBox().low, {-0.5f, -1, -1.5f}, 1e-4f);
    EXPECT_EQ(back->geometry->positions().size(), part->geometry->positions().size());
    const Material& m = *back->geometry->firstMaterial();
    EXPECT_EQ(m.name, QStringLiteral("Shell"));
    EXPECT_EQ(m.diffuseColor(), (Color{0.9f, 0.5f, 0.1f, 1}));
    EXPECT_EQ(std::get<Color>(m.emission.contents), (Color{0.2f, 0.3f, 0.4f, 1}));
    EXPECT_FLOAT_EQ(Material::number(m.roughness, 0), 0.3f);
}

TEST(DeformJobs, MorphAndSkinningValidateTheirBuffers) {
    const std::vector<Float3> base{{0, 0, 0}, {1, 0, 0}};
    const std::vector<Float3> deltas{{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 2}};
    const std::vector<float> weights{0.5f, -1};
    std::vector<Float3> out(2);
    ASSERT_TRUE((MorphJob{base, deltas, weights, out}.Run()));
    expectNear(out[1], {1, 0.5f, -2});
    std::vector<Float3> tooShort(1);
    EXPECT_FALSE((MorphJob{base, deltas, weights, tooShort}.Validate()));

    // The same targets kept sparse (target 0 moves both vertices, target 1 only vertex 1); an entry
    // past the base is skipped.
    const std::vector<std::uint32_t> offsets{0, 2, 4}, indices{0, 1, 1, 7};
    const std::vector<Float3> entries{{0, 1, 0}, {0, 1, 0}, {0, 0, 2}, {5, 5, 5}};
    std::vector<Float3> sparse(2);
    ASSERT_TRUE((SparseMorphJob{base, offsets, indices, entries, weights, sparse}.Run()));
    expectNear(sparse[0], {0, 0.5f, 0});
    expectNear(sparse[1], {1, 0.5f, -2});
    const std::vector<std::uint32_t> shuffled{0, 3, 2};
    EXPECT_FALSE((SparseMorphJob{base, shuffled, indices, entries, weights, sparse}.Validate()));
    EXPECT_FALSE((SparseMorphJob{base, offsets, indices, entries, weights, tooShort}.Validate()));

    // Two joints: identity and a move by (0, 0, 1); index 9 is clamped to the last joint.
    const std::vector<Float4x4> palette{Float4x4{}, Float4x4::translation({0, 0, 1})};
    const std::vector<std::uint16_t> joints{0, 1, 0, 0, 9, 0, 0, 0};
    const std::vector<float> jointWeights{0.5f, 0.5f, 0, 0, 1, 0, 0, 0};
    std::vector<Float3> skinned(2);
    ASSERT_TRUE((SkinningJob{base, {}, joints, jointWeights, palette, skinned, {}}.Run()));
    expectNear(skinned[0], {0, 0, 0.5f});
    expectNear(skinned[1], {1, 0, 1});
    EXPECT_FALSE((SkinningJob{base, {}, joints, jointWeights, {}, skinned, {}}.Validate()));
}

TEST(Usdz, SkinWithAnUnusableElementSizeIsSkipped) {
    Platform::MemorySink log;
    for (const char* size : {"inf", "-3", "1e300", "100"}) {
        QByteArray layer(kSkinLayer);
        const QByteArray wanted = QByteArray("elementSize = ") + size + "\n            interpolation";
        layer.replace(QByteArray("elementSize = 2\n            interpolation"), wanted);
        const SceneLoadResult r = loadUsdaText(layer);
        ASSERT_TRUE(r.scene) << size;
        EXPECT_FALSE(r.scene->root->childNode(QStringLiteral("Skin"))->skinner) << size;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("joint influences do not match")));
}

// A texture stored inside an archive is read from its byte range, and only when the range lies wholly
// inside the file: a range running past the end (or overflowing) reads nothing.
TEST(Usdz, ATextureRangeMustLieInsideItsArchive) {
    QImage red(4, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && red.save(&buffer, "PNG"));
    const QByteArray before(37, 'x'), after(11, 'y');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.usdz"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(before + png + after);
    file.close();
    const qint64 at = before.size(), size = png.size(), total = at + size + after.size();
    const qint64 huge = std::numeric_limits<qint64>::max();

    const struct {
        const char* name;
        qint64 offset, size;
        bool read;
    } cases[] = {
        {"the image's own range", at, size, true},
        {"a range ending at the file's end", at, size + after.size(), true},
        {"starting past the end", total + 1, 4, false},
        {"running past the end", at, total, false},
        {"a size that overflows the offset", at, huge, false},
        {"an offset that overflows", huge, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> image = contentsImage(ImageFile{path, c.offset, c.size});
        ASSERT_EQ(image.has_value(), c.read);
        if (image) {
            EXPECT_EQ(image->size(), QSize(4, 2));
        }
    }
}
