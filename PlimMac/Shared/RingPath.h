#pragma once
// RingPath: the hand-drawn ring of the glass style kit, shared by the status icon, the screen marker,
// the chat window and the cards. An open path of 73 points (one move, 72 lines) running clockwise on
// screen for one turn and half a radian more, widening by 6 % on the way, with a three-lobed wobble
// and low-frequency noise keyed by an integer. Same key, flip, centre and radius → the same points,
// everywhere.
//
// Unflipped, y grows upward; flip mirrors it about the horizontal line through the centre, for
// coordinate spaces whose y grows downward (QPainter, QML).
// Threads: any; no shared state.

#include <QPainterPath>
#include <QPointF>
#include <array>
#include <cstdint>

namespace RingPath {

inline constexpr int kPointCount = 73;

std::array<QPointF, kPointCount> points(std::int64_t noiseKey, bool flip, double centerX, double centerY,
                                        double radius);
QPainterPath make(std::int64_t noiseKey, bool flip, double centerX, double centerY, double radius);

// The ring's polyline up to `fraction` (0…1, clamped) of its length, as a stroke that draws itself in
// shows it; `end` (optional) receives the point where it stops.
QPainterPath partial(const std::array<QPointF, kPointCount>& ring, double fraction, QPointF* end = nullptr);

} // namespace RingPath
