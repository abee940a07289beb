#include "PlimMac/Character/WalkingStage.h"

#include "Platform/Scene/HitTest.h"

PanelStage::PanelStage(QWidget& panel, QWidget& view, const Desk& desk,
                       std::function<std::shared_ptr<const Platform::Scene::Node>()> camera)
    : m_panel(&panel)
    , m_view(&view)
    , m_desk(desk)
    , m_camera(std::move(camera))
    , m_fade(&panel, "windowOpacity") {}

QRectF PanelStage::frame() const {
    return m_panel ? m_desk.fromQt(QRectF(m_panel->geometry())) : QRectF();
}

void PanelStage::setOrigin(QPointF origin) {
    if (!m_panel)
        return;
    const QRectF f = m_desk.toQt(QRectF(origin, QSizeF(m_panel->size())));
    // The window system places whole points; the walker keeps the fraction itself.
    m_panel->move(int(std::round(f.x())), int(std::round(f.y())));
}

void PanelStage::setAlpha(double alpha) {
    m_fade.stop();
    if (m_panel)
        m_panel->setWindowOpacity(alpha);
}

void PanelStage::fadeIn(double seconds) {
    if (!m_panel)
        return;
    m_fade.stop();
    m_fade.setDuration(int(seconds * 1000));
    m_fade.setStartValue(m_panel->windowOpacity());
    m_fade.setEndValue(1.0);
    m_fade.start();
}

QPointF PanelStage::screenPoint(Platform::Scene::Float3 p) const {
    if (!m_view)
        return {};
    const QSize size = m_view->size();
    QPointF inView(size.width() / 2.0, size.height() / 2.0);
    if (const auto camera = m_camera ? m_camera() : nullptr) {
        const Platform::Scene::Float3 v =
            Platform::Scene::projectPoint(*camera, p, {float(size.width()), float(size.height())});
        inView = {v.x, v.y};
    }
    return m_desk.fromQt(QPointF(m_view->mapToGlobal(QPoint(0, 0))) + inView);
}
