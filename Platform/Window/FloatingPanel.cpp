#include "Platform/Window/FloatingPanel.h"

#include "Platform/Window/InputShape.h"
#include "Platform/Window/X11Connection.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVariant>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace Platform::FloatingPanel {

namespace {

// Marks the panels configured to take the keyboard, for applyNativeHints.
constexpr const char* kTakesKeyboard = "tavrinTakesKeyboard";

// Asks the window manager to add two _NET_WM_STATE states to a mapped window.
void requestState(xcb_connection_t* c, xcb_window_t window, xcb_atom_t wmState, xcb_atom_t a, xcb_atom_t b) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return;
    // _NET_WM_STATE_ADD, the two states, and a normal application as the source.
    askWindowManager(c, screen->root, window, wmState, {1, a, b, 1, 0});
}

// Qt offers WM_TAKE_FOCUS on every window, which makes a window with WM_HINTS input = false "globally
// active" (ICCCM §4.1.7): some window managers then move the keyboard focus away from the user's window
// when the panel is clicked. Without it the panel follows the "no input" model and focus stays put.
void dropTakeFocus(xcb_connection_t* c, xcb_window_t window) {
    const xcb_atom_t protocols = x11Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t takeFocus = x11Atom(c, "WM_TAKE_FOCUS");
    const auto cookie = xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return;
    std::vector<xcb_atom_t> kept;
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i) {
            if (atoms[i] != takeFocus)
                kept.push_back(atoms[i]);
        }
    }
    std::free(reply);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(kept.size()), kept.data());
}

// Tells the window manager again, once a panel that lets every click through is on the screen, that
// its input region is empty. A window manager that frames the panel gives the frame the panel's input
// region only when it hears the region change (a ShapeNotify event), and it listens from the moment it
// takes the window: the region set when the native window was made never reaches it, and the frame
// would take every click over the panel (openbox does so).
class InputRegionRelay final : public QObject {
public:
    InputRegionRelay(QWidget& widget, QWindow& window)
        : QObject(&window)
        , m_widget(&widget)
        , m_window(window) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Expose)
            return false;
        const bool exposed = m_window.isExposed();
        if (exposed && !m_exposed && m_widget && m_window.flags().testFlag(Qt::WindowTransparentForInput))
            InputShape::set(*m_widget, QRegion());
        m_exposed = exposed;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    QWindow& m_window;
    bool m_exposed = false;
};

} // namespace

void applyNativeHints(QWidget& widget) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    QWindow* handle = widget.windowHandle();
    if (!handle)
        return;
    const auto window = static_cast<xcb_window_t>(handle->winId());
    const xcb_atom_t wmState = x11Atom(c, "_NET_WM_STATE");
    const std::vector<xcb_atom_t> states{
        x11Atom(c, "_NET_WM_STATE_ABOVE"), x11Atom(c, "_NET_WM_STATE_STICKY"),
        x11Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), x11Atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (widget.isVisible()) {
        requestState(c, window, wmState, states[0], states[1]);
        requestState(c, window, wmState, states[2], states[3]);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    const uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x11Atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL,
                        32, 1, &allDesktops);
    if (!widget.property(kTakesKeyboard).toBool())
        dropTakeFocus(c, window);
    xcb_flush(c);
}

void configure(QWidget& widget, Options options) {
    Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    if (!options.takesKeyboard)
        flags |= Qt::WindowDoesNotAcceptFocus;
    if (options.clickThrough)
        flags |= Qt::WindowTransparentForInput;
    widget.setWindowFlags(flags);
    widget.setProperty(kTakesKeyboard, options.takesKeyboard);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    widget.setAttribute(Qt::WA_X11DoNotAcceptFocus, !options.takesKeyboard);
    widget.setAttribute(Qt::WA_QuitOnClose, false);
    widget.setAttribute(Qt::WA_DeleteOnClose, false);
    if (!options.takesKeyboard)
        widget.setFocusPolicy(Qt::NoFocus);
    widget.winId(); // make the native window now so the hints are on it before the first map
    if (QWindow* handle = widget.windowHandle(); handle && !handle->findChild<InputRegionRelay*>())
        new InputRegionRelay(widget, *handle);
    applyNativeHints(widget);
}

void makeKey(QWidget& widget) {
    widget.raise();
    widget.activateWindow();
}

void setClickThrough(QWidget& widget, bool through) {
    QWindow* handle = widget.windowHandle();
    if (!handle)
        return;
    handle->setFlag(Qt::WindowTransparentForInput, through);
}

} // namespace Platform::FloatingPanel

namespace Platform::Display {

std::optional<QString> problem() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")))
        return std::nullopt; // offscreen, wayland, …: Qt reports its own problems
    if (platform.isEmpty() && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("DISPLAY"))
        return std::nullopt;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no display: DISPLAY is not set. Start Tavrin inside a desktop session.");
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.constData(), &screen);
    const int error = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (error != 0)
        return QStringLiteral("cannot open the display \"") + QString::fromLocal8Bit(display) +
               QStringLiteral("\". Start Tavrin inside a desktop session.");
    return std::nullopt;
}

} // namespace Platform::Display
