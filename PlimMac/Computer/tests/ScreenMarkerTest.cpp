// The screen marker's placement, label, timing and motion, on the manual clock.

#include "PlimMac/Computer/ScreenMarker.h"

#include "Platform/Clock/ManualClock.h"
#include "Platform/Defaults/Defaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {
// The literals hold characters outside Latin-1, such as ✦, so they are read as UTF-8.
QString text(const char* s) {
    return QString::fromUtf8(s);
}
} // namespace

class ScreenMarkerTest : public ::testing::Test {
protected:
    // The fixture is new for each test but the stored defaults are not, so a reduceMotion left by
    // one test would reach the next.
    void SetUp() override { Platform::Defaults::standard().remove(QStringLiteral("reduceMotion")); }

    [[nodiscard]] QRectF screenFrame() const { return QGuiApplication::primaryScreen()->geometry(); }

    // Declared before the marker, which is built from it and, as members go in reverse order, is
    // destroyed first.
    Platform::ManualClock clock;
    ScreenMarker marker{clock};
};

// Runs of spaces shrink to one and the ends are trimmed, but tabs and newlines go without leaving
// a space. Angle brackets are dropped while the slash stays. 40 characters fit; 41 become the
// first 39 and an ellipsis. When nothing is left, there is no star either.
TEST(ScreenMarkerLabel, KeepsLettersAndPlainPunctuationInOneShortLine) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Save   button ", "✦ Save button"},
        {"😀🎉", ""},
        {"", ""},
        {"tab\there\nnext", "✦ tabherenext"},
        {"<b>Café</b> #1 (new) & co.", "✦ bCafé/b #1 (new) & co."},
        {"12345678901234567890123456789012345678901", "✦ 123456789012345678901234567890123456789…"},
        {"1234567890123456789012345678901234567890", "✦ 1234567890123456789012345678901234567890"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenMarker::labelText(text(c.in)), text(c.out)) << c.in;
}

// The expected values fit the larger of 4 s and length / 15 + 1.5 s, plus 0.87 s. For 37
// characters the middle part is 3.97, so the 4 s still hold; 42 give 4.3 and so 5.17 s in all.
TEST(ScreenMarkerLabel, LongerLabelsStayLonger) {
    EXPECT_EQ(ScreenMarker::hideDelay(QString()), Platform::seconds(4.87));
    EXPECT_EQ(ScreenMarker::hideDelay(QString(37, QLatin1Char('x'))), Platform::seconds(4.87));
    EXPECT_EQ(ScreenMarker::hideDelay(QString(42, QLatin1Char('x'))),
              Platform::seconds(42.0 / 15 + 1.5 + 0.87));
}

// Fractions outside 0 to 1 are clamped, so (-0.2, 1.7) lands on the bottom-left corner. The panel
// stays centred on the point even when part of it hangs off the screen.
TEST_F(ScreenMarkerTest, CentresAClickThroughPanelOnTheClampedPoint) {
    const QRectF frame = screenFrame();
    const struct {
        double x, y;
        QPointF expected;
    } cases[] = {
        {0.5, 0.5, frame.center()},
        {0.25, 0, QPointF(frame.left() + frame.width() / 4, frame.top())},
        {-0.2, 1.7, QPointF(frame.left(), frame.top() + frame.height())},
        {1.7, 1, QPointF(frame.left() + frame.width(), frame.top() + frame.height())},
    };
    for (const auto& c : cases) {
        const auto point = marker.show(QString(), c.x, c.y);
        ASSERT_TRUE(point);
        EXPECT_EQ(*point, c.expected) << c.x << ", " << c.y;
        QWidget* panel = marker.panel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->geometry(), QRect((c.expected - QPointF(210, 150)).toPoint(), QSize(420, 300)));
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    }
}

// The label is short, so the hide is due at 4.87 s: 4.86 lies just before it and 4.88 just after.
// By 5.18 the fade is over.
TEST_F(ScreenMarkerTest, FadesAfterItsTimeAndThenGoes) {
    marker.show(QStringLiteral("Save"), 0.5, 0.5);
    EXPECT_TRUE(marker.isBoiling());
    EXPECT_TRUE(marker.hasPencil());
    clock.advanceSeconds(4.86);
    EXPECT_FALSE(marker.isFading());
    clock.advanceSeconds(0.02);
    EXPECT_TRUE(marker.isFading());
    ASSERT_NE(marker.panel(), nullptr);
    clock.advanceSeconds(0.3);
    EXPECT_EQ(marker.panel(), nullptr);
    EXPECT_FALSE(marker.isBoiling());
    clock.advanceSeconds(10);
    EXPECT_EQ(clock.pendingCount(), 0u) << "nothing of the marker keeps running";
}

TEST_F(ScreenMarkerTest, ASecondShowReplacesTheFirstAndItsPendingHide) {
    marker.show(QStringLiteral("first"), 0.1, 0.1);
    clock.advanceSeconds(0.5);
    marker.show(QStringLiteral("second"), 0.9, 0.9);
    QWidget* second = marker.panel();
    // Now at 5.0 s: the first hide was due at 4.87, the second is due at 0.5 + 4.87 = 5.37, which
    // the last step to 5.4 passes.
    clock.advanceSeconds(4.5); // past the first one's hide
    EXPECT_EQ(marker.panel(), second);
    EXPECT_FALSE(marker.isFading());
    clock.advanceSeconds(0.4);
    EXPECT_TRUE(marker.isFading());
}

TEST_F(ScreenMarkerTest, TheFadeOfAReplacedMarkerLeavesTheNewOne) {
    marker.show(QString(), 0.5, 0.5);
    clock.advanceSeconds(4.9);
    ASSERT_TRUE(marker.isFading());
    marker.show(QStringLiteral("new"), 0.5, 0.5);
    QWidget* replacement = marker.panel();
    // Long enough for the old fade to end, while the new marker's own hide is still more than 4 s
    // away.
    clock.advanceSeconds(0.5);
    EXPECT_EQ(marker.panel(), replacement);
    EXPECT_FALSE(marker.isFading());
}

// The preference is set before show(). It takes away the motion but not the timing: the hide still
// comes by 4.9 s.
TEST_F(ScreenMarkerTest, ReducedMotionDrawsTheRingWithoutPencilOrBoiling) {
    Platform::Defaults::standard().setBool(QStringLiteral("reduceMotion"), true);
    marker.show(QStringLiteral("Here"), 0.5, 0.5);
    EXPECT_FALSE(marker.isBoiling());
    EXPECT_FALSE(marker.hasPencil());
    clock.advanceSeconds(4.9);
    EXPECT_TRUE(marker.isFading());
}

TEST_F(ScreenMarkerTest, DismissIsImmediateAndHarmlessWhenNothingShows) {
    marker.dismiss();
    marker.show(QString(), 0.5, 0.5);
    marker.dismiss();
    EXPECT_EQ(marker.panel(), nullptr);
    // Runs past the 4.87 s at which the dismissed marker would have hidden.
    clock.advanceSeconds(6);
    EXPECT_EQ(marker.panel(), nullptr);
}

TEST(ScreenMarkerPencil, PointsFromTheBottomLeftUpAndToTheRight) {
    const QImage pencil = ScreenMarker::pencilImage();
    ASSERT_EQ(pencil.size(), QSize(184, 184));
    EXPECT_EQ(qAlpha(pencil.pixel(2, 2)), 0) << "the top-left corner is empty";
    EXPECT_EQ(qAlpha(pencil.pixel(181, 181)), 0) << "so is the bottom-right one";
    const QColor tip = pencil.pixelColor(14, 170);
    EXPECT_GT(tip.alpha(), 200);
    EXPECT_GT(tip.red(), 200);
    // 150 pixels up the 45 degree diagonal from (10, 174), with 0.7071 as its cosine: (116.07,
    // 67.93), cut to the pixel (116, 67).
    const QColor end =
        pencil.pixelColor(10 + 150 * 0.7071, 174 - 150 * 0.7071); // along the body, near its end
    EXPECT_LT(end.red(), 60) << "the end is ink";
}
