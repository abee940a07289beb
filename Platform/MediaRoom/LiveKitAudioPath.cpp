#include "Platform/MediaRoom/LiveKitAudioPath.h"

#include "Platform/MediaRoom/LiveKitAudioManager.h"
#include "Platform/MediaRoom/LiveKitRoom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gst/gst.h>

namespace Platform {

CaptureStage::CaptureStage()
    : m_storage(static_cast<std::size_t>(kMaxFrames) * kMaxChannels) {
    for (int c = 0; c < kMaxChannels; ++c)
        m_planes[static_cast<std::size_t>(c)] = m_storage.data() + static_cast<std::size_t>(c) * kMaxFrames;
}

void CaptureStage::process(std::int16_t* samples, int frames, int channels, double sampleRate,
                           LiveKitAudioManager& audio) {
    if (channels < 1 || channels > kMaxChannels)
        return;
    for (int start = 0; start < frames; start += kMaxFrames) {
        const int count = std::min(kMaxFrames, frames - start);
        std::int16_t* slice = samples + static_cast<std::ptrdiff_t>(start) * channels;
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                m_planes[static_cast<std::size_t>(c)][i] = static_cast<float>(slice[i * channels + c]);
        CapturedAudioBuffer buffer{m_planes.data(), channels, count};
        audio.processCapture(buffer, sampleRate);
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c) {
                const float value = std::nearbyint(m_planes[static_cast<std::size_t>(c)][i]);
                // NaN from a hook becomes silence; everything else is clamped to the 16-bit range.
                slice[i * channels + c] =
                    value == value ? static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f)) : 0;
            }
    }
}

void CaptureStage::process(GstBuffer*& buffer, LiveKitAudioManager& audio, bool silence) {
    if (!gst_buffer_is_writable(buffer))
        buffer = gst_buffer_make_writable(buffer);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return;
    process(reinterpret_cast<std::int16_t*>(map.data),
            static_cast<int>(map.size / (sizeof(std::int16_t) * kChannels)), kChannels, kRate, audio);
    if (silence)
        std::memset(map.data, 0, map.size);
    gst_buffer_unmap(buffer, &map);
}

void renderBuffer(LiveKitRemoteAudioTrack& track, GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    renderBuffer(track, reinterpret_cast<const std::int16_t*>(map.data),
                 static_cast<int>(map.size / (sizeof(std::int16_t) * CaptureStage::kChannels)),
                 CaptureStage::kChannels, CaptureStage::kRate);
    gst_buffer_unmap(buffer, &map);
}

void renderBuffer(LiveKitRemoteAudioTrack& track, const std::int16_t* samples, int frames, int channels,
                  double sampleRate) {
    const void* planes[1] = {samples};
    AudioPcmBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.channelCount = channels;
    buffer.frames = frames;
    buffer.format = AudioPcmBuffer::SampleFormat::int16;
    buffer.interleaved = true;
    buffer.planes = planes;
    track.render(buffer);
}

} // namespace Platform
