/*
 * Computes a wobbling, slowly widening ellipse as a polyline. points does the arithmetic and make
 * joins its result into a path. partial takes points already computed and cuts them at a share of
 * their length, so one ring can serve a whole run of growing fractions.
 */
#include "PlimMac/Shared/RingPath.h"

#include <algorithm>
#include <cmath>

namespace RingPath {

std::array<QPointF, kPointCount> points(std::int64_t noiseKey, bool flip, double centerX, double centerY,
                                        double radius) {
    // The arithmetic order matters: the same noise key must give the same points on every platform.
    const double base = static_cast<double>(noiseKey) * 78.233;
    // Maps a whole number to a repeatable value between -1 and 1. floor also handles negative
    // sines: v = -0.3 gives fract 0.7 and so 0.4.
    const auto hash = [base](int n) {
        const double v = std::sin(static_cast<double>(n) * 12.9898 + base) * 43758.5453;
        const double fract = v - std::floor(v);
        return fract * 2.0 - 1.0;
    };
    std::array<QPointF, kPointCount> out;
    for (int i = 0; i < kPointCount; ++i) {
        const int k = i / 9;
        const int j = i % 9;
        const double t = static_cast<double>(j) / 9.0;
        const double a = (1.0 - t) * hash(k);
        const double u = static_cast<double>(i) / 72.0;
        const double theta = u * (-6.783185307179586) + 2.5;
        // Blends linearly between hash values nine points apart, which keeps the noise smooth: for
        // i = 12, k is 1 and t is 1/3, so this is 2/3 of hash(1) plus 1/3 of hash(2).
        double noise = hash(k + 1) * t + a;
        const double wobble = std::sin(theta * 3.0 + 1.3) * 0.05;
        noise = noise * 0.02;
        const double growth = u * 0.06;
        double s = std::sin(theta);
        const double c = std::cos(theta);
        if (flip)
            s = -s;
        const double l = (wobble + 1.0) + noise;
        const double g = growth + 1.0;
        const double x = c * radius * 1.3 * l * g + centerX;
        const double y = s * radius * 0.92 * l * g + centerY;
        out[static_cast<std::size_t>(i)] = QPointF(x, y);
    }
    return out;
}

QPainterPath make(std::int64_t noiseKey, bool flip, double centerX, double centerY, double radius) {
    const auto pts = points(noiseKey, flip, centerX, centerY, radius);
    QPainterPath path(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i)
        path.lineTo(pts[i]);
    return path;
}

QPainterPath partial(const std::array<QPointF, kPointCount>& ring, double fraction, QPointF* end) {
    std::array<double, kPointCount> lengths{};
    for (std::size_t i = 1; i < ring.size(); ++i)
        lengths[i] =
            lengths[i - 1] + std::hypot(ring[i].x() - ring[i - 1].x(), ring[i].y() - ring[i - 1].y());
    // With points at lengths 0, 10 and 20 and 15 wanted, the loop draws to the second point and
    // then half of the next segment. Fraction 1 ends exactly on the last point.
    const double wanted = lengths.back() * std::clamp(fraction, 0.0, 1.0);
    QPainterPath path(ring[0]);
    QPointF last = ring[0];
    for (std::size_t i = 1; i < ring.size(); ++i) {
        if (lengths[i] <= wanted) {
            path.lineTo(ring[i]);
            last = ring[i];
            continue;
        }
        const double span = lengths[i] - lengths[i - 1];
        const double t = span > 0 ? (wanted - lengths[i - 1]) / span : 0;
        last = ring[i - 1] + (ring[i] - ring[i - 1]) * t;
        path.lineTo(last);
        break;
    }
    if (end)
        *end = last;
    return path;
}

} // namespace RingPath
