#pragma once
// What the desktop's system tray tells its icons. Status icons here are template images: one colour
// on transparency, coloured to suit the tray. An XEmbed tray host may advertise the colour it wants for
// such symbolic icons (_NET_SYSTEM_TRAY_COLORS on the owner of _NET_SYSTEM_TRAY_S<screen>, System
// Tray Protocol 0.3); callers fall back to the palette's text colour without it.
//
// Threads: main thread only (uses the application's X connection).

#include <QColor>
#include <optional>

namespace Platform::SystemTray {

// The tray host's foreground colour for symbolic icons, or nothing (no X11, no tray host, no hint).
std::optional<QColor> foregroundColor();

} // namespace Platform::SystemTray
