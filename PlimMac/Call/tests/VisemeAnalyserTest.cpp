/*
 * Checks how audio becomes mouth shapes. VisemeAnalyser collects samples and gives one step per
 * hop, with measured features, raw weights and smoothed weights. Visemes turns weights into a
 * mouth opening and width, and VisemeDisplay eases the shown weights over time. The analyser keeps
 * state between calls, namely unfinished hops, stream time, smoothing and a loudness peak, so the
 * order of process and reset calls matters. Input is silence or a synthetic vowel, which makes the
 * expected shape known in advance.
 */
#include "PlimMac/Call/VisemeAnalyser.h"

#include "PlimMac/Call/tests/SyntheticVoice.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr float kTolerance = 1e-5f;

using syntheticVoice::vowel;

// A hop is a hundredth of the rate, or 10 ms: 441 samples at 44,100. The size is a power of two,
// and 8,000 and 16,000 share 256.
TEST(VisemeAnalyser, SizesFollowTheSampleRate) {
    const struct {
        double rate;
        int hop, size;
    } cases[] = {
        {8000, 80, 256}, {16000, 160, 256}, {24000, 240, 512}, {44100, 441, 1024}, {48000, 480, 1024}};
    for (const auto& c : cases) {
        const auto analyser = VisemeAnalyser::make(c.rate);
        ASSERT_TRUE(analyser) << c.rate;
        EXPECT_EQ(analyser->hop(), c.hop) << c.rate;
        EXPECT_EQ(analyser->size(), c.size) << c.rate;
    }
    EXPECT_FALSE(VisemeAnalyser::make(7999));
    // NaN needs its own case because every ordered comparison with it is false, so a plain "below
    // 8000" test would let it through.
    EXPECT_FALSE(VisemeAnalyser::make(std::nan("")));
}

TEST(VisemeAnalyser, OneStepEveryHopTimedAtItsEnd) {
    const auto analyser = VisemeAnalyser::make(48000);
    std::vector<VisemeAnalyser::Step> steps;
    const std::vector<float> silence(480, 0.0f);
    // One sample short of the 480-sample hop. The samples must be kept, so that a single one in
    // the next call completes the step at 480 / 48,000 = 0.01 s.
    analyser->process(std::span(silence).first(479), steps);
    EXPECT_TRUE(steps.empty());
    analyser->process(std::span(silence).first(1), steps);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_DOUBLE_EQ(steps[0].time, 0.01);
    // process replaces what the vector held, so a call that completes no hop leaves it empty and
    // not with the old step.
    analyser->process({}, steps);
    EXPECT_TRUE(steps.empty());
}

TEST(VisemeAnalyser, SilenceRestsAtOnceWithoutLoudness) {
    const auto analyser = VisemeAnalyser::make(16000);
    std::vector<VisemeAnalyser::Step> steps;
    analyser->process(std::vector<float>(16000, 0.0f), steps);
    ASSERT_EQ(steps.size(), 100u);
    for (const auto& step : steps) {
        EXPECT_FLOAT_EQ(step.raw.rest, 1);
        EXPECT_FLOAT_EQ(step.raw.loudness, 0);
        // The logarithm of zero has no finite value, so silence is reported at a floor of -120 dB.
        EXPECT_FLOAT_EQ(step.features.db, -120);
    }
    EXPECT_NEAR(steps.back().smooth.rest, 1, kTolerance);
    EXPECT_FLOAT_EQ(analyser->peakDb(), -26); // unvoiced steps leave the peak alone
}

TEST(VisemeAnalyser, TwoFormantVowelsPutTheirVisemeOnTop) {
    const struct {
        const char* name;
        float f1, f2;
        // A pointer to member names the weight that should win, so one loop can check three
        // different fields.
        float Visemes::*expected;
    } cases[] = {
        {"ah", 750, 1200, &Visemes::ah},
        {"ee", 330, 2300, &Visemes::ee},
        {"oo", 300, 800, &Visemes::oo},
    };
    // Hop and size differ between the two rates, yet the same formants must give the same winner.
    for (const double rate : {16000.0, 48000.0})
        for (const auto& c : cases) {
            const auto analyser = VisemeAnalyser::make(rate);
            std::vector<VisemeAnalyser::Step> steps;
            analyser->process(vowel(rate, 0.4, c.f1, c.f2), steps);
            ASSERT_FALSE(steps.empty());
            // Only the last step is judged, after 0.4 s or 40 hops, when the smoothing has had
            // time to settle.
            const Visemes& v = steps.back().smooth;
            const float shares[] = {v.rest, v.closed, v.ah, v.ee, v.oo};
            const float top = *std::max_element(std::begin(shares), std::end(shares));
            EXPECT_EQ(v.*c.expected, top) << c.name << " at " << rate << ": rest " << v.rest << " closed "
                                          << v.closed << " ah " << v.ah << " ee " << v.ee << " oo " << v.oo;
            EXPECT_LT(steps.back().raw.closed, 0.05f) << c.name; // steady and loud: no closure
            EXPECT_GT(v.loudness, 0.5f) << c.name;
            // The five shapes share a total of 1. Loudness is a separate value and not part of the
            // sum.
            EXPECT_NEAR(v.rest + v.closed + v.ah + v.ee + v.oo, 1, kTolerance);
        }
}

TEST(VisemeAnalyser, ADropBelowTheRecentPeakClosesTheMouth) {
    const auto analyser = VisemeAnalyser::make(16000);
    std::vector<VisemeAnalyser::Step> steps;
    // The loud part sets the peak that the dip is measured from. Without it the quiet vowel would
    // have nothing to drop below.
    analyser->process(vowel(16000, 0.2, 750, 1200, 0.3f), steps);
    // 20 dB quieter, still voiced (-30 dB and so on): the closure is full once the ring holds only it.
    analyser->process(vowel(16000, 0.05, 750, 1200, 0.03f), steps);
    const VisemeAnalyser::Step& last = steps.back();
    EXPECT_GT(last.features.dip, 18);
    // The level stays above -40 dB, so the closure comes from the drop and not from silence.
    EXPECT_GT(last.features.db, -40);
    EXPECT_NEAR(last.raw.closed, 1, 1e-3);
}

TEST(VisemeAnalyser, ResetKeepsThePeakAndStartsTheStreamAgain) {
    const auto analyser = VisemeAnalyser::make(16000);
    std::vector<VisemeAnalyser::Step> steps;
    analyser->process(vowel(16000, 0.3, 750, 1200, 0.3f), steps);
    const float peak = analyser->peakDb();
    EXPECT_GT(peak, -26);
    analyser->reset();
    EXPECT_EQ(analyser->current(), Visemes::restValue());
    EXPECT_FLOAT_EQ(analyser->peakDb(), peak);
    // One hop of 160 samples does not fill the size of 256. Had reset kept old audio, 96 samples
    // of the vowel would still be in there and rest would not be 1.
    analyser->process(std::vector<float>(160, 0.0f), steps);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_DOUBLE_EQ(steps[0].time, 0.01); // counted from the reset
    EXPECT_FLOAT_EQ(steps[0].raw.rest, 1); // a fresh stream counts as silent at once
}

// Loudness scales the opening but not the width: the third weight at loudness 0.5 opens to 0.5,
// yet its width is 0.55 at loudness 1 as well. With no weights at all the width is 0.35, not zero.
TEST(Visemes, MouthShapeBlendsTheTable) {
    const struct {
        Visemes v;
        Visemes::Mouth mouth;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, {0, 0.35f}},           {{0, 0, 1, 0, 0, 0.5f}, {0.5f, 0.55f}},
        {{0.5f, 0, 0, 0.5f, 0, 1}, {0.2f, 0.675f}}, {{0, 0, 0, 0, 1, 1}, {0.4f, 0}},
        {{0, 0, 2, 0, 0, 1}, {1, 0.55f}}, // opening never passes 1
    };
    for (const auto& c : cases) {
        const Visemes::Mouth m = c.v.mouthShape();
        EXPECT_NEAR(m.open, c.mouth.open, kTolerance);
        EXPECT_NEAR(m.wide, c.mouth.wide, kTolerance);
    }
}

TEST(VisemeDisplay, EasesTowardFreshWeightsAndBackToRest) {
    VisemeDisplay display;
    const Visemes open{0, 0, 1, 0, 0, 1};
    const std::optional<VisemeDisplay::Latest> latest = VisemeDisplay::Latest{open, 10.0};
    display.update(latest, false, 10.0);
    EXPECT_EQ(display.shown, Visemes::restValue()); // the first call only notes the time
    display.update(latest, false, 10.0);
    EXPECT_EQ(display.shown, Visemes::restValue()); // the same time again moves nothing
    // 12 ms is one time constant when opening, so the weight goes from 0 to 0.632.
    display.update(latest, false, 10.012);
    EXPECT_NEAR(display.shown.ah, 1 - std::exp(-1.0), 1e-4); // one time constant toward them
    display.update(latest, false, 10.5); // 0.5 s old: stale, back to rest (a step is at most 0.1 s)
    // The way back uses a slower constant of 30 ms. The 0.488 s gap counts as 0.1 s, so the
    // distance to rest shrinks from 0.632 to about 0.023 and rest reads about 0.977.
    EXPECT_NEAR(display.shown.rest, 1 - std::exp(-0.1 / 0.03) * (1 - std::exp(-1.0)), 1e-4);
    const float rest = display.shown.rest;
    display.update(latest, true, 10.4); // time going back moves nothing
    EXPECT_EQ(display.shown.rest, rest);
    const std::optional<VisemeDisplay::Latest> fresh = VisemeDisplay::Latest{open, 11.0};
    // The weights are only 0.05 s old, so without the quiet flag the mouth would open again and
    // rest would fall.
    display.update(fresh, true, 11.05); // quiet: rest even though fresh
    EXPECT_GT(display.shown.rest, rest - 1e-6f);
}

} // namespace
