#pragma once
// A small made-up human character for the character tests: a round head mesh, its face map and the test
// rig's file (TestRig.h), written into a folder under a cast member's id.

#include "Platform/Scene/Primitives.h"
#include "Platform/Scene/UsdaWriter.h"
#include "Platform/Scene/UsdzWriter.h"
#include "PlimMac/Character/tests/TestRig.h"

#include <QFile>
#include <gtest/gtest.h>

namespace testHuman {

inline const char* const kFaceMap = R"({
  "face_x": 0.01, "neck_low": 1.4, "neck_high": 1.46,
  "mouth": {"x": 0, "z": 1.56, "half_width": 0.03, "chin": 1.5},
  "eyes": [{"x": -0.04, "z": 1.64, "half_width": 0.015, "half_height": 0.008},
           {"x": 0.04, "z": 1.66, "half_width": 0.015, "half_height": 0.008}]
})";

// A round head of radius 0.12 centred at (0, 0, 1.6), facing −y, cut all round just below the lip line
// (z 1.56 above the cut, 1.559 below it) so that the jaw can drop away from the upper lip.
inline std::shared_ptr<Platform::Scene::Geometry> headGeometry() {
    using namespace Platform::Scene;
    constexpr float r = 0.12f, centre = 1.6f;
    constexpr int around = 48;
    MeshBuilder mesh;
    // A band of the sphere from height `from` to `to` (relative to the centre) in `rings` steps.
    const auto band = [&](float from, float to, int rings) {
        std::vector<std::uint32_t> grid;
        for (int i = 0; i <= rings; ++i) {
            const float z = from + (to - from) * float(i) / float(rings);
            const float ring = std::sqrt(std::max(r * r - z * z, 0.0f));
            for (int j = 0; j <= around; ++j) {
                const float a = 2 * kPi * float(j) / around;
                const Float3 p{ring * std::cos(a), ring * std::sin(a), z};
                grid.push_back(mesh.vertex(p + Float3{0, 0, centre}, normalize(p),
                                           {float(j) / around, float(i) / rings}));
            }
        }
        for (int i = 0; i < rings; ++i)
            for (int j = 0; j < around; ++j) {
                const auto at = [&](int ii, int jj) { return grid[std::size_t(ii * (around + 1) + jj)]; };
                const float mid = from + (to - from) * (float(i) + 0.5f) / float(rings);
                const float a = 2 * kPi * (float(j) + 0.5f) / around;
                const Float3 facing{std::cos(a), std::sin(a), mid / r};
                mesh.triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1), facing);
                mesh.triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j), facing);
            }
    };
    band(-r, -0.041f, 16); // the jaw and chin
    band(-0.04f, r, 32);   // the upper lip and the rest of the head
    return mesh.build();
}

// Writes "<id>.usdz" (the head above), "<id>.json" and, when asked, "<id>.body" into `folder`.
inline void writeCharacter(const QString& folder, const QString& id, bool withMap = true, bool withRig = true,
                           bool withMesh = true) {
    using namespace Platform::Scene;
    auto top = Node::make(QStringLiteral("Human"));
    if (withMesh) {
        auto head = Node::make(QStringLiteral("head"));
        head->geometry = headGeometry();
        auto skin = std::make_shared<Material>();
        skin->lightingModel = LightingModel::physicallyBased;
        skin->diffuse.contents = Color{0.9f, 0.7f, 0.6f, 1};
        head->geometry->materials = {skin};
        top->addChild(head);
    }
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(folder + QLatin1Char('/') + id + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral(".usdz"), packUsdz({{QStringLiteral("scene.usda"), writeUsda(*top)}}));
    if (withMap)
        write(QStringLiteral(".json"), QByteArray(kFaceMap));
    if (withRig)
        write(QStringLiteral(".body"), TestRig::bytes());
}

} // namespace testHuman
