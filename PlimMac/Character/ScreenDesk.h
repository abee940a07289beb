#pragma once
// ScreenDesk: the desktop as the character's screen walking and letter tiles see it: the screens, the
// pointer, the mouse buttons and the desktop's wish for less motion, in desk coordinates.
//
// Desk coordinates are points with y growing upward from the bottom edge of the primary screen (the
// rules of the walk speak of floors and of standing on them); a rectangle's origin is its lower-left
// corner. `QtDesk` converts to and from Qt's global coordinates (y downward from the top of the primary
// screen): yDesk = bottom of the primary screen − yQt. Tests hand the walker a desk of their own.
// Threads: main thread only.

#include <QPointF>
#include <QRectF>
#include <vector>

struct DeskScreen {
    QRectF frame;        // the whole screen
    QRectF visibleFrame; // without the desktop's panels and docks
    double scale = 1;    // device pixels per point
};

class Desk {
public:
    virtual ~Desk() = default;
    // Every screen; the first is the primary one.
    [[nodiscard]] virtual std::vector<DeskScreen> screens() const = 0;
    [[nodiscard]] virtual QPointF pointer() const = 0;
    [[nodiscard]] virtual bool buttonsPressed() const = 0;
    // The desktop's own preference for less motion (the "reduceMotion" setting is read beside it).
    [[nodiscard]] virtual bool reducesMotion() const = 0;
    // Qt's y of the primary screen's bottom edge: desk y = flipBase − Qt y.
    [[nodiscard]] virtual double flipBase() const = 0;

    // A desk point as a global Qt point, and back.
    [[nodiscard]] QPointF toQt(QPointF desk) const { return {desk.x(), flipBase() - desk.y()}; }
    [[nodiscard]] QPointF fromQt(QPointF qt) const { return {qt.x(), flipBase() - qt.y()}; }
    // The Qt geometry of a window whose desk frame is `frame`, and back.
    [[nodiscard]] QRectF toQt(const QRectF& frame) const {
        return {frame.x(), flipBase() - frame.y() - frame.height(), frame.width(), frame.height()};
    }
    [[nodiscard]] QRectF fromQt(const QRectF& geometry) const {
        return toQt(geometry);
    } // the flip is its own inverse
};

// The real desktop: Qt's screens, the X server's pointer and buttons, and the desktop's animation
// preference (read at most once a second).
class QtDesk final : public Desk {
public:
    [[nodiscard]] std::vector<DeskScreen> screens() const override;
    [[nodiscard]] QPointF pointer() const override;
    [[nodiscard]] bool buttonsPressed() const override;
    [[nodiscard]] bool reducesMotion() const override;
    [[nodiscard]] double flipBase() const override;

private:
    mutable qint64 m_motionReadAt = -1;
    mutable bool m_reducesMotion = false;
};
