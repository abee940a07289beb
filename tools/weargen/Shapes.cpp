/*
 * Turns paths, profiles and outlines into small triangle meshes. Each geometry function fills a
 * MeshBuilder of its own and returns what it builds, so calls share no state. Curved shapes
 * (sweep, smooth lathe, ellipsoid) let neighbouring triangles share vertices that carry the
 * curve's normals, which shades them smoothly; plate and gem go through `flat`, which gives each
 * triangle its own vertices and so hard edges. Callers need not care about winding: each triangle
 * is either turned by `flat` or handed over with the direction it should face. `ring` is a sweep
 * along an ellipse, and the outline functions produce input for `plate`.
 */
#include "Shapes.h"

#include "Platform/Scene/Primitives.h"

#include <cmath>

namespace Shapes {

using namespace Platform::Scene;

namespace {

// Adds a triangle with its own flat normal, turned to face away from `inside`.
void flat(MeshBuilder& b, Float3 p, Float3 q, Float3 r, Float3 inside) {
    Float3 n = normalize(cross(q - p, r - p));
    // The triangle's centre, seen from `inside`, tells which way is out. Take p = (0,0,1), q =
    // (0,1,1), r = (1,0,1) and the origin as inside: the cross product gives n = (0,0,−1) and the
    // dot product is −1, so q and r change places and n becomes (0,0,1). Swapping keeps the
    // winding in step with the normal.
    if (dot(n, (p + q + r) / 3 - inside) < 0) {
        std::swap(q, r);
        n = -n;
    }
    b.triangle(b.vertex(p, n, {}), b.vertex(q, n, {}), b.vertex(r, n, {}));
}

// `angle` is the ellipse's parameter; it equals the direction seen from the centre only where rx
// equals ry or on an axis.
Float3 onRing(float angle, float rx, float ry) {
    return {rx * std::cos(angle), ry * std::sin(angle), 0};
}

} // namespace

// Places one elliptical section at each path point and joins neighbouring sections with quads. The
// path needs at least two points, `around` at least 3, and `across` and `deep` must not be zero
// since the normals divide by them. No stretch of the path may run parallel to `planeNormal`, or
// there is no sideways direction.
GeometryPtr sweep(const std::vector<Float3>& path, bool closed, Float3 planeNormal, float across, float deep,
                  int around) {
    MeshBuilder b;
    const int n = int(path.size());
    const Float3 up = normalize(planeNormal);
    std::vector<std::vector<std::uint32_t>> rings;
    std::vector<std::vector<Float3>> offsets;
    for (int i = 0; i < n; ++i) {
        // The tangent runs from the previous point to the next. With four points and i = 0, a
        // closed path uses points 3 and 1, while an open one stays within its ends and uses points
        // 0 and 1.
        const Float3 prev = path[std::size_t(closed ? (i + n - 1) % n : std::max(i - 1, 0))];
        const Float3 next = path[std::size_t(closed ? (i + 1) % n : std::min(i + 1, n - 1))];
        const Float3 t = normalize(next - prev);
        const Float3 side = normalize(cross(t, up));
        std::vector<std::uint32_t> r;
        std::vector<Float3> o;
        for (int k = 0; k < around; ++k) {
            const float a = 2 * kPi * float(k) / float(around);
            const Float3 off = side * (across * std::cos(a)) + up * (deep * std::sin(a));
            // An ellipse's normal is not its offset: each part is divided by its radius. With
            // across 1 and deep 2 at 45 degrees the offset is (0.71, 1.41) but the normal points
            // along (0.71, 0.35).
            const Float3 normal = normalize(side * (std::cos(a) / across) + up * (std::sin(a) / deep));
            r.push_back(b.vertex(path[std::size_t(i)] + off, normal, {}));
            o.push_back(off);
        }
        rings.push_back(std::move(r));
        offsets.push_back(std::move(o));
    }
    // Four points make four segments when closed, the last joining point 3 to point 0, and three
    // when open.
    const int segments = closed ? n : n - 1;
    for (int i = 0; i < segments; ++i) {
        const int j = (i + 1) % n;
        const auto& a = rings[std::size_t(i)];
        const auto& c = rings[std::size_t(j)];
        for (int k = 0; k < around; ++k) {
            const int k2 = (k + 1) % around;
            // The sum of two neighbouring offsets points out through the middle of the quad, which
            // is the side its two triangles must face.
            const Float3 outward =
                offsets[std::size_t(i)][std::size_t(k)] + offsets[std::size_t(i)][std::size_t(k2)];
            b.triangle(a[std::size_t(k)], a[std::size_t(k2)], c[std::size_t(k2)], outward);
            b.triangle(a[std::size_t(k)], c[std::size_t(k2)], c[std::size_t(k)], outward);
        }
    }
    if (!closed)
        for (int end : {0, n - 1}) {
            // Points away from the tube at both ends: from point 1 to point 0 at the start, from
            // the last but one to the last at the finish.
            const Float3 dir = normalize(path[std::size_t(end)] - path[std::size_t(end == 0 ? 1 : n - 2)]);
            const auto centre = b.vertex(path[std::size_t(end)], dir, {});
            const auto& r = rings[std::size_t(end)];
            for (int k = 0; k < around; ++k)
                b.triangle(centre, r[std::size_t(k)], r[std::size_t((k + 1) % around)], dir);
        }
    return b.build();
}

GeometryPtr ring(float rx, float ry, float wire, int segments, int around) {
    std::vector<Float3> path;
    // The first point is not repeated at the end, because sweep closes the path itself.
    for (int i = 0; i < segments; ++i)
        path.push_back(onRing(2 * kPi * float(i) / float(segments), rx, ry));
    return sweep(path, true, {0, 0, 1}, wire, wire, around);
}

// In smooth mode the order of the profile decides which side is out: it lies to the right of the
// direction of travel. A solid therefore starts on the axis at the bottom, runs outward, up, and
// back to the axis.
GeometryPtr lathe(const std::vector<Float2>& profile, int segments, bool smooth) {
    MeshBuilder b;
    const int n = int(profile.size());
    if (!smooth) {
        for (int i = 0; i + 1 < n; ++i)
            for (int s = 0; s < segments; ++s) {
                const float a0 = 2 * kPi * float(s) / float(segments),
                            a1 = 2 * kPi * float(s + 1) / float(segments);
                auto at = [&](int k, float a) {
                    return Float3{profile[std::size_t(k)].x * std::cos(a),
                                  profile[std::size_t(k)].x * std::sin(a), profile[std::size_t(k)].y};
                };
                const Float3 inside{0, 0, (profile[std::size_t(i)].y + profile[std::size_t(i + 1)].y) / 2};
                // A profile point on the axis gives the same position for both angles, so the
                // triangle with its edge there would have no area and is left out.
                if (profile[std::size_t(i)].x > 0)
                    flat(b, at(i, a0), at(i, a1), at(i + 1, a1), inside);
                if (profile[std::size_t(i + 1)].x > 0)
                    flat(b, at(i, a0), at(i + 1, a1), at(i + 1, a0), inside);
            }
        return b.build();
    }
    std::vector<std::vector<std::uint32_t>> rings;
    std::vector<std::vector<Float3>> normals;
    for (int i = 0; i < n; ++i) {
        const Float2 prev = profile[std::size_t(std::max(i - 1, 0))],
                     next = profile[std::size_t(std::min(i + 1, n - 1))];
        const Float2 t{next.x - prev.x, next.y - prev.y};
        // The profile's outward normal: the tangent turned a quarter (right of the way up).
        Float2 nrm{t.y, -t.x};
        const float len = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y);
        // Going straight up, t = (0, 2) gives (2, 0) and, scaled, (1, 0): away from the axis. If
        // both neighbours coincide there is no direction, and +z is used instead of dividing by
        // zero.
        nrm = len > 0 ? Float2{nrm.x / len, nrm.y / len} : Float2{0, 1};
        std::vector<std::uint32_t> r;
        std::vector<Float3> ns;
        for (int s = 0; s < segments; ++s) {
            const float a = 2 * kPi * float(s) / float(segments);
            const Float3 p{profile[std::size_t(i)].x * std::cos(a), profile[std::size_t(i)].x * std::sin(a),
                           profile[std::size_t(i)].y};
            ns.push_back({nrm.x * std::cos(a), nrm.x * std::sin(a), nrm.y});
            r.push_back(b.vertex(p, ns.back(), {}));
        }
        rings.push_back(std::move(r));
        normals.push_back(std::move(ns));
    }
    for (int i = 0; i + 1 < n; ++i)
        for (int s = 0; s < segments; ++s) {
            const int s2 = (s + 1) % segments;
            const auto &a = rings[std::size_t(i)], &c = rings[std::size_t(i + 1)];
            const Float3 facing =
                normals[std::size_t(i)][std::size_t(s)] + normals[std::size_t(i + 1)][std::size_t(s2)];
            b.triangle(a[std::size_t(s)], a[std::size_t(s2)], c[std::size_t(s2)], facing);
            b.triangle(a[std::size_t(s)], c[std::size_t(s2)], c[std::size_t(s)], facing);
        }
    return b.build();
}

// Points lie on a grid from the +z pole to the −z pole. The seam column is stored twice, at s = 0
// and s = segments, so 10 segments and 6 rings make 11 × 7 = 77 vertices. The radii must not be
// zero, as the normals divide by them.
GeometryPtr ellipsoid(Float3 radii, int segments, int rings) {
    MeshBuilder b;
    std::vector<std::uint32_t> grid;
    for (int r = 0; r <= rings; ++r) {
        const float phi = kPi * float(r) / float(rings);
        for (int s = 0; s <= segments; ++s) {
            const float a = 2 * kPi * float(s) / float(segments);
            const Float3 u{std::sin(phi) * std::cos(a), std::sin(phi) * std::sin(a), std::cos(phi)};
            grid.push_back(
                b.vertex(u * radii, normalize(Float3{u.x / radii.x, u.y / radii.y, u.z / radii.z}), {}));
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // A row holds segments + 1 entries: with 10 segments, row 2 and column 3 is entry 25.
            const auto i = [&](int rr, int ss) { return grid[std::size_t(rr * (segments + 1) + ss)]; };
            // The direction is taken at the middle of the quad, half a step on in both angles, so
            // it is also clear at the poles, where two corners meet.
            const float phi = kPi * (float(r) + 0.5f) / float(rings),
                        a = 2 * kPi * (float(s) + 0.5f) / float(segments);
            const Float3 out{std::sin(phi) * std::cos(a), std::sin(phi) * std::sin(a), std::cos(phi)};
            b.triangle(i(r, s), i(r, s + 1), i(r + 1, s + 1), out);
            b.triangle(i(r, s), i(r + 1, s + 1), i(r + 1, s), out);
        }
    return b.build();
}

GeometryPtr plate(const std::vector<Float2>& outline, float depth, float bevel) {
    MeshBuilder b;
    const int n = int(outline.size());
    // Wraps the index, so that i + 1 = n closes the shape with the first point; `k` shrinks the
    // outline toward the origin. The outline's y becomes z.
    auto at = [&](int i, float y, float k) {
        const Float2 p = outline[std::size_t((i % n + n) % n)];
        return Float3{p.x * k, y, p.y * k};
    };
    const float faceY = -depth * 0.35f; // the bevelled front stands forward of the rim
    // A point in the middle of the thickness, from which `flat` tells outside from inside. This is
    // why the outline may run either way round.
    const Float3 centre{0, depth / 2, 0};
    for (int i = 0; i < n; ++i) {
        // Front face (shrunk), bevel, side wall, back.
        flat(b, {0, faceY - depth * 0.05f, 0}, at(i, faceY, 1 - bevel), at(i + 1, faceY, 1 - bevel), centre);
        flat(b, at(i, faceY, 1 - bevel), at(i, 0, 1), at(i + 1, 0, 1), centre);
        flat(b, at(i, faceY, 1 - bevel), at(i + 1, 0, 1), at(i + 1, faceY, 1 - bevel), centre);
        flat(b, at(i, 0, 1), at(i, depth, 1), at(i + 1, depth, 1), centre);
        flat(b, at(i, 0, 1), at(i + 1, depth, 1), at(i + 1, 0, 1), centre);
        flat(b, {0, depth, 0}, at(i, depth, 1), at(i + 1, depth, 1), centre);
    }
    return b.build();
}

GeometryPtr gem(float radius, float crown, float pavilion, int facets) {
    MeshBuilder b;
    const Float3 table{0, 0, crown}, point{0, 0, -pavilion};
    for (int i = 0; i < facets; ++i) {
        const float a0 = 2 * kPi * float(i) / float(facets), a1 = 2 * kPi * float(i + 1) / float(facets);
        const Float3 g0{radius * std::cos(a0), radius * std::sin(a0), 0},
            g1{radius * std::cos(a1), radius * std::sin(a1), 0};
        const Float3 t0 = g0 * 0.55f + table, t1 = g1 * 0.55f + table;
        // The empty last argument is the origin, the centre of the girdle, which lies inside the
        // stone while crown and pavilion are both positive. Each facet adds a table triangle, two
        // for the crown and one down to the point, so 8 facets make 32 triangles.
        flat(b, table, t0, t1, {});
        flat(b, t0, g0, g1, {});
        flat(b, t0, g1, t1, {});
        flat(b, g0, point, g1, {});
    }
    return b.build();
}

GeometryPtr box(Float3 size) {
    MeshBuilder b;
    const Float3 h = size * 0.5f;
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {-1.0f, 1.0f}) {
            Float3 n{}, u{}, v{};
            // The other two axes span the face: for axis 2 (z), u is x and v is y. Each face has
            // four vertices of its own, 24 in all, so that the edges stay sharp.
            n[axis] = sign;
            u[(axis + 1) % 3] = 1;
            v[(axis + 2) % 3] = 1;
            const Float3 c = n * h, du = u * h, dv = v * h;
            const Float3 p0 = c - du - dv, p1 = c + du - dv, p2 = c + du + dv, p3 = c - du + dv;
            const auto a = b.vertex(p0, n, {}), bb = b.vertex(p1, n, {}), cc = b.vertex(p2, n, {}),
                       d = b.vertex(p3, n, {});
            b.triangle(a, bb, cc, n);
            b.triangle(a, cc, d, n);
        }
    return b.build();
}

std::vector<Float2> starOutline(int points, float outer, float inner) {
    std::vector<Float2> out;
    for (int i = 0; i < points * 2; ++i) {
        // The first tip points straight up and corners alternate between the two radii. Five
        // points make 10 corners, 36 degrees apart.
        const float a = kPi / 2 + kPi * float(i) / float(points);
        const float r = i % 2 == 0 ? outer : inner;
        out.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return out;
}

std::vector<Float2> roundedRectOutline(float halfWidth, float halfHeight, float radius, int cornerSteps) {
    std::vector<Float2> out;
    const Float2 centres[4] = {{halfWidth - radius, halfHeight - radius},
                               {-(halfWidth - radius), halfHeight - radius},
                               {-(halfWidth - radius), -(halfHeight - radius)},
                               {halfWidth - radius, -(halfHeight - radius)}};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k <= cornerSteps; ++k) {
            // Each corner sweeps a quarter turn about its own centre, and the straight sides arise
            // between the end of one and the start of the next. Three steps give 4 points per
            // corner, 16 in all; `cornerSteps` must be at least 1 because it is a divisor.
            const float a = kPi / 2 * (float(c) + float(k) / float(cornerSteps));
            out.push_back({centres[c].x + radius * std::cos(a), centres[c].y + radius * std::sin(a)});
        }
    return out;
}

} // namespace Shapes
