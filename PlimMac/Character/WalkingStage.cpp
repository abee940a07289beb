#include "PlimMac/Character/WalkingStage.h"

#include "Platform/Scene/HitTest.h"

#include <mutex>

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

std::optional<BodyLife::Body::Metrics> DriverBody::metrics() const {
    const std::lock_guard guard(m_driver.lock);
    if (!m_driver.current || !m_driver.current->body)
        return std::nullopt;
    const auto [speed, cycle] = m_driver.walkMetrics();
    return Metrics{m_driver.current->body->lift, speed, cycle};
}

std::optional<Platform::Scene::Float3> DriverBody::palm() const {
    const std::lock_guard guard(m_driver.lock);
    return m_driver.palm;
}

void DriverBody::setStill(bool still) {
    const std::lock_guard guard(m_driver.lock);
    m_driver.bodyInput.still = still;
}

void DriverBody::setPointer(std::optional<Platform::Scene::Float2> offset) {
    const std::lock_guard guard(m_driver.lock);
    m_driver.bodyInput.pointer = offset;
}

void DriverBody::setWalk(float walk, float stride, float heading) {
    const std::lock_guard guard(m_driver.lock);
    BodyAnimator::Input& input = m_driver.bodyInput;
    input.walk = walk;
    input.stride = stride;
    input.heading = heading;
}

void DriverBody::setHand(Hand hand, Platform::Scene::Float3 target) {
    const std::lock_guard guard(m_driver.lock);
    switch (hand) {
    case Hand::rest:
        m_driver.bodyInput.hand = BodyAnimator::Hand::rest();
        break;
    case Hand::reach:
        m_driver.bodyInput.hand = BodyAnimator::Hand::reachFor(target);
        break;
    case Hand::carry:
        m_driver.bodyInput.hand = BodyAnimator::Hand::carry();
        break;
    }
}
