#include "Platform/ScreenCapture/X11ScreenCapture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace Platform {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* native = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return native ? native->connection() : nullptr;
}

// One of our windows made see-through for the grab, and how to give it back its shape.
struct HiddenWindow {
    QPointer<QWindow> window;
    xcb_window_t id = 0;
    bool wasShaped = false;
    uint8_t ordering = XCB_CLIP_ORDERING_UNSORTED;
    std::vector<xcb_rectangle_t> rectangles;
};

std::vector<HiddenWindow> hideOwnWindows(xcb_connection_t* c) {
    std::vector<HiddenWindow> hidden;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present)
        return hidden;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        if (!window->isVisible())
            continue;
        HiddenWindow entry;
        entry.window = window;
        entry.id = static_cast<xcb_window_t>(window->winId());
        Reply<xcb_shape_query_extents_reply_t> extents(
            xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, entry.id), nullptr));
        if (!extents)
            continue;
        entry.wasShaped = extents->bounding_shaped != 0;
        if (entry.wasShaped) {
            Reply<xcb_shape_get_rectangles_reply_t> rects(xcb_shape_get_rectangles_reply(
                c, xcb_shape_get_rectangles(c, entry.id, XCB_SHAPE_SK_BOUNDING), nullptr));
            if (!rects)
                continue;
            entry.ordering = rects->ordering;
            const xcb_rectangle_t* first = xcb_shape_get_rectangles_rectangles(rects.get());
            entry.rectangles.assign(first, first + xcb_shape_get_rectangles_rectangles_length(rects.get()));
        }
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, entry.id,
                             0, 0, 0, nullptr);
        hidden.push_back(std::move(entry));
    }
    xcb_flush(c);
    return hidden;
}

void restoreWindows(xcb_connection_t* c, const std::vector<HiddenWindow>& hidden) {
    for (const HiddenWindow& entry : hidden) {
        if (!entry.window || static_cast<xcb_window_t>(entry.window->winId()) != entry.id)
            continue; // closed meanwhile
        if (entry.wasShaped)
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, entry.ordering, entry.id, 0, 0,
                                 static_cast<uint32_t>(entry.rectangles.size()), entry.rectangles.data());
        else
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, entry.id, 0, 0, XCB_PIXMAP_NONE);
    }
    xcb_flush(c);
}

// Draws the pointer's current image where it is. `origin` is the screen's top-left corner and
// `scale` the picture's pixels per X pixel.
void drawPointer(xcb_connection_t* c, QImage& picture, QPoint origin, double scale) {
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    if (!version || version->major_version < 1)
        return;
    Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!cursor || cursor->width == 0 || cursor->height == 0)
        return;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
    if (length < cursor->width * cursor->height)
        return;
    QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    for (int y = 0; y < cursor->height; ++y)
        std::copy_n(pixels + y * cursor->width, cursor->width,
                    reinterpret_cast<uint32_t*>(image.scanLine(y)));
    const QPointF topLeft((cursor->x - cursor->xhot - origin.x()) * scale,
                          (cursor->y - cursor->yhot - origin.y()) * scale);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(topLeft, QSizeF(cursor->width * scale, cursor->height * scale)), image);
}

} // namespace

QCoro::Task<ScreenCapture::Result> X11ScreenCapture::capture() {
    QPointer<QScreen> screen = QGuiApplication::primaryScreen();
    if (!screen)
        co_return Result{{}, QStringLiteral("No display found.")};

    xcb_connection_t* c = x11Connection();
    std::vector<HiddenWindow> hidden;
    if (c) {
        hidden = hideOwnWindows(c);
        if (!hidden.empty())
            co_await m_clock.sleep(kSettle);
    }
    if (!screen) {
        if (c)
            restoreWindows(c, hidden);
        co_return Result{{}, QStringLiteral("No display found.")};
    }
    QImage picture = screen->grabWindow(0).toImage();
    if (c) {
        restoreWindows(c, hidden);
        if (!picture.isNull()) {
            picture.setDevicePixelRatio(1.0);
            picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const double ratio = screen->devicePixelRatio();
            const QPoint origin = (QPointF(screen->geometry().topLeft()) * ratio).toPoint();
            const double scale = picture.width() / (screen->geometry().width() * ratio);
            drawPointer(c, picture, origin, scale);
        }
    }
    if (picture.isNull())
        co_return Result{{}, QStringLiteral("This desktop doesn't let programs capture the screen.")};
    co_return Result{picture, {}};
}

} // namespace Platform
