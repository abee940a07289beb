#include "Platform/Window/SystemTray.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <xcb/xcb.h>

namespace Platform::SystemTray {

namespace {

template <class T> std::unique_ptr<T, decltype(&std::free)> own(T* reply) {
    return {reply, &std::free};
}

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

std::optional<QColor> foregroundColor() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto* native = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = native ? native->connection() : nullptr;
    if (!c)
        return std::nullopt;
    const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t colors = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    auto owner = own(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return std::nullopt;
    // Twelve CARDINALs: foreground, error, warning and success, each red, green, blue in 0…65535.
    auto value = own(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!value || value->format != 32 || value->value_len < 12)
        return std::nullopt;
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(value.get()));
    const auto channel = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 65535) >> 8); };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

} // namespace Platform::SystemTray
