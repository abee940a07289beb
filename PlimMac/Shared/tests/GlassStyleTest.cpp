// The painting half of the glass kit: shapes, curves and the animation helper.

#include "PlimMac/Shared/GlassStyle.h"

#include "Platform/Clock/ManualClock.h"

#include <QPainter>
#include <gtest/gtest.h>

TEST(GlassStyle, ContinuousCornersEaseIntoTheEdges) {
    const QRectF rect(0, 0, 200, 100);
    const QPainterPath continuous = Glass::roundedRect(rect, 20);
    EXPECT_EQ(continuous.boundingRect(), rect);
    EXPECT_TRUE(continuous.contains(QPointF(100, 50)));
    EXPECT_TRUE(continuous.contains(QPointF(100, 0.5))) << "the straight edge";
    EXPECT_FALSE(continuous.contains(QPointF(2, 2))) << "the corner is cut";
    // 1.53 × 20 = 30.6, so x = 31 lies just past the end of the curve.
    EXPECT_TRUE(continuous.contains(QPointF(31, 0.2))) << "straight from 1.53 radii before the corner";
    EXPECT_FALSE(continuous.contains(QPointF(6, 3)));
    // Too little room for the eased corner: a plain rounded rectangle; a capsule is fully round.
    EXPECT_TRUE(Glass::roundedRect(QRectF(0, 0, 30, 30), 14).contains(QPointF(15, 1)));
    // The capsule's height of 20 gives a radius of 10; (1, 1) is about 12.7 from the arc's centre
    // at (10, 10), so it is outside.
    EXPECT_FALSE(Glass::capsule(QRectF(0, 0, 100, 20)).contains(QPointF(1, 1)));
}

TEST(GlassStyle, CurvesRunFromZeroToOneAndTheDrawCurveStartsFast) {
    for (const QEasingCurve& curve : {Glass::drawCurve(), Glass::closeCurve()}) {
        EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-6);
        EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-6);
    }
    // A linear curve would give 0.3 here: drawing must be well ahead of it and closing behind it.
    EXPECT_GT(Glass::drawCurve().valueForProgress(0.3), 0.5);
    EXPECT_LT(Glass::closeCurve().valueForProgress(0.3), 0.2);
}

TEST(GlassStyle, AnimateStepsOnTheClockAndEndsAtExactlyOne) {
    Platform::ManualClock clock;
    QObject guard;
    std::vector<double> steps;
    int done = 0;
    Glass::animate(
        clock, &guard, Platform::seconds(0.2), QEasingCurve(QEasingCurve::Linear),
        [&](double v) { steps.push_back(v); }, [&] { ++done; });
    // The first step arrives during the call itself, before the clock has moved.
    EXPECT_EQ(steps, std::vector<double>{0.0});
    clock.advanceSeconds(0.1);
    // Half the duration has passed, but steps come at ticks, so the value may be off by part of a
    // tick.
    EXPECT_NEAR(steps.back(), 0.5, 0.1);
    // This goes to 0.3 seconds, past the duration of 0.2; the last value must still be 1 and not
    // overshoot.
    clock.advanceSeconds(0.2);
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_EQ(done, 1);
    // A finished animation leaves no timer waiting on the clock.
    EXPECT_EQ(clock.pendingCount(), 0u);

    auto gone = std::make_unique<QObject>();
    Glass::animate(
        clock, gone.get(), Platform::seconds(0.2), QEasingCurve(), [&](double) {}, [&] { ++done; });
    // The guard goes before the clock moves, so `done` must stay at the 1 from the first
    // animation.
    gone.reset();
    clock.advanceSeconds(1);
    EXPECT_EQ(done, 1) << "nothing runs once the guard is gone";
}

TEST(GlassStyle, ACardPaintsPaperInsideAndItsShadowBelow) {
    QImage image(300, 260, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        Glass::paintCard(painter, QRectF(40, 30, 200, 160), 22);
    }
    EXPECT_GT(qAlpha(image.pixel(140, 110)), 150) << "the card";
    // The card's bottom edge is at 30 + 160 = 190, so at y = 200 there is just the shadow.
    EXPECT_GT(qAlpha(image.pixel(140, 200)), 0) << "its shadow, 12 down";
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}
