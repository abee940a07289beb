/*
 * Builds body pieces as cones, boxes and ellipsoids added to or cut from blobs, in a model space
 * where −y is forward and z is up. hangingArm lays out the joints along which addHand then places
 * its shapes. grooves and addEyes also measure: they finish the figure, bisect a blob's distance
 * to find its surface and lay shapes along the points found, so the blob must already have its
 * form when they run. Paints are functions that are negative inside their region.
 */
#include "Parts.h"

#include <cmath>

namespace HumanGen {

using namespace Platform::Scene;

// Takes the part along z out of the hint and completes a right-handed frame with y = z × x: z =
// (0, 0, 1) and hint (1, 0, 1) give x = (1, 0, 0), y = (0, 1, 0). The hint must not be parallel to
// z, which would leave nothing to normalize.
Quat frame(Float3 z, Float3 xHint) {
    z = normalize(z);
    const Float3 x = normalize(xHint - z * dot(xHint, z));
    return quatFromRotationColumns(x, cross(z, x), z);
}

// `count` must be at least 2, as t divides by count − 1. The curve is drawn toward `control`
// without reaching it in general: at t = 0.5 it is a quarter a, half control and a quarter b.
std::vector<Float3> arc(Float3 a, Float3 control, Float3 b, int count) {
    std::vector<Float3> out;
    for (int i = 0; i < count; ++i) {
        const float t = float(i) / float(count - 1);
        out.push_back(a * ((1 - t) * (1 - t)) + control * (2 * t * (1 - t)) + b * (t * t));
    }
    return out;
}

// The radius goes by point number, not by length: five points from 4 to 2 get 4, 3.5, 3, 2.5, 2.
// Neighbouring cones share a radius, so there is no step at a joint. Fewer than two points add
// nothing.
void tube(Blob& blob, const std::vector<Float3>& points, float r0, float r1, Part part) {
    const int n = int(points.size());
    for (int i = 0; i + 1 < n; ++i) {
        const float ta = float(i) / float(n - 1), tb = float(i + 1) / float(n - 1);
        blob.add(cone(points[std::size_t(i)], r0 + (r1 - r0) * ta, points[std::size_t(i + 1)],
                      r0 + (r1 - r0) * tb, part));
    }
}

// Each joint starts from the one before. The directions are normalized, so the three lengths come
// out exactly as given, and the outward turn fades down the arm: full, 0.7 and 0.4 of `spread`.
Joints::Arm hangingArm(Float3 clavicle, Float3 shoulder, float side, float upper, float fore, float hand,
                       float spread, float forward) {
    Joints::Arm arm;
    arm.clavicle = clavicle;
    arm.shoulder = shoulder;
    const Float3 u = normalize({side * std::sin(spread), -0.03f, -std::cos(spread)});
    arm.elbow = shoulder + u * upper;
    const Float3 f = normalize({side * std::sin(spread * 0.7f), -std::sin(forward), -std::cos(forward)});
    arm.wrist = arm.elbow + f * fore;
    const Float3 h =
        normalize({side * std::sin(spread * 0.4f), -std::sin(forward * 0.6f), -std::cos(forward * 0.6f)});
    arm.fingertip = arm.wrist + h * hand;
    return arm;
}

void addHand(Blob& skin, const Joints::Arm& arm, float side, float width, Part part) {
    const Float3 h = normalize(arm.fingertip - arm.wrist);
    const float len = length(arm.fingertip - arm.wrist);
    const Float3 out{side, 0, 0};
    // The palm box's z runs along the hand and its x points away from the body, so its first size
    // is the thickness. The hand must not point straight sideways, or frame() has no usable hint.
    const Quat turn = frame(h, out);
    const Float3 inward = normalize(Float3{-side, 0, 0} - h * dot(Float3{-side, 0, 0}, h));
    // Multiplying by `side` cancels the mirroring in `out`: for a hand hanging straight down,
    // `front` is (0, −1, 0) on both sides.
    const Float3 front = normalize(cross(h, out) * side);
    const float w = width / 0.078f; // finger thickness follows the hand's width
    // Wrist and palm.
    skin.add(cone(arm.wrist - h * 0.02f, 0.024f, arm.wrist + h * 0.02f, 0.026f, part));
    skin.add(
        roundBox(arm.wrist + h * (0.28f * len), {0.013f, 0.45f * width, 0.21f * len}, 0.012f, part, turn));
    // Four fingers, each in two parts that curl a little toward the palm and fan out slightly, kept apart
    // by their own small blend so that they read as fingers, not a mitten. The index finger is on the
    // thumb's side (front).
    const struct {
        // `across` is a fraction of the width from the middle, positive toward the front; `length`
        // scales `reach`. The longest finger spans about 0.47 + 0.5 × 1.06 = 1.0 of the hand, so
        // it ends near arm.fingertip.
        float across, length;
    } fingers[] = {{0.34f, 0.97f}, {0.115f, 1.06f}, {-0.115f, 1.0f}, {-0.33f, 0.8f}};
    const float reach = 0.5f * len;
    for (const auto& f : fingers) {
        const Float3 base = arm.wrist + h * (0.47f * len) + front * (f.across * width);
        const Float3 fan = normalize(h + front * (0.15f * f.across) + inward * 0.08f);
        const Float3 knuckle = base + fan * (0.55f * reach * f.length);
        const Float3 tip = knuckle + normalize(fan + inward * 0.2f) * (0.45f * reach * f.length);
        skin.add(soft(cone(base, 0.0082f * w, knuckle, 0.0074f * w, part), 0.004f));
        skin.add(soft(cone(knuckle, 0.0074f * w, tip, 0.0062f * w, part), 0.003f));
    }
    // The thumb: from the heel of the palm, forward and in.
    const Float3 thumbBase = arm.wrist + h * (0.14f * len) + front * (0.34f * width) + inward * 0.006f;
    const Float3 thumbJoint = thumbBase + h * (0.2f * len) + front * 0.012f + inward * 0.01f;
    skin.add(cone(thumbBase, 0.0125f * w, thumbJoint, 0.0095f * w, part));
    skin.add(soft(cone(thumbJoint, 0.0095f * w, thumbJoint + normalize(h + inward * 0.6f) * (0.14f * len),
                       0.0078f * w, part),
                  0.004f));
}

std::function<float(Float3)> lipRegion(float mouthX, float mouthZ, float halfWidth, float cornerLift,
                                       float upper, float lower) {
    return [=](Float3 p) {
        const float u = std::abs(p.x - mouthX) / halfWidth;
        // Leaves out the back of the head and everything past the corners. The second test also
        // keeps 1 − u² above 0, so the height below can't be 0.
        if (p.y > -0.06f || u >= 1)
            return 1.0f;
        const float dz = p.z - (mouthZ + cornerLift * u * u);
        // The upper lip dips a little in the middle (its bow); both lips thin toward the corners.
        const float height = dz > 0
                                 ? upper * std::pow(1 - u * u, 0.6f) * (1 - 0.28f * std::exp(-u * u / 0.02f))
                                 : lower * std::pow(1 - u * u, 0.7f);
        // A ratio, not a distance: −1 on the lip line, 0 on the contour. With `lower` 0.01, a
        // point 0.005 below the line at the middle gives 0.5 − 1 = −0.5.
        return std::abs(dz) / height - 1;
    };
}

void grooves(Figure& figure, Blob& blob, Float3 centre, const std::vector<std::vector<Float3>>& curves,
             float radius) {
    figure.finish();
    std::vector<Shape> cuts;
    for (const auto& curve : curves) {
        std::vector<Float3> onSurface;
        for (const Float3& p : curve) {
            const Float3 dir = normalize(p - centre);
            // `centre` must lie inside the blob and the surface within 0.4 of it along each
            // direction, or the bisection closes in on an end of the range.
            float inside = 0, outside = 0.4f;
            for (int k = 0; k < 24; ++k) {
                const float mid = (inside + outside) / 2;
                (blob.distance(centre + dir * mid, 1.0f) < 0 ? inside : outside) = mid;
            }
            // The cutter's axis sits 0.3 radius above the surface. At full radius it cuts 0.7
            // radius deep; at the ends, where it has 0.3 of the radius, it just touches, so the
            // groove fades to nothing.
            onSurface.push_back(centre + dir * (inside + 0.3f * radius));
        }
        for (std::size_t i = 0; i + 1 < onSurface.size(); ++i) {
            // Thinner toward both ends, so each groove fades in and out.
            const float a = std::sin(kPi * float(i) / float(onSurface.size() - 1));
            const float b = std::sin(kPi * float(i + 1) / float(onSurface.size() - 1));
            Shape s = cone(onSurface[i], radius * (0.3f + 0.7f * a), onSurface[i + 1],
                           radius * (0.3f + 0.7f * b), Part::head);
            s.softness = 0.4f * radius;
            cuts.push_back(s);
        }
    }
    // Cuts are applied after all curves are measured, so one groove can't shift the surface
    // another is placed on.
    for (const Shape& s : cuts)
        blob.cut(s);
}

void addEyes(Character& c, Blob& skin, const EyeStyle& e) {
    Figure& f = c.figure;
    for (float side : {1.0f, -1.0f}) {
        const Float3 centre{side * e.centreX, e.front + 0.012f, e.centreZ};
        const Quat tilt = Quat::axisAngle({0, 1, 0}, -side * e.tilt);
        skin.cut(
            ellipsoid(centre + Float3{0, -0.014f, 0}, {e.halfWidth, 0.016f, e.halfHeight}, Part::head, tilt));
        Blob& ball = f.blob(e.materials.white, 0);
        // Set back by the ball's radius, so its frontmost point lies at y = `front`.
        const Float3 ballCentre{side * e.centreX, e.front + e.ball, e.centreZ};
        ball.add(sphere(ballCentre, e.ball, Part::head));
        // Looking a little inward, as eyes that meet at about a metre do.
        const Float3 gaze = normalize({-side * 0.04f, -1, 0});
        // The offset isn't mirrored by `side`, so both eyes show the glint on the same side, as
        // from one light.
        const Float3 glintAt = normalize(gaze + Float3{-0.26f, 0, 0.3f});
        auto angleTo = [ballCentre](Float3 dir) {
            return [ballCentre, dir](Float3 p) {
                const float cosine = dot(normalize(p - ballCentre), dir);
                // Rounding can take the cosine slightly past 1, where acos would return NaN.
                return std::acos(std::clamp(cosine, -1.0f, 1.0f));
            };
        };
        const auto gazeAngle = angleTo(gaze), glintAngle = angleTo(glintAt);
        const float iris = e.irisAngle, pupil = e.pupilAngle, glint = e.glintAngle;
        const int irisMaterial = e.materials.iris, pupilMaterial = e.materials.pupil,
                  glintMaterial = e.materials.glint;
        c.paints.push_back(
            {e.materials.white, irisMaterial, [gazeAngle, iris](Float3 p) { return gazeAngle(p) - iris; }});
        c.paints.push_back(
            {irisMaterial, pupilMaterial, [gazeAngle, pupil](Float3 p) { return gazeAngle(p) - pupil; }});
        // The glint can lie across the pupil's edge, so it is painted over both materials.
        for (int from : {irisMaterial, pupilMaterial})
            c.paints.push_back(
                {from, glintMaterial, [glintAngle, glint](Float3 p) { return glintAngle(p) - glint; }});
    }
    // The lash lines follow the upper lids: find the lid's front just above the opening's edge.
    f.finish();
    Blob& lashes = f.blob(e.materials.lash, 0.003f);
    for (float side : {1.0f, -1.0f}) {
        std::vector<Float3> points;
        for (int i = 0; i <= 6; ++i) {
            const float angle = kPi * float(i) / 6;
            // i = 0 is the outer corner on either side, which the flick below relies on. The
            // factor 1.04 and the added 0.0015 keep the line just outside the opening, so the
            // search meets the lid and not the socket.
            const float lx = side * std::cos(angle) * e.halfWidth * 1.04f;
            const float lz = std::sin(angle) * e.halfHeight + 0.0015f;
            const float x = side * e.centreX + lx * std::cos(e.tilt),
                        z = e.centreZ + lz + side * lx * std::sin(e.tilt);
            // From inside the head forward to the surface of the skin.
            float inside = e.front + 0.03f, outside = e.front - 0.04f;
            for (int k = 0; k < 24; ++k) {
                const float mid = (inside + outside) / 2;
                (skin.distance({x, mid, z}, 1.0f) < 0 ? inside : outside) = mid;
            }
            // +y goes into the head, so the line is sunk 0.0012 into the lid; with the default
            // radius of 0.0021, about 0.0009 stands out at the outer end.
            points.push_back({x, inside + 0.0012f, z});
        }
        tube(lashes, points, e.lash, e.lash * 0.65f, Part::head);
        // A small flick at the outer corner.
        const Float3 outer = points.front();
        lashes.add(cone(outer, e.lash * 0.8f, outer + Float3{side * 0.006f, 0.003f, 0.004f}, e.lash * 0.35f,
                        Part::head));
    }
}

} // namespace HumanGen
