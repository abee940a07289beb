/*
 * While muted, measures each captured buffer, reports speech and then overwrites the samples with
 * silence; while not muted, buffers pass unchanged. The lock guards the shared state, but is not
 * held while measuring, queueing the callback or clearing samples. Enough loud buffers in a row
 * set a latch, and reports are throttled while it holds.
 */
#include "Vossamar/SoftwareMuteProcessor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vossamar {

namespace {

// Root mean square of one channel. Eight partial sums let the compiler vectorise the loop without
// reassociating floating-point additions on its own.
float rms(const float* samples, int frames) {
    if (frames <= 0)
        return 0.0f;
    float partial[8] = {};
    int i = 0;
    for (; i + 8 <= frames; i += 8)
        for (int lane = 0; lane < 8; ++lane)
            partial[lane] += samples[i + lane] * samples[i + lane];
    float sum = 0.0f;
    for (float p : partial)
        sum += p;
    // Adds the samples left over from the blocks of eight: with 19 frames, the loop above takes 16
    // and this one 3.
    for (; i < frames; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<float>(frames));
}

} // namespace

SoftwareMuteProcessor::SoftwareMuteProcessor(std::function<void(const MutedSpeechEvent&)> onMutedSpeech,
                                             float thresholdDb, double throttleSeconds,
                                             Platform::Clock& clock)
    : m_onMutedSpeech(std::move(onMutedSpeech))
    , m_thresholdDb(thresholdDb)
    , m_throttleSeconds(throttleSeconds)
    , m_clock(clock) {}

void SoftwareMuteProcessor::setMuted(bool muted) {
    std::lock_guard lock(m_lock);
    // Only a real change resets the counters, so repeating the same setting does not disturb a
    // running detection. The last notification time is kept, so the throttle spans unmuting and
    // muting again.
    if (muted != m_state.isMuted) {
        m_state.consecutiveAboveCount = 0;
        m_state.consecutiveBelowCount = 0;
        m_state.hangoverLatched = false;
    }
    m_state.isMuted = muted;
}

SoftwareMuteProcessor::State SoftwareMuteProcessor::state() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

float SoftwareMuteProcessor::levelInDb(const Platform::CapturedAudioBuffer& buffer) {
    float sum = 0.0f;
    for (int c = 0; c < buffer.channelCount; ++c)
        sum += rms(buffer.channels[c], buffer.frames) * (1.0f / Platform::CapturedAudioBuffer::kFullScale);
    // Dividing by at least 1 covers a buffer without channels: its mean is 0, which the floor
    // below turns into -120 dB. A mean of 0.1 gives -20 dB.
    const float mean = sum / static_cast<float>(buffer.channelCount < 2 ? 1 : buffer.channelCount);
    // std::max keeps a NaN mean (its first argument) as NaN: such a buffer then counts as quiet.
    return 20.0f * std::log10(std::max(mean, 0.000001f));
}

void SoftwareMuteProcessor::process(Platform::CapturedAudioBuffer& buffer) {
    {
        std::lock_guard lock(m_lock);
        if (!m_state.isMuted)
            return;
    }

    const float level = levelInDb(buffer);
    bool eventDue = false;
    {
        std::lock_guard lock(m_lock);
        if (level > m_thresholdDb) {
            m_state.consecutiveBelowCount = 0;
            if (++m_state.consecutiveAboveCount >= kLoudBuffersToLatch)
                m_state.hangoverLatched = true;
            if (m_state.hangoverLatched) {
                const Platform::TimePoint now = m_clock.now();
                // Checked first because subtracting TimePoint::min() from the current time would
                // overflow.
                const bool neverRaised = m_state.lastNotificationTime == Platform::TimePoint::min();
                if (neverRaised ||
                    Platform::toSeconds(now - m_state.lastNotificationTime) > m_throttleSeconds) {
                    m_state.lastNotificationTime = now;
                    eventDue = true;
                }
            }
        } else {
            // One quiet buffer restarts the loud count, but the latch stays until
            // kQuietBuffersToRelease quiet buffers follow each other.
            m_state.consecutiveAboveCount = 0;
            if (++m_state.consecutiveBelowCount >= kQuietBuffersToRelease) {
                m_state.hangoverLatched = false;
                m_state.consecutiveBelowCount = 0;
            }
        }
    }

    // The callback is copied into the queued call, so it runs later on the application's thread
    // and does not touch this processor.
    if (eventDue && m_onMutedSpeech && QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [callback = m_onMutedSpeech, level] { callback(MutedSpeechEvent{level}); }, Qt::QueuedConnection);

    for (int c = 0; c < buffer.channelCount; ++c)
        std::memset(buffer.channels[c], 0,
                    sizeof(float) * static_cast<std::size_t>(std::max(buffer.frames, 0)));
}

} // namespace Vossamar
