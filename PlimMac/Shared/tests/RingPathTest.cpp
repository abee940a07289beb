/*
 * Checks the ring's points against fixed coordinates, then its mirroring, its collapse at radius
 * zero and the open path made from the points.
 */
#include "PlimMac/Shared/RingPath.h"

#include <gtest/gtest.h>

namespace {

// The expected values are rounded to six decimals, so they can be off by half a unit in the sixth.
constexpr double kSixDecimals = 5e-7;

TEST(RingPath, NoiseKeyZeroMatchesTheWorkedPoints) {
    const auto p = RingPath::points(0, false, 0, 0, 100);
    EXPECT_NEAR(p[0].x(), -105.111614, kSixDecimals);
    EXPECT_NEAR(p[0].y(), 55.568509, kSixDecimals);
    EXPECT_NEAR(p[9].x(), -10.802391, kSixDecimals);
    EXPECT_NEAR(p[9].y(), 93.817948, kSixDecimals);
    EXPECT_NEAR(p[72].x(), -59.391464, kSixDecimals);
    EXPECT_NEAR(p[72].y(), 91.839154, kSixDecimals);
}

TEST(RingPath, FlipMirrorsAboutTheCentreLine) {
    const auto plain = RingPath::points(-7, false, 10, 20, 30);
    const auto flipped = RingPath::points(-7, true, 10, 20, 30);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_DOUBLE_EQ(plain[i].x(), flipped[i].x());
        // Heights are taken from the centre at y = 20: a point at 25 must mirror to 15.
        EXPECT_NEAR(plain[i].y() - 20, -(flipped[i].y() - 20), 1e-9);
    }
}

TEST(RingPath, ZeroRadiusCollapsesToTheCentreAndThePathStaysOpen) {
    const auto p = RingPath::points(3, false, 4, 5, 0);
    for (const auto& q : p)
        EXPECT_EQ(q, QPointF(4, 5));
    const QPainterPath path = RingPath::make(0, false, 0, 0, 100);
    // One element per point means straight segments, since a cubic curve would add three.
    ASSERT_EQ(path.elementCount(), RingPath::kPointCount);
    EXPECT_NE(path.elementAt(0).x, path.elementAt(72).x);
}

} // namespace
