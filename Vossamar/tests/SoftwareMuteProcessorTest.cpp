#include "Vossamar/SoftwareMuteProcessor.h"

#include "Platform/Clock/ManualClock.h"
#include "testing/allocations/AllocationCounter.h"

#include <QCoreApplication>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using Platform::CapturedAudioBuffer;
using Vossamar::MutedSpeechEvent;
using Vossamar::SoftwareMuteProcessor;

namespace {

constexpr int kFrames = 480; // 10 ms at 48 kHz

// A two-channel 10 ms buffer; both channels hold `amplitude` (16-bit scale) unless set apart.
struct Buffer {
    std::vector<float> left = std::vector<float>(kFrames);
    std::vector<float> right = std::vector<float>(kFrames);
    std::array<float*, 2> channels{left.data(), right.data()};
    CapturedAudioBuffer view{channels.data(), 2, kFrames};

    static Buffer constant(float amplitude) {
        Buffer b;
        std::fill(b.left.begin(), b.left.end(), amplitude);
        std::fill(b.right.begin(), b.right.end(), amplitude);
        return b;
    }
    [[nodiscard]] bool silent() const {
        return std::all_of(left.begin(), left.end(), [](float s) { return s == 0.0f; }) &&
               std::all_of(right.begin(), right.end(), [](float s) { return s == 0.0f; });
    }
};

constexpr float kLoud = 3276.8f;  // -20 dBFS
constexpr float kQuiet = 32.768f; // -60 dBFS

class SoftwareMuteProcessorTest : public ::testing::Test {
protected:
    void feed(float amplitude) {
        Buffer b = Buffer::constant(amplitude);
        gate->process(b.view);
        EXPECT_TRUE(b.silent()) << "a muted gate always sends silence";
    }
    // Plays a pattern of buffers: 'L' loud, 'Q' quiet, '.' quiet at exactly the threshold level.
    void play(const char* pattern) {
        for (const char* p = pattern; *p; ++p)
            feed(*p == 'L' ? kLoud : kQuiet);
    }
    // The events that reached the main thread so far.
    const std::vector<float>& delivered() {
        QCoreApplication::processEvents();
        return events;
    }

    Platform::ManualClock clock;
    std::vector<float> events;
    std::shared_ptr<SoftwareMuteProcessor> gate = std::make_shared<SoftwareMuteProcessor>(
        [this](const MutedSpeechEvent& e) { events.push_back(e.audioLevel); }, -35.0f, 3.0, clock);
};

TEST_F(SoftwareMuteProcessorTest, UnmutedBuffersPassBitForBitAndCountNothing) {
    Buffer b = Buffer::constant(kLoud);
    b.left[0] = std::numeric_limits<float>::quiet_NaN();
    b.left[1] = std::numeric_limits<float>::denorm_min();
    b.right[2] = -0.0f;
    b.right[3] = 40000.0f;
    const Buffer original = b;
    for (int i = 0; i < 8; ++i)
        gate->process(b.view);
    EXPECT_EQ(std::memcmp(b.left.data(), original.left.data(), kFrames * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(b.right.data(), original.right.data(), kFrames * sizeof(float)), 0);
    const auto state = gate->state();
    EXPECT_EQ(state.consecutiveAboveCount, 0);
    EXPECT_EQ(state.consecutiveBelowCount, 0);
    EXPECT_FALSE(state.hangoverLatched);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(SoftwareMuteProcessorTest, LatchAndRelease) {
    struct Case {
        const char* pattern;
        std::size_t events; // raised with the clock standing still
        bool latched;
        std::int64_t above;
        std::int64_t below;
    };
    const Case cases[] = {
        {"QQQQ", 0, false, 0, 1},       // silence counts as quiet, raises nothing
        {"LLLQ", 0, false, 0, 1},       // three loud buffers are not speech yet
        {"LLLL", 1, true, 4, 0},        // the fourth raises the first event at once
        {"LLLLQL", 1, true, 1, 0},      // one quiet buffer does not release (throttled, no new event)
        {"LLLLQQL", 1, true, 1, 0},     // nor do two
        {"LLLLQQQ", 1, false, 0, 0},    // three release, and the count starts over
        {"LLLLQQQLLL", 1, false, 3, 0}, // after a release four new loud buffers are needed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        events.clear();
        gate = std::make_shared<SoftwareMuteProcessor>(
            [this](const MutedSpeechEvent& e) { events.push_back(e.audioLevel); }, -35.0f, 3.0, clock);
        gate->setMuted(true);
        play(c.pattern);
        const auto state = gate->state();
        EXPECT_EQ(delivered().size(), c.events);
        EXPECT_EQ(state.hangoverLatched, c.latched);
        EXPECT_EQ(state.consecutiveAboveCount, c.above);
        EXPECT_EQ(state.consecutiveBelowCount, c.below);
    }
}

TEST_F(SoftwareMuteProcessorTest, EventsCarryTheLevelAndAreMoreThanTheThrottleApart) {
    gate->setMuted(true);
    play("LLLL");
    ASSERT_EQ(delivered().size(), 1u);
    EXPECT_NEAR(events[0], -20.0f, 1e-4);

    clock.advanceSeconds(3.0);
    play("L");
    EXPECT_EQ(delivered().size(), 1u) << "exactly 3.0 s after the last event is still too soon";
    clock.advanceSeconds(0.001);
    play("L");
    EXPECT_EQ(delivered().size(), 2u);
}

TEST_F(SoftwareMuteProcessorTest, ALevelEqualToTheThresholdIsQuiet) {
    Buffer probe = Buffer::constant(kLoud);
    const float level = SoftwareMuteProcessor::levelInDb(probe.view);
    gate = std::make_shared<SoftwareMuteProcessor>(
        [this](const MutedSpeechEvent& e) { events.push_back(e.audioLevel); }, level, 3.0, clock);
    gate->setMuted(true);
    play("LLLLLL");
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(gate->state().consecutiveBelowCount, 0) << "six quiet buffers: released twice";
    EXPECT_FALSE(gate->state().hangoverLatched);
}

TEST_F(SoftwareMuteProcessorTest, MuteChangesResetTheCountsButNotTheThrottle) {
    gate->setMuted(true);
    play("LLLL");
    ASSERT_EQ(delivered().size(), 1u);
    gate->setMuted(true);
    EXPECT_TRUE(gate->state().hangoverLatched) << "setting the same value keeps the counts";

    gate->setMuted(false);
    gate->setMuted(true);
    auto state = gate->state();
    EXPECT_FALSE(state.hangoverLatched);
    EXPECT_EQ(state.consecutiveAboveCount, 0);
    EXPECT_EQ(state.lastNotificationTime, clock.now());

    clock.advanceSeconds(1.0);
    play("LLLL");
    EXPECT_EQ(delivered().size(), 1u) << "the throttle still runs from the first event";
    EXPECT_TRUE(gate->state().hangoverLatched);
    clock.advanceSeconds(2.5);
    play("L");
    EXPECT_EQ(delivered().size(), 2u);
}

TEST(SoftwareMuteLevel, MeanOfTheChannelsOnTheSixteenBitScale) {
    Buffer zeros;
    EXPECT_FLOAT_EQ(SoftwareMuteProcessor::levelInDb(zeros.view), SoftwareMuteProcessor::kSilenceDb);

    Buffer fullLeft;
    std::fill(fullLeft.left.begin(), fullLeft.left.end(), 32768.0f);
    // Left RMS 1.0, right 0.0: the mean is 0.5, about -6.02 dB.
    EXPECT_NEAR(SoftwareMuteProcessor::levelInDb(fullLeft.view), 20.0f * std::log10(0.5f), 1e-4);

    Buffer mono = Buffer::constant(kLoud);
    mono.view.channelCount = 1;
    EXPECT_NEAR(SoftwareMuteProcessor::levelInDb(mono.view), -20.0f, 1e-4);

    CapturedAudioBuffer none{nullptr, 0, 0};
    EXPECT_FLOAT_EQ(SoftwareMuteProcessor::levelInDb(none), SoftwareMuteProcessor::kSilenceDb);

    Buffer broken = Buffer::constant(kLoud);
    broken.right[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(SoftwareMuteProcessor::levelInDb(broken.view)));
}

TEST_F(SoftwareMuteProcessorTest, ANaNBufferIsQuietAndStillCleared) {
    gate->setMuted(true);
    play("LLL");
    Buffer broken = Buffer::constant(kLoud);
    broken.left[0] = std::numeric_limits<float>::quiet_NaN();
    gate->process(broken.view);
    EXPECT_TRUE(broken.silent());
    EXPECT_EQ(gate->state().consecutiveAboveCount, 0);
    EXPECT_EQ(gate->state().consecutiveBelowCount, 1);
}

TEST_F(SoftwareMuteProcessorTest, ProcessingAllocatesNothingUnlessAnEventIsDue) {
    Buffer loud = Buffer::constant(kLoud);
    Buffer quiet = Buffer::constant(kQuiet);
    {
        const tavrin::testing::AllocationCounter counter;
        gate->process(loud.view); // unmuted
        EXPECT_EQ(counter.count(), 0u);
    }
    gate->setMuted(true);
    for (int round = 0; round < 3; ++round) {
        const tavrin::testing::AllocationCounter counter;
        for (int i = 0; i < 3; ++i) {
            std::fill(loud.left.begin(), loud.left.end(), kLoud);
            std::fill(loud.right.begin(), loud.right.end(), kLoud);
            gate->process(loud.view);
        }
        gate->process(quiet.view);
        EXPECT_EQ(counter.count(), 0u) << "round " << round;
    }
    EXPECT_TRUE(delivered().empty());

    play("LLL");
    Buffer fourth = Buffer::constant(kLoud);
    const tavrin::testing::AllocationCounter counter;
    gate->process(fourth.view);
    EXPECT_GT(counter.count(), 0u) << "the scheduled call of a due event is the one allocation";
    EXPECT_EQ(delivered().size(), 1u);
}

} // namespace
