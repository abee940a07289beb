// Real-time work allocates nothing: the voice meter on the audio thread, and the driver's frame once its
// framing is settled (the allocation counter replaces operator new and delete of the whole test program).

#include "PlimMac/Call/VoiceMeter.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "testing/allocations/AllocationCounter.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(VoiceMeterAudioThread, RenderingAllocatesNothing) {
    VoiceMeter meter;
    std::vector<float> floats(2 * 9000);
    for (std::size_t i = 0; i < floats.size(); ++i)
        floats[i] = 0.3f * float(std::sin(0.05 * double(i)));
    std::vector<std::int16_t> shorts(480);
    for (std::size_t i = 0; i < shorts.size(); ++i)
        shorts[i] = std::int16_t(8000 * std::sin(0.07 * double(i)));
    const void* interleaved[] = {floats.data()};
    const void* planar[] = {floats.data(), floats.data() + 9000};
    const void* mono16[] = {shorts.data()};
    using Format = Platform::AudioPcmBuffer::SampleFormat;
    const Platform::AudioPcmBuffer buffers[] = {
        {48000, 2, 9000, Format::float32, true, interleaved}, // longer than the meter's chunk
        {48000, 2, 9000, Format::float32, false, planar},
        {24000, 1, 480, Format::int16, true, mono16},
    };
    meter.render(buffers[0]); // the analysis thread makes its analyser on the first buffer
    meter.lipSync.waitForAnalysis();
    const tavrin::testing::AllocationCounter counter;
    for (int round = 0; round < 20; ++round)
        for (const auto& buffer : buffers)
            meter.render(buffer);
    EXPECT_EQ(counter.count(), 0u);
    const std::lock_guard guard(meter.lock);
    EXPECT_GT(meter.level, 0.01f);
}

TEST(CharacterFrame, PosingAndAnimatingAllocateNothing) {
    const auto meter = std::make_shared<VoiceMeter>();
    CharacterDriver driver(meter, Character::Kind{QStringLiteral("robot")}, false);
    {
        const std::lock_guard guard(meter->lock);
        meter->level = 0.1f; // speaking: the mouth follows the level
    }
    double now = 5;
    for (int i = 0; i < 30; ++i, now += 1.0 / 60) // the first frames build the framing envelope
        driver.renderFrame({260, 364}, now);
    const tavrin::testing::AllocationCounter counter;
    for (int i = 0; i < 120; ++i, now += 1.0 / 60)
        driver.renderFrame({260, 364}, now);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
