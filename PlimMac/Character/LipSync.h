#pragma once
// LipSync: the character's mouth from the agent's voice. It keeps the interruption gate (while the agent
// is marked interrupted its audio drives nothing), the analysis generation that every reset starts anew,
// and the text-driven mouth track of the agent's alignment (`letters`).
//
// Threads and locks:
// - `lock` guards generation, settling, cancelled and quietRun. Readers and writers: the media client's
//   audio thread (through the voice meter), the render thread, and the main thread (the voice call
//   session's interruption, response and hang-up handling). Held only for a few field accesses, never
//   while calling out; it is never taken together with the voice meter's lock.
// - `letters` has its own lock (see VisemeTrack).
// - feed() runs on the media client's audio thread; it allocates nothing.
// - `clock` may be called from any thread.
//
// Ownership: owned by its VoiceMeter; owns its text track.

#include "Platform/MediaRoom/AudioBuffers.h"
#include "PlimMac/Character/VisemeTrack.h"

#include <functional>
#include <mutex>
#include <optional>
#include <span>

class LipSync {
public:
    // The interruption mark: when the agent was interrupted (clock seconds) and the interruption's event.
    struct Cancelled {
        double since = 0;
        std::optional<qint64> event;
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };

    // `clock` gives seconds on a monotonic scale; by default the time since an unspecified start.
    explicit LipSync(std::function<double()> clock = {});
    LipSync(const LipSync&) = delete;
    LipSync& operator=(const LipSync&) = delete;

    // Audio thread: one buffer of the agent's voice as mono samples, `frames` long. While the agent is
    // marked interrupted, the mark is lifted once 0.15 s of quiet audio (RMS below 0.004) has come in a
    // row, or more than 1.5 s after the interruption.
    void feed(std::span<const float> samples, double sampleRate);

    // The buffer's channels averaged into `out` (resized to the frame count; it allocates only to grow).
    // False, with `out` left as it was, for a buffer without frames, channels or data, or in a sample
    // format other than 32-bit float or 16- or 32-bit integer. Pure; any thread.
    static bool monoSamples(const Platform::AudioPcmBuffer& buffer, std::vector<float>& out);

    // The root mean square of the samples (0 for none). Pure; any thread.
    static float rms(std::span<const float> samples);

    // Starts a new analysis generation (work scheduled before it publishes nothing) and marks the lip
    // sync as settling, so the mouth eases to rest until the voice is heard again. Takes `lock`. Any
    // thread; the voice call session calls it when the agent stops speaking.
    void reset();

    const std::function<double()> clock;

    std::mutex lock;
    qint64 generation = 0; // bumped by every reset
    bool settling = false; // true after a reset until the voice is heard again
    std::optional<Cancelled> cancelled;
    double quietRun = 0; // seconds of continuous quiet agent audio while the mark is set

    VisemeTrack letters; // the agent's alignment as a mouth track
};
