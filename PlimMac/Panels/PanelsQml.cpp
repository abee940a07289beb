#include "PlimMac/Panels/PanelsQml.h"

#include "PlimMac/Panels/Portrait.h"
#include "PlimMac/Shared/Palette.h"

#include <QPainter>
#include <QQmlEngine>
#include <QUrl>
#include <algorithm>

namespace PanelsQml {

namespace {
constexpr const char* kUri = "Tavrin.Panels";
} // namespace

void registerTypes() {
    static const bool registered = [] {
        qmlRegisterType<PortraitPainter>(kUri, 1, 0, "PortraitPainter");
        qmlRegisterType<TickPainter>(kUri, 1, 0, "TickPainter");
        for (const char* file : {"Portrait", "MarkerTick"})
            qmlRegisterType(
                QUrl(QStringLiteral("qrc:/Tavrin/Panels/") + QLatin1String(file) + QStringLiteral(".qml")),
                kUri, 1, 0, file);
        return true;
    }();
    Q_UNUSED(registered);
}

QPainterPath tickPath(const QRectF& r) {
    const auto at = [&r](double x, double y) {
        return QPointF(r.x() + x * r.width(), r.y() + y * r.height());
    };
    QPainterPath path(at(0.06, 0.55));
    path.quadTo(at(0.20, 0.64), at(0.38, 0.86));
    path.quadTo(at(0.55, 0.46), at(0.98, 0.08));
    return path;
}

} // namespace PanelsQml

TickPainter::TickPainter(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void TickPainter::setLineWidth(double width) {
    if (width != m_lineWidth) {
        m_lineWidth = width;
        update();
        Q_EMIT changed();
    }
}

void TickPainter::setDrawn(double drawn) {
    drawn = std::clamp(drawn, 0.0, 1.0);
    if (drawn != m_drawn) {
        m_drawn = drawn;
        update();
        Q_EMIT changed();
    }
}

void TickPainter::paint(QPainter* painter) {
    if (m_drawn <= 0)
        return;
    const QPainterPath tick = PanelsQml::tickPath(boundingRect());
    // The first `drawn` of its length, as a stroke drawing itself in shows it.
    QPainterPath part(tick.pointAtPercent(0));
    constexpr int kSamples = 48;
    for (int i = 1; i <= kSamples; ++i)
        part.lineTo(tick.pointAtPercent(m_drawn * i / kSamples));
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(Palette::amber(), m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter->strokePath(part, pen);
}
