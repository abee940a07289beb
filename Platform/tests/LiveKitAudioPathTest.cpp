#include "Platform/MediaRoom/LiveKitAudioPath.h"

#include "Platform/MediaRoom/LiveKitAudioManager.h"
#include "Platform/MediaRoom/LiveKitRoom.h"
#include "Platform/MediaRoom/WebRtcPeer.h"
#include "testing/allocations/AllocationCounter.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <limits>

using namespace Platform;

namespace {

// Multiplies every sample by a gain; records the format it was given.
class Gain final : public CapturePostProcessor {
public:
    explicit Gain(float gain)
        : m_gain(gain) {}
    void initialize(double rate, int channels) override {
        initialized = rate;
        initializedChannels = channels;
    }
    void process(CapturedAudioBuffer& buffer) override {
        for (int c = 0; c < buffer.channelCount; ++c)
            for (float& sample : buffer.channel(c))
                sample *= m_gain;
        ++calls;
    }
    double initialized = 0;
    int initializedChannels = 0;
    int calls = 0;

private:
    float m_gain;
};

class Recording final : public AudioRenderer {
public:
    void render(const AudioPcmBuffer& buffer) override {
        frames = buffer.frames;
        channels = buffer.channelCount;
        rate = buffer.sampleRate;
        first = static_cast<const std::int16_t*>(buffer.planes[0])[0];
        interleaved = buffer.interleaved;
        ++calls;
    }
    int frames = 0, channels = 0, calls = 0;
    double rate = 0;
    std::int16_t first = 0;
    bool interleaved = false;
};

} // namespace

TEST(LiveKitAudioPath, TheCaptureHookSeesPlanesOnTheSixteenBitScaleAndWritesBackClamped) {
    LiveKitAudioManager audio;
    const auto gain = std::make_shared<Gain>(2.0f);
    audio.setCapturePostProcessor(gain);
    CaptureStage stage;
    // Stereo, interleaved: left 1000, -20000, 30000; right 7, 0, -32768.
    std::int16_t samples[] = {1000, 7, -20000, 0, 30000, -32768};
    stage.process(samples, 3, 2, 48000, audio);
    EXPECT_EQ(gain->initialized, 48000);
    EXPECT_EQ(gain->initializedChannels, 2);
    const std::int16_t expected[] = {2000, 14, -32768, 0, 32767, -32768};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(samples[i], expected[i]) << i;
}

TEST(LiveKitAudioPath, WithoutAHookBuffersPassUnchangedAndLongBuffersGoInSlices) {
    LiveKitAudioManager audio;
    CaptureStage stage;
    std::vector<std::int16_t> samples(CaptureStage::kMaxFrames * 2 + 10);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i);
    const auto original = samples;
    stage.process(samples.data(), static_cast<int>(samples.size()), 1, 48000, audio);
    EXPECT_EQ(samples, original);

    const auto gain = std::make_shared<Gain>(1.0f);
    audio.setCapturePostProcessor(gain);
    stage.process(samples.data(), static_cast<int>(samples.size()), 1, 48000, audio);
    EXPECT_EQ(gain->calls, 3);
    EXPECT_EQ(samples, original);
}

TEST(LiveKitAudioPath, TenMillisecondBuffersAllocateNothingEitherWay) {
    LiveKitAudioManager audio;
    const auto gain = std::make_shared<Gain>(0.5f);
    audio.setCapturePostProcessor(gain);
    CaptureStage stage;
    LiveKitRemoteAudioTrack track(QStringLiteral("TR_1"), QStringLiteral("voice"));
    const auto renderer = std::make_shared<Recording>();
    track.addAudioRenderer(renderer);
    std::int16_t samples[480] = {1234};
    stage.process(samples, 480, 1, 48000, audio); // the hook's initialize() is not per buffer

    const tavrin::testing::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        stage.process(samples, 480, 1, 48000, audio);
        renderBuffer(track, samples, 480, 1, 48000);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(renderer->calls, 100);
    EXPECT_EQ(renderer->frames, 480);
    EXPECT_EQ(renderer->channels, 1);
    EXPECT_EQ(renderer->rate, 48000);
    EXPECT_TRUE(renderer->interleaved);
}

TEST(LiveKitAudioPath, ThePipelinesBuffersGoThroughTheHookAndTheMuteInPlaceWithoutAllocating) {
    ASSERT_TRUE(ensureGStreamer());
    LiveKitAudioManager audio;
    const auto gain = std::make_shared<Gain>(2.0f);
    audio.setCapturePostProcessor(gain);
    LiveKitRemoteAudioTrack track(QStringLiteral("TR_1"), QStringLiteral("voice"));
    const auto renderer = std::make_shared<Recording>();
    track.addAudioRenderer(renderer);
    CaptureStage stage;
    const auto bufferOf = [](std::int16_t first) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 480 * sizeof(std::int16_t), nullptr);
        gst_buffer_memset(buffer, 0, 0, 480 * sizeof(std::int16_t));
        gst_buffer_fill(buffer, 0, &first, sizeof first);
        return buffer;
    };
    const auto firstOf = [](GstBuffer* buffer) {
        std::int16_t first = 0;
        gst_buffer_extract(buffer, 0, &first, sizeof first);
        return first;
    };
    GstBuffer* buffer = bufferOf(1000);
    GstBuffer* const original = buffer;
    stage.process(buffer, audio, false); // the hook's initialize() is not per buffer

    const tavrin::testing::AllocationCounter counter;
    stage.process(buffer, audio, false);
    renderBuffer(track, buffer);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(buffer, original) << "a writable buffer is changed in place";
    EXPECT_EQ(firstOf(buffer), 4000);
    EXPECT_EQ(renderer->first, 4000);
    EXPECT_EQ(renderer->frames, 480);
    EXPECT_EQ(renderer->rate, 48000);

    stage.process(buffer, audio, true); // a muted microphone sends silence
    EXPECT_EQ(firstOf(buffer), 0);
    EXPECT_EQ(gain->calls, 3) << "the hook still sees what was captured";
    gst_buffer_unref(buffer);

    // A buffer someone else also holds is copied, never written under them.
    GstBuffer* shared = bufferOf(100);
    gst_buffer_ref(shared);
    GstBuffer* processed = shared;
    stage.process(processed, audio, false);
    EXPECT_NE(processed, shared);
    EXPECT_EQ(firstOf(shared), 100);
    EXPECT_EQ(firstOf(processed), 200);
    gst_buffer_unref(processed);
    gst_buffer_unref(shared);
}

TEST(LiveKitAudioPath, AClearedHookSeesNoMoreBuffers) {
    LiveKitAudioManager audio;
    const auto first = std::make_shared<Gain>(0.0f);
    audio.setCapturePostProcessor(first);
    CaptureStage stage;
    std::int16_t samples[4] = {100, 100, 100, 100};
    stage.process(samples, 4, 1, 16000, audio);
    EXPECT_EQ(samples[0], 0);
    audio.setCapturePostProcessor(nullptr);
    samples[0] = 100;
    stage.process(samples, 4, 1, 16000, audio);
    EXPECT_EQ(samples[0], 100);
    EXPECT_EQ(first->calls, 1);
}
