#include "PlimMac/Character/VoiceMeter.h"

#include <gtest/gtest.h>

namespace {

using Shape = VisemeTrack::Shape;
using Shapes = std::vector<std::optional<Shape>>;

constexpr Shape m{0.0f, 0.45f}, a{0.85f, 0.5f}, d{0.22f, 0.6f}, e{0.5f, 0.75f}, i{0.28f, 1.0f}, h{0.3f, 0.5f},
    sh{0.25f, 0.15f}, round{0.2f, 0.0f}, other{0.3f, 0.5f};

QStringList letters(const char* word) {
    QStringList out;
    for (const QChar c : QString::fromUtf8(word))
        out << QString(c);
    return out;
}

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
    VoiceMeter meter{[this] { return now; }};

    void setLevel(float value) {
        const std::lock_guard guard(meter.lock);
        meter.level = value;
    }
    std::optional<LipSync::Cancelled> mark() {
        const std::lock_guard guard(meter.lipSync.lock);
        return meter.lipSync.cancelled;
    }
};

TEST_F(VoiceMeterTest, AnInterruptionMarksSilencesAndEmptiesTheTrack) {
    meter.lipSync.letters.appendAlignment(letters("hi"), {0, 100}, {100, 100});
    setLevel(0.7f);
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

} // namespace
