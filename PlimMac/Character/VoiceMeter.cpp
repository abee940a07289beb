#include "PlimMac/Character/VoiceMeter.h"

#include <algorithm>
#include <cmath>

namespace {

// The share of samples where the sign flips, mapped so that speech spans 0 (dull) to 1 (bright).
float brightnessOf(const std::vector<float>& samples) {
    int crossings = 0;
    for (std::size_t j = 0; j + 1 < samples.size(); ++j)
        if ((samples[j] >= 0) != (samples[j + 1] >= 0))
            ++crossings;
    const float value = (static_cast<float>(crossings) / static_cast<float>(samples.size()) - 0.03f) / 0.22f;
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

} // namespace

VoiceMeter::VoiceMeter(std::function<double()> clock)
    : lipSync(std::move(clock)) {}

void VoiceMeter::render(const Platform::AudioPcmBuffer& buffer) {
    if (buffer.frames < 2 || !LipSync::monoSamples(buffer, m_mono))
        return;
    lipSync.feed(m_mono, buffer.sampleRate);
    const float rms = LipSync::rms(m_mono);
    const float bright = brightnessOf(m_mono);
    bool interrupted = false;
    {
        const std::lock_guard guard(lipSync.lock);
        interrupted = lipSync.cancelled.has_value();
    }
    const std::lock_guard guard(lock);
    level = interrupted ? 0.0f : rms;
    brightness = bright;
}

void VoiceMeter::cancel(std::optional<qint64> event) {
    {
        const std::lock_guard guard(lipSync.lock);
        lipSync.cancelled = LipSync::Cancelled{lipSync.clock(), event};
        lipSync.quietRun = 0;
    }
    {
        const std::lock_guard guard(lipSync.letters.lock);
        lipSync.letters.clear();
    }
    lipSync.reset();
    const std::lock_guard guard(lock);
    level = 0;
}

void VoiceMeter::reset() {
    {
        const std::lock_guard guard(lipSync.lock);
        lipSync.cancelled.reset();
    }
    {
        const std::lock_guard guard(lipSync.letters.lock);
        lipSync.letters.clear();
    }
    lipSync.reset();
    const std::lock_guard guard(lock);
    level = 0;
}

void VoiceMeter::responseStarted(qint64 event) {
    const std::lock_guard guard(lipSync.lock);
    if (lipSync.cancelled && lipSync.cancelled->event && *lipSync.cancelled->event < event)
        lipSync.cancelled.reset();
}
