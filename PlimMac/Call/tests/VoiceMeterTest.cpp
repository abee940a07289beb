/*
 * Checks how speech becomes mouth movement: letters with timings turn into shapes on a timeline,
 * and audio buffers turn into a level and a brightness. Interruptions tie the two together, since
 * one empties the timeline, drops the level to zero and leaves a mark that holds the level down
 * until a newer response, enough quiet or enough time lifts it. The meter reads its time from a
 * number the fixture sets, so these limits are tested without waiting. Level and mark are guarded
 * by separate locks, which the fixture's helpers take.
 */
#include "PlimMac/Call/VoiceMeter.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

using Shape = VisemeTrack::Shape;
using Shapes = std::vector<std::optional<Shape>>;

// One shape serves several letters: in the cases below p and b give m, while s, z, l and t give d.
// The shapes h and other have equal values, so a comparison can't tell them apart.
constexpr Shape m{0.0f, 0.45f}, a{0.85f, 0.5f}, d{0.22f, 0.6f}, e{0.5f, 0.75f}, i{0.28f, 1.0f}, h{0.3f, 0.5f},
    sh{0.25f, 0.15f}, round{0.2f, 0.0f}, other{0.3f, 0.5f};

// Splits by UTF-16 unit, giving one string per letter, the form in which the track takes its text.
QStringList letters(const char* word) {
    QStringList out;
    for (const QChar c : QString::fromUtf8(word))
        out << QString(c);
    return out;
}

// The result has one entry per input string, so both letters of a digraph carry its shape and
// timings still line up by index. An entry without a value is a pause. An e followed by a
// combining accent takes the default shape, as the single character é does, and not that of a
// plain e.
TEST(VisemeTrackShapes, LettersDigraphsAndSpellingRules) {
    const struct {
        const char* word;
        Shapes expected;
    } cases[] = {
        {"ship", {sh, sh, i, m}},
        {"made", {m, a, d, d}},            // the silent e keeps the d's shape
        {"be", {m, e}},                    // too short for a silent e
        {"see", {d, i, i}},                // s, then the digraph ee
        {"ball", {m, a, d, d}},            // the doubled l repeats
        {"zoo", {d, round, round}},        // z, then the digraph oo
        {"Hi!", {h, i, std::nullopt}},     // upper case is read as lower; "!" is a pause
        {"a 9", {a, std::nullopt, other}}, // a digit takes the default shape
        {"\u00e9t\u00e9", {other, d, other}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisemeTrack::shapes(letters(c.word)), c.expected) << c.word;
    // Strings longer than one character count by their first; an empty string is a pause.
    EXPECT_EQ(VisemeTrack::shapes({QStringLiteral("Mb"), QString(), QStringLiteral("e\u0301x")}),
              (Shapes{m, std::nullopt, other}));
}

// Times go in as milliseconds and come out as seconds, and a chunk is shifted by the total before
// it. The first ends at 300 + 500 = 800 ms, so the s that starts at 100 ms lands at 0.9 and the o
// ends at 0.8 + 1.2 = 2.0. The silent 100 ms before the s stays as a gap.
TEST(VisemeTrackAlignment, ChunksFollowEachOtherOnTheTimeline) {
    VisemeTrack track;
    track.appendAlignment(letters("hi"), {0, 300}, {300, 500});   // ends at 800 ms
    track.appendAlignment(letters("so"), {100, 700}, {400, 500}); // ends at 1200 ms of its own time
    const std::lock_guard guard(track.lock);
    EXPECT_DOUBLE_EQ(track.total, 2.0);
    ASSERT_EQ(track.segments.size(), 4u);
    EXPECT_DOUBLE_EQ(track.segments[2].start, 0.9);
    EXPECT_DOUBLE_EQ(track.segments[3].end, 2.0);
    EXPECT_EQ(track.segments[1].shape, i);
}

// The shortest list sets how many letters count, and a duration of zero or less makes no segment.
// From "abc" this leaves the a, from 0 to 0.1 s; the two chunks after it add neither a segment nor
// time.
TEST(VisemeTrackAlignment, ShortListsAndEmptyDurationsAreDropped) {
    VisemeTrack track;
    track.appendAlignment(letters("abc"), {0, 100}, {100, 0, 50}); // cut to two; b lasts nothing
    track.appendAlignment(letters("x"), {}, {});
    track.appendAlignment(letters("m"), {0}, {-20});
    const std::lock_guard guard(track.lock);
    ASSERT_EQ(track.segments.size(), 1u);
    EXPECT_EQ(track.segments[0], (VisemeTrack::Segment{0.0, 0.1, a}));
    EXPECT_DOUBLE_EQ(track.total, 0.1);
}

// A meter whose lip sync reads a hand-set clock.
class VoiceMeterTest : public ::testing::Test {
protected:
    double now = 50.0;
    // The clock function reads the fixture's number at each call, so changing it moves the meter's
    // time. The number is declared first so that it is set before the meter is built.
    VoiceMeter meter{[this] { return now; }};

    void setLevel(float value) {
        const std::lock_guard guard(meter.lock);
        meter.level = value;
    }
    // Returns a copy taken under the lip sync's own lock, so it can be compared after the lock is
    // released.
    std::optional<LipSync::Cancelled> mark() {
        const std::lock_guard guard(meter.lipSync.lock);
        return meter.lipSync.cancelled;
    }
};

TEST_F(VoiceMeterTest, AnInterruptionMarksSilencesAndEmptiesTheTrack) {
    meter.lipSync.letters.appendAlignment(letters("hi"), {0, 100}, {100, 100});
    setLevel(0.7f);
    // The mark records the clock's time and the interrupted id, here 50.0 and 7. Brightness goes
    // back to 0.4, the value an unused meter has, and the generation rises by one, as it does
    // again on reset.
    meter.cancel(7);
    EXPECT_EQ(mark(), (LipSync::Cancelled{50.0, 7}));
    EXPECT_EQ(meter.level, 0.0f);
    EXPECT_EQ(meter.brightness, 0.4f);
    EXPECT_TRUE(meter.lipSync.letters.segments.empty());
    EXPECT_EQ(meter.lipSync.letters.total, 0.0);
    EXPECT_EQ(meter.lipSync.generation, 1);
    EXPECT_TRUE(meter.lipSync.settling);

    meter.reset();
    EXPECT_FALSE(mark().has_value());
    EXPECT_EQ(meter.lipSync.generation, 2);
}

// The response's id must be greater than the interrupted one: 8 lifts a mark for 7, but 7 itself
// and 6 do not. A mark without an id is not lifted even by 100.
TEST_F(VoiceMeterTest, OnlyANewerResponseLiftsTheInterruptionMark) {
    const struct {
        std::optional<qint64> interruption;
        qint64 response;
        bool lifted;
    } cases[] = {
        {7, 8, true},
        {7, 7, false},
        {7, 6, false},
        {std::nullopt, 100, false},
    };
    for (const auto& c : cases) {
        meter.cancel(c.interruption);
        meter.responseStarted(c.response);
        EXPECT_EQ(!mark().has_value(), c.lifted) << c.response;
        meter.reset();
    }
    meter.responseStarted(3); // no mark: nothing to do
    EXPECT_FALSE(mark().has_value());
}

// A mono float buffer over `samples` at 1000 Hz (1 ms per frame keeps the quiet-gate arithmetic plain).
struct MonoBuffer {
    std::vector<float> samples;
    const void* plane = nullptr;
    Platform::AudioPcmBuffer buffer;
    explicit MonoBuffer(std::vector<float> s)
        : samples(std::move(s)) {
        plane = samples.data();
        buffer = {
            1000.0, 1,     static_cast<int>(samples.size()), Platform::AudioPcmBuffer::SampleFormat::float32,
            false,  &plane};
    }
};

// Starts positive and flips at each step, so n samples hold n - 1 sign changes.
std::vector<float> alternating(int n, float amplitude) {
    std::vector<float> out;
    for (int k = 0; k < n; ++k)
        out.push_back(k % 2 ? -amplitude : amplitude);
    return out;
}

TEST_F(VoiceMeterTest, LevelIsTheRmsAndBrightnessFollowsTheCrossings) {
    // The last of the 141 samples is positive, like the padding, so the join adds no crossing and
    // the share is 140 / 1000 = 0.14.
    std::vector<float> fourteenPercent = alternating(141, 0.5f); // 140 crossings…
    fourteenPercent.resize(1000, 0.5f);                          // …in 1000 samples
    const struct {
        const char* name;
        std::vector<float> samples;
        float level, brightness;
    } cases[] = {
        {"constant", std::vector<float>(100, 0.25f), 0.25f, 0.0f},
        {"sign flips every sample", alternating(100, 0.5f), 0.5f, 1.0f},
        {"14 crossings in 100", fourteenPercent, 0.5f, 0.5f},
        {"silence", std::vector<float>(64, 0.0f), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        MonoBuffer b(c.samples);
        // One meter serves the whole table without a reset, so these results also show that a
        // buffer's values replace the previous ones and are not blended with them.
        meter.render(b.buffer);
        EXPECT_NEAR(meter.level, c.level, 1e-6) << c.name;
        EXPECT_NEAR(meter.brightness, c.brightness, 1e-5) << c.name;
    }
}

TEST_F(VoiceMeterTest, TooShortOrUnreadableBuffersChangeNothing) {
    setLevel(0.3f);
    MonoBuffer one({0.9f});
    meter.render(one.buffer);
    MonoBuffer wide(alternating(10, 0.9f));
    // The storage still holds ten 4-byte floats, so reading it as 8-byte values would run past its
    // end; the format has to be rejected before the samples are touched.
    wide.buffer.format = Platform::AudioPcmBuffer::SampleFormat::float64;
    meter.render(wide.buffer);
    Platform::AudioPcmBuffer noData{48000.0, 1,      10, Platform::AudioPcmBuffer::SampleFormat::float32,
                                    false,   nullptr};
    meter.render(noData);
    EXPECT_EQ(meter.level, 0.3f);
    EXPECT_EQ(meter.brightness, 0.4f);
}

TEST(LipSyncMono, ChannelsAreScaledAndAveraged) {
    const std::int16_t interleaved[] = {32767, -32768, 32767, -32768};
    const void* plane = interleaved;
    const Platform::AudioPcmBuffer stereo16{48000.0, 2,     2, Platform::AudioPcmBuffer::SampleFormat::int16,
                                            true,    &plane};
    // Prefilled with 9 so that an unwritten sample stands out. Each frame averages 32767 / 32768
    // and -1, which is about -0.0000153.
    std::vector<float> out(2, 9.0f);
    ASSERT_TRUE(LipSync::monoSamples(stereo16, 0, out));
    EXPECT_NEAR(out[0], -0.0000153f, 1e-7);
    EXPECT_NEAR(out[1], -0.0000153f, 1e-7);

    // 1 << 30 is half of full scale: the first frame averages 0.5 and -0.5 to 0, the second 0 and
    // 0.5 to 0.25.
    const std::int32_t left[] = {1 << 30, 0};
    const std::int32_t right[] = {-(1 << 30), 1 << 30};
    const void* planes[] = {left, right};
    const Platform::AudioPcmBuffer split32{48000.0, 2,     2, Platform::AudioPcmBuffer::SampleFormat::int32,
                                           false,   planes};
    ASSERT_TRUE(LipSync::monoSamples(split32, 0, out));
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.25f);
    std::vector<float> second(1);
    ASSERT_TRUE(LipSync::monoSamples(split32, 1, second)); // a range of frames
    EXPECT_FLOAT_EQ(second[0], 0.25f);
    // The output's size is the number of frames asked for: two from frame 1 would need a third. A
    // missing channel below also fails the call, and the other channel is not used alone.
    EXPECT_FALSE(LipSync::monoSamples(split32, 1, out)); // past the end

    const void* missing[] = {left, nullptr};
    const Platform::AudioPcmBuffer holed{48000.0, 2,      2, Platform::AudioPcmBuffer::SampleFormat::int32,
                                         false,   missing};
    EXPECT_FALSE(LipSync::monoSamples(holed, 0, out));
}

// The clock stands still in the first half, so the mark can go only through quiet, counted in
// audio time: two buffers of 100 frames at 1000 Hz make 0.2 s. The second half plays nothing but
// loud audio, so there only the clock can lift it, once more than 1.5 s have passed. The buffer
// that passes the limit already shows its level.
TEST_F(VoiceMeterTest, AnInterruptionSilencesTheLevelUntilQuietOrTimeLiftsIt) {
    meter.cancel(3);
    MonoBuffer loud(alternating(100, 0.5f)); // 0.1 s
    MonoBuffer quiet(std::vector<float>(100, 0.001f));
    for (int k = 0; k < 5; ++k)
        meter.render(loud.buffer);
    EXPECT_EQ(meter.level, 0.0f); // loud audio keeps arriving, the level stays down
    meter.render(quiet.buffer);
    EXPECT_TRUE(mark().has_value()); // 0.1 s of quiet is not enough
    meter.render(quiet.buffer);      // 0.2 s in a row
    EXPECT_FALSE(mark().has_value());
    meter.render(loud.buffer);
    EXPECT_NEAR(meter.level, 0.5f, 1e-6);

    meter.cancel(4);
    now += 1.5;
    meter.render(loud.buffer);
    EXPECT_TRUE(mark().has_value()); // exactly 1.5 s: not yet
    now += 0.01;
    meter.render(loud.buffer);
    EXPECT_FALSE(mark().has_value());
    EXPECT_NEAR(meter.level, 0.5f, 1e-6);
}

} // namespace
