/*
 * Turns the agent's decoded audio into two numbers, a loudness and a brightness, and feeds the
 * same samples to the lip sync. One pass over a buffer gathers the sum of squares and the sign
 * changes, and both results are published together at the end. The main-thread calls set or clear
 * an interruption mark in the lip sync; the next buffer reads it to decide whether its loudness
 * counts.
 */
#include "PlimMac/Call/VoiceMeter.h"

#include "Platform/Dsp/Dsp.h"

#include <algorithm>
#include <cmath>

VoiceMeter::VoiceMeter(std::function<double()> clock)
    : lipSync(std::move(clock)) {}

void VoiceMeter::render(const Platform::AudioPcmBuffer& buffer) {
    if (buffer.frames < 2)
        return;
    // The buffer in chunks: each chunk feeds the lip sync and adds to the sums; the crossing test
    // carries the last sample's sign across chunk boundaries.
    double squares = 0;
    int crossings = 0;
    std::optional<bool> lastNonNegative;
    for (int first = 0; first < buffer.frames; first += int(kChunk)) {
        const std::span<float> chunk(m_mono.data(),
                                     std::min<std::size_t>(kChunk, std::size_t(buffer.frames - first)));
        if (!LipSync::monoSamples(buffer, first, chunk))
            return;
        lipSync.feed(chunk, buffer.sampleRate);
        squares += Platform::Dsp::sumOfSquares(chunk);
        for (const float sample : chunk) {
            const bool nonNegative = sample >= 0;
            if (lastNonNegative && *lastNonNegative != nonNegative)
                ++crossings;
            lastNonNegative = nonNegative;
        }
    }
    const float n = static_cast<float>(buffer.frames);
    const float rms = static_cast<float>(std::sqrt(squares / double(buffer.frames)));
    // A rate of 0.03 crossings per sample maps to 0 and 0.25 to 1: 140 crossings in 1000 frames
    // give (0.14 - 0.03) / 0.22 = 0.5. Rates outside that range are clamped.
    const float value = (static_cast<float>(crossings) / n - 0.03f) / 0.22f;
    const float bright = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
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
    // The comparison is strict: a mark of event 6 stays for a response with event 6 and goes with
    // event 7. A mark without an event id stays too.
    if (lipSync.cancelled && lipSync.cancelled->event && *lipSync.cancelled->event < event)
        lipSync.cancelled.reset();
}
