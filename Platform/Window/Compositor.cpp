#include "Platform/Window/Compositor.h"

#include "Platform/Window/X11Connection.h"

#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace Platform {

namespace {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The default screen's number, from DISPLAY (":0.1" → 1); 0 when it names none.
int defaultScreen() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

xcb_screen_t* screenNumber(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
        if (i == number)
            return it.data;
    return nullptr;
}

} // namespace

Compositor& Compositor::shared() {
    static Compositor* watch = [] {
        auto* made = new Compositor();
        made->setParent(QCoreApplication::instance()); // goes with the application
        return made;
    }();
    return *watch;
}

Compositor::Compositor() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const int number = defaultScreen();
    xcb_screen_t* screen = screenNumber(c, number);
    if (!screen)
        return;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(number);
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()),
                              nullptr),
        &std::free);
    if (!atom)
        return;
    m_selection = atom->atom;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(
                c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr),
            &std::free);
        if (version) {
            m_firstEvent = xfixes->first_event;
            // The same mask as Qt's own watch of this selection, which this request replaces.
            xcb_xfixes_select_selection_input(c, screen->root, m_selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }
    m_active = false;
    refresh();
}

Compositor::~Compositor() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

void Compositor::refresh() {
    xcb_connection_t* c = x11Connection();
    if (!c || m_selection == 0)
        return;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_selection), nullptr), &std::free);
    const bool active = owner && owner->owner != XCB_WINDOW_NONE;
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT changed(active);
}

bool Compositor::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_firstEvent == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection == m_selection)
        refresh();
    return false; // Qt keeps its own watch of the same selection
}

} // namespace Platform
