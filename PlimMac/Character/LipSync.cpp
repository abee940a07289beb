#include "PlimMac/Character/LipSync.h"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace {

double secondsSinceStart() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr float kQuietRms = 0.004f;
constexpr double kQuietRunToLift = 0.15;     // seconds of quiet that lift an interruption mark
constexpr double kLongestInterruption = 1.5; // seconds after which a mark lifts anyway

// Adds channel `channel` of `buffer`, converted to floats on the -1…1 scale, into `out`.
template <class Sample>
void addChannel(const Platform::AudioPcmBuffer& buffer, int channel, float scale, std::vector<float>& out) {
    const auto* plane = static_cast<const Sample*>(buffer.planes[buffer.interleaved ? 0 : channel]);
    const std::ptrdiff_t stride = buffer.interleaved ? buffer.channelCount : 1;
    const Sample* sample = plane + (buffer.interleaved ? channel : 0);
    for (int frame = 0; frame < buffer.frames; ++frame, sample += stride)
        out[static_cast<std::size_t>(frame)] += static_cast<float>(*sample) * scale;
}

} // namespace

float LipSync::rms(std::span<const float> samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

bool LipSync::monoSamples(const Platform::AudioPcmBuffer& buffer, std::vector<float>& out) {
    using Format = Platform::AudioPcmBuffer::SampleFormat;
    if (buffer.frames <= 0 || buffer.channelCount <= 0 || !buffer.planes || buffer.format == Format::float64)
        return false;
    const int planes = buffer.interleaved ? 1 : buffer.channelCount;
    for (int plane = 0; plane < planes; ++plane)
        if (!buffer.planes[plane])
            return false;
    out.assign(static_cast<std::size_t>(buffer.frames), 0.0f);
    for (int channel = 0; channel < buffer.channelCount; ++channel) {
        switch (buffer.format) {
        case Format::float32:
            addChannel<float>(buffer, channel, 1.0f, out);
            break;
        case Format::int16:
            addChannel<std::int16_t>(buffer, channel, 1.0f / 32768.0f, out);
            break;
        case Format::int32:
            addChannel<std::int32_t>(buffer, channel, 1.0f / 2147483648.0f, out);
            break;
        case Format::float64:
            return false;
        }
    }
    if (buffer.channelCount > 1) {
        const float share = 1.0f / static_cast<float>(buffer.channelCount);
        for (float& sample : out)
            sample *= share;
    }
    return true;
}

void LipSync::feed(std::span<const float> samples, double sampleRate) {
    const double now = clock();
    const std::lock_guard guard(lock);
    if (!cancelled)
        return;
    if (rms(samples) < kQuietRms && sampleRate > 0)
        quietRun += static_cast<double>(samples.size()) / sampleRate;
    else
        quietRun = 0;
    if (quietRun >= kQuietRunToLift || now - cancelled->since > kLongestInterruption)
        cancelled.reset();
}

LipSync::LipSync(std::function<double()> clock)
    : clock(clock ? std::move(clock) : std::function<double()>(secondsSinceStart)) {}

void LipSync::reset() {
    const std::lock_guard guard(lock);
    ++generation;
    settling = true;
}
