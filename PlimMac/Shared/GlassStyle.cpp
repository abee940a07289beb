/*
 * Builds the outlines, paints the layers and runs the timing of the glass look. paintCard and
 * paintCapsule take one route: make a path, lay a shadow around it where the style has one, then
 * fill and stroke that same path. paintShadow renders the shape into a small off-screen picture,
 * sends it through blurred and draws it back stretched. animate stands apart from the painting and
 * turns clock time into eased values for the caller's step function.
 */
#include "PlimMac/Shared/GlassStyle.h"

#include "PlimMac/Shared/Palette.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Glass {

namespace {

// The continuous corner as three cubic segments, in units of the corner radius: each point is
// (p, q) = p radii back along the edge that comes into the corner and q radii along the edge that
// leaves it. The curve starts 1.5287 radii before the corner.
constexpr double kCornerReach = 1.52866483;
// Read in threes: two control points, then the end of a segment, where the next one starts. The
// first segment's start, (kCornerReach, 0), is not in the table; roundedRect draws a line to it.
// Reversing the points and swapping p and q gives the same curve, so both edges ease alike.
constexpr std::array<std::array<double, 2>, 9> kCorner{{
    {1.08849323, 0},
    {0.86840689, 0.02018276},
    {0.66993427, 0.06549600},
    {0.37282401, 0.16149473},
    {0.16149473, 0.37282401},
    {0.06549600, 0.66993427},
    {0.02018276, 0.86840689},
    {0, 1.08849323},
    {0, kCornerReach},
}};

// The material: a frosted white layer.
QColor material() {
    return QColor(255, 255, 255, 77);
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

} // namespace

QColor labelColor() {
    return QColor(0, 0, 0, 217);
}

QColor secondaryLabelColor() {
    return QColor(0, 0, 0, 128);
}

QColor textBackgroundColor() {
    return Qt::white;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const double half = std::min(rect.width(), rect.height()) / 2;
    // The inner max guards against a rectangle of negative size: std::clamp needs an upper bound
    // that is not below the lower one.
    radius = std::clamp(radius, 0.0, std::max(half, 0.0));
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    // With a shorter side of 40, half is 20: radius 13 reaches 19.9 along the edge and fits, while
    // radius 14 would need 21.4, so neighbouring curves would overlap.
    if (radius * kCornerReach > half) { // no room for the eased corner: a circular one
        path.addRoundedRect(rect, radius, radius);
        return path;
    }
    // Corners clockwise (y down) from the top right; `in` points along the incoming edge, `out` along
    // the outgoing one.
    struct Corner {
        QPointF at, in, out;
    };
    const std::array<Corner, 4> corners{{
        {rect.topRight(), {1, 0}, {0, 1}},
        {rect.bottomRight(), {0, 1}, {-1, 0}},
        {rect.bottomLeft(), {-1, 0}, {0, -1}},
        {rect.topLeft(), {0, -1}, {1, 0}},
    }};
    const auto point = [radius](const Corner& c, double p, double q) {
        return c.at - c.in * (p * radius) + c.out * (q * radius);
    };
    // Starts where the top-left corner's curve ends, so the last corner in the loop arrives back
    // here and closing adds no visible line.
    path.moveTo(point(corners[3], 0, kCornerReach));
    for (const Corner& c : corners) {
        path.lineTo(point(c, kCornerReach, 0));
        for (std::size_t i = 0; i < kCorner.size(); i += 3)
            path.cubicTo(point(c, kCorner[i][0], kCorner[i][1]),
                         point(c, kCorner[i + 1][0], kCorner[i + 1][1]),
                         point(c, kCorner[i + 2][0], kCorner[i + 2][1]));
    }
    path.closeSubpath();
    return path;
}

QRegion roundedRegion(const QRect& rect, double radius) {
    return QRegion(roundedRect(QRectF(rect), radius).toFillPolygon().toPolygon());
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

QEasingCurve drawCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.46), QPointF(0.45, 0.94), QPointF(1, 1));
    return curve;
}

QEasingCurve closeCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.55, 0.06), QPointF(0.68, 0.19), QPointF(1, 1));
    return curve;
}

QImage blurred(const QImage& source, int radius) {
    // Premultiplied channels can be averaged independently; with straight alpha the hidden colour
    // of clear pixels would bleed in. The source stays unchanged, because scanLine() detaches
    // shared pixels.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius <= 0)
        return image;
    const int w = image.width();
    const int h = image.height();
    std::vector<std::array<int, 4>> line;
    // A running sum over the window [i − radius, i + radius]; pixels outside the image count as clear.
    const auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int count = horizontal ? h : w;
        line.resize(static_cast<std::size_t>(length));
        const int n = 2 * radius + 1;
        for (int k = 0; k < count; ++k) {
            const auto pixel = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(k))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[k];
            };
            // Copied first, because the results overwrite pixels that later windows still have to
            // read.
            for (int i = 0; i < length; ++i) {
                const QRgb p = pixel(i);
                line[static_cast<std::size_t>(i)] = {qAlpha(p), qRed(p), qGreen(p), qBlue(p)};
            }
            std::array<int, 4> sum{};
            const auto add = [&](int j, int sign) {
                if (j < 0 || j >= length)
                    return;
                for (std::size_t c = 0; c < 4; ++c)
                    sum[c] += sign * line[static_cast<std::size_t>(j)][c];
            };
            // Primes the window without its right end, which the main loop adds before it writes.
            // With radius 1 the row 0 0 90 0 0 becomes 0 30 30 30 0.
            for (int j = -radius; j < radius; ++j)
                add(j, 1);
            for (int i = 0; i < length; ++i) {
                add(i + radius, 1);
                // The divisor stays n at the borders too, so the picture fades out there. Rounding
                // down keeps each colour at or below alpha, as the premultiplied format requires.
                pixel(i) = qRgba(sum[1] / n, sum[2] / n, sum[3] / n, sum[0] / n);
                add(i - radius, -1);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    return image;
}

void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& colour, double blur,
                 QPointF offset) {
    if (shape.isEmpty() || colour.alpha() == 0)
        return;
    // Soft shadows carry no detail: blur a quarter-size picture and stretch it back.
    constexpr double kScale = 0.25;
    // Three box passes spread the shape by three radii. For blur 24 the radius below is 3 small
    // pixels, so 9 of them or 36 units, exactly this margin of 1.5 × 24; a smaller one would cut
    // the shadow off in a straight line.
    const QRectF area = shape.boundingRect().adjusted(-blur * 1.5, -blur * 1.5, blur * 1.5, blur * 1.5);
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(area.width() * kScale))),
                       std::max(1, static_cast<int>(std::ceil(area.height() * kScale))));
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kScale, kScale);
        p.translate(-area.topLeft());
        p.fillPath(shape, colour);
    }
    // Three box passes of radius r spread like a Gaussian of sigma √(r(r+1)); the shadow's radius
    // is about two sigmas.
    const double sigma = blur / 2 * kScale;
    // Solves r(r+1) = sigma² for r. Blur 24 gives sigma 3 and 2.54, rounded to 3; blur 10 gives
    // sigma 1.25 and 0.85, rounded to 1.
    const int radius = std::max(1, static_cast<int>(std::lround(std::sqrt(sigma * sigma + 0.25) - 0.5)));
    picture = blurred(picture, radius);

    painter.save();
    QPainterPath outside;
    outside.addRect(area.translated(offset).united(shape.boundingRect()).adjusted(-1, -1, 1, 1));
    // The glass fills are translucent, so a shadow beneath them would show through and darken
    // them. Intersecting keeps a clip the caller has already set.
    painter.setClipPath(outside.subtracted(shape), Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area.translated(offset), picture);
    painter.restore();
}

void clear(QPainter& painter, const QRect& rect) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void paintCard(QPainter& painter, const QRectF& rect, double cornerRadius) {
    const QPainterPath shape = roundedRect(rect, cornerRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadow(painter, shape, withAlpha(Palette::ink(), 0.18), 24, QPointF(0, 12));
    painter.fillPath(shape, material());
    painter.fillPath(shape, withAlpha(Palette::paper(), 0.62));
    painter.strokePath(shape, QPen(withAlpha(Qt::white, 0.6), 1));
    painter.restore();
}

void paintCapsule(QPainter& painter, const QRectF& rect, bool filled) {
    const QPainterPath shape = capsule(rect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (filled) {
        painter.fillPath(shape, Palette::ink());
        painter.strokePath(shape, QPen(withAlpha(Qt::white, 0.25), 1));
    } else {
        paintShadow(painter, shape, withAlpha(Palette::ink(), 0.12), 10, QPointF(0, 4));
        // Paper goes under the material here, the reverse of paintCard; the order of translucent
        // layers matters, so swapping them changes the tint.
        painter.fillPath(shape, withAlpha(Palette::paper(), 0.66));
        painter.fillPath(shape, material());
        painter.strokePath(shape, QPen(withAlpha(Qt::white, 0.6), 1));
    }
    painter.restore();
}

Platform::ScheduledCall animate(Platform::Clock& clock, QObject* guard, Platform::Duration duration,
                                const QEasingCurve& curve, std::function<void(double)> step,
                                std::function<void()> done) {
    const Platform::TimePoint start = clock.now();
    if (duration <= Platform::Duration::zero()) {
        // Both callbacks run before the caller receives the handle, which is an empty one here.
        step(1);
        if (done)
            done();
        return {};
    }
    step(curve.valueForProgress(0));
    // The repeating call holds its own handle so that it can stop itself; the clock drops both then.
    auto self = std::make_shared<Platform::ScheduledCall>();
    *self = clock.callEvery(
        Platform::seconds(1.0 / 60), guard,
        [&clock, start, duration, curve, self, step = std::move(step), done = std::move(done)] {
            // Progress comes from the clock, not from counting ticks, so late ticks skip ahead
            // instead of stretching the animation: 0.225 s into 0.45 s is 0.5. The clock is held
            // by reference and must outlive the repeating call.
            const double progress = Platform::toSeconds(clock.now() - start) / Platform::toSeconds(duration);
            if (progress < 1) {
                step(curve.valueForProgress(progress));
                return;
            }
            self->cancel();
            step(1);
            if (done)
                done();
        });
    return *self;
}

QMarginsF cardShadowMargins() {
    // Blur 24 shifted by the 12 down that paintCard uses: 24 − 12 above, 24 + 12 below. Change
    // these together with the shadow there.
    return {24, 12, 24, 36};
}

} // namespace Glass
