#pragma once
// QuickStage: draws a scene of this layer with Qt Quick 3D on a transparent background, whenever a frame
// step changed something while playing. The widget hosts a Qt Quick window of its own (a native child
// window with an alpha channel), so Qt Quick draws straight into it on its render thread (Qt's threaded
// render loop, also under Mesa's software OpenGL); nothing is read back and composed on the GUI thread
// (except the pictures an owner asks for: readNextFrame()).
// Widgets meant to lie over the stage must therefore be native windows too (StagePanel's bars). Pointer
// input that reaches the Qt Quick window is handed to the widget, so event filters on the stage see it.
//
// Each frame step, on the GUI thread, `onFrame` runs with the stage's time (the per-frame driver seam) and
// says whether it changed anything; when it did, Qt Quick draws a frame, and before drawing it the stage
// mirrors the scene into Quick 3D objects: node transforms,
// visibility and opacity, materials and lights as they are now, and the posed shape of every node with
// a morpher or skinner (deformed on the CPU and uploaded). Each node keeps its Quick 3D objects from frame
// to frame: a node added to the tree gets new ones, a removed node's go, a moved node's are moved, a
// node whose geometry or light changed has only those remade; nothing else of the stage is rebuilt.
//
// The mapping onto Quick 3D (docs/ARCHITECTURE.md):
//   physically based, Blinn, Phong and Lambert materials → PrincipledMaterial (Blinn-like ones with
//   metalness 0 and a roughness from their shininess); constant → unlit; additive and screen blending →
//   Screen; multiply → Multiply; double-sided → no culling; no depth writes → NeverDepthDraw;
//   directional, omni and spot lights → DirectionalLight, PointLight, SpotLight (brightness = intensity
//   / 1000); ambient lights and the lighting environment's mean colour → the ambient colour of one
//   black carrier light (Quick 3D adds every light's ambient colour, so it is set on that one only);
//   texture contents transforms → the texture's position and scale, wrap modes → tiling modes.
//   Particle systems → camera-facing sprites of their particle image in their particles' colours
//   (Particles.h), counted from the frame a system is first shown, at least 6 points across.
//   Rendering order: a node's order (inherited by its subtree unless a descendant sets its own) sorts
//   its models among the others of their pass (a higher order is drawn later). A model whose material
//   does not read the depth buffer is drawn in an overlay view without depth testing, above the
//   character for orders of 0 and more, below it for negative orders.
//   A camera with HDR: the scene is drawn in linear light and the stage's own post-processing pass adds
//   the camera's bloom (what lies above the bloom threshold, blurred over the blur radius and added at
//   the bloom intensity; glow over the transparent background keeps its own coverage) and then applies
//   ACES tone mapping. Without HDR: linear tone mapping, no bloom.
//   Smooth edges from the frame after Qt Quick found its renderer: multisampling (four samples a pixel)
//   on a hardware renderer; with a software rasteriser (Mesa's llvmpipe or softpipe), where four samples
//   would nearly triple the idle cost, supersampling at 1.2 times the size in each direction, scaled down.
//
// Ownership: the stage keeps the scene and the point-of-view node alive while it shows them; the Quick
// 3D objects belong to the stage's QML item, in the Qt Quick window its container owns. Threads: GUI
// thread only (Quick 3D objects live there and are mirrored there; Qt Quick's render thread copies them
// while the GUI thread waits, then draws on its own).

#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/Node.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QQuick3DObject;
class QQuickView;

namespace Platform::Scene {

class QuickStage final : public QWidget {
    Q_OBJECT
public:
    explicit QuickStage(QWidget* parent = nullptr);
    ~QuickStage() override;

    // Shows `scene` through the camera of `pointOfView` (a node in the scene with a camera). The first
    // frame that shows it comes after a frame step (onFrame), so the owner poses a new scene before it is
    // ever drawn.
    void setScene(std::shared_ptr<Scene> scene, std::shared_ptr<Node> pointOfView);
    [[nodiscard]] const std::shared_ptr<Scene>& scene() const { return m_scene; }
    [[nodiscard]] const std::shared_ptr<Node>& pointOfView() const { return m_pointOfView; }

    // The owner's frame step, on the GUI thread; the argument is the stage's time (below). Returns
    // whether the step changed the scene; a step that changed nothing is not drawn. Without it every
    // step is drawn.
    std::function<bool(double time)> onFrame;

    // The stage's time in seconds: since the stage was made, unless `timeSource` gives it (tests pin it
    // to draw a known moment of a particle burst).
    [[nodiscard]] double time() const;
    std::function<double()> timeSource;

    // While playing (the default) the stage steps on its own timer, every frameInterval() milliseconds
    // while it is visible, and draws the steps that changed something (and every step while a particle
    // system shows). When not playing, a step runs (and is drawn) only when Qt Quick draws for another
    // reason (update()).
    void setPlaying(bool playing);
    [[nodiscard]] bool isPlaying() const { return m_playing; }
    // Asks Qt Quick for a frame (a paused stage steps in it).
    void requestFrame();
    // 16 ms (60 a second) unless the owner asks for fewer steps, as the character driver does while
    // the character only stands and breathes; while a particle system shows, at most 16 ms.
    // frameInterval() is the one in use.
    void setFrameInterval(int milliseconds);
    [[nodiscard]] int frameInterval() const { return m_ticker.interval(); }

    // The smallest motion worth a frame, in view points: half a device pixel without multisampling
    // (edges move by whole pixels), a quarter of one with it (four samples a pixel).
    [[nodiscard]] float visibleMotion() const;

    // Frame steps so far (tests); a changed step is drawn before the stage is grabbed.
    [[nodiscard]] quint64 frameCount() const { return m_frames; }
    // Frames Qt Quick actually drew (rendered) so far.
    [[nodiscard]] quint64 drawnCount() const { return m_drawn; }
    // The stage's picture as Qt Quick draws it now (premultiplied alpha). Qt Quick draws the scene once
    // more for it: for a picture of the frames the stage draws anyway, see readNextFrame().
    [[nodiscard]] QImage grabFramebuffer();
    // Asks for the picture of the next frame Qt Quick draws (premultiplied alpha, at the window's device
    // pixel ratio); frameRead() brings it. Under OpenGL it is read from that frame on the render thread
    // as it is drawn, at no cost of drawing; under another graphics interface the stage grabs its picture
    // (drawing it once more) when that frame has been shown. One picture per request; asking again before
    // it came changes nothing.
    void readNextFrame();

Q_SIGNALS:
    // A frame showing a scene has been drawn and handed on to the screen.
    void frameDrawn();
    // The picture readNextFrame() asked for.
    void frameRead(const QImage& picture);

public:
    // The first triangle of the shown scene under a view point (points from the stage's top-left corner),
    // tested against the meshes as this frame posed them; nothing when the point is over no visible
    // geometry. For the click-through test: it stops at the first hit it finds.
    [[nodiscard]] std::optional<HitResult> hitTest(QPointF point) const;

    // The Quick 3D object that carries `node`'s transform, or null while the node is not mirrored (tests).
    [[nodiscard]] QQuick3DObject* mirrored(const Node& node) const;
    // Whether the HDR bloom pass is running (tests).
    [[nodiscard]] bool isBlooming() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Mirror;

    // The owner's step (onFrame); whether it changed anything.
    bool step();
    // Mirrors the scene into Quick 3D objects.
    void mirror();
    void applyFrameInterval();

    std::shared_ptr<Scene> m_scene;
    std::shared_ptr<Node> m_pointOfView;
    QQuickView* m_window; // owned by its container, a child of the stage
    std::unique_ptr<Mirror> m_mirror;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    bool m_playing = true;
    bool m_multisampling = false;
    int m_frameInterval = 16; // milliseconds, as the owner asked
    quint64 m_frames = 0;
    std::atomic<quint64> m_drawn = 0;         // counted on Qt Quick's render thread
    bool m_mirrorPending = false;             // a step changed something that the next frame must show
    bool m_unstepped = false;                 // the scene shown has not been stepped since it was set
    std::atomic<bool> m_readWanted = false;   // readNextFrame() asked; taken by the frame that reads it
    std::atomic<bool> m_readsInFrame = false; // the renderer is OpenGL: frames are read as they are drawn
};

} // namespace Platform::Scene
