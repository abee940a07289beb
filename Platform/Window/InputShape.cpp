#include "Platform/Window/InputShape.h"

#include "Platform/Window/X11Connection.h"

#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace Platform::InputShape {

namespace {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The application's X connection with the SHAPE extension, and `window`'s native window; nothing off
// X11, without SHAPE or before the native window exists.
struct Target {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
    qreal ratio = 1;
};

std::optional<Target> target(QWidget& widget) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return std::nullopt;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present)
        return std::nullopt;
    QWindow* handle = widget.window()->windowHandle();
    if (!handle)
        return std::nullopt;
    return Target{c, static_cast<xcb_window_t>(handle->winId()), handle->devicePixelRatio()};
}

int16_t device(qreal logical, qreal ratio) {
    return static_cast<int16_t>(std::lround(logical * ratio));
}

} // namespace

bool set(QWidget& window, const QRegion& region) {
    const std::optional<Target> t = target(window);
    if (!t)
        return false;
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect& r : region) {
        const int16_t left = device(r.left(), t->ratio);
        const int16_t top = device(r.top(), t->ratio);
        const int16_t right = device(r.left() + r.width(), t->ratio);
        const int16_t bottom = device(r.top() + r.height(), t->ratio);
        if (right > left && bottom > top)
            rectangles.push_back(
                {left, top, static_cast<uint16_t>(right - left), static_cast<uint16_t>(bottom - top)});
    }
    xcb_shape_rectangles(t->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         t->window, 0, 0, static_cast<uint32_t>(rectangles.size()), rectangles.data());
    xcb_flush(t->connection);
    return true;
}

bool reset(QWidget& window) {
    const std::optional<Target> t = target(window);
    if (!t)
        return false;
    xcb_shape_mask(t->connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, t->window, 0, 0, XCB_PIXMAP_NONE);
    xcb_flush(t->connection);
    return true;
}

std::optional<QRegion> get(QWidget& window) {
    const std::optional<Target> t = target(window);
    if (!t)
        return std::nullopt;
    Reply<xcb_shape_get_rectangles_reply_t> reply(
        xcb_shape_get_rectangles_reply(
            t->connection, xcb_shape_get_rectangles(t->connection, t->window, XCB_SHAPE_SK_INPUT), nullptr),
        &std::free);
    if (!reply)
        return std::nullopt;
    const xcb_rectangle_t* first = xcb_shape_get_rectangles_rectangles(reply.get());
    const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
    QRegion region;
    for (int i = 0; i < count; ++i) {
        const xcb_rectangle_t& r = first[i];
        region += QRectF(r.x / t->ratio, r.y / t->ratio, r.width / t->ratio, r.height / t->ratio).toRect();
    }
    return region;
}

} // namespace Platform::InputShape
