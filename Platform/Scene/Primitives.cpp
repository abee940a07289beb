#include "Platform/Scene/Primitives.h"

namespace Platform::Scene {

namespace {

constexpr int kRadialSegments = 48;
constexpr int kSphereRings = 24;
constexpr int kCapRings = 12;
constexpr int kPipeSegments = 24;
constexpr int kChamferSteps = 3; // per half of a rounded edge's quarter turn

float nonNegative(float v) {
    return std::isfinite(v) && v > 0 ? v : 0;
}

struct ProfilePoint {
    float radius, y;
    Float3 normal; // in the (radius, y) plane: x = outward share, y = upward share
    float v;
};

// Sweeps a profile (top to bottom) around the y axis.
void revolve(MeshBuilder& mesh, const std::vector<ProfilePoint>& profile, bool inward = false) {
    std::vector<std::uint32_t> previous;
    for (std::size_t i = 0; i < profile.size(); ++i) {
        const ProfilePoint& pp = profile[i];
        std::vector<std::uint32_t> ring;
        for (int j = 0; j <= kRadialSegments; ++j) {
            const float theta = 2 * kPi * float(j) / kRadialSegments;
            const float s = std::sin(theta), c = std::cos(theta);
            Float3 n{pp.normal.x * s, pp.normal.y, pp.normal.x * c};
            if (inward)
                n = -n;
            ring.push_back(
                mesh.vertex({pp.radius * s, pp.y, pp.radius * c}, n, {float(j) / kRadialSegments, pp.v}));
        }
        if (!previous.empty()) {
            for (int j = 0; j < kRadialSegments; ++j) {
                const float theta = 2 * kPi * (float(j) + 0.5f) / kRadialSegments;
                Float3 facing{std::sin(theta), 0, std::cos(theta)};
                const ProfilePoint& a = profile[i - 1];
                facing = Float3{facing.x * (a.normal.x + pp.normal.x), a.normal.y + pp.normal.y,
                                facing.z * (a.normal.x + pp.normal.x)};
                if (inward)
                    facing = -facing;
                mesh.triangle(previous[j], ring[j], ring[j + 1], facing);
                mesh.triangle(previous[j], ring[j + 1], previous[j + 1], facing);
            }
        }
        previous = std::move(ring);
    }
}

// A flat ring (or disc when inner is 0) at height y facing up or down.
void annulus(MeshBuilder& mesh, float inner, float outer, float y, bool up) {
    const Float3 n{0, up ? 1.0f : -1.0f, 0};
    std::vector<std::uint32_t> in, out;
    for (int j = 0; j <= kRadialSegments; ++j) {
        const float theta = 2 * kPi * float(j) / kRadialSegments;
        const float s = std::sin(theta), c = std::cos(theta);
        out.push_back(mesh.vertex({outer * s, y, outer * c}, n, {0.5f + 0.5f * s, 0.5f + 0.5f * c}));
        const float k = outer > 0 ? inner / outer : 0;
        in.push_back(mesh.vertex({inner * s, y, inner * c}, n, {0.5f + 0.5f * s * k, 0.5f + 0.5f * c * k}));
    }
    for (int j = 0; j < kRadialSegments; ++j) {
        mesh.triangle(in[j], out[j], out[j + 1], n);
        if (inner > 0)
            mesh.triangle(in[j], out[j + 1], in[j + 1], n);
    }
}

Box centredBox(Float3 half) {
    return Box{-half, half};
}

std::shared_ptr<Geometry> finish(const MeshBuilder& mesh, Primitive::Kind kind, std::array<float, 4> p,
                                 Box box) {
    auto g = mesh.build();
    g->setPrimitive({kind, p}, box);
    return g;
}

} // namespace

std::uint32_t MeshBuilder::vertex(Float3 p, Float3 n, Float2 uv) {
    m_positions.push_back(p);
    m_normals.push_back(n);
    m_uvs.push_back(uv);
    return static_cast<std::uint32_t>(m_positions.size() - 1);
}

void MeshBuilder::triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, Float3 facing) {
    const Float3 face = cross(m_positions[b] - m_positions[a], m_positions[c] - m_positions[a]);
    if (dot(face, facing) < 0)
        std::swap(b, c);
    m_indices.insert(m_indices.end(), {a, b, c});
}

std::shared_ptr<Geometry> MeshBuilder::build() const {
    std::vector<GeometrySource> sources{GeometrySource::fromFloat3(Semantic::vertex, m_positions),
                                        GeometrySource::fromFloat3(Semantic::normal, m_normals),
                                        GeometrySource::fromFloat2(Semantic::texcoord, m_uvs)};
    return std::make_shared<Geometry>(std::move(sources),
                                      std::vector<GeometryElement>{GeometryElement::triangles(m_indices)});
}

std::shared_ptr<Geometry> makeBox(float width, float height, float length, float chamferRadius) {
    const Float3 half{nonNegative(width) / 2, nonNegative(height) / 2, nonNegative(length) / 2};
    const float r = std::min(nonNegative(chamferRadius), std::min({half.x, half.y, half.z}));
    const Float3 inner = half - Float3{r, r, r};
    // Coordinates along one axis: flat middle plus, at each end, points whose rounded-edge normals step
    // evenly through the half quarter turn that belongs to this face.
    auto coordinates = [&](float h, float in) {
        std::vector<float> v;
        if (r <= 0)
            return std::vector<float>{-h, h};
        for (int k = kChamferSteps; k >= 1; --k)
            v.push_back(-in - r * std::tan(kPi / 4 * float(k) / kChamferSteps));
        v.push_back(-in);
        v.push_back(in);
        for (int k = 1; k <= kChamferSteps; ++k)
            v.push_back(in + r * std::tan(kPi / 4 * float(k) / kChamferSteps));
        return v;
    };
    MeshBuilder mesh;
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign = -1; sign <= 1; sign += 2) {
            const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
            const std::vector<float> us = coordinates(half[ua], inner[ua]);
            const std::vector<float> vs = coordinates(half[va], inner[va]);
            Float3 faceNormal;
            faceNormal[axis] = float(sign);
            std::vector<std::uint32_t> grid;
            for (float v : vs) {
                for (float u : us) {
                    Float3 q;
                    q[axis] = sign * half[axis];
                    q[ua] = u;
                    q[va] = v;
                    const Float3 c{std::clamp(q.x, -inner.x, inner.x), std::clamp(q.y, -inner.y, inner.y),
                                   std::clamp(q.z, -inner.z, inner.z)};
                    const Float3 d = q - c;
                    const Float3 n = (r > 0 && Scene::length(d) > 0) ? normalize(d) : faceNormal;
                    const Float3 p = r > 0 ? c + n * r : q;
                    const float tu = half[ua] > 0 ? (u / half[ua] + 1) / 2 : 0.5f;
                    const float tv = half[va] > 0 ? (1 - v / half[va]) / 2 : 0.5f;
                    grid.push_back(mesh.vertex(p, n, {tu, tv}));
                }
            }
            const std::size_t cols = us.size();
            for (std::size_t j = 0; j + 1 < vs.size(); ++j)
                for (std::size_t i = 0; i + 1 < cols; ++i) {
                    const auto a = grid[j * cols + i], b = grid[j * cols + i + 1];
                    const auto c = grid[(j + 1) * cols + i + 1], d = grid[(j + 1) * cols + i];
                    mesh.triangle(a, b, c, faceNormal);
                    mesh.triangle(a, c, d, faceNormal);
                }
        }
    }
    return finish(mesh, Primitive::Kind::box, {half.x * 2, half.y * 2, half.z * 2, r}, centredBox(half));
}

std::shared_ptr<Geometry> makePlane(float width, float height, float cornerRadius) {
    const float w = nonNegative(width), h = nonNegative(height);
    const float r = std::min(nonNegative(cornerRadius), std::min(w, h) / 2);
    MeshBuilder mesh;
    const Float3 n{0, 0, 1};
    auto uv = [&](float x, float y) {
        return Float2{w > 0 ? x / w + 0.5f : 0.5f, h > 0 ? 0.5f - y / h : 0.5f};
    };
    std::vector<Float2> outline;
    if (r <= 0) {
        outline = {{w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}, {-w / 2, -h / 2}};
    } else {
        constexpr int steps = 8;
        const Float2 centres[4] = {{w / 2 - r, -h / 2 + r},
                                   {w / 2 - r, h / 2 - r},
                                   {-w / 2 + r, h / 2 - r},
                                   {-w / 2 + r, -h / 2 + r}};
        for (int corner = 0; corner < 4; ++corner)
            for (int k = 0; k <= steps; ++k) {
                const float a = kPi / 2 * (float(corner) - 1) + kPi / 2 * float(k) / steps;
                outline.push_back({centres[corner].x + r * std::cos(a), centres[corner].y + r * std::sin(a)});
            }
    }
    const auto centre = mesh.vertex({0, 0, 0}, n, uv(0, 0));
    std::vector<std::uint32_t> ring;
    for (const Float2& p : outline)
        ring.push_back(mesh.vertex({p.x, p.y, 0}, n, uv(p.x, p.y)));
    for (std::size_t i = 0; i < ring.size(); ++i)
        mesh.triangle(centre, ring[i], ring[(i + 1) % ring.size()], n);
    return finish(mesh, Primitive::Kind::plane, {w, h, r, 0}, Box{{-w / 2, -h / 2, 0}, {w / 2, h / 2, 0}});
}

std::shared_ptr<Geometry> makeSphere(float radius) {
    const float r = nonNegative(radius);
    std::vector<ProfilePoint> profile;
    for (int i = 0; i <= kSphereRings; ++i) {
        const float phi = kPi * float(i) / kSphereRings;
        profile.push_back({r * std::sin(phi),
                           r * std::cos(phi),
                           {std::sin(phi), std::cos(phi), 0},
                           float(i) / kSphereRings});
    }
    MeshBuilder mesh;
    revolve(mesh, profile);
    return finish(mesh, Primitive::Kind::sphere, {r, 0, 0, 0}, centredBox({r, r, r}));
}

std::shared_ptr<Geometry> makeCylinder(float radius, float height) {
    const float r = nonNegative(radius), h = nonNegative(height);
    MeshBuilder mesh;
    revolve(mesh, {{r, h / 2, {1, 0, 0}, 0}, {r, -h / 2, {1, 0, 0}, 1}});
    annulus(mesh, 0, r, h / 2, true);
    annulus(mesh, 0, r, -h / 2, false);
    return finish(mesh, Primitive::Kind::cylinder, {r, h, 0, 0}, centredBox({r, h / 2, r}));
}

std::shared_ptr<Geometry> makeCapsule(float capRadius, float height) {
    const float r = nonNegative(capRadius);
    const float h = std::max(nonNegative(height), 2 * r);
    const float body = h / 2 - r;
    std::vector<ProfilePoint> profile;
    for (int i = 0; i <= kCapRings; ++i) {
        const float phi = kPi / 2 * float(i) / kCapRings;
        profile.push_back({r * std::sin(phi),
                           body + r * std::cos(phi),
                           {std::sin(phi), std::cos(phi), 0},
                           float(i) / (2 * kCapRings + 1)});
    }
    for (int i = 0; i <= kCapRings; ++i) {
        const float phi = kPi / 2 + kPi / 2 * float(i) / kCapRings;
        profile.push_back({r * std::sin(phi),
                           -body + r * std::cos(phi),
                           {std::sin(phi), std::cos(phi), 0},
                           float(i + kCapRings + 1) / (2 * kCapRings + 1)});
    }
    MeshBuilder mesh;
    revolve(mesh, profile);
    return finish(mesh, Primitive::Kind::capsule, {r, h, 0, 0}, centredBox({r, h / 2, r}));
}

std::shared_ptr<Geometry> makeCone(float topRadius, float bottomRadius, float height) {
    const float rt = nonNegative(topRadius), rb = nonNegative(bottomRadius), h = nonNegative(height);
    const Float3 n = normalize(Float3{h, rb - rt, 0});
    MeshBuilder mesh;
    revolve(mesh, {{rt, h / 2, n, 0}, {rb, -h / 2, n, 1}});
    if (rt > 0)
        annulus(mesh, 0, rt, h / 2, true);
    if (rb > 0)
        annulus(mesh, 0, rb, -h / 2, false);
    const float rm = std::max(rt, rb);
    return finish(mesh, Primitive::Kind::cone, {rt, rb, h, 0}, centredBox({rm, h / 2, rm}));
}

std::shared_ptr<Geometry> makeTorus(float ringRadius, float pipeRadius) {
    const float R = nonNegative(ringRadius), r = nonNegative(pipeRadius);
    MeshBuilder mesh;
    std::vector<std::uint32_t> grid;
    for (int i = 0; i <= kPipeSegments; ++i) {
        const float phi = 2 * kPi * float(i) / kPipeSegments;
        for (int j = 0; j <= kRadialSegments; ++j) {
            const float theta = 2 * kPi * float(j) / kRadialSegments;
            const Float3 n{std::cos(phi) * std::sin(theta), std::sin(phi), std::cos(phi) * std::cos(theta)};
            const Float3 p{(R + r * std::cos(phi)) * std::sin(theta), r * std::sin(phi),
                           (R + r * std::cos(phi)) * std::cos(theta)};
            grid.push_back(mesh.vertex(p, n, {float(j) / kRadialSegments, float(i) / kPipeSegments}));
        }
    }
    const int cols = kRadialSegments + 1;
    for (int i = 0; i < kPipeSegments; ++i)
        for (int j = 0; j < kRadialSegments; ++j) {
            const float phi = 2 * kPi * (float(i) + 0.5f) / kPipeSegments;
            const float theta = 2 * kPi * (float(j) + 0.5f) / kRadialSegments;
            const Float3 facing{std::cos(phi) * std::sin(theta), std::sin(phi),
                                std::cos(phi) * std::cos(theta)};
            const auto a = grid[i * cols + j], b = grid[i * cols + j + 1];
            const auto c = grid[(i + 1) * cols + j + 1], d = grid[(i + 1) * cols + j];
            mesh.triangle(a, b, c, facing);
            mesh.triangle(a, c, d, facing);
        }
    return finish(mesh, Primitive::Kind::torus, {R, r, 0, 0}, centredBox({R + r, r, R + r}));
}

std::shared_ptr<Geometry> makeTube(float innerRadius, float outerRadius, float height) {
    const float ro = nonNegative(outerRadius), ri = std::min(nonNegative(innerRadius), ro),
                h = nonNegative(height);
    MeshBuilder mesh;
    revolve(mesh, {{ro, h / 2, {1, 0, 0}, 0}, {ro, -h / 2, {1, 0, 0}, 1}});
    revolve(mesh, {{ri, h / 2, {1, 0, 0}, 0}, {ri, -h / 2, {1, 0, 0}, 1}}, true);
    annulus(mesh, ri, ro, h / 2, true);
    annulus(mesh, ri, ro, -h / 2, false);
    return finish(mesh, Primitive::Kind::tube, {ri, ro, h, 0}, centredBox({ro, h / 2, ro}));
}

std::shared_ptr<Geometry> makePyramid(float width, float height, float length) {
    const float w = nonNegative(width), h = nonNegative(height), l = nonNegative(length);
    const Float3 apex{0, h, 0};
    const Float3 base[4] = {{-w / 2, 0, l / 2}, {w / 2, 0, l / 2}, {w / 2, 0, -l / 2}, {-w / 2, 0, -l / 2}};
    MeshBuilder mesh;
    for (int i = 0; i < 4; ++i) {
        const Float3 a = base[i], b = base[(i + 1) % 4];
        const Float3 n = normalize(cross(b - a, apex - a));
        mesh.triangle(mesh.vertex(a, n, {0, 1}), mesh.vertex(b, n, {1, 1}), mesh.vertex(apex, n, {0.5f, 0}),
                      n);
    }
    const Float3 down{0, -1, 0};
    std::uint32_t q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = mesh.vertex(base[i], down, {float(i == 1 || i == 2), float(i >= 2)});
    mesh.triangle(q[0], q[1], q[2], down);
    mesh.triangle(q[0], q[2], q[3], down);
    return finish(mesh, Primitive::Kind::pyramid, {w, h, l, 0}, Box{{-w / 2, 0, -l / 2}, {w / 2, h, l / 2}});
}

} // namespace Platform::Scene
