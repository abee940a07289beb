/*
 * Supplies the QML cards with their shared engine, their registered types and the C++ items that
 * paint glass, rings and symbols. A card's host calls engine(), which registers the types before
 * it makes an engine, and keeps the returned pointer for as long as its view needs it. The painted
 * items hold plain properties: a setter that sees a new value asks for a repaint and signals QML,
 * and paint() later draws from the stored values.
 */
#include "PlimMac/Panels/GlassQml.h"

#include "PlimMac/Panels/PanelsQml.h"
#include "PlimMac/Panels/Symbols.h"
#include "PlimMac/Shared/GlassStyle.h"
#include "PlimMac/Shared/Palette.h"
#include "PlimMac/Shared/RingPath.h"

#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>
#include <algorithm>

namespace GlassQml {

namespace {

constexpr const char* kUri = "Tavrin.Glass";

} // namespace

void registerTypes() {
    // The static's initialiser runs once per process, so calling this again registers nothing
    // twice.
    static const bool registered = [] {
        qmlRegisterType<GlassSurface>(kUri, 1, 0, "GlassSurface");
        qmlRegisterType<RingPainter>(kUri, 1, 0, "RingPainter");
        qmlRegisterType<SymbolItem>(kUri, 1, 0, "Symbol");
        // The factory returns a new object without a parent: each engine asks for its own and owns
        // it.
        qmlRegisterSingletonType<GlassPalette>(
            kUri, 1, 0, "GlassPalette", [](QQmlEngine*, QJSEngine*) -> QObject* { return new GlassPalette; });
        qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/Tavrin/Glass/TextStyle.qml")), kUri, 1, 0,
                                 "TextStyle");
        // The file's name is also the type's name: Pill.qml becomes Pill.
        for (const char* file :
             {"GlassCard", "GlassCapsule", "HoverLift", "Pill", "Knob", "LiveDot", "MarkerRing", "CardHost"})
            qmlRegisterType(
                QUrl(QStringLiteral("qrc:/Tavrin/Glass/") + QLatin1String(file) + QStringLiteral(".qml")),
                kUri, 1, 0, file);
        return true;
    }();
    Q_UNUSED(registered);
}

std::shared_ptr<QQmlEngine> engine() {
    // Weak, so this static does not keep the engine alive: callers share one while any of them
    // holds it, and the next call after the last hold is gone makes another.
    static std::weak_ptr<QQmlEngine> shared;
    if (std::shared_ptr<QQmlEngine> held = shared.lock())
        return held;
    registerTypes();
    PanelsQml::registerTypes();
    // Parented to the application, so one still held at the end goes with it. The last hold deletes it
    // later, not at once: a view lets go in its destructor, before its base class is done with the engine.
    auto* engine = new QQmlEngine(QCoreApplication::instance());
    // The application may delete its child engine while a hold remains; the QPointer is then null
    // and the last hold does nothing.
    std::shared_ptr<QQmlEngine> made(engine, [alive = QPointer<QQmlEngine>(engine)](QQmlEngine*) {
        if (alive)
            alive->deleteLater();
    });
    shared = made;
    return made;
}

} // namespace GlassQml

// ---- GlassSurface -------------------------------------------------------------------------------------

GlassSurface::GlassSurface(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void GlassSurface::setKind(Kind kind) {
    // An unchanged value neither repaints nor signals, which also stops two-way QML bindings from
    // going round.
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
    Q_EMIT kindChanged();
}

void GlassSurface::setCornerRadius(double radius) {
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    update();
    Q_EMIT cornerRadiusChanged();
}

namespace {

// The room each kind's shadow needs: the card's 24 blur, 12 down; the glass capsule's 10 blur, 4 down;
// a filled capsule has none, nor has the bare shape.
QMarginsF roomOf(GlassSurface::Kind kind) {
    switch (kind) {
    case GlassSurface::Kind::Card:
        return Glass::cardShadowMargins();
    case GlassSurface::Kind::Capsule:
        // Left, top, right, bottom: the 4 down is taken from the 10 blur above (6) and added to it
        // below (14).
        return {10, 6, 10, 14};
    case GlassSurface::Kind::FilledCapsule:
        return {1, 1, 1, 1};
    case GlassSurface::Kind::Shape:
        break;
    }
    return {};
}

} // namespace

double GlassSurface::leftRoom() const {
    return roomOf(m_kind).left();
}
double GlassSurface::topRoom() const {
    return roomOf(m_kind).top();
}
double GlassSurface::rightRoom() const {
    return roomOf(m_kind).right();
}
double GlassSurface::bottomRoom() const {
    return roomOf(m_kind).bottom();
}

void GlassSurface::paint(QPainter* painter) {
    // The item includes the shadow's room: a 120 × 44 Capsule item paints a 100 × 24 shape at (10,
    // 6). An item no larger than its room leaves nothing to paint.
    const QRectF shape = boundingRect().adjusted(leftRoom(), topRoom(), -rightRoom(), -bottomRoom());
    if (shape.isEmpty())
        return;
    switch (m_kind) {
    case Kind::Card:
        Glass::paintCard(*painter, shape, m_cornerRadius);
        break;
    case Kind::Capsule:
    case Kind::FilledCapsule:
        Glass::paintCapsule(*painter, shape, m_kind == Kind::FilledCapsule);
        break;
    case Kind::Shape:
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(Glass::roundedRect(shape, m_cornerRadius), Qt::black);
        break;
    }
}

// ---- RingPainter -----------------------------------------------------------------------------------------

RingPainter::RingPainter(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_strokeColor(Palette::amber()) {
    setAntialiasing(true);
}

// The ring's properties share this one signal, so a binding on any of them is evaluated again when
// another changes. update() only schedules painting, so several changes in a row can end in one
// repaint.
void RingPainter::changedNow() {
    update();
    Q_EMIT changed();
}

void RingPainter::setNoiseKey(qint64 noiseKey) {
    if (noiseKey != m_noiseKey) {
        m_noiseKey = noiseKey;
        changedNow();
    }
}
void RingPainter::setRingWidth(double width) {
    if (width != m_ringWidth) {
        m_ringWidth = width;
        changedNow();
    }
}
void RingPainter::setRingHeight(double height) {
    if (height != m_ringHeight) {
        m_ringHeight = height;
        changedNow();
    }
}
void RingPainter::setStrokeColor(const QColor& colour) {
    if (colour != m_strokeColor) {
        m_strokeColor = colour;
        changedNow();
    }
}
void RingPainter::setLineWidth(double width) {
    if (width != m_lineWidth) {
        m_lineWidth = width;
        changedNow();
    }
}
void RingPainter::setFillColor(const QColor& colour) {
    if (colour != m_fillColor) {
        m_fillColor = colour;
        changedNow();
    }
}

void RingPainter::setRoundCaps(bool round) {
    if (round != m_roundCaps) {
        m_roundCaps = round;
        changedNow();
    }
}

void RingPainter::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    // The item gives only the centre; the size comes from the ring's own width and height, so 60
    // by 80 passes 0.6 × 60 = 36 below.
    const QPointF centre = boundingRect().center();
    // y grows downward in QML: the flipped ring.
    const QPainterPath ring =
        RingPath::make(m_noiseKey, true, centre.x(), centre.y(), 0.6 * std::min(m_ringWidth, m_ringHeight));
    // Filled before it is stroked, so the outline lies on top of the fill; a fully transparent
    // colour skips its step.
    if (m_fillColor.alpha() > 0)
        painter->fillPath(ring, m_fillColor);
    if (m_lineWidth > 0 && m_strokeColor.alpha() > 0) {
        QPen pen(m_strokeColor, m_lineWidth, Qt::SolidLine, m_roundCaps ? Qt::RoundCap : Qt::FlatCap,
                 m_roundCaps ? Qt::RoundJoin : Qt::MiterJoin);
        // Matters for the miter joins that go with flat caps: Qt's default limit of 2 would cut
        // sharp corners off sooner.
        pen.setMiterLimit(10);
        painter->strokePath(ring, pen);
    }
}

// ---- SymbolItem ------------------------------------------------------------------------------------------

SymbolItem::SymbolItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_color(Palette::ink()) {}

void SymbolItem::setName(const QString& name) {
    if (name != m_name) {
        m_name = name;
        update();
        Q_EMIT changed();
    }
}

void SymbolItem::setColor(const QColor& colour) {
    if (colour != m_color) {
        m_color = colour;
        update();
        Q_EMIT changed();
    }
}

void SymbolItem::paint(QPainter* painter) {
    // The symbol is a square of whole units, centred: an item 20 × 16.4 gets side 16, drawn at (2,
    // 0.2). A side below one half rounds to 0 and draws nothing.
    const int side = static_cast<int>(std::lround(std::min(width(), height())));
    if (side <= 0)
        return;
    // The pixel ratio goes into the request while the target rectangle stays in item units, so
    // density does not change the symbol's size. Outside a window there is no ratio to read, and 1
    // stands in.
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage picture = Symbols::image(m_name, side, m_color, ratio);
    painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), picture);
}

// ---- GlassPalette ----------------------------------------------------------------------------------------

QColor GlassPalette::paper() {
    return Palette::paper();
}
QColor GlassPalette::cream() {
    return Palette::cream();
}
QColor GlassPalette::ink() {
    return Palette::ink();
}
QColor GlassPalette::amber() {
    return Palette::amber();
}
QColor GlassPalette::green() {
    return Palette::green();
}
QColor GlassPalette::withAlpha(QColor colour, double alpha) {
    // Replaces the colour's own alpha rather than multiplying it. The clamp keeps QML's number in
    // the range setAlphaF accepts: 1.4 becomes 1 and -0.2 becomes 0.
    colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return colour;
}
