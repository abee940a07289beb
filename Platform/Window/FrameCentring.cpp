#include "Platform/Window/FrameCentring.h"

#include "Platform/Window/X11Connection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace Platform {

namespace {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Larger sides than this are not a frame a manager would draw: such a statement is not taken.
constexpr uint32_t kLargestSide = 1000;

// The frame's sides in the window's _NET_FRAME_EXTENTS (left, right, top, bottom), in X pixels.
std::optional<QMargins> statedSides(xcb_connection_t* c, xcb_window_t id, xcb_atom_t extents) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* sides = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    if (std::any_of(sides, sides + 4, [](uint32_t side) { return side > kLargestSide; }))
        return std::nullopt;
    return QMargins(int(sides[0]), int(sides[2]), int(sides[1]), int(sides[3]));
}

// Where the X server has the window's client area, in root coordinates.
std::optional<QPoint> clientOnScreen(xcb_connection_t* c, xcb_window_t id) {
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr),
                                             &std::free);
    if (!geometry)
        return std::nullopt;
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr),
        &std::free);
    if (!at)
        return std::nullopt;
    return QPoint(at->dst_x, at->dst_y);
}

// Asks the window manager to state the frame it will give the window (it answers in the property).
void requestFrame(xcb_connection_t* c, xcb_window_t id) {
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr),
                                             &std::free);
    const xcb_atom_t request = x11Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    if (!geometry || request == XCB_ATOM_NONE)
        return;
    askWindowManager(c, geometry->root, id, request);
    xcb_flush(c);
}

QPoint toX(QPoint p, qreal ratio) {
    return {int(std::lround(p.x() * ratio)), int(std::lround(p.y() * ratio))};
}

} // namespace

FrameCentring::FrameCentring(QWidget& window)
    : QObject(&window)
    , m_window(window) {
    if (xcb_connection_t* c = x11Connection()) {
        m_extents = x11Atom(c, "_NET_FRAME_EXTENTS");
        if (m_extents != XCB_ATOM_NONE)
            QCoreApplication::instance()->installNativeEventFilter(this);
    }
    m_window.installEventFilter(this);
}

FrameCentring::~FrameCentring() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void FrameCentring::centre() {
    place();
    // Asked after the window is in place (made there, or moved there, first): the manager answers after it
    // has handled the move, so that the answer finds the window where it was put.
    xcb_connection_t* c = x11Connection();
    if (c && m_extents != XCB_ATOM_NONE && !m_frame)
        requestFrame(c, static_cast<xcb_window_t>(m_window.winId()));
}

void FrameCentring::place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const qreal ratio = screen->devicePixelRatio();
    const QMargins sides = m_frame.value_or(QMargins());
    const QMargins frame(int(sides.left() / ratio), int(sides.top() / ratio), int(sides.right() / ratio),
                         int(sides.bottom() / ratio));
    const QRect area = screen->availableGeometry();
    const QSize outer = m_window.size().grownBy(frame);
    const QPoint client = area.topLeft() +
                          QPoint(std::max(0, (area.width() - outer.width()) / 2),
                                 std::max(0, (area.height() - outer.height()) / 2)) +
                          QPoint(frame.left(), frame.top());
    m_window.setGeometry(QRect(client, m_window.size()));
    m_placed = toX(client, ratio);
    m_placedWith = sides;
    xcb_connection_t* c = x11Connection();
    if (c && m_window.testAttribute(Qt::WA_WState_Created)) {
        // Qt sends nothing when its copy of the geometry already says `client`, though the server may
        // hold the window elsewhere.
        const auto id = static_cast<xcb_window_t>(m_window.winId());
        const uint32_t values[] = {uint32_t(m_placed->x()), uint32_t(m_placed->y())};
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(c);
    }
}

void FrameCentring::frameStated() {
    xcb_connection_t* c = x11Connection();
    if (!c || !m_window.testAttribute(Qt::WA_WState_Created))
        return;
    const auto id = static_cast<xcb_window_t>(m_window.winId());
    const std::optional<QMargins> sides = statedSides(c, id, m_extents);
    // A frame of nothing is what a manager letting the window go states (openbox does, and a window hidden
    // and shown again at once hears of it after it shows): not taken.
    if (!sides || sides->isNull() || !m_window.isVisible())
        return;
    m_frame = sides;
    if (!m_placed || *sides == m_placedWith)
        return; // not where it was put, or put there with this frame already
    if (clientOnScreen(c, id) != m_placed) {
        m_placed.reset(); // moved since: left where it is
        return;
    }
    place();
}

bool FrameCentring::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !m_window.testAttribute(Qt::WA_WState_Created))
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (change->atom == m_extents && change->window == static_cast<xcb_window_t>(m_window.winId()))
        QMetaObject::invokeMethod(this, &FrameCentring::frameStated, Qt::QueuedConnection);
    return false;
}

bool FrameCentring::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::Hide)
        m_placed.reset();
    return QObject::eventFilter(watched, event);
}

} // namespace Platform
