#pragma once
// WalkingStage: the real things the walking character moves and reads. `PanelStage` is the stage panel
// (a top-level window) with the view inside it that shows the character: its frame on the desk, its
// moves and fades, and the projection of scene points through the camera shown now. `DriverBody` is the
// current character's whole body as the character driver shows it: each call takes the driver's lock
// for that one read or write of the body's input.
//
// Ownership: the shell owns the panel, the view, the driver and these adapters; the walker holds
// references. Threads: main thread only.

#include "Platform/Scene/Node.h"
#include "PlimMac/Character/BodyLife.h"
#include "PlimMac/Character/CharacterDriver.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <functional>
#include <memory>

class PanelStage final : public BodyLife::Stage {
public:
    // `camera` gives the camera node the view shows through now (for the driver's view: the current
    // character's, read under the driver's lock), or null while there is none.
    PanelStage(QWidget& panel, QWidget& view, const Desk& desk,
               std::function<std::shared_ptr<const Platform::Scene::Node>()> camera);

    [[nodiscard]] QRectF frame() const override;
    void setOrigin(QPointF origin) override;
    void setAlpha(double alpha) override;
    void fadeIn(double seconds) override;
    // Through the camera into the view, then onto the desk; the view's middle without a camera.
    [[nodiscard]] QPointF screenPoint(Platform::Scene::Float3 scenePoint) const override;
    [[nodiscard]] QWidget* window() const override { return m_panel; }

private:
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_view;
    const Desk& m_desk;
    std::function<std::shared_ptr<const Platform::Scene::Node>()> m_camera;
    QPropertyAnimation m_fade;
};

class DriverBody final : public BodyLife::Body {
public:
    explicit DriverBody(CharacterDriver& driver)
        : m_driver(driver) {}

    // Nothing while the current character has no body (its head and shoulders, or the robot).
    [[nodiscard]] std::optional<Metrics> metrics() const override;
    [[nodiscard]] std::optional<Platform::Scene::Float3> palm() const override;
    void setStill(bool still) override;
    void setPointer(std::optional<Platform::Scene::Float2> offset) override;
    void setWalk(float walk, float stride, float heading) override;
    void setHand(Hand hand, Platform::Scene::Float3 target) override;

private:
    CharacterDriver& m_driver;
};
