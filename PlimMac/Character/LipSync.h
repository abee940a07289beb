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
// - `clock` may be called from any thread.
//
// Ownership: owned by its VoiceMeter; owns its text track.

#include "PlimMac/Character/VisemeTrack.h"

#include <functional>
#include <mutex>
#include <optional>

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
