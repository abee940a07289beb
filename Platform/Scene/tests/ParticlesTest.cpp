// Particles worked out in closed form: births, flight, fading, variation and the noise key.

#include "Platform/Scene/Particles.h"

#include <gtest/gtest.h>

using namespace Platform::Scene;

namespace {

// The celebration burst's numbers for a work screen 0.34 wide.
ParticleSystem burst() {
    ParticleSystem s;
    s.birthRate = 320;
    s.emissionDuration = 0.12f;
    s.loops = false;
    s.particleLifeSpan = 1;
    s.particleLifeSpanVariation = 0.35f;
    s.particleVelocity = 0.55f;
    s.particleVelocityVariation = 0.3f;
    s.spreadingAngle = 180;
    s.particleSize = 0.011f;
    s.particleSizeVariation = 0.006f;
    s.acceleration = {0, -0.4f, 0};
    s.particleColor = {1, 0.62f, 0.11f, 1};
    s.particleColorVariation = {0.03f, 0.1f, 0.15f, 0};
    s.opacityValues = {1, 1, 0};
    s.opacityKeyTimes = {0, 0.55f, 1};
    return s;
}

} // namespace

TEST(Particles, ABurstEmitsOnceFliesFallsAndFades) {
    const ParticleSystem s = burst();
    // 320 a second for 0.12 s: births at 0, 1/320, … 38/320.
    EXPECT_EQ(particlesAt(s, 0.05, 1).size(), 17u);
    const auto flying = particlesAt(s, 0.3, 1);
    ASSERT_EQ(flying.size(), 39u);
    Float3 spreadSum;
    for (std::size_t i = 0; i < flying.size(); ++i) {
        const Particle& p = flying[i];
        const float a = 0.3f - float(i) / 320;
        // Speed 0.55 ± 0.15 along its direction, plus the fall.
        const float flown = length(p.position - s.acceleration * (0.5f * a * a));
        EXPECT_GE(flown, 0.4f * a - 1e-4f);
        EXPECT_LE(flown, 0.7f * a + 1e-4f);
        EXPECT_GE(p.size, 0.008f - 1e-6f);
        EXPECT_LE(p.size, 0.014f + 1e-6f);
        EXPECT_FLOAT_EQ(p.color.a, 1); // opaque for the first 55 % of its life
        EXPECT_GT(p.color.r, 0.8f);    // amber, a little varied
        EXPECT_GT(p.color.r, p.color.b);
        spreadSum += normalize(p.position - s.acceleration * (0.5f * a * a));
    }
    // Every direction: no side is favoured much.
    EXPECT_LT(length(spreadSum) / float(flying.size()), 0.4f);
    // Near the end of their lives they fade; after the longest life nothing is left.
    float faded = 0;
    for (const Particle& p : particlesAt(s, 0.9, 1))
        faded = std::max(faded, 1 - p.color.a);
    EXPECT_GT(faded, 0.2f);
    EXPECT_TRUE(particlesAt(s, 1.3, 1).empty());
    EXPECT_FALSE(particlesFinished(s, 1.2));
    EXPECT_TRUE(particlesFinished(s, 1.3));
}

TEST(Particles, TheNoiseKeyDecidesTheVariation) {
    const ParticleSystem s = burst();
    const auto a = particlesAt(s, 0.4, 7), b = particlesAt(s, 0.4, 7), c = particlesAt(s, 0.4, 8);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].position, b[i].position);
    EXPECT_NE(a[0].position, c[0].position);
}

TEST(Particles, ANarrowSpreadKeepsTheEmittingDirection) {
    ParticleSystem s = burst();
    s.spreadingAngle = 0;
    s.acceleration = {};
    s.emittingDirection = {0, 2, 0};
    for (const Particle& p : particlesAt(s, 0.5, 3))
        EXPECT_NEAR(normalize(p.position).y, 1, 1e-5f);
}

TEST(Particles, ALoopingSystemKeepsEmitting) {
    ParticleSystem s;
    s.birthRate = 10;
    s.particleLifeSpan = 1;
    s.loops = true;
    EXPECT_EQ(particlesAt(s, 100.05, 1).size(), 10u);
    EXPECT_FALSE(particlesFinished(s, 1000));
    s.birthRate = 0;
    EXPECT_TRUE(particlesAt(s, 1, 1).empty());
}
