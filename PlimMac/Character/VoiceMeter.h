#pragma once
// VoiceMeter: the agent's voice level, and the source of the character's lip sync. The voice call session
// makes one for its whole life and attaches it to the agent's remote audio track in every call; the
// shell hands it to the character driver, which reads `level` and `brightness` every frame.
//
// Threads and locks:
// - `lock` guards `level` and `brightness`; it is never held together with the lip sync's locks.
// - cancel(), reset() and responseStarted(): main thread (the voice call session). Each takes the locks
//   it needs one after the other, for a few field accesses.
// - The audio thread of the media client writes `level` and `brightness` under `lock` and reads the lip
//   sync's interruption mark under the lip sync's lock; the render thread reads under the same locks.
//
// Ownership: held by shared pointer (the audio track holds its renderers weakly); owns its lip sync.

#include "PlimMac/Character/LipSync.h"

#include <functional>
#include <mutex>
#include <optional>

class VoiceMeter {
public:
    // `clock` is the lip sync's (see LipSync); tests pass their own.
    explicit VoiceMeter(std::function<double()> clock = {});
    VoiceMeter(const VoiceMeter&) = delete;
    VoiceMeter& operator=(const VoiceMeter&) = delete;

    // The agent was interrupted (`event`: the interruption's event id, when it has one): marks the lip
    // sync interrupted from now, clears the text track, resets the lip sync and drops the level to 0.
    void cancel(std::optional<qint64> event);
    // A call ended: clears the interruption mark and the text track, resets the lip sync, level 0.
    void reset();
    // The agent began a response with event id `event`: an interruption mark of an older event is
    // removed, so the new response's voice moves the mouth at once. Any other mark stays.
    void responseStarted(qint64 event);

    std::mutex lock;
    float level = 0;         // linear RMS of the agent's last audio buffer, 0 silent to 1 full scale
    float brightness = 0.4f; // zero-crossing brightness of that buffer, 0 to 1

    LipSync lipSync;
};
