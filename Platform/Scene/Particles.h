#pragma once
// Particles: where the particles of a particle system are at a moment, worked out in closed form from the
// system's record, so drawing a frame needs no state carried from the frame before. Particles are born
// at the emitting node's origin, `birthRate` a second for `emissionDuration` seconds (again and again
// while the system loops), fly off within `spreadingAngle` degrees of `emittingDirection` (180: every
// direction) and fall by `acceleration`; each lives for its life span. Every varied value is spread
// evenly over value ± variation / 2, drawn from a hash of the system's noise key and the particle's
// number, so the same system shows the same particles.
//
// Positions are in the emitting node's space (the burst's node only moves, so its space and the
// world's differ by a translation). Threads: any; values only.

#include "Platform/Scene/Material.h"

#include <cstdint>
#include <vector>

namespace Platform::Scene {

struct Particle {
    Float3 position;
    float size = 0; // the sprite's width and height, scene units
    Color color;    // the varied colour; alpha is its opacity at this age
};

// The live particles `age` seconds after the system started.
std::vector<Particle> particlesAt(const ParticleSystem& system, double age, std::uint64_t noiseKey = 0);

// Whether a system that does not loop has nothing more to show after `age` seconds.
bool particlesFinished(const ParticleSystem& system, double age);

} // namespace Platform::Scene
