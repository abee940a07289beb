#pragma once
// VoiceMeter: the agent's voice level, and the source of the character's lip sync. The voice call session
// makes one for its whole life and attaches it to the agent's remote audio track in every call; the
// character driver reads `level` and `brightness` every frame and asks the lip sync for the mouth.
//
// Threads and locks:
// - `lock` guards `level` and `brightness`; it is never held together with the lip sync's locks.
// - render() runs on the media client's audio thread, one buffer at a time, and allocates nothing: it
//   converts the buffer in chunks through a scratch buffer made with the meter. It writes `level` and
//   `brightness` under `lock` and reads the lip sync's interruption mark under the lip sync's lock.
// - cancel(), reset() and responseStarted(): main thread (the voice call session). Each takes the locks
//   it needs one after the other, for a few field accesses.
//
// Ownership: held by shared pointer (the audio track holds its renderers weakly); owns its lip sync.

#include "Platform/MediaRoom/Room.h"
#include "PlimMac/Call/LipSync.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class VoiceMeter final : public Platform::AudioRenderer {
public:
    // `clock` is the lip sync's (see LipSync); tests pass their own.
    explicit VoiceMeter(std::function<double()> clock = {});
    VoiceMeter(const VoiceMeter&) = delete;
    VoiceMeter& operator=(const VoiceMeter&) = delete;

    // Audio thread: one decoded buffer of the agent's voice (32-bit float or 16- or 32-bit integer,
    // interleaved or planar). Feeds the lip sync, then sets `level` (the buffer's RMS of the channels'
    // mean; 0 while the agent is marked interrupted) and `brightness` (zero crossings per sample, mapped
    // so that speech spans 0 dull … 1 bright). A buffer of fewer than 2 frames, or one that cannot be
    // read, changes nothing.
    void render(const Platform::AudioPcmBuffer& buffer) override;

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

private:
    static constexpr std::size_t kChunk = 4096;             // frames converted at a time
    std::vector<float> m_mono = std::vector<float>(kChunk); // the audio thread's scratch buffer
};
