// The status icon's drawing: a ring around a dot, in the colour given, on transparency.
#include "PlimMac/Shell/StatusIcon.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Alpha of the pixel at (x, y) of an 18 × 18 icon drawn at scale 1.
int alphaAt(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

TEST(StatusIcon, RingAroundADotInTheGivenColourOnTransparency) {
    const QImage icon = StatusIcon::image(Qt::black);
    ASSERT_EQ(icon.size(), QSize(18, 18));
    // The dot: opaque black at the centre.
    for (const QPoint p : {QPoint(8, 8), QPoint(9, 9), QPoint(8, 9), QPoint(9, 8)}) {
        EXPECT_EQ(alphaAt(icon, p.x(), p.y()), 255);
        EXPECT_EQ(icon.pixelColor(p).rgb() & 0xffffff, 0u);
    }
    // The corners and the gap between dot and ring are empty.
    for (const QPoint p : {QPoint(0, 0), QPoint(17, 0), QPoint(0, 17), QPoint(17, 17)})
        EXPECT_EQ(alphaAt(icon, p.x(), p.y()), 0);
    EXPECT_LT(alphaAt(icon, 12, 9), 40);
    EXPECT_LT(alphaAt(icon, 5, 9), 40);
    // The ring is wider than tall (1.3 : 0.92 of its size 5.4), within the 18-point square.
    QRect inked;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            if (alphaAt(icon, x, y) > 128)
                inked |= QRect(x, y, 1, 1);
    EXPECT_GE(inked.width(), 14);
    EXPECT_LE(inked.width(), 17);
    EXPECT_GE(inked.height(), 9);
    EXPECT_LE(inked.height(), 13);
    EXPECT_GT(inked.width(), inked.height());
    // Drawn in the colour given (a template image is coloured by whoever shows it).
    const QImage white = StatusIcon::image(Qt::white);
    EXPECT_EQ(white.pixelColor(9, 9), QColor(Qt::white));
    // The high-resolution form covers the same 18 points.
    const QImage sharp = StatusIcon::image(Qt::black, 2.0);
    EXPECT_EQ(sharp.size(), QSize(36, 36));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(18, 18));
}

TEST(StatusIcon, DrawingNeedsAnActivePainter) {
    EXPECT_FALSE(StatusIcon::draw(nullptr, QRectF(0, 0, 18, 18), Qt::black));
    QPainter idle;
    EXPECT_FALSE(StatusIcon::draw(&idle, QRectF(0, 0, 18, 18), Qt::black));
}

} // namespace
