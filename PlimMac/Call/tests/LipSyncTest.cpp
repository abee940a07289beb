#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Call/VoiceMeter.h"
#include "PlimMac/Call/tests/SyntheticVoice.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

using Shape = VisemeTrack::Shape;
constexpr float kLoud = 0.2f; // a level at which the voice is heard
constexpr float kTolerance = 1e-4f;

QStringList letters(const char* word) {
    QStringList out;
    for (const QChar c : QString::fromUtf8(word))
        out << QString(c);
    return out;
}

void expectShape(const std::optional<Shape>& got, Shape want, const char* what) {
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_NEAR(got->open, want.open, kTolerance) << what;
    EXPECT_NEAR(got->wide, want.wide, kTolerance) << what;
}

std::size_t segmentCount(VisemeTrack& track) {
    const std::lock_guard guard(track.lock);
    return track.segments.size();
}

TEST(VisemeTrackPlayback, WaitsForTheVoiceAndGivesUpAfterFourSeconds) {
    VisemeTrack track;
    EXPECT_FALSE(track.shape(10, kLoud)); // nothing queued
    track.appendAlignment(letters("ma"), {0, 100}, {100, 100});
    EXPECT_FALSE(track.shape(10, 0));
    EXPECT_FALSE(track.shape(14, 0));
    EXPECT_EQ(segmentCount(track), 2u);
    EXPECT_FALSE(track.shape(14.01, 0)); // more than 4 s after the first request
    EXPECT_EQ(segmentCount(track), 0u);
}

// Letter times from the agent that no chunk of speech has are dropped: one of them would otherwise move
// every later chunk thousands of years along the timeline, and the mouth would never move again.
TEST(VisemeTrackPlayback, LettersTimedOutsideTheirChunkAreDroppedAndLaterChunksFollowOn) {
    VisemeTrack track;
    const Platform::MemorySink log;
    track.appendAlignment(letters("mabc"), {0, 1'000'000'000'000'000, -500, 100},
                          {100, 100, 100, 9'000'000'000'000'000'000});
    track.appendAlignment(letters("a"), {0}, {100});
    const std::lock_guard guard(track.lock);
    ASSERT_EQ(track.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(track.segments[0].end, 0.1);
    EXPECT_DOUBLE_EQ(track.segments[1].start, 0.1) << "the next chunk follows the kept letters";
    EXPECT_DOUBLE_EQ(track.total, 0.2);
    EXPECT_TRUE(log.contains(QStringLiteral("Dropped 3 of 4 letters")));
}

TEST(VisemeTrackPlayback, AnchorsOnTheFirstHeardFrameAndFadesIn) {
    VisemeTrack track;
    // "a" for 100 ms: the track starts at the letter, whose key lies 50 ms ahead; the fade-in takes
    // 80 ms, so the shape is 37.5 % of the way from rest to the letter.
    track.appendAlignment(letters("a"), {0}, {100});
    const Shape a{0.85f, 0.5f};
    expectShape(track.shape(5, kLoud), {0.375f * a.open, 0.45f + 0.375f * (a.wide - 0.45f)}, "first heard");
    expectShape(track.shape(5.05, kLoud), a, "at the key");
    // Past the last key the shape fades to rest over 0.12 s; the end of the timeline shows nothing.
    expectShape(track.shape(5.08, kLoud), {a.open * 0.75f, 0.45f + 0.05f * 0.75f}, "fading out");
    EXPECT_FALSE(track.shape(5.11, kLoud));
    EXPECT_FALSE(track.shape(5.6, kLoud)); // 0.5 s past the end: nothing, segments kept
    EXPECT_EQ(segmentCount(track), 1u);
    EXPECT_FALSE(track.shape(6.11, kLoud)); // more than 1 s past the end: cleared
    EXPECT_EQ(segmentCount(track), 0u);
}

TEST(VisemeTrackPlayback, LongPausesAreSkippedOrHeldByTheVoice) {
    // "a", a 0.3 s pause, "o".
    const auto fill = [](VisemeTrack& track) {
        track.appendAlignment(letters("a o"), {0, 100, 400}, {100, 300, 100});
    };
    {
        VisemeTrack track;
        fill(track);
        track.shape(0, kLoud);   // anchored: timeline 0 at clock 0
        track.shape(0.2, kLoud); // 0.1 s into the pause, voice back: skip it
        const std::lock_guard guard(track.lock);
        EXPECT_NEAR(*track.anchor, 0.2 - 0.4, 1e-9); // timeline time is now the pause's end
    }
    {
        VisemeTrack track;
        fill(track);
        track.shape(0, kLoud);
        for (const double frame : {0.39, 0.40, 0.41}) // silent near the pause's end: held 0.02 s before it
            track.shape(frame, 0);
        const std::lock_guard guard(track.lock);
        EXPECT_NEAR(0.41 - *track.anchor, 0.38, 1e-9);
        EXPECT_EQ(track.segments.size(), 3u); // quiet inside a long pause never clears the track
    }
}

TEST(VisemeTrackPlayback, QuietOutsidePausesClearsAfterNineTenths) {
    VisemeTrack track;
    track.appendAlignment(letters("mmmmmmmmmmmmmmmmmmmm"),
                          QList<qint64>{0,    100,  200,  300,  400,  500,  600,  700,  800,  900,
                                        1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900},
                          QList<qint64>(20, 100));
    track.shape(0, kLoud);
    EXPECT_TRUE(track.shape(0.1, 0)); // quiet starts
    EXPECT_TRUE(track.shape(1.0, 0)); // 0.9 s: not yet
    EXPECT_FALSE(track.shape(1.01, 0));
    EXPECT_EQ(segmentCount(track), 0u);
}

// A lip sync on a hand-set clock.
class LipSyncTest : public ::testing::Test {
protected:
    double now = 100;
    LipSync lip{[this] { return now; }};

    void failAnalysis() {
        const std::lock_guard guard(lip.lock);
        lip.analysisFailed = true;
    }
    std::size_t trackSegments() { return segmentCount(lip.letters); }
};

TEST_F(LipSyncTest, NothingToShowKeepsTheLastMouth) {
    failAnalysis();
    EXPECT_FALSE(lip.mouth(kLoud));
    EXPECT_EQ(lip.shownMouth, (Visemes::Mouth{0, 0.35f}));
}

TEST_F(LipSyncTest, TheTextTrackAloneDrivesTheMouthWithinItsSmoothing) {
    failAnalysis();
    lip.letters.appendAlignment(letters("aaaa"), {0, 100, 200, 300}, {100, 100, 100, 100});
    auto first = lip.mouth(kLoud); // the first frame jumps to its target
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->talking);
    const Shape a{0.85f, 0.5f};
    EXPECT_NEAR(first->open, 0.375f * a.open, kTolerance);
    now += 0.015; // one time constant of the mouth's smoothing toward the letter
    const auto second = lip.mouth(kLoud);
    const float target = 0.5625f * a.open; // 35 ms before the key: 1 - 0.035 / 0.08 of the way in
    EXPECT_NEAR(second->open, first->open + float(1 - std::exp(-1.0)) * (target - first->open), kTolerance);
    EXPECT_TRUE(second->talking);
}

TEST_F(LipSyncTest, AudioThatStaysClosedAgainstAnOpenTrackThrowsTheTrackAway) {
    // Analysis works but has heard nothing: the display rests (rest 1), so the audio says "closed".
    lip.letters.appendAlignment(letters("aaaaaaaa"), {0, 100, 200, 300, 400, 500, 600, 700},
                                QList<qint64>(8, 100));
    lip.mouth(kLoud);
    for (int frame = 1; frame <= 20; ++frame) {
        now += 1.0 / 60;
        const auto m = lip.mouth(kLoud);
        ASSERT_TRUE(m);
        if (trackSegments() > 0) {
            EXPECT_TRUE(m->talking);
        }
    }
    EXPECT_EQ(trackSegments(), 0u); // 20 frames of contradiction: more than 0.3 s
    const std::lock_guard guard(lip.mouthLock);
    EXPECT_EQ(lip.disagreement, 0.0);
}

TEST_F(LipSyncTest, AnInterruptionMarkSilencesTheTrack) {
    failAnalysis();
    lip.letters.appendAlignment(letters("ma"), {0, 100}, {100, 100});
    {
        const std::lock_guard guard(lip.lock);
        lip.cancelled = LipSync::Cancelled{now, 1};
    }
    EXPECT_FALSE(lip.mouth(kLoud)); // the level counts as 0: the track keeps waiting for the voice
    EXPECT_EQ(trackSegments(), 2u);
}

TEST_F(LipSyncTest, AnalysisPublishesOnItsThreadAndEndsTheSettling) {
    lip.reset();
    EXPECT_TRUE(lip.settling);
    const auto voice = syntheticVoice::vowel(16000, 0.1, 750, 1200, 0.3f);
    lip.feed(voice, 16000);
    lip.waitForAnalysis();
    {
        const std::lock_guard guard(lip.lock);
        ASSERT_TRUE(lip.latest.has_value());
        EXPECT_EQ(lip.latest->at, now);
        EXPECT_GT(lip.latest->visemes.ah, 0.5f);
        EXPECT_FALSE(lip.settling);
        EXPECT_FALSE(lip.analysisFailed);
    }
    lip.mouth(0.2f); // the display's first frame only notes the time
    now += 0.03;
    const auto m = lip.mouth(0.2f); // fresh loud "ah" visemes and no text: the audio drives the mouth
    ASSERT_TRUE(m);
    EXPECT_GT(m->open, 0.3f);
    EXPECT_TRUE(m->talking);
}

TEST_F(LipSyncTest, WorkQueuedBeforeAResetPublishesNothing) {
    lip.feed(syntheticVoice::vowel(16000, 0.5, 750, 1200, 0.3f), 16000);
    lip.reset();
    lip.waitForAnalysis();
    const std::lock_guard guard(lip.lock);
    EXPECT_FALSE(lip.latest.has_value());
    EXPECT_TRUE(lip.settling);
}

TEST_F(LipSyncTest, ARateTooLowForAnalysisFailsForGood) {
    lip.feed(syntheticVoice::vowel(4000, 0.05, 750, 1200, 0.3f), 4000);
    lip.waitForAnalysis();
    {
        const std::lock_guard guard(lip.lock);
        EXPECT_TRUE(lip.analysisFailed);
    }
    lip.reset();
    const std::lock_guard guard(lip.lock);
    EXPECT_TRUE(lip.analysisFailed); // a reset does not bring it back
}

} // namespace
