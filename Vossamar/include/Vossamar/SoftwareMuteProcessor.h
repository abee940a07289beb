#pragma once
// SoftwareMuteProcessor: the software mute gate. Installed as the media room client's capture hook, it
// leaves the microphone track published and enabled; while muted it replaces every captured buffer by
// silence before the buffer leaves the capture path, and measures the level of what it silences. When
// the user keeps talking into the muted microphone it reports MutedSpeechEvents, at most one per
// throttle interval, so the application can tell the user that they are muted.
//
// Speech detection, per muted buffer (level in dBFS: the mean of the channels' RMS, full scale 32768):
//   level > threshold ("loud")     below := 0, above += 1; at 4 in a row the latch is set. While the latch
//                                  is set, a loud buffer raises an event when more than the throttle
//                                  has passed since the last event (the first one passes at once).
//   otherwise ("quiet", also NaN)  above := 0, below += 1; at 3 in a row the latch is released and
//                                  below := 0.
// So speech is recognised after 4 loud buffers in a row and held through up to 2 quiet ones. Changing
// the muted flag zeroes both counts and releases the latch, but keeps the time of the last event.
//
//   auto gate = std::make_shared<SoftwareMuteProcessor>(onMutedSpeech, -35.0f, 3.0);
//   audioManager.setCapturePostProcessor(gate);
//   gate->setMuted(true);                 // main thread
//
// Threads: process() runs on the capture thread; setMuted() and state() on any other (the main thread).
// One lock guards the flag, the counts, the latch and the time of the last event; it is held only for a
// few field updates and never while measuring, clearing or calling out. onMutedSpeech always runs on
// the main thread, queued; the scheduled call carries its own copy of the callback. The clock's now() is
// read on the capture thread (the process clock, a QtClock, allows that).
//
// Real time: process() allocates nothing, except the scheduled call when an event is due.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/AudioManager.h"
#include "Vossamar/ConversationConfig.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace Vossamar {

class SoftwareMuteProcessor final : public Platform::CapturePostProcessor {
public:
    static constexpr int kLoudBuffersToLatch = 4;
    static constexpr int kQuietBuffersToRelease = 3;
    static constexpr float kDefaultThresholdDb = -35.0f;
    static constexpr double kDefaultThrottleSeconds = 3.0;
    static constexpr float kSilenceDb = -120.0f; // the level of a buffer of zeros

    // `thresholdDb`: level above which a buffer is loud, dBFS. `throttleSeconds`: least time between
    // two events. `clock`: the source of "now" for the throttle.
    SoftwareMuteProcessor(std::function<void(const MutedSpeechEvent&)> onMutedSpeech, float thresholdDb,
                          double throttleSeconds, Platform::Clock& clock = Platform::Clock::shared());

    void setMuted(bool muted);

    // Capture hook.
    void process(Platform::CapturedAudioBuffer& buffer) override;

    // The level of a buffer in dBFS: 20·log10 of the mean over channels of each channel's RMS / 32768,
    // the mean floored at 10^-6 (so silence reads -120). NaN when a sample is NaN.
    [[nodiscard]] static float levelInDb(const Platform::CapturedAudioBuffer& buffer);

    // What the lock guards, read together.
    struct State {
        bool isMuted = false;
        std::int64_t consecutiveAboveCount = 0;
        std::int64_t consecutiveBelowCount = 0;
        bool hangoverLatched = false;
        Platform::TimePoint lastNotificationTime = Platform::TimePoint::min(); // "the distant past"
    };
    [[nodiscard]] State state() const;

    [[nodiscard]] float mutedSpeechThresholdInDb() const { return m_thresholdDb; }
    [[nodiscard]] double mutedSpeechThrottleInSeconds() const { return m_throttleSeconds; }

private:
    mutable std::mutex m_lock;
    State m_state;
    const std::function<void(const MutedSpeechEvent&)> m_onMutedSpeech;
    const float m_thresholdDb;
    const double m_throttleSeconds;
    Platform::Clock& m_clock;
};

} // namespace Vossamar
