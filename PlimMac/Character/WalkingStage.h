#pragma once
// WalkingStage: the real things the walking character moves and reads. `PanelStage` is the stage panel
// (a top-level window) with the view inside it that shows the character: its frame on the desk, its
// moves and fades, and the projection of scene points through the camera shown now.
//
// Ownership: the shell owns the panel, the view and these adapters; the walker holds references.
// Threads: main thread only.

#include "Platform/Scene/Node.h"
#include "PlimMac/Character/BodyLife.h"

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
