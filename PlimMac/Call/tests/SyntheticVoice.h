#pragma once
// Synthetic voice for the lip-sync tests: a voiced vowel made of the harmonics of a 120 Hz voice under
// formant peaks (Gaussian, 90 Hz wide) and a falling spectral tilt.

#include "Platform/Dsp/Dsp.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace syntheticVoice {

// `seconds` of the vowel with formants f1, f2 (and f3) at `rate`, scaled to the given RMS.
inline std::vector<float> vowel(double rate, double seconds, float f1, float f2, float rms = 0.1f,
                                float f3 = 2800) {
    const auto n = std::size_t(rate * seconds);
    std::vector<float> out(n, 0.0f);
    for (double h = 120; h < 4000; h += 120) {
        const double envelope = std::exp(-std::pow((h - f1) / 90, 2)) +
                                0.7 * std::exp(-std::pow((h - f2) / 90, 2)) +
                                0.3 * std::exp(-std::pow((h - f3) / 90, 2));
        const double amplitude = (envelope + 0.01) * 120 / h;
        for (std::size_t i = 0; i < n; ++i)
            out[i] += float(amplitude * std::sin(2 * std::numbers::pi * h * double(i) / rate));
    }
    const float scale = rms / Platform::Dsp::rms(out);
    for (float& s : out)
        s *= scale;
    return out;
}

} // namespace syntheticVoice
