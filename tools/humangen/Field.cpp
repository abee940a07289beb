/*
 * Evaluates a character's signed distance field and works out the bounding boxes that keep it
 * fast. Shapes give distances in closed form; a blob folds them together in list order, then
 * applies its clips and its cuts, and the figure takes the smallest blob distance. The boxes steer
 * the skipping at each level, so Figure::finish() must run after the last edit and before any
 * sampling or near(). Gradient and projection are built purely on repeated distance samples.
 */
#include "Field.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace HumanGen {

using namespace Platform::Scene;

namespace {

constexpr float kFar = 1e9f;

Float3 absf(Float3 v) {
    return {std::abs(v.x), std::abs(v.y), std::abs(v.z)};
}

Float3 maxf(Float3 v, float m) {
    return {std::max(v.x, m), std::max(v.y, m), std::max(v.z, m)};
}

// Cone with rounded ends from a (radius ra) to b (radius rb).
float roundCone(Float3 p, Float3 a, Float3 b, float r1, float r2) {
    const Float3 ba = b - a;
    const float l2 = dot(ba, ba);
    if (l2 < 1e-12f)
        return length(p - a) - std::max(r1, r2);
    const float rr = r1 - r2;
    // Positive as long as neither end ball swallows the other, that is, while the centres are
    // farther apart than the radii differ.
    const float a2 = l2 - rr * rr;
    const float il2 = 1.0f / l2;
    const Float3 pa = p - a;
    const float y = dot(pa, ba);
    const float z = y - l2;
    // The part of pa across the axis, scaled by l2 to avoid a division. x2, y2 and z2 all carry
    // the factor l2 squared, which is why the results are multiplied by il2 after the root.
    const Float3 xv = pa * l2 - ba * y;
    const float x2 = dot(xv, xv);
    const float y2 = y * y * l2;
    const float z2 = z * z * l2;
    const float k = (rr > 0 ? 1.0f : (rr < 0 ? -1.0f : 0.0f)) * rr * rr * x2;
    // Past the b end the nearest surface is the ball there, before the a end the other ball, and
    // in between the slanted side. With equal radii k is 0 and the signs of z and y alone decide.
    if ((z > 0 ? 1.0f : -1.0f) * a2 * z2 > k)
        return std::sqrt(x2 + z2) * il2 - r2;
    if ((y > 0 ? 1.0f : -1.0f) * a2 * y2 < k)
        return std::sqrt(x2 + y2) * il2 - r1;
    return (std::sqrt(x2 * a2 * il2) + y * rr) * il2 - r1;
}

Box around(Float3 c, Float3 half) {
    Box b;
    b.grow(c - half);
    b.grow(c + half);
    return b;
}

} // namespace

float boxDistance(const Box& b, Float3 p) {
    const Float3 d = maxf(max(b.low - p, p - b.high), 0);
    return length(d);
}

// Values at least k apart give the plain minimum; closer ones dip below it, by k / 4 at most. With
// a = b = 0 and k = 0.02, h is 1 and the result is -0.005. A k of 0 must return early, as it would
// divide by zero.
float smoothMin(float a, float b, float k) {
    if (k <= 0)
        return std::min(a, b);
    const float h = std::max(k - std::abs(a - b), 0.0f) / k;
    return std::min(a, b) - h * h * k * 0.25f;
}

float smoothMax(float a, float b, float k) {
    return -smoothMin(-a, -b, k);
}

float Shape::distance(Float3 p) const {
    switch (kind) {
    case Kind::sphere:
        return length(p - a) - r1;
    case Kind::ellipsoid: {
        // The conjugate undoes the turn only for a unit quaternion.
        const Float3 q = rotate(turn.conjugate(), p - a);
        const float k0 = length(Float3{q.x / size.x, q.y / size.y, q.z / size.z});
        const Float3 q2{q.x / (size.x * size.x), q.y / (size.y * size.y), q.z / (size.z * size.z)};
        const float k1 = length(q2);
        // For equal radii r this reduces to the exact length(q) - r. At the centre k1 is 0, so the
        // depth to the closest side is returned instead.
        return k1 > 0 ? k0 * (k0 - 1) / k1 : -std::min(size.x, std::min(size.y, size.z));
    }
    case Kind::cone:
        return roundCone(p, a, b, r1, r2);
    case Kind::box: {
        // The corner radius is taken off the half extents first and added back by the final - r1,
        // so size is the outer extent. With size.x = 0.4 and r1 = 0.1, a point at x = 0.5 on the
        // axis gets 0.2 - 0.1 = 0.1.
        const Float3 q = absf(rotate(turn.conjugate(), p - a)) - size + Float3{r1, r1, r1};
        return length(maxf(q, 0)) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f) - r1;
    }
    case Kind::torus: {
        // The ring lies in the local xy plane, with z as its axis.
        const Float3 q = rotate(turn.conjugate(), p - a);
        const float ring = std::sqrt(q.x * q.x + q.y * q.y) - r2;
        return std::sqrt(ring * ring + q.z * q.z) - r1;
    }
    }
    return kFar;
}

void Shape::finish() {
    switch (kind) {
    case Kind::sphere:
        bounds = around(a, {r1, r1, r1});
        break;
    case Kind::ellipsoid: {
        // A cube of the largest radius holds the ellipsoid under any turn, so the box never needs
        // rotating.
        const float m = std::max(size.x, std::max(size.y, size.z));
        bounds = around(a, {m, m, m});
        break;
    }
    case Kind::cone: {
        const float r = std::max(r1, r2);
        bounds = around(a, {r1, r1, r1});
        bounds.grow(around(b, {r, r, r}));
        break;
    }
    case Kind::box: {
        // Half the diagonal, which no corner exceeds however the box is turned.
        const float m = length(size);
        bounds = around(a, {m, m, m});
        break;
    }
    case Kind::torus: {
        const float m = r1 + r2;
        bounds = around(a, {m, m, m});
        break;
    }
    }
}

Shape sphere(Float3 c, float r, Part part) {
    Shape s;
    s.kind = Shape::Kind::sphere;
    s.a = c;
    s.r1 = r;
    s.part = part;
    s.finish();
    return s;
}

Shape ellipsoid(Float3 c, Float3 radii, Part part, Quat turn) {
    Shape s;
    s.kind = Shape::Kind::ellipsoid;
    s.a = c;
    s.size = radii;
    s.turn = turn;
    s.part = part;
    s.finish();
    return s;
}

Shape cone(Float3 a, float ra, Float3 b, float rb, Part part) {
    Shape s;
    s.kind = Shape::Kind::cone;
    s.a = a;
    s.b = b;
    s.r1 = ra;
    s.r2 = rb;
    s.part = part;
    s.finish();
    return s;
}

Shape roundBox(Float3 c, Float3 half, float corner, Part part, Quat turn) {
    Shape s;
    s.kind = Shape::Kind::box;
    s.a = c;
    s.size = half;
    s.r1 = corner;
    s.turn = turn;
    s.part = part;
    s.finish();
    return s;
}

Shape torus(Float3 c, float ring, float pipe, Part part, Quat turn) {
    Shape s;
    s.kind = Shape::Kind::torus;
    s.a = c;
    s.r2 = ring;
    s.r1 = pipe;
    s.turn = turn;
    s.part = part;
    s.finish();
    return s;
}

float Blob::distance(Float3 p, float limit) const {
    // Still greater than limit, so sample() cannot pick this blob, and no shape is evaluated.
    if (boxDistance(bounds, p) > limit)
        return limit + boxDistance(bounds, p);
    float d = kFar;
    for (const Shape& s : shapes) {
        const float k = s.softness >= 0 ? std::min(s.softness, blend) : blend;
        // smoothMin leaves d unchanged when the other value is k or more above it, so the cheap
        // box distance can rule a shape out.
        if (boxDistance(s.bounds, p) > d + k)
            continue;
        d = smoothMin(d, s.distance(p), k);
    }
    // A hard maximum, so clip edges stay sharp. Clips come before cuts, whose skip test depends on
    // the clipped d.
    for (const Shape& s : clips)
        d = std::max(d, s.distance(p));
    for (const Shape& s : cuts) {
        const float k = s.softness >= 0 ? s.softness : cutBlend;
        // A cut changes d only where its distance is below k - d. At d = -0.05 with k = 0.008,
        // boxes farther than 0.058 are skipped.
        if (boxDistance(s.bounds, p) > k + std::max(0.0f, -d))
            continue;
        d = smoothMax(d, -s.distance(p), k);
    }
    return d;
}

// Uses raw shape distances without blend, clips or cuts. The earlier shape wins a tie, and a blob
// with no shapes yields body.
Part Blob::partAt(Float3 p) const {
    Part part = Part::body;
    float best = kFar;
    for (const Shape& s : shapes) {
        const float d = s.distance(p);
        if (d < best) {
            best = d;
            part = s.part;
        }
    }
    return part;
}

void Figure::finish() {
    m_bounds = {};
    for (Blob& blob : blobs) {
        blob.bounds = {};
        for (Shape& s : blob.shapes) {
            // Repeated although the shape helpers already did it, so that fields edited since then
            // are reflected in the bounds.
            s.finish();
            blob.bounds.grow(s.bounds);
        }
        // Clipped blobs stay inside their clips' bounds too, but a clip's box may be loose; keep the
        // union's box, grown by the blend.
        blob.bounds.low -= Float3{blob.blend, blob.blend, blob.blend};
        blob.bounds.high += Float3{blob.blend, blob.blend, blob.blend};
        for (Shape& s : blob.clips)
            s.finish();
        for (Shape& s : blob.cuts)
            s.finish();
        m_bounds.grow(blob.bounds);
    }
}

// Dropped blobs shift the indices, so a Sample's blob number from the result refers to the
// result's own list, not to this figure's.
Figure Figure::near(const Box& region, float reach) const {
    auto gap = [&](const Box& b) {
        const Float3 d = maxf(max(b.low - region.high, region.low - b.high), 0);
        return length(d);
    };
    Figure out;
    for (const Blob& blob : blobs) {
        if (gap(blob.bounds) > reach)
            continue;
        // The copy keeps the full bounds, blend and all the clips; leaving out a clip would let
        // the blob grow past it.
        Blob local = blob;
        local.shapes.clear();
        for (const Shape& s : blob.shapes)
            if (gap(s.bounds) <= reach + blob.blend)
                local.shapes.push_back(s);
        if (local.shapes.empty())
            continue;
        local.cuts.clear();
        for (const Shape& s : blob.cuts)
            if (gap(s.bounds) <= reach + std::max(blob.cutBlend, s.softness))
                local.cuts.push_back(s);
        out.blobs.push_back(std::move(local));
    }
    out.m_bounds = m_bounds;
    return out;
}

Figure::Sample Figure::sample(Float3 p) const {
    Sample best{kFar, -1};
    for (int i = 0; i < int(blobs.size()); ++i) {
        // Passing the best distance so far as the limit lets later blobs bail out early. An empty
        // figure returns blob -1.
        const float d = blobs[std::size_t(i)].distance(p, best.distance);
        if (d < best.distance)
            best = {d, i};
    }
    return best;
}

Float3 Figure::gradient(Float3 p, float h) const {
    const float dx = distance(p + Float3{h, 0, 0}) - distance(p - Float3{h, 0, 0});
    const float dy = distance(p + Float3{0, h, 0}) - distance(p - Float3{0, h, 0});
    const float dz = distance(p + Float3{0, 0, h}) - distance(p - Float3{0, 0, h});
    // Central differences, six distance samples per call. The result is not normalized, and
    // project() relies on its true length.
    return Float3{dx, dy, dz} / (2 * h);
}

Float3 Figure::project(Float3 p, float maxStep) const {
    for (int i = 0; i < 4; ++i) {
        const float d = distance(p);
        if (std::abs(d) < 1e-6f)
            break;
        const Float3 g = gradient(p);
        const float g2 = dot(g, g);
        if (g2 < 1e-8f)
            break;
        // Dividing by the squared length corrects for slopes other than 1: with d = 0.01 and a
        // gradient of length 0.5 the step is 0.02 long. Near-zero gradients have already left the
        // loop, and the total movement stays within four times maxStep.
        Float3 step = g * (d / g2);
        const float l = length(step);
        if (l > maxStep)
            step = step * (maxStep / l);
        p = p - step;
    }
    return p;
}

} // namespace HumanGen
