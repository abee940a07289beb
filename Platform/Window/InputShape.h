#pragma once
// InputShape: which part of a top-level window takes the mouse. Outside that region pointer events go
// to whatever lies beneath (another program's window or the desktop), as if the window were not there;
// the window is still drawn whole.
//
// On X11 this is the SHAPE extension's input shape (ShapeInput, SHAPE 1.1), set on the window's native
// window; the window manager's frame plays no part (our panels are frameless). An empty region lets every
// event through; `reset` gives the whole window back its input. Other platforms do nothing.
//
// Regions are in the window's logical coordinates (Qt's points, origin at its top-left); they are
// scaled by the window's device pixel ratio for the server. A native window made anew (Qt recreates it
// when some window flags change) starts with full input again: callers set their region after that.
//
// Threads: main thread only (uses the application's X connection).

#include <QRegion>
#include <QWidget>
#include <optional>

namespace Platform::InputShape {

// Sets the region of `window` that takes pointer input. False when there is no native window or the
// server lacks the SHAPE extension (then the window keeps taking every event).
bool set(QWidget& window, const QRegion& region);
// Gives the whole window its input back.
bool reset(QWidget& window);
// The input region as the X server holds it now, in logical coordinates; nothing without X11 or SHAPE.
std::optional<QRegion> get(QWidget& window);

} // namespace Platform::InputShape
