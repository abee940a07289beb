#pragma once
// FrameCentring: puts a top-level window in the middle of the primary screen's available area, frame
// and all, on a desktop whose window manager frames it (title bar, borders).
//
// Qt places a window's client area; how large a frame the manager puts around it is known only once the
// manager states it in the window's _NET_FRAME_EXTENTS. centre() uses the frame the manager stated last
// while the window was shown, other than a frame of nothing (which a manager letting a hidden window go,
// openbox among them, states); when none is known yet it asks the manager to state it
// (_NET_REQUEST_FRAME_EXTENTS) and centres the client area meanwhile. While the window stays where it was
// put, a statement of a different frame puts it in the middle again; a window moved since (by the user),
// or hidden, is left alone.
//
// The position also goes to the X server directly: Qt sends no move when its copy of the geometry already
// holds the place, and that copy lags behind the moves a manager makes while it takes a window and lets it
// go.
//
// Off X11, or without a window manager, the client area is centred.
//
// Ownership: a child of the window it centres. Threads: main thread only.

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <cstdint>
#include <optional>

class QWidget;

namespace Platform {

class FrameCentring final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit FrameCentring(QWidget& window);
    ~FrameCentring() override;

    // Puts the window, which is about to be shown, in the middle with the frame known so far.
    void centre();

    // The frame the manager stated last (nothing before it did).
    [[nodiscard]] std::optional<QMargins> frame() const { return m_frame; }

protected:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override; // the window hidden

private:
    void place();
    // The manager stated the window's frame: centred again while the window is where place() put it.
    void frameStated();

    QWidget& m_window;
    std::optional<QMargins> m_frame;
    std::optional<QPoint> m_placed; // the client area's top-left corner as place() put it
    QMargins m_placedWith;          // the frame it was put there for
    std::uint32_t m_extents = 0;    // the _NET_FRAME_EXTENTS atom, 0 off X11
};

} // namespace Platform
