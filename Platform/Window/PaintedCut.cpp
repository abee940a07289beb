#include "Platform/Window/PaintedCut.h"

#include "Platform/Window/Compositor.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QTransform>
#include <QWidget>

namespace Platform {

PaintedCut::PaintedCut(QWidget& widget)
    : QObject(&widget)
    , m_widget(widget) {
    connect(&Compositor::shared(), &Compositor::changed, this, [this](bool active) {
        if (active)
            m_widget.clearMask();
        m_widget.update();
    });
}

bool PaintedCut::cuts() {
    return !Compositor::shared().active();
}

void PaintedCut::paint(const std::function<void(QPainter&)>& paint, const QRegion& keep) {
    if (!cuts()) {
        QPainter painter(&m_widget);
        paint(painter);
        return;
    }
    const qreal ratio = m_widget.devicePixelRatioF();
    QImage image(m_widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paint(painter);
    }
    QRegion shape(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
    if (ratio != 1.0)
        shape = QTransform::fromScale(1 / ratio, 1 / ratio).map(shape);
    shape += keep & m_widget.rect();
    // An empty mask would clear the cut and show the whole window: nothing painted keeps one pixel
    // outside the window instead.
    if (shape.isEmpty())
        shape = QRegion(-1, -1, 1, 1);
    if (shape != m_widget.mask())
        m_widget.setMask(shape);
    QPainter painter(&m_widget);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
}

} // namespace Platform
