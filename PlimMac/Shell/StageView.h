#pragma once
// StageView: the stage's input. It watches the view that shows the character (the stage panel's content)
// and turns the mouse and touchpad on it into the shell's callbacks:
//
// - left button: a press remembers where the pointer and the panel were; a double click's second press
//   calls `onDoubleClick`. Moving 4 points or more away (|dx| + |dy|) starts a drag: `onDrag(true)`, and
//   from then on the panel follows the pointer exactly. A release calls `onClick` when the press was a
//   single click that did not drag, and `onDrag(false)` when it dragged. A double click therefore gives
//   `onClick` at its first release and `onDoubleClick` at its second press.
// - right button: `onMenu` (the menu card), or with Alt held (or without `onMenu`) the classic menu that
//   `menuForStage` builds, popped up at the pointer.
// - Ctrl with the wheel or the touchpad's scrolling: `onResize(1 + dy × k)`, k = 0.004 for the
//   touchpad's pixel deltas and 0.04 per wheel notch. A pinch: `onResize(1 + magnification)`.
// - horizontal touchpad scrolling without Ctrl: the deltas of one gesture are summed; the first time the
//   sum passes 60 points either way the gesture gives one `onSwipe`: +1 when the sum is negative, −1 when
//   positive; the rest of the gesture gives nothing. A gesture starts with the platform's "scroll
//   began" phase or, where the platform reports no phases (X11), after 0.3 s without scrolling. A mouse
//   wheel without Ctrl does nothing.
//
// A press (either button) counts only where `hitsCharacter` finds the character under the pointer at
// the moment of the press (a point of the watched view); a press beside it does nothing. The panel's
// input region lags the pointer a little, so the press itself is judged, not the region that let it in.
//
// Deltas follow Qt's signs (positive y: scrolling up / away; the touchpad's x as the desktop reports it).
// Every callback may be empty (skipped). Events it turns into callbacks are consumed; others reach the
// view unchanged.
//
// Ownership: made once by the shell; the watched view is not owned (a view that goes away is dropped).
// Threads: main thread only; times on the injected Clock.

#include "Platform/Clock/Clock.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

class StageView final : public QObject {
    Q_OBJECT
public:
    explicit StageView(Platform::Clock& clock = Platform::Clock::shared(), QObject* parent = nullptr);

    // Watches `view` (the stage panel is its window); the view watched before is let go.
    void watch(QWidget* view);
    [[nodiscard]] QWidget* view() const { return m_view; }

    std::function<void()> onClick;
    std::function<void()> onDoubleClick;
    std::function<void(int step)> onSwipe;
    std::function<void(double factor)> onResize;
    std::function<std::unique_ptr<QMenu>()> menuForStage;
    std::function<void()> onMenu;
    std::function<void(bool dragging)> onDrag;
    std::function<bool(QPointF)> hitsCharacter; // empty: every press counts

    static constexpr double kDragStart = 4;      // points, |dx| + |dy|
    static constexpr double kSwipeDistance = 60; // points of one gesture
    static constexpr double kPreciseStep = 0.004;
    static constexpr double kWheelStep = 0.04;
    static constexpr double kGestureGap = 0.3; // seconds without scrolling that end a phaseless gesture

    // The steps, as the events drive them (screen coordinates in points). Public for tests.
    void press(QPointF pointer, int clickCount);
    void moveTo(QPointF pointer);
    void release();
    void rightPress(QPoint pointer, bool alt);
    // `delta`: pixel deltas when `precise`, else wheel notches (one notch = 1).
    void scroll(QPointF delta, bool precise, bool ctrl, Qt::ScrollPhase phase);
    void magnify(double magnification);

    [[nodiscard]] bool dragging() const { return m_dragged && m_grabbedAt.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Platform::Clock& m_clock;
    QPointer<QWidget> m_view;
    std::optional<QPointF> m_grabbedAt;
    std::optional<QPoint> m_windowAt;
    bool m_dragged = false;
    int m_clickCount = 0;
    double m_swipe = 0;
    bool m_swiped = false;
    std::optional<Platform::TimePoint> m_lastScroll;
};
