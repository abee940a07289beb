#pragma once
// The per-buffer work of the real client's audio paths, apart from GStreamer's elements so it can be
// tested and measured alone:
//
// - CaptureStage: between the microphone's voice processing and the encoder. Takes one buffer of 16-bit
//   interleaved samples, lays it out as the capture hook expects (non-interleaved 32-bit float planes on
//   the 16-bit scale), runs the hook, and writes the result back in place, rounded and clamped.
// - renderBuffer: between the decoder and the renderers of a remote track. Describes one buffer of
//   decoded 16-bit interleaved samples as an AudioPcmBuffer and hands it to the track's renderers.
//
// Both paths carry 16-bit mono samples at 48 kHz (kRate, kChannels); the GstBuffer forms are what the
// pipelines' pad probes call.
//
// Real time: nothing here allocates or blocks once a CaptureStage is made (its planes are sized for
// kMaxFrames by kMaxChannels up front; larger buffers are processed in slices). The one exception is a
// captured GstBuffer that is not writable, which is copied first.
//
// Threads: a CaptureStage belongs to one capture streaming thread; renderBuffer runs on the playback
// streaming thread that delivers the buffer.

#include "Platform/MediaRoom/AudioBuffers.h"

#include <array>
#include <cstdint>
#include <vector>

typedef struct _GstBuffer GstBuffer;

namespace Platform {

class LiveKitAudioManager;
class LiveKitRemoteAudioTrack;

class CaptureStage {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 1;
    static constexpr int kMaxFrames = 960; // 20 ms at 48 kHz
    static constexpr int kMaxChannels = 2;

    CaptureStage();

    // Runs the audio manager's capture hook over `samples` (frames × channels, interleaved) in place.
    void process(std::int16_t* samples, int frames, int channels, double sampleRate,
                 LiveKitAudioManager& audio);
    // The same over a buffer of kRate/kChannels samples, then clears it when `silence` (a muted
    // microphone). `buffer` is replaced by a writable copy when it is not writable.
    void process(GstBuffer*& buffer, LiveKitAudioManager& audio, bool silence);

private:
    std::vector<float> m_storage; // kMaxChannels planes of kMaxFrames
    std::array<float*, kMaxChannels> m_planes{};
};

// Hands `frames` × `channels` interleaved samples at `sampleRate` to the track's renderers.
void renderBuffer(LiveKitRemoteAudioTrack& track, const std::int16_t* samples, int frames, int channels,
                  double sampleRate);
// The same for a buffer of CaptureStage::kRate/kChannels samples.
void renderBuffer(LiveKitRemoteAudioTrack& track, GstBuffer* buffer);

} // namespace Platform
