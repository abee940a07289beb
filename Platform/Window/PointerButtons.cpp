#include "Platform/Window/PointerButtons.h"

#include "Platform/Window/X11Connection.h"

#include <cstdlib>

namespace Platform::PointerButtons {

bool anyPressed() {
    if (xcb_connection_t* c = x11Connection()) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_query_pointer_reply_t* reply =
            screen ? xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr) : nullptr;
        if (reply) {
            constexpr int buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
            const bool pressed = (reply->mask & buttons) != 0;
            std::free(reply);
            return pressed;
        }
    }
    return QGuiApplication::mouseButtons() != Qt::NoButton;
}

} // namespace Platform::PointerButtons
