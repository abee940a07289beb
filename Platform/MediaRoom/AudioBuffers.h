#pragma once
// The two kinds of audio buffer the media room client hands out. Both are views: they own no samples,
// and are valid only during the call that receives them (copy what you keep). Nothing here allocates.
//
// - CapturedAudioBuffer: one buffer of microphone audio on its way into the room, given to the capture
//   post-processing hook, which may read and overwrite the samples in place. Non-interleaved 32-bit float
//   planes on the 16-bit integer scale: full scale is 32768.0, not 1.0.
// - AudioPcmBuffer: one decoded buffer of a remote participant's audio, given to audio renderers; its
//   sample format and layout are described by its fields.
//
// Threads: a buffer belongs to the audio thread that delivers it.

#include <cstddef>
#include <span>

namespace Platform {

struct CapturedAudioBuffer {
    static constexpr float kFullScale = 32768.0f;

    float* const* channels = nullptr; // one pointer per channel, each `frames` samples long
    int channelCount = 0;
    int frames = 0;

    [[nodiscard]] std::span<float> channel(int index) const {
        return {channels[index], static_cast<std::size_t>(frames)};
    }
};

struct AudioPcmBuffer {
    // The sample types a decoder produces. Only append at the end.
    enum class SampleFormat { float32, int16, int32, float64 };

    double sampleRate = 0;
    int channelCount = 0;
    int frames = 0;
    SampleFormat format = SampleFormat::float32;
    // true: one plane holds every channel, channel c starting c samples in, stride channelCount;
    // false: one plane per channel, stride 1.
    bool interleaved = false;
    const void* const* planes = nullptr; // 1 plane when interleaved, else channelCount planes
};

} // namespace Platform
