/*
 * Turns voice samples into mouth-shape weights about a hundred times a second, and eases those
 * weights for drawing. process() fills a ring and, once per hop, analyse() takes the level and
 * spectrum of the latest window, derives a few band features, maps them to weights and smooths
 * them into m_current. Level history, the slowly falling peak and the length of the silence carry
 * over between steps, so samples must arrive in order and from one stream. VisemeDisplay is a
 * separate second smoothing, driven by the time between frames rather than by samples.
 */
#include "PlimMac/Call/VisemeAnalyser.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFloorPower = 1e-12f;

float clamp01(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

// Smoothstep of x clamped to 0…1.
float ss(float x) {
    const float c = clamp01(x);
    return (3 - 2 * c) * c * c;
}

// Divides the five shape weights by their sum; all zero becomes rest.
void normalise(Visemes& v) {
    const float total = v.rest + v.closed + v.ah + v.ee + v.oo;
    if (total > 0.000001f) {
        v.rest /= total;
        v.closed /= total;
        v.ah /= total;
        v.ee /= total;
        v.oo /= total;
    } else {
        v.rest = 1;
        v.closed = v.ah = v.ee = v.oo = 0;
    }
}

// Rise and fall time constants (seconds) per channel, in field order.
struct Taus {
    float rise, fall;
};
constexpr Taus kTaus[6] = {{0.07f, 0.025f}, {0.012f, 0.045f}, {0.03f, 0.035f},
                           {0.03f, 0.035f}, {0.035f, 0.04f},  {0.02f, 0.04f}};

// The order here must match kTaus, whose entries are picked by the same index; 5 is loudness.
float* channel(Visemes& v, int i) {
    float* fields[6] = {&v.rest, &v.closed, &v.ah, &v.ee, &v.oo, &v.loudness};
    return fields[i];
}

} // namespace

Visemes::Mouth Visemes::mouthShape() const {
    const float total = rest + closed + ah + ee + oo;
    // Written as a negated comparison so that a NaN total also takes the neutral mouth.
    if (!(total > 0))
        return {0, 0.35f};
    // (open, wide) of rest, closed, ah, ee and oo.
    const float open = ah * 1 + ee * 0.4f + oo * 0.4f;
    const float wide = rest * 0.35f + closed * 0.42f + ah * 0.55f + ee * 1 + oo * 0;
    // Rest and closed add nothing to the opening but still count in the total, so they pull it
    // down. With closed 0.5, ah 0.5 and loudness 1, open is 0.5 and wide is 0.21 + 0.275 = 0.485.
    return {std::min(1.0f, open * loudness / total), wide / total};
}

Visemes VisemeDisplay::update(const std::optional<Latest>& latest, bool quiet, double now) {
    const double dt = now - last.value_or(now);
    // The first call has no earlier time, so its step is 0 and `shown` stays as it is; a clock
    // that runs backwards is treated alike. The 0.1 s cap limits how far one late frame can move
    // the mouth.
    const double step = dt >= 0 ? std::min(dt, 0.1) : 0;
    last = now;
    const bool fresh = latest && !quiet && now - latest->at < 0.08;
    const Visemes target = fresh ? latest->visemes : Visemes::restValue();
    const double tau = fresh ? 0.012 : 0.03;
    // The exponential makes the easing independent of the frame rate. With fresh visemes, a 16.7
    // ms frame covers about 75% of the remaining distance.
    const float a = step > 0 ? float(1 - std::exp(-step / tau)) : 0.0f;
    Visemes goal = target;
    for (int i = 0; i < 6; ++i) {
        float& s = *channel(shown, i);
        s += a * (*channel(goal, i) - s);
    }
    return shown;
}

std::unique_ptr<VisemeAnalyser> VisemeAnalyser::make(double sampleRate) {
    // The negated test also rejects a NaN rate.
    if (!(sampleRate >= 8000))
        return nullptr;
    int size = 256;
    // Picks the largest power of two that fits in 25 ms, but never less than 256. At 48,000 Hz the
    // limit is 1,200 samples, giving 1,024; at 16,000 Hz it is 400, so 256 stays.
    while (2.0 * size <= 0.025 * sampleRate)
        size *= 2;
    auto fft = Platform::Dsp::RealFft::make(size);
    if (!fft)
        return nullptr;
    return std::unique_ptr<VisemeAnalyser>(new VisemeAnalyser(sampleRate, size, std::move(fft)));
}

VisemeAnalyser::VisemeAnalyser(double sampleRate, int size, std::unique_ptr<Platform::Dsp::RealFft> fft)
    : m_sampleRate(sampleRate)
    , m_hop(std::max(1, int(sampleRate / 100)))
    , m_size(size)
    , m_fft(std::move(fft))
    , m_window(std::size_t(size))
    , m_ring(std::size_t(size), 0.0f)
    , m_frame(std::size_t(size), 0.0f)
    , m_power(std::size_t(size / 2), 0.0f) {
    Platform::Dsp::hannWindow(m_window, true);
}

void VisemeAnalyser::reset() {
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
    m_write = 0;
    m_sinceHop = 0;
    m_heard = 0;
    m_recentCount = 0;
    m_recentNext = 0;
    // Starts beyond the 0.18 s pause limit, so quiet right after a reset reads as rest and not as
    // briefly closed lips.
    m_silentFor = 1;
    m_current = Visemes::restValue();
}

// Buffers need not line up with hops: the remainder is carried in m_sinceHop, so one call may
// yield no steps or several. Step times count from the last reset, in samples heard.
void VisemeAnalyser::process(std::span<const float> samples, std::vector<Step>& steps) {
    steps.clear();
    for (const float sample : samples) {
        m_ring[std::size_t(m_write)] = sample;
        if (++m_write == m_size)
            m_write = 0;
        ++m_sinceHop;
        ++m_heard;
        if (m_sinceHop == m_hop) {
            m_sinceHop = 0;
            m_stepTime = double(m_heard) / m_sampleRate;
            steps.push_back(analyse());
        }
    }
}

float VisemeAnalyser::bandLog(float low, float high) const {
    const float binHz = float(m_sampleRate) / float(m_size);
    const float nyquist = float(0.5 * m_sampleRate);
    const int half = m_size / 2;
    const int a = std::max(1, int(std::round(low / binHz)));
    // The band covers bins a to b - 1. It skips bin 0, the constant offset, and is clipped at half
    // the sample rate, so at 8,000 Hz the hiss band ends near 4,000 Hz. A band left without bins
    // gives the floor value, -12.
    const int b = std::min(int(std::round(std::min(high, nyquist) / binHz)), half - 1);
    if (b <= a)
        return std::log10(kFloorPower);
    const double total =
        Platform::Dsp::sum(std::span<const float>(m_power).subspan(std::size_t(a), std::size_t(b - a)));
    return float(std::log10(total + double(kFloorPower)));
}

VisemeAnalyser::Step VisemeAnalyser::analyse() {
    // The ring unrolled, oldest sample first.
    const auto write = std::size_t(m_write);
    // m_write is the next slot to overwrite and therefore holds the oldest sample.
    std::copy(m_ring.begin() + std::ptrdiff_t(write), m_ring.end(), m_frame.begin());
    std::copy(m_ring.begin(), m_ring.begin() + std::ptrdiff_t(write),
              m_frame.begin() + std::ptrdiff_t(m_ring.size() - write));

    Features f;
    // The level is taken before the window is applied, which would lower it. The lower bound keeps
    // digital silence at -120 dB instead of minus infinity.
    f.db = 20 * std::log10(std::max(Platform::Dsp::rms(m_frame), 0.000001f));
    for (std::size_t i = 0; i < m_frame.size(); ++i)
        m_frame[i] *= m_window[i];
    m_fft->powerSpectrum(m_frame, m_power);

    f.spread = 10 * (bandLog(1800, 3400) - bandLog(800, 1700));
    f.round = 10 * (bandLog(200, 900) - bandLog(900, 4000));
    f.nasal = 10 * (bandLog(80, 400) - bandLog(400, 4000));
    f.hiss = 10 * (bandLog(3500, 7500) - bandLog(200, 1100));
    {
        const float binHz = float(m_sampleRate) / float(m_size);
        const int lo = std::max(1, int(250 / binHz));
        const int hi = std::min(m_size / 2 - 1, int(1000 / binHz));
        double weighted = 0, total = 0;
        for (int k = lo; k <= hi && hi > lo; ++k) {
            weighted += double(float(k) * binHz) * m_power[std::size_t(k)];
            total += m_power[std::size_t(k)];
        }
        // The power-weighted mean frequency between about 250 and 1,000 Hz, or 0 when there is no
        // power there.
        f.f1 = hi > lo && total > 0 ? float(weighted / total) : 0.0f;
    }

    // The loudest of the last 15 steps, this one included.
    m_recentDb[std::size_t(m_recentNext)] = f.db;
    m_recentNext = (m_recentNext + 1) % int(m_recentDb.size());
    m_recentCount = std::min(m_recentCount + 1, int(m_recentDb.size()));
    // Only the filled entries are searched, so leftovers from before a reset do not count. The
    // current step is among them, which keeps `dip` at 0 or above.
    const float loudest = *std::max_element(m_recentDb.begin(), m_recentDb.begin() + m_recentCount);
    f.dip = loudest - f.db;

    const double hopSeconds = double(m_hop) / m_sampleRate;
    const float z = clamp01((f.db + 50) / 10);
    // Voicing rises smoothly from 0 at -50 dB to 1 at -40 dB, so the test below switches at -45
    // dB.
    const float v = (3 - 2 * z) * z * z;
    float silent = 0;
    float peak = m_peakDb;
    if (v > 0.5f) {
        m_silentFor = 0;
        // The peak falls by 3 dB per second of voice and jumps up at once to a louder step. In
        // quiet it holds, so a pause does not change the loudness scale.
        peak = std::max(m_peakDb - float(3 * hopSeconds), f.db);
    } else {
        m_silentFor += hopSeconds;
        silent = m_silentFor > 0.18 ? 1.0f : 0.0f;
    }
    m_peakDb = std::max(-40.0f, peak);

    // The closure measure: it grows as the level drops 9 to 18 dB below the recent loudest step,
    // or as low frequencies outweigh the rest by 15 to 20 dB.
    const float k = std::max(ss((f.dip - 9) / 9), ss((f.nasal - 15) / 5));
    const float hiss = ss(f.hiss / 15);
    const float E = std::max(ss((f.spread + 2) / 10), hiss);
    const float O = ss((f.round - 11) / 6) * (1 - hiss) * (1 - ss((f.spread + 12) / 12));
    // The constant 0.2 keeps A + E + O above zero for the division below and makes ah the shape
    // used when no feature stands out.
    const float A = ss((f.f1 - 520) / 130) * (1 - 0.5f * std::max(E, O)) + 0.2f;

    Visemes raw;
    raw.rest = (1 - v) * silent;
    // Quiet shorter than 0.18 s counts as closed lips, longer quiet as rest. The five weights
    // share out v and 1 - v, so they already sum to 1 apart from rounding.
    raw.closed = v * k + (1 - v) * (1 - silent);
    const float open = v * (1 - k) / (A + E + O);
    raw.ah = open * A;
    raw.ee = open * E;
    raw.oo = open * O;
    normalise(raw);
    // Loudness is relative to the running peak: 24 dB below it gives 0, and 4 dB below it or
    // louder gives the full factor. With a peak of -20 dB, a step at -34 dB gives 10 / 20 = 0.5
    // before the other factors.
    raw.loudness = v * (1 - k) * clamp01((f.db - (m_peakDb - 24)) / 20) * (1 - 0.6f * hiss);

    for (int i = 0; i < 6; ++i) {
        float& current = *channel(m_current, i);
        const float target = *channel(raw, i);
        // Closed rises fastest, covering about 57% of the gap in a 10 ms hop, so short closures
        // still show; rest rises slowest, about 13%.
        const float tau = target > current ? kTaus[i].rise : kTaus[i].fall;
        current += float(1 - std::exp(-hopSeconds / double(tau))) * (target - current);
    }
    // The channels move at different speeds, so their sum drifts from 1 and has to be restored.
    normalise(m_current);
    return {m_stepTime, raw, m_current, f};
}
