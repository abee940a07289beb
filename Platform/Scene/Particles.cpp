#include "Platform/Scene/Particles.h"

#include <QColor>
#include <algorithm>
#include <cmath>

namespace Platform::Scene {

namespace {

// splitmix64: an even spread of 64-bit values from consecutive inputs.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A number in [0, 1) for particle `i`'s quantity `what`.
float unit(std::uint64_t key, std::uint64_t i, std::uint64_t what) {
    return float(mix(key ^ mix(i * 16 + what)) >> 40) / float(1ULL << 24);
}

float varied(float value, float variation, float u) {
    return value + variation * (u - 0.5f);
}

float opacityAt(const ParticleSystem& s, float f) {
    const auto& t = s.opacityKeyTimes;
    const auto& v = s.opacityValues;
    const std::size_t n = std::min(t.size(), v.size());
    if (n == 0)
        return 1;
    if (f <= t[0])
        return v[0];
    for (std::size_t k = 1; k < n; ++k)
        if (f <= t[k]) {
            const float span = t[k] - t[k - 1];
            const float w = span > 0 ? (f - t[k - 1]) / span : 1;
            return v[k - 1] + (v[k] - v[k - 1]) * w;
        }
    return v[n - 1];
}

Color variedColour(const ParticleSystem& s, std::uint64_t key, std::uint64_t i) {
    const Float4 var = s.particleColorVariation;
    if (var == Float4{})
        return s.particleColor;
    const Color c = s.particleColor;
    float h = 0, sat = 0, b = 0, a = 0;
    QColor::fromRgbF(c.r, c.g, c.b, c.a).getHsvF(&h, &sat, &b, &a);
    h = std::max(h, 0.0f); // achromatic colours report hue −1
    h = varied(h, var.x, unit(key, i, 6));
    h -= std::floor(h);
    sat = std::clamp(varied(sat, var.y, unit(key, i, 7)), 0.0f, 1.0f);
    b = std::clamp(varied(b, var.z, unit(key, i, 8)), 0.0f, 1.0f);
    a = std::clamp(varied(a, var.w, unit(key, i, 9)), 0.0f, 1.0f);
    const QColor out = QColor::fromHsvF(h, sat, b, a);
    return {float(out.redF()), float(out.greenF()), float(out.blueF()), float(out.alphaF())};
}

// A direction within `halfAngle` radians of `axis`, even over that cap of the sphere.
Float3 spread(Float3 axis, float halfAngle, float u, float v) {
    const Float3 a = length(axis) > 0 ? normalize(axis) : Float3{0, 0, 1};
    const Float3 helper = std::abs(a.x) < 0.9f ? Float3{1, 0, 0} : Float3{0, 1, 0};
    const Float3 x = normalize(cross(helper, a)), y = cross(a, x);
    const float cosTheta = 1 - u * (1 - std::cos(std::clamp(halfAngle, 0.0f, kPi)));
    const float sinTheta = std::sqrt(std::max(0.0f, 1 - cosTheta * cosTheta));
    const float phi = 2 * kPi * v;
    return a * cosTheta + x * (sinTheta * std::cos(phi)) + y * (sinTheta * std::sin(phi));
}

float longestLife(const ParticleSystem& s) {
    return std::max(0.0f, s.particleLifeSpan + s.particleLifeSpanVariation / 2);
}

} // namespace

std::vector<Particle> particlesAt(const ParticleSystem& s, double age, std::uint64_t key) {
    std::vector<Particle> out;
    if (!(s.birthRate > 0) || age < 0)
        return out;
    // Particle i is born at i / birthRate into each emission; without looping only one emission runs.
    const double rate = s.birthRate;
    const double duration = std::max(0.0f, s.emissionDuration);
    const double oldest = age - longestLife(s);
    std::int64_t first = std::max<std::int64_t>(0, std::int64_t(std::floor(oldest * rate)));
    std::int64_t last = std::int64_t(std::floor(age * rate));
    if (!s.loops)
        last = std::min(last, std::int64_t(std::ceil(duration * rate)) - 1);
    for (std::int64_t i = first; i <= last; ++i) {
        const double born = double(i) / rate;
        if (!s.loops && born >= duration)
            break;
        const std::uint64_t n = std::uint64_t(i);
        const float life = varied(s.particleLifeSpan, s.particleLifeSpanVariation, unit(key, n, 0));
        const float a = float(age - born);
        if (life <= 0 || a < 0 || a >= life)
            continue;
        const float speed = varied(s.particleVelocity, s.particleVelocityVariation, unit(key, n, 1));
        const Float3 dir =
            spread(s.emittingDirection, s.spreadingAngle * kPi / 180, unit(key, n, 2), unit(key, n, 3));
        Particle p;
        p.position = dir * (speed * a) + s.acceleration * (0.5f * a * a);
        p.size = std::max(0.0f, varied(s.particleSize, s.particleSizeVariation, unit(key, n, 4)));
        p.color = variedColour(s, key, n);
        p.color.a *= opacityAt(s, a / life);
        out.push_back(p);
    }
    return out;
}

bool particlesFinished(const ParticleSystem& s, double age) {
    return !s.loops && age >= double(std::max(0.0f, s.emissionDuration)) + double(longestLife(s));
}

} // namespace Platform::Scene
