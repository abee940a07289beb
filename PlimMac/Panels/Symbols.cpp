#include "PlimMac/Panels/Symbols.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <array>
#include <cmath>
#include <utility>

namespace Symbols {

namespace {

// The one table: symbol name → drawing. Names follow the views' own vocabulary.
constexpr std::array<std::pair<const char*, const char*>, 43> kTable{{
    {"arrow.counterclockwise", "arrow.counterclockwise.svg"}, // the menu card: reset the view
    {"arrow.up", "arrow.up.svg"},                             // the work board's composer: send
    {"arrow.up.circle.fill", "arrow.up.circle.fill.svg"},     // send
    {"arrow.up.forward.app", "arrow.up.forward.app.svg"},     // the menu card's tools: open an app or site
    {"bell", "bell.svg"},                                     // reminders
    {"book.pages", "book.pages.svg"},                         // the chat book's heading
    {"bubble.left", "bubble.left.svg"},                       // communications
    {"captions.bubble", "captions.bubble.svg"},               // preference: show the conversation as text
    {"checklist", "checklist.svg"},                           // the menu card's tools: plans and routines
    {"checkmark.circle.fill", "checkmark.circle.fill.svg"},   // done with the user's OK
    {"cursorarrow.rays", "cursorarrow.rays.svg"},             // accessibility: clicking for the user
    {"display", "display.svg"},                               // screen recording
    {"doc.text.magnifyingglass", "doc.text.magnifyingglass.svg"}, // the audit log
    {"eye", "eye.svg"},                                           // the menu card's tools: look at the screen
    {"figure.walk.motion", "figure.walk.motion.svg"},             // preference: reduce motion
    {"folder", "folder.svg"},                                     // folders
    {"highlighter", "highlighter.svg"},                           // hand tool
    {"keyboard", "keyboard.svg"},                                 // preference: type instead of talking
    {"list.bullet.rectangle", "list.bullet.rectangle.svg"},       // the menu card's tools: what's running
    {"list.clipboard", "list.clipboard.svg"},                     // work orders; hand tool
    {"magnifyingglass", "magnifyingglass.svg"},                   // hand tool
    {"mic", "mic.svg"},                                           // microphone on
    {"mic.fill", "mic.fill.svg"},                                 // the work board's composer: talk
    {"mic.slash", "mic.slash.svg"},                               // microphone off: the user types
    {"minus", "minus.svg"},                                       // the stage's "Smaller"
    {"mug", "mug.svg"},                                           // hand tool
    {"paintbrush.pointed", "paintbrush.pointed.svg"},             // hand tool
    {"paintpalette", "paintpalette.svg"},                         // "Make it yours"
    {"person.crop.circle", "person.crop.circle.svg"},             // the menu card: face close-up
    {"person.crop.rectangle", "person.crop.rectangle.svg"}, // the menu card: fit the character and tools
    {"phone.down.fill", "phone.down.fill.svg"},             // hang up
    {"plus", "plus.svg"},                                   // the stage's "Larger"
    {"point.3.connected.trianglepath.dotted", "point.3.connected.trianglepath.dotted.svg"}, // sub-agents
    {"scope", "scope.svg"},                         // the menu card's tools: find on the screen
    {"sparkles", "sparkles.svg"},                   // make it yours
    {"speaker.wave.2", "speaker.wave.2.svg"},       // preference: read replies aloud
    {"stop.circle", "stop.circle.svg"},             // stop the running work
    {"text.bubble", "text.bubble.svg"},             // the menu card's tools: ask anything
    {"textformat.size", "textformat.size.svg"},     // preference: larger text
    {"waveform", "waveform.svg"},                   // talk
    {"wrench.adjustable", "wrench.adjustable.svg"}, // tools; hand tool
    {"xmark", "xmark.svg"},                         // close a card
    {"xmark.circle.fill", "xmark.circle.fill.svg"}, // close
}};

} // namespace

std::optional<QString> resource(const QString& name) {
    for (const auto& [symbol, file] : kTable)
        if (name == QLatin1String(symbol))
            return QStringLiteral(":/symbols/") + QLatin1String(file);
    return std::nullopt;
}

QStringList names() {
    QStringList all;
    for (const auto& row : kTable)
        all << QLatin1String(row.first);
    return all;
}

QImage image(const QString& name, int side, const QColor& tint, double devicePixelRatio) {
    const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
    QImage picture(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setDevicePixelRatio(devicePixelRatio);
    const auto path = resource(name);
    if (!path)
        return picture;
    QSvgRenderer renderer(*path);
    if (!renderer.isValid())
        return picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // The drawing is black on clear: keep its coverage, take the tint's colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, side, side), tint);
    return picture;
}

QIcon icon(const QString& name, int side, const QColor& tint) {
    QIcon result;
    for (const double ratio : {1.0, 2.0})
        result.addPixmap(QPixmap::fromImage(image(name, side, tint, ratio)));
    return result;
}

} // namespace Symbols
