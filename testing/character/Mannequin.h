#pragma once
// Mannequin: a plain human figure made in code for the wearable fitting and arm cut tests and the
// fitting benchmark. Model space as the characters' (z up, the face toward −y, the figure's left at
// +x), about 1.75 units tall, one skinless mesh of tubes and an ellipsoid head under a `model` node,
// with the face-map values a human character's map would give.
//
//          ___
//         /o o\      head: ellipsoid at z 1.62, eyes at (±0.032, 1.63), chin 1.52
//         \___/
//           |        neck: z 1.40 … 1.56
//      ____/ \____
//     |  |     |  |  torso: z 0.86 … 1.46, 0.17 to each side, 0.11 deep
//     |  |     |  |  arms hang beside it, the left (+x) hand's tip at z 0.66
//     () |     | ()
//        |  |  |     legs to the floor (z 0)
//
// Options shape the arm cut's cases: a sleeve over the arm down to just above the wrist (the body
// texture tells skin from cloth), an armpit web that joins the arm to the torso up to z 1.30, and a
// hand resting on the thigh so that the arm never comes free.
// Header only, so the benchmark (built without the test libraries) can use it. Threads: any.

#include "Platform/Scene/Node.h"
#include "PlimMac/Character/Wearing.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin::testing {

struct MannequinOptions {
    bool sleeves = false;     // a long sleeve ends 0.06 above the wrist
    bool armpitWeb = true;    // the upper arm is joined to the torso from z 1.30 up
    bool handOnThigh = false; // a strip joins the left hand to the left leg
};

struct Mannequin {
    using Options = MannequinOptions;

    std::shared_ptr<Platform::Scene::Node> model; // z-up model node; the body mesh is its only child
    std::shared_ptr<Platform::Scene::Node> body;
    Wearing::Face face{0, {{-0.032f, 1.63f, 0.012f}, {0.032f, 1.63f, 0.012f}}, 1.45f, 1.52f, 1.52f};
    static constexpr Platform::Scene::Float3 kWrist{0.255f, 0, 0.855f}; // the left wrist's centre
    static constexpr float kWristRadius = 0.025f;

    static QImage texture() {
        // Left half skin, right half cloth.
        QImage image(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image.setPixelColor(x, y, x < 32 ? QColor(222, 171, 140) : QColor(38, 51, 90));
        return image;
    }

    explicit Mannequin(Options options = {}) {
        using namespace Platform::Scene;
        Builder b;
        constexpr float skin = 0.25f, cloth = 0.75f;
        const float top = options.sleeves ? cloth : skin;
        // Legs, torso and neck: round or oval tubes along z.
        for (float side : {-1.0f, 1.0f})
            b.tube(
                16, 18,
                [side](float t) {
                    return Ring{{0.1f * side, 0, 0.9f * t}, 0.065f, 0.065f};
                },
                cloth, true);
        const int torso = b.tube(
            24, 24,
            [](float t) {
                const float z = 0.86f + 0.6f * t;
                const float w = 0.15f + 0.02f * t; // shoulders a little wider
                return Ring{{0, 0, z}, w, 0.11f};
            },
            cloth, true);
        b.tube(
            16, 8,
            [](float t) {
                return Ring{{0, 0, 1.4f + 0.16f * t}, 0.055f, 0.055f};
            },
            skin, false);
        b.ellipsoid({0, 0, 1.62f}, {0.075f, 0.095f, 0.115f}, 24, 16, skin);
        // Arms: shoulder (z 1.42) → elbow (1.12) → wrist (0.855) → tip (0.66). The hand is flat across x.
        const float cuff = kWrist.z + 0.06f;
        for (float side : {-1.0f, 1.0f}) {
            const int arm = b.tube(
                16, 48,
                [side](float t) {
                    const float z = 1.42f - 0.76f * t;
                    const float x = side * (0.2f + 0.07f * t);
                    if (z > 1.12f)
                        return Ring{{x, 0, z}, 0.045f, 0.045f};
                    if (z > kWrist.z) {
                        const float f = (1.12f - z) / (1.12f - kWrist.z);
                        const float r = 0.04f - 0.015f * f;
                        return Ring{{x, 0, z}, r, r};
                    }
                    const float f = (kWrist.z - z) / (kWrist.z - 0.66f); // 0 at the wrist, 1 at the tip
                    const float width = 0.025f + 0.03f * std::sin(std::min(f * 1.6f, 1.0f) * 1.5708f) *
                                                     (f < 0.7f ? 1.0f : (1 - f) / 0.3f + 0.2f);
                    return Ring{{x, 0, z}, 0.016f + 0.009f * (1 - f), std::max(width, 0.008f)};
                },
                skin, true);
            b.colourAbove(arm, cuff, top);
            if (options.armpitWeb)
                b.web(torso, side > 0 ? 0 : 12, arm, side > 0 ? 8 : 0, 1.3f, 1.42f);
            if (side > 0 && options.handOnThigh)
                b.web(arm, 8, 1 /* the left leg */, 0, 0.66f, 0.78f);
        }
        body = Node::make(QStringLiteral("body"));
        body->geometry = b.build();
        auto material = std::make_shared<Material>();
        material->lightingModel = LightingModel::physicallyBased;
        material->diffuse.contents = texture();
        body->geometry->materials = {material};
        model = Node::make(QStringLiteral("model"));
        model->addChild(body);
    }

private:
    struct Ring {
        Platform::Scene::Float3 centre;
        float radiusX = 0; // across x
        float radiusY = 0; // across y
    };
    struct Tube {
        int first = 0;  // index of its first vertex
        int around = 0; // vertices per ring
        int rings = 0;
    };

    class Builder {
    public:
        using Float3 = Platform::Scene::Float3;
        using Float2 = Platform::Scene::Float2;

        // A tube of `rings` rings (t from 0 to 1), each of `around` vertices starting at +x and turning
        // toward +y; closed with a cap at both ends when `capped`. Returns its index.
        template <class Shape> int tube(int around, int rings, Shape shape, float u, bool capped) {
            Tube tb{int(positions.size()), around, rings};
            for (int r = 0; r < rings; ++r) {
                const Ring ring = shape(float(r) / float(rings - 1));
                for (int i = 0; i < around; ++i) {
                    const float a = 2 * Platform::Scene::kPi * float(i) / float(around);
                    const Float3 n{std::cos(a), std::sin(a), 0};
                    add(ring.centre + Float3{ring.radiusX * n.x, ring.radiusY * n.y, 0}, n, u);
                }
            }
            for (int r = 0; r + 1 < rings; ++r)
                for (int i = 0; i < around; ++i) {
                    const int j = (i + 1) % around;
                    quad(at(tb, r, i), at(tb, r, j), at(tb, r + 1, j), at(tb, r + 1, i));
                }
            if (capped)
                for (int r : {0, rings - 1}) {
                    const int centre = int(positions.size());
                    Float3 c;
                    for (int i = 0; i < around; ++i)
                        c += positions[std::size_t(at(tb, r, i))];
                    add(c / float(around), {0, 0, r == 0 ? -1.0f : 1.0f}, u);
                    for (int i = 0; i < around; ++i)
                        triangle(centre, at(tb, r, (i + 1) % around), at(tb, r, i));
                }
            tubes.push_back(tb);
            return int(tubes.size()) - 1;
        }

        void ellipsoid(Float3 c, Float3 radii, int around, int rings, float u) {
            const int first = int(positions.size());
            for (int r = 0; r <= rings; ++r) {
                const float phi = Platform::Scene::kPi * float(r) / float(rings);
                for (int i = 0; i < around; ++i) {
                    const float a = 2 * Platform::Scene::kPi * float(i) / float(around);
                    const Float3 n{std::sin(phi) * std::cos(a), std::sin(phi) * std::sin(a), -std::cos(phi)};
                    add(c + n * radii, n, u);
                }
            }
            for (int r = 0; r < rings; ++r)
                for (int i = 0; i < around; ++i) {
                    const int j = (i + 1) % around;
                    quad(first + r * around + i, first + r * around + j, first + (r + 1) * around + j,
                         first + (r + 1) * around + i);
                }
        }

        // Sets the texture coordinate of the tube's vertices above height z.
        void colourAbove(int tube, float z, float u) {
            const Tube& tb = tubes[std::size_t(tube)];
            for (int v = tb.first; v < tb.first + tb.rings * tb.around; ++v)
                if (positions[std::size_t(v)].z > z)
                    uvs[std::size_t(v)].x = u;
        }

        // Joins two tubes with a strip of faces between the vertex `sideA` of tube a's rings and the
        // vertex `sideB` of tube b's rings, for the rings whose heights lie between `low` and `high`.
        void web(int a, int sideA, int b, int sideB, float low, float high) {
            auto ringsIn = [&](int tube, int side) {
                std::vector<int> out;
                const Tube& tb = tubes[std::size_t(tube)];
                for (int r = 0; r < tb.rings; ++r) {
                    const int v = at(tb, r, side);
                    const float z = positions[std::size_t(v)].z;
                    if (z >= low && z <= high)
                        out.push_back(v);
                }
                std::sort(out.begin(), out.end(), [&](int p, int q) {
                    return positions[std::size_t(p)].z < positions[std::size_t(q)].z;
                });
                return out;
            };
            const std::vector<int> sa = ringsIn(a, sideA), sb = ringsIn(b, sideB);
            const std::size_t n = std::min(sa.size(), sb.size());
            for (std::size_t k = 0; k + 1 < n; ++k)
                quad(sa[k], sb[k], sb[k + 1], sa[k + 1]);
        }

        std::shared_ptr<Platform::Scene::Geometry> build() const {
            using namespace Platform::Scene;
            return std::make_shared<Geometry>(
                std::vector<GeometrySource>{GeometrySource::fromFloat3(Semantic::vertex, positions),
                                            GeometrySource::fromFloat3(Semantic::normal, normals),
                                            GeometrySource::fromFloat2(Semantic::texcoord, uvs)},
                std::vector<GeometryElement>{GeometryElement::triangles(indices)});
        }

    private:
        static int at(const Tube& tb, int ring, int i) { return tb.first + ring * tb.around + i; }
        void add(Float3 p, Float3 n, float u) {
            positions.push_back(p);
            normals.push_back(n);
            uvs.push_back({u, 0.5f});
        }
        void triangle(int a, int b, int c) {
            indices.insert(indices.end(), {std::uint32_t(a), std::uint32_t(b), std::uint32_t(c)});
        }
        void quad(int a, int b, int c, int d) {
            triangle(a, b, c);
            triangle(a, c, d);
        }

        std::vector<Float3> positions, normals;
        std::vector<Float2> uvs;
        std::vector<std::uint32_t> indices;
        std::vector<Tube> tubes;
    };
};

} // namespace tavrin::testing
