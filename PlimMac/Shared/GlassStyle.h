#pragma once
// GlassStyle: the painting half of the glass style kit, for the widget windows (the chat book, the card
// panels' hosts, the screen marker) and for the kit's QML pieces, which paint through the same
// functions (GlassQml.h). One look, drawn in one place:
//
// - shapes with corners use the continuous corner style (the curvature eases into the straight edge
//   instead of meeting a circular arc abruptly); capsules are fully rounded ends;
// - a glass card is the "material" form of the kit: a frosted white layer (this desktop blurs nothing
//   behind a window, so the material is a translucent white), paper at 0.62 over it, a 1-pixel white
//   edge at 0.6 and a soft ink shadow at 0.18, 24 blur, 12 down;
// - a capsule is either filled with ink (a thin white edge at 0.25, no shadow) or glass (paper at 0.66
//   under the material, a white edge at 0.6, an ink shadow at 0.12, 10 blur, 4 down);
// - strokes that draw themselves in take 0.87 s and page changes 0.45 s on the "draw" timing curve
//   (cubic, control points (0.25, 0.46) and (0.45, 0.94)); closing animations use the "close" curve
//   ((0.55, 0.06), (0.68, 0.19)).
//
// Shadows reach outside a shape: a window that paints a card leaves `cardShadowMargins()` around it.
// Threads: main thread (painting); the pure functions (paths, curves, blurred) on any thread.

#include "Platform/Clock/Clock.h"

#include <QColor>
#include <QEasingCurve>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <functional>

class QPainter;

namespace Glass {

inline constexpr double kDrawSeconds = 0.87; // a stroke drawing itself in
inline constexpr double kPageSeconds = 0.45; // a step page changing; the book growing out of the character's

// The light appearance's text colours, which every panel uses whatever the desktop's theme: labels,
// dimmed (secondary) labels and the background of text.
QColor labelColor();
QColor secondaryLabelColor();
QColor textBackgroundColor();

// The continuous-corner rounded rectangle. `radius` is clamped to half the shorter side.
QPainterPath roundedRect(const QRectF& rect, double radius);
// The pixels of the continuous-corner rounded rectangle: a window's shape where no compositing manager
// draws its transparent pixels as see-through.
QRegion roundedRegion(const QRect& rect, double radius);
// A capsule: a rounded rectangle whose radius is half its shorter side.
QPainterPath capsule(const QRectF& rect);

// The kit's timing curves, as Qt easing curves (progress 0…1 → value 0…1).
QEasingCurve drawCurve();
QEasingCurve closeCurve();

// Three box blurs of `radius` pixels in each direction, close to a Gaussian of the same spread.
QImage blurred(const QImage& source, int radius);

// Paints the soft shadow of `shape` (in the painter's coordinates): the shape filled with `colour`,
// blurred by `blur` (the kit's shadow radius) and moved by `offset`. Nothing is painted inside the
// shape's own outline that the shape itself would not cover, so paint the shape after its shadow.
void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& colour, double blur,
                 QPointF offset);

// Clears `rect` to fully transparent (a translucent window's background before it paints), leaving the
// painter in its normal (source-over) mode.
void clear(QPainter& painter, const QRect& rect);

// The glass card background with its shadow, filling `rect`.
void paintCard(QPainter& painter, const QRectF& rect, double cornerRadius);
// The capsule behind a piece of content, with its shadow when not filled.
void paintCapsule(QPainter& painter, const QRectF& rect, bool filled);

// Runs an animation on `clock`: `step` is called at once with curve(0), then about 60 times a second
// with curve(elapsed / duration), last with exactly 1; then `done` (when set). Nothing more runs once
// `guard` is destroyed or the returned call is cancelled. A duration of 0 steps to 1 at once.
Platform::ScheduledCall animate(Platform::Clock& clock, QObject* guard, Platform::Duration duration,
                                const QEasingCurve& curve, std::function<void(double)> step,
                                std::function<void()> done = {});

// The room a card's shadow needs around the card (left 24, top 12, right 24, bottom 36).
QMarginsF cardShadowMargins();

} // namespace Glass
