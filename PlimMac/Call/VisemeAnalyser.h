#pragma once
// The viseme analyser: mouth-shape weights from the agent's voice, without knowing the words. One step
// every 10 ms over the last ~25 ms of mono samples measures loudness, the drop against the recent peak,
// the first-formant centre and four band-energy contrasts, and turns them into six weights (`Visemes`):
// how much the mouth is at rest, closed, open (ah), spread (ee), rounded (oo), and how loud. The weights
// are smoothed with a rise and a fall time per channel.
//
// `VisemeDisplay` re-samples the analysis at the render rate (easing toward the newest weights, or back
// to rest when they are stale or the voice is quiet); `Visemes::mouthShape` blends weights into a mouth
// opening and width.
//
// Threads: an analyser is used by one thread at a time (the lip sync's analysis thread); it allocates
// only when it is made and when a caller's step list grows. Visemes and VisemeDisplay are plain values.

#include "Platform/Dsp/Dsp.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct Visemes {
    // Shares of the mouth's shape: the first five sum to 1 after normalisation.
    float rest = 1, closed = 0, ah = 0, ee = 0, oo = 0;
    float loudness = 0; // 0…1, not part of the sum

    static constexpr Visemes restValue() { return {}; }

    // The mouth for these weights: opening 0 (closed) … 1, width 0 (rounded) … 1 (spread).
    struct Mouth {
        float open = 0;
        float wide = 0.35f;
        friend bool operator==(const Mouth&, const Mouth&) = default;
    };
    [[nodiscard]] Mouth mouthShape() const;

    friend bool operator==(const Visemes&, const Visemes&) = default;
};

// The render-rate display of the analysis: `shown` eases toward the latest weights while they are fresh
// (younger than 0.08 s) and the voice is not quiet (tau 12 ms), else back to rest (tau 30 ms).
struct VisemeDisplay {
    struct Latest {
        Visemes visemes;
        double at = 0; // clock seconds when they were published
    };

    Visemes shown;
    std::optional<double> last;

    // `now` in clock seconds. A repeated time, or time going back, moves nothing.
    Visemes update(const std::optional<Latest>& latest, bool quiet, double now);
};

class VisemeAnalyser {
public:
    struct Features {
        float db = 0;     // frame level, dB full scale
        float dip = 0;    // dB below the loudest of the last 15 steps
        float f1 = 0;     // first-formant centre, Hz
        float spread = 0; // band-energy contrasts, dB
        float round = 0;
        float nasal = 0;
        float hiss = 0;
    };
    struct Step {
        double time = 0; // seconds of audio since the analyser was made or reset, at the step's end
        Visemes raw;
        Visemes smooth;
        Features features;
    };

    // An analyser for `sampleRate` samples per second; nothing below 8000 Hz or when the FFT cannot be
    // set up.
    static std::unique_ptr<VisemeAnalyser> make(double sampleRate);

    [[nodiscard]] double sampleRate() const { return m_sampleRate; }
    [[nodiscard]] int hop() const { return m_hop; }   // samples between steps: sampleRate / 100
    [[nodiscard]] int size() const { return m_size; } // FFT length: the largest power of two ≤ 25 ms, ≥ 256
    [[nodiscard]] const Visemes& current() const { return m_current; }
    [[nodiscard]] float peakDb() const { return m_peakDb; }

    // Consumes the samples in order and appends the steps completed on the way to `steps` (after
    // clearing it). Allocates only when `steps` must grow.
    void process(std::span<const float> samples, std::vector<Step>& steps);

    // A fresh stream: ring, counters, level history, silence and weights start again; the level peak and
    // the last step time are kept, so the loudness scale carries over to the next utterance.
    void reset();

private:
    VisemeAnalyser(double sampleRate, int size, std::unique_ptr<Platform::Dsp::RealFft> fft);
    Step analyse();
    // log10 of the power summed over the bins from `low` to `high` Hz (upper bin excluded).
    [[nodiscard]] float bandLog(float low, float high) const;

    double m_sampleRate;
    int m_hop;
    int m_size;
    std::unique_ptr<Platform::Dsp::RealFft> m_fft;
    std::vector<float> m_window;
    std::vector<float> m_ring;
    std::vector<float> m_frame;
    std::vector<float> m_power;
    int m_write = 0;
    int m_sinceHop = 0;
    std::int64_t m_heard = 0;
    double m_stepTime = 0;
    std::array<float, 15> m_recentDb{};
    int m_recentCount = 0; // valid entries of m_recentDb (a ring once full)
    int m_recentNext = 0;
    double m_silentFor = 1;
    float m_peakDb = -26;
    Visemes m_current;
};
