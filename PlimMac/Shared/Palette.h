#pragma once
// Palette: the ink colours of the glass style kit, shared by the panels, the cards, the chat book and
// the screen marker. Each is made once on first use (thread-safely) and kept for the life of the
// process. The QML views read the same colours through the kit's `Palette` singleton (GlassQml.h).
//
// The values are sRGB components (Qt's colour space); `green` is meant for the work board only.
// Threads: any (the colours are immutable).

#include <QColor>

namespace Palette {

inline const QColor& amber() {
    static const QColor colour = QColor::fromRgbF(1.0f, 0.62f, 0.11f);
    return colour;
}

inline const QColor& ink() {
    static const QColor colour = QColor::fromRgbF(18.0f / 255, 52.0f / 255, 59.0f / 255);
    return colour;
}

inline const QColor& paper() {
    static const QColor colour = QColor::fromRgbF(251.0f / 255, 246.0f / 255, 236.0f / 255);
    return colour;
}

inline const QColor& cream() {
    static const QColor colour = QColor::fromRgbF(243.0f / 255, 234.0f / 255, 218.0f / 255);
    return colour;
}

inline const QColor& green() {
    static const QColor colour = QColor::fromRgbF(30.0f / 255, 142.0f / 255, 90.0f / 255);
    return colour;
}

} // namespace Palette
