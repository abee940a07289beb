#include "Platform/Scene/QuickStage.h"

#include "Platform/Scene/DeformJobs.h"
#include "Platform/Scene/Particles.h"
#include "Platform/Scene/RenderMesh.h"
#include "Platform/SystemLog/SystemLog.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuaternion>
#include <QQuick3DGeometry>
#include <QQuick3DObject>
#include <QQuick3DTextureData>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QVBoxLayout>
#include <QVector3D>
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace Platform::Scene {

namespace {

// Three views drawn over each other: models that do not read depth below and above the scene, the scene
// itself between them. Each view has its own camera (kept equal) and scene root.
const char* kStageQml = R"(
import QtQuick
import QtQuick3D
Item {
    component Layer: View3D {
        anchors.fill: parent
        camera: layerCamera
        PerspectiveCamera { id: layerCamera; objectName: "camera" }
        // Carries the scene's ambient light while no light of the scene shines in this view (Quick 3D adds
        // every light's ambient colour; the stage sets it on one light only).
        DirectionalLight { objectName: "ambientLight"; color: "black" }
        Node { objectName: "root" }
    }
    Layer {
        objectName: "under"
        visible: false
        environment: SceneEnvironment {
            objectName: "environment"
            backgroundMode: SceneEnvironment.Transparent
            clearColor: "transparent"
            depthTestEnabled: false
        }
    }
    Layer {
        objectName: "main"
        environment: SceneEnvironment {
            objectName: "environment"
            backgroundMode: SceneEnvironment.Transparent
            clearColor: "transparent"
            antialiasingMode: SceneEnvironment.NoAA
            antialiasingQuality: SceneEnvironment.High
        }
        Effect {
            objectName: "bloom"
            property real threshold: 1
            property real intensity: 0
            property real radius: 4
            property vector2d direction: Qt.vector2d(1, 0)
            readonly property TextureInput source: TextureInput {}
            readonly property TextureInput glowTexture: TextureInput {}
            Shader { id: bright; stage: Shader.Fragment; shader: "qrc:/tavrin/scene/bloom-bright.frag" }
            Shader { id: blur; stage: Shader.Fragment; shader: "qrc:/tavrin/scene/bloom-blur.frag" }
            Shader { id: combine; stage: Shader.Fragment; shader: "qrc:/tavrin/scene/bloom-combine.frag" }
            Buffer { id: brightLight; name: "brightLight"; format: Buffer.RGBA16F; sizeMultiplier: 0.5
                     textureFilterOperation: Buffer.Linear; textureCoordOperation: Buffer.ClampToEdge }
            Buffer { id: across; name: "across"; format: Buffer.RGBA16F; sizeMultiplier: 0.5
                     textureFilterOperation: Buffer.Linear; textureCoordOperation: Buffer.ClampToEdge }
            Buffer { id: glow; name: "glow"; format: Buffer.RGBA16F; sizeMultiplier: 0.5
                     textureFilterOperation: Buffer.Linear; textureCoordOperation: Buffer.ClampToEdge }
            passes: [
                Pass { shaders: [bright]; output: brightLight },
                Pass {
                    shaders: [blur]
                    commands: [ BufferInput { buffer: brightLight; sampler: "source" },
                                SetUniformValue { target: "direction"; value: Qt.vector2d(1, 0) } ]
                    output: across
                },
                Pass {
                    shaders: [blur]
                    commands: [ BufferInput { buffer: across; sampler: "source" },
                                SetUniformValue { target: "direction"; value: Qt.vector2d(0, 1) } ]
                    output: glow
                },
                Pass { shaders: [combine]; commands: [ BufferInput { buffer: glow; sampler: "glowTexture" } ] }
            ]
        }
    }
    Layer {
        objectName: "over"
        visible: false
        environment: SceneEnvironment {
            objectName: "environment"
            backgroundMode: SceneEnvironment.Transparent
            clearColor: "transparent"
            depthTestEnabled: false
        }
    }
}
)";

enum Layer { under, main, over, layerCount };

constexpr int kFrameInterval = 16; // milliseconds between frame steps unless the owner asks otherwise

// Whether the scene graph draws with OpenGL in its context current on this thread (the render thread).
bool drawsWithOpenGl(QQuickWindow* window) {
    QSGRendererInterface* renderer = window->rendererInterface();
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::OpenGL)
        return false;
    auto* context = static_cast<QOpenGLContext*>(
        renderer->getResource(window, QSGRendererInterface::OpenGLContextResource));
    return context && QOpenGLContext::currentContext() == context;
}

// The picture of the frame the scene graph is drawing into the window (premultiplied alpha), read inside
// its render pass once everything of the frame is recorded; null where the scene graph does not draw with
// OpenGL. Render thread.
QImage readDrawnFrame(QQuickWindow* window) {
    if (!drawsWithOpenGl(window))
        return {};
    const qreal ratio = window->effectiveDevicePixelRatio();
    const QSize size(qRound(window->width() * ratio), qRound(window->height() * ratio));
    if (size.isEmpty())
        return {};
    QImage picture(size, QImage::Format_RGBA8888_Premultiplied);
    // The commands recorded so far run first, so the frame is in the window's framebuffer.
    window->beginExternalCommands();
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
    window->endExternalCommands();
    picture = std::move(picture).mirrored(); // OpenGL's rows run from the bottom up
    picture.setDevicePixelRatio(ratio);
    return picture;
}

// Mesa's llvmpipe and softpipe, or Qt Quick's own software backend. Called while the scene graph's
// OpenGL context is current (sceneGraphInitialized).
bool isSoftwareRenderer(QQuickWindow* window) {
    QSGRendererInterface* renderer = window->rendererInterface();
    if (renderer && renderer->graphicsApi() == QSGRendererInterface::Software)
        return true;
    if (!drawsWithOpenGl(window))
        return false;
    const auto* name = reinterpret_cast<const char*>(
        QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER));
    const QByteArray device = QByteArray(name ? name : "").toLower();
    return device.contains("llvmpipe") || device.contains("softpipe") || device.contains("swrast");
}

// Distance added per rendering-order step when Quick 3D sorts a pass (scene units): far more than the
// stage's depth, so the order decides before the distance does.
constexpr float kOrderBias = 1000;

QVector3D qt(Float3 v) {
    return {v.x, v.y, v.z};
}
QQuaternion qt(Quat q) {
    return {q.w, q.x, q.y, q.z};
}
QColor qtColor(Color c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f),
                            std::clamp(c.b, 0.0f, 1.0f), std::clamp(c.a, 0.0f, 1.0f));
}

void setEnum(QObject* object, const char* property, const char* key) {
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(property);
    if (index < 0)
        return;
    const QMetaProperty p = meta->property(index);
    bool ok = false;
    const int value = p.enumerator().keyToValue(key, &ok);
    if (ok && p.read(object).toInt() != value)
        p.write(object, value);
}

void set(QObject* object, const char* property, const QVariant& value) {
    if (object->property(property) != value)
        object->setProperty(property, value);
}

void reparent(QQuick3DObject* object, QQuick3DObject* parent) {
    object->setParent(parent);
    object->setParentItem(parent);
}

// The smallest on-screen size of a particle sprite, in points: a far-off burst's sparks, a pixel or two
// across, would otherwise flicker between pixels.
constexpr float kSpriteMinimum = 6;

// How much of the lighting environment's mean colour reaches the surfaces as ambient light.
constexpr float kEnvironmentShare = 0.45f;

// Vertex layout: position, normal, texture coordinate, colour (32-bit floats).
constexpr int kStride = (3 + 3 + 2 + 4) * 4;

// Quick 3D draws a frame of its own after a geometry's bounds change, so a mesh uploaded each step that
// set its bounds each time was drawn twice per step. A geometry keeps the bounds it has while the new
// vertices stay inside them, and when they leave takes their box with a tenth more on each side
// (bounds only decide culling and picking, where a larger box costs nothing).
void keepBounds(QQuick3DGeometry& geometry, Box& bounds, const Box& box) {
    if (box.empty())
        return;
    Box both = bounds;
    both.grow(box);
    if (both == bounds)
        return;
    const Float3 margin = (box.high - box.low) * 0.1f;
    bounds = box;
    bounds.grow(box.low - margin);
    bounds.grow(box.high + margin);
    geometry.setBounds(qt(bounds.low), qt(bounds.high));
}

class StageGeometry final : public QQuick3DGeometry {
public:
    explicit StageGeometry(const RenderMesh& mesh) {
        setStride(kStride);
        setPrimitiveType(PrimitiveType::Triangles);
        addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
        addAttribute(Attribute::NormalSemantic, 12, Attribute::F32Type);
        addAttribute(Attribute::TexCoord0Semantic, 24, Attribute::F32Type);
        if (!mesh.colors.empty())
            addAttribute(Attribute::ColorSemantic, 32, Attribute::F32Type);
        addAttribute(Attribute::IndexSemantic, 0, Attribute::U32Type);
        setIndexData(QByteArray(reinterpret_cast<const char*>(mesh.indices.data()),
                                qsizetype(mesh.indices.size() * sizeof(std::uint32_t))));
        for (const auto& subset : mesh.subsets)
            addSubset(int(subset.firstIndex), int(subset.indexCount), {}, {});
    }

    void upload(const RenderMesh& mesh, std::span<const Float3> positions, std::span<const Float3> normals) {
        const std::size_t n = mesh.positionIndex.size();
        QByteArray bytes(qsizetype(n * kStride), Qt::Uninitialized);
        float* out = reinterpret_cast<float*>(bytes.data());
        Box box;
        for (std::size_t i = 0; i < n; ++i) {
            const Float3 p = i < positions.size() ? positions[i] : Float3{};
            const Float3 nn = i < normals.size() ? normals[i] : Float3{0, 0, 1};
            const Float2 uv = i < mesh.uvs.size() ? mesh.uvs[i] : Float2{};
            const Float4 c = i < mesh.colors.size() ? mesh.colors[i] : Float4{1, 1, 1, 1};
            const float v[12] = {p.x, p.y, p.z, nn.x, nn.y, nn.z, uv.x, uv.y, c.x, c.y, c.z, c.w};
            std::memcpy(out + i * 12, v, sizeof v);
            box.grow(p);
        }
        setVertexData(bytes);
        keepBounds(*this, m_bounds, box);
        update();
    }

private:
    Box m_bounds; // as last set
};

// Particle sprites: four corners per particle (position, texture coordinate, colour), two triangles.
class SpriteGeometry final : public QQuick3DGeometry {
public:
    SpriteGeometry() {
        setStride(kSpriteStride);
        setPrimitiveType(PrimitiveType::Triangles);
        addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
        addAttribute(Attribute::TexCoord0Semantic, 12, Attribute::F32Type);
        addAttribute(Attribute::ColorSemantic, 20, Attribute::F32Type);
        addAttribute(Attribute::IndexSemantic, 0, Attribute::U32Type);
    }

    // Squares of each particle's size facing the camera: `right` and `up` are the camera's axes in the
    // emitting node's space, one world unit long.
    void upload(const std::vector<Particle>& particles, Float3 right, Float3 up) {
        QByteArray vertices(qsizetype(particles.size() * 4 * kSpriteStride), Qt::Uninitialized);
        QByteArray indices(qsizetype(particles.size() * 6 * sizeof(std::uint32_t)), Qt::Uninitialized);
        float* v = reinterpret_cast<float*>(vertices.data());
        auto* index = reinterpret_cast<std::uint32_t*>(indices.data());
        Box box;
        for (std::size_t i = 0; i < particles.size(); ++i) {
            const Particle& p = particles[i];
            const float h = p.size / 2;
            const Float2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const Float2& c : corners) {
                const Float3 at = p.position + right * (h * c.x) + up * (h * c.y);
                const float vertex[9] = {at.x,      at.y,      at.z,      (c.x + 1) / 2, (1 - c.y) / 2,
                                         p.color.r, p.color.g, p.color.b, p.color.a};
                std::memcpy(v, vertex, sizeof vertex);
                v += 9;
                box.grow(at);
            }
            const auto base = std::uint32_t(i * 4);
            const std::uint32_t quad[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
            std::memcpy(index + i * 6, quad, sizeof quad);
        }
        setVertexData(vertices);
        setIndexData(indices);
        keepBounds(*this, m_bounds, box);
        update();
    }

private:
    static constexpr int kSpriteStride = (3 + 2 + 4) * 4;
    Box m_bounds; // as last set
};

class ImageTexture final : public QQuick3DTextureData {
public:
    explicit ImageTexture(const QImage& image) {
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        setSize(rgba.size());
        setFormat(Format::RGBA8);
        setHasTransparency(rgba.hasAlphaChannel());
        setTextureData(QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes()));
    }
};

// The layer a model of `geometry` is drawn in: an overlay view when its material does not read depth.
Layer layerFor(const Geometry& geometry, int order) {
    const auto material = geometry.firstMaterial();
    if (!material || material->readsFromDepthBuffer)
        return main;
    return order < 0 ? under : over;
}

} // namespace

struct QuickStage::Mirror {
    explicit Mirror(QQmlEngine* engine)
        : node(engine)
        , model(engine)
        , material(engine)
        , directional(engine)
        , point(engine)
        , spot(engine)
        , texture(engine)
        , spriteMaterial(engine) {
        node.setData("import QtQuick3D\nNode {}", {});
        model.setData("import QtQuick3D\nModel {}", {});
        material.setData("import QtQuick3D\nPrincipledMaterial {}", {});
        directional.setData("import QtQuick3D\nDirectionalLight {}", {});
        point.setData("import QtQuick3D\nPointLight {}", {});
        spot.setData("import QtQuick3D\nSpotLight {}", {});
        texture.setData("import QtQuick3D\nTexture {}", {});
        spriteMaterial.setData("import QtQuick3D\nDefaultMaterial { lighting: DefaultMaterial.NoLighting; "
                               "vertexColorsEnabled: true; cullMode: Material.NoCulling; "
                               "depthDrawMode: Material.NeverDepthDraw }",
                               {});
    }

    struct View {
        QQuickItem* item = nullptr;
        QQuick3DObject* root = nullptr;
        QObject* camera = nullptr;
        QObject* environment = nullptr;
        QObject* ambientLight = nullptr;
        int models = 0; // models drawn in it this frame
    };

    // One particle system's sprites: a model under the node's object, counted from its first frame.
    struct Sprites {
        std::weak_ptr<ParticleSystem> system;
        QPointer<QQuick3DObject> model;
        SpriteGeometry* geometry = nullptr; // owned by the model
        double started = 0;                 // stage seconds
        std::uint64_t key = 0;              // its particles' noise key
        bool empty = true;                  // the last upload had no particles
    };

    // One node's Quick 3D objects.
    struct Entry {
        std::weak_ptr<Node> node;
        QPointer<QQuick3DObject> object; // carries the node's transform, in the main view
        QQuick3DObject* parentObject = nullptr;
        QPointer<QQuick3DObject> model; // the geometry: a child of `object`, or flat in an overlay view
        Layer layer = main;
        StageGeometry* geometry = nullptr; // owned by the model
        std::shared_ptr<const RenderMesh> mesh;
        std::shared_ptr<const Geometry> source;
        std::unique_ptr<PoseCache> pose;
        bool posed = false; // the pose cache holds this frame's shape
        std::vector<const Material*> shownMaterials;
        std::vector<Float3> scratchPositions, scratchNormals, scratchSmooth;
        // The light: a child of `object` in the main view, flat copies in the overlay views.
        std::array<QPointer<QQuick3DObject>, layerCount> lights;
        std::shared_ptr<const Light> shownLight;
        bool lightShown = false; // the light shines this frame (not hidden in the tree)
        std::vector<Sprites> sprites;
        quint64 seen = 0;
    };

    struct MaterialSlot {
        QQuick3DObject* object = nullptr;
        std::shared_ptr<const Material> keep; // so the address is not reused while the slot lives
        quint64 used = 0;
    };
    struct TextureSlot {
        QQuick3DObject* object = nullptr;
        QQuick3DTextureData* data = nullptr;
        qint64 imageKey = 0;
        ImageFile file;
    };
    struct MeshSlot {
        std::shared_ptr<const RenderMesh> mesh;
        std::shared_ptr<const Geometry> keep;
    };

    QQuick3DObject* make(QQmlComponent& c, QQuick3DObject* parent) {
        QObject* created = c.create();
        auto* object = qobject_cast<QQuick3DObject*>(created);
        if (!object) {
            delete created;
            SystemLog::error(QStringLiteral("Scene"),
                             QStringLiteral("stage object cannot be made: ") + c.errorString());
            return nullptr;
        }
        reparent(object, parent);
        return object;
    }

    QQmlComponent node, model, material, directional, point, spot, texture, spriteMaterial;
    std::array<View, layerCount> views;
    QObject* bloom = nullptr;
    std::unordered_map<const Node*, Entry> entries;
    std::map<std::pair<const Material*, int>, MaterialSlot> materials;
    std::map<std::tuple<const Material*, int, int>, TextureSlot> textures;
    std::unordered_map<const Geometry*, MeshSlot> meshes;
    const Scene* shownScene = nullptr;
    quint64 frame = 0;
    double time = 0;                   // this frame's stage time
    const Node* pointOfView = nullptr; // this frame's camera node
    float viewHeight = 0;              // points
    bool particlesLive = false;        // a particle system shows or has particles to come this frame
    std::uint64_t nextKey = 1;
    qint64 environmentKey = 0;
    Color environmentMean{0, 0, 0, 1};
    Color ambient{0, 0, 0, 1}; // this frame's ambient colour (updateAmbient)
    // The light of each view that carries the ambient colour (placeAmbient).
    std::array<QPointer<QQuick3DObject>, layerCount> ambientCarriers;

    void clear() {
        for (auto& [node, e] : entries)
            forget(e);
        entries.clear();
        sweepResources(true);
    }

    void forget(Entry& e) {
        delete e.model.data(); // a main-view model goes with its object too; overlay models do not
        for (auto& light : e.lights)
            delete light.data();
        delete e.object.data();
    }

    void sweepResources(bool all) {
        for (auto it = materials.begin(); it != materials.end();) {
            if (all || it->second.used != frame) {
                const Material* m = it->first.first;
                const int layer = it->first.second;
                for (auto t = textures.begin(); t != textures.end();) {
                    if (std::get<0>(t->first) == m && std::get<1>(t->first) == layer) {
                        delete t->second.object;
                        t = textures.erase(t);
                    } else {
                        ++t;
                    }
                }
                delete it->second.object;
                it = materials.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = meshes.begin(); it != meshes.end();)
            it = all || it->second.mesh.use_count() == 1 ? meshes.erase(it) : std::next(it);
    }

    QQuick3DObject* materialObject(const std::shared_ptr<Material>& m, Layer layer) {
        MaterialSlot& slot = materials[{m.get(), layer}];
        if (!slot.object) {
            slot.object = make(material, views[layer].root);
            slot.keep = m;
        }
        slot.used = frame;
        return slot.object;
    }

    std::shared_ptr<const RenderMesh> meshFor(const std::shared_ptr<Geometry>& geometry) {
        MeshSlot& slot = meshes[geometry.get()];
        if (!slot.mesh) {
            slot.mesh = std::make_shared<const RenderMesh>(RenderMesh::build(*geometry));
            slot.keep = geometry;
        }
        return slot.mesh;
    }

    // (Re)makes the entry's model for the node's geometry in `layer`.
    void makeModel(Entry& e, const Node& n, Layer layer) {
        delete e.model.data();
        e.geometry = nullptr;
        e.layer = layer;
        e.source = n.geometry;
        e.mesh = meshFor(n.geometry);
        e.model = make(model, layer == main ? e.object.data() : views[layer].root);
        if (!e.model)
            return;
        e.geometry = new StageGeometry(*e.mesh);
        e.geometry->setParent(e.model);
        e.geometry->setParentItem(e.model);
        e.scratchPositions.resize(e.mesh->positionIndex.size());
        e.mesh->gatherPositions(n.geometry->positions(), e.scratchPositions);
        e.geometry->upload(*e.mesh, e.scratchPositions, e.mesh->normals);
        e.model->setProperty("geometry", QVariant::fromValue(static_cast<QQuick3DGeometry*>(e.geometry)));
        e.shownMaterials.clear();
        const bool deforms = n.morpher || n.skinner;
        e.pose = deforms ? std::make_unique<PoseCache>() : nullptr;
    }

    // The model's material list, when the geometry's materials changed.
    void syncMaterials(Entry& e, const Node& n) {
        bool same = e.shownMaterials.size() == e.mesh->subsets.size();
        for (std::size_t i = 0; same && i < e.mesh->subsets.size(); ++i)
            same = n.geometry->materialFor(e.mesh->subsets[i].element).get() == e.shownMaterials[i];
        if (same) {
            for (std::size_t i = 0; i < e.mesh->subsets.size(); ++i)
                materialObject(n.geometry->materialFor(e.mesh->subsets[i].element), e.layer);
            return;
        }
        QQmlListReference list(e.model, "materials");
        list.clear();
        e.shownMaterials.clear();
        for (const auto& subset : e.mesh->subsets) {
            const auto m = n.geometry->materialFor(subset.element);
            if (QQuick3DObject* object = m ? materialObject(m, e.layer) : nullptr)
                list.append(object);
            e.shownMaterials.push_back(m.get());
        }
    }

    void syncLight(Entry& e, const Node& n, const Float4x4& world, bool hidden) {
        const auto light = n.light && n.light->type != Light::Type::ambient ? n.light : nullptr;
        e.lightShown = light && !hidden;
        if (light != e.shownLight) {
            for (auto& object : e.lights)
                delete object.data();
            e.shownLight = light;
            if (light) {
                QQmlComponent& kind = light->type == Light::Type::spot   ? spot
                                      : light->type == Light::Type::omni ? point
                                                                         : directional;
                for (int layer = 0; layer < layerCount; ++layer)
                    e.lights[std::size_t(layer)] =
                        make(kind, layer == main ? e.object.data() : views[layer].root);
            }
        }
        if (!light)
            return;
        Float3 t, s;
        Quat r;
        world.decompose(t, r, s);
        for (int layer = 0; layer < layerCount; ++layer) {
            QQuick3DObject* object = e.lights[std::size_t(layer)];
            if (!object)
                continue;
            if (layer != main) {
                set(object, "position", qt(t));
                set(object, "rotation", qt(r));
                set(object, "visible", !hidden);
            }
            set(object, "color", qtColor(light->color));
            set(object, "brightness", light->intensity / 1000.0f);
            set(object, "castsShadow", light->castsShadow);
            if (light->type == Light::Type::spot) {
                set(object, "coneAngle", light->spotOuterAngle);
                set(object, "innerConeAngle", light->spotInnerAngle);
            }
        }
    }

    // Mirrors `n` and its subtree under `parent` (the parent node's object in the main view).
    void walk(const std::shared_ptr<Node>& n, QQuick3DObject* parent, const Float4x4& parentWorld, int order,
              bool hidden, float opacity) {
        Entry& e = entries[n.get()];
        if (!e.object) {
            e.node = n;
            e.object = make(node, parent);
            e.parentObject = parent;
            if (!e.object)
                return;
        } else if (e.parentObject != parent) {
            reparent(e.object, parent); // moved to another parent: its objects move along
            e.parentObject = parent;
        }
        e.seen = frame;
        set(e.object, "position", qt(n->position()));
        set(e.object, "rotation", qt(n->orientation()));
        set(e.object, "scale", qt(n->scale()));
        set(e.object, "visible", !n->hidden);
        set(e.object, "opacity", n->opacity);

        const Float4x4 world = parentWorld * n->transform();
        order = n->renderingOrder != 0 ? n->renderingOrder : order;
        hidden = hidden || n->hidden;
        opacity *= n->opacity;

        e.posed = false;
        if (n->geometry) {
            const Layer layer = layerFor(*n->geometry, order);
            if (!e.model || e.source != n->geometry || e.layer != layer ||
                bool(e.pose) != bool(n->morpher || n->skinner))
                makeModel(e, *n, layer);
            if (e.model) {
                syncMaterials(e, *n);
                set(e.model, "depthBias", -float(order) * kOrderBias);
                if (layer != main) {
                    Float3 t, s;
                    Quat r;
                    world.decompose(t, r, s);
                    set(e.model, "position", qt(t));
                    set(e.model, "rotation", qt(r));
                    set(e.model, "scale", qt(s));
                    set(e.model, "visible", !hidden);
                    set(e.model, "opacity", opacity);
                }
                if (!hidden)
                    ++views[layer].models;
                e.posed = e.pose && e.geometry && e.pose->update(*n);
                if (e.posed && e.pose->changed()) { // an equal pose keeps its uploaded vertices
                    e.scratchPositions.resize(e.mesh->positionIndex.size());
                    e.scratchNormals.resize(e.mesh->positionIndex.size());
                    e.mesh->gatherPositions(e.pose->positions(), e.scratchPositions);
                    e.mesh->posedNormals(e.pose->positions(), e.scratchSmooth, e.scratchNormals);
                    e.geometry->upload(*e.mesh, e.scratchPositions, e.scratchNormals);
                }
            }
        } else if (e.model) {
            delete e.model.data();
            e.geometry = nullptr;
            e.source = nullptr;
            e.mesh = nullptr;
            e.pose = nullptr;
        }
        syncLight(e, *n, world, hidden);
        syncSprites(e, *n, world);
        for (const auto& child : n->children())
            walk(child, e.object, world, order, hidden, opacity);
    }

    // The node's particle systems as sprites facing the camera, for their age now.
    void syncSprites(Entry& e, const Node& n, const Float4x4& world) {
        bool same = e.sprites.size() == n.particleSystems.size();
        for (std::size_t i = 0; same && i < e.sprites.size(); ++i)
            same = e.sprites[i].system.lock() == n.particleSystems[i] && e.sprites[i].model;
        if (!same) {
            for (Sprites& sp : e.sprites)
                delete sp.model.data();
            e.sprites.clear();
            for (const auto& system : n.particleSystems)
                if (system)
                    e.sprites.push_back(makeSprites(e, system));
        }
        if (e.sprites.empty() || !pointOfView || !pointOfView->camera)
            return;
        const Float4x4 view = pointOfView->worldTransform();
        const Float4x4 toNode = world.inverse();
        const Float3 right = transformVector(toNode, normalize(view.c[0].xyz()));
        const Float3 up = transformVector(toNode, normalize(view.c[1].xyz()));
        const float tangent = std::tan(pointOfView->camera->fieldOfView * kPi / 360);
        const Float3 eye = view.c[3].xyz(), forward = -normalize(view.c[2].xyz());
        for (Sprites& sp : e.sprites) {
            const auto system = sp.system.lock();
            if (!system || !sp.geometry)
                continue;
            const double age = time - sp.started;
            std::vector<Particle> particles;
            if (!particlesFinished(*system, age)) {
                particlesLive = true;
                particles = particlesAt(*system, age, sp.key);
            }
            if (particles.empty() && sp.empty)
                continue; // nothing shown before or now: no upload, nothing to draw
            sp.empty = particles.empty();
            for (Particle& p : particles) {
                const float depth = dot(transformPoint(world, p.position) - eye, forward);
                if (depth > 0 && tangent > 0 && viewHeight > 0)
                    p.size = std::max(p.size, kSpriteMinimum * 2 * depth * tangent / viewHeight);
            }
            sp.geometry->upload(particles, right, up);
        }
    }

    // A model with an unlit material showing the particle image in the vertices' colours.
    Sprites makeSprites(Entry& e, const std::shared_ptr<ParticleSystem>& system) {
        Sprites sp{system, make(model, e.object), nullptr, time, nextKey++};
        if (!sp.model)
            return sp;
        sp.geometry = new SpriteGeometry;
        reparent(sp.geometry, sp.model);
        sp.model->setProperty("geometry", QVariant::fromValue(static_cast<QQuick3DGeometry*>(sp.geometry)));
        QQuick3DObject* material = make(spriteMaterial, sp.model);
        if (!material)
            return sp;
        setEnum(material, "blendMode",
                system->blendMode == BlendMode::add || system->blendMode == BlendMode::screen ? "Screen"
                                                                                              : "SourceOver");
        if (!system->particleImage.isNull())
            if (QQuick3DObject* image = make(texture, sp.model)) {
                auto* data = new ImageTexture(system->particleImage);
                reparent(data, image);
                image->setProperty("textureData",
                                   QVariant::fromValue(static_cast<QQuick3DTextureData*>(data)));
                material->setProperty("diffuseMap", QVariant::fromValue(image));
            }
        QQmlListReference(sp.model, "materials").append(material);
        return sp;
    }

    // One texture per material, layer and slot; its image is read again only when the contents change.
    QQuick3DObject* textureFor(const Material* m, int layer, int slot, const MaterialProperty& property) {
        TextureSlot& t = textures[{m, layer, slot}];
        const auto* image = std::get_if<QImage>(&property.contents);
        const auto* file = std::get_if<ImageFile>(&property.contents);
        if ((!image || image->isNull()) && !file)
            return nullptr;
        const bool same =
            t.object && ((image && t.imageKey == image->cacheKey()) || (file && t.file == *file));
        if (!same) {
            const std::optional<QImage> loaded = contentsImage(property.contents);
            if (!loaded)
                return nullptr;
            if (!t.object)
                t.object = make(texture, views[std::size_t(layer)].root);
            if (!t.object)
                return nullptr;
            delete t.data;
            t.data = new ImageTexture(*loaded);
            t.data->setParent(t.object);
            t.data->setParentItem(t.object);
            t.object->setProperty("textureData",
                                  QVariant::fromValue(static_cast<QQuick3DTextureData*>(t.data)));
            t.imageKey = image ? image->cacheKey() : 0;
            t.file = file ? *file : ImageFile{};
        }
        const Float4x4& c = property.contentsTransform;
        set(t.object, "scaleU", c.c[0].x);
        set(t.object, "scaleV", c.c[1].y);
        set(t.object, "positionU", c.c[3].x);
        set(t.object, "positionV", c.c[3].y);
        auto wrap = [](WrapMode w) {
            return w == WrapMode::repeat ? "Repeat"
                                         : (w == WrapMode::mirror ? "MirroredRepeat" : "ClampToEdge");
        };
        setEnum(t.object, "tilingModeHorizontal", wrap(property.wrapS));
        setEnum(t.object, "tilingModeVertical", wrap(property.wrapT));
        return t.object;
    }

    void syncMaterial(const Material& mat, int layer, QQuick3DObject* object) {
        const Color diffuse = mat.diffuseColor();
        set(object, "baseColor", qtColor(diffuse));
        if (QQuick3DObject* map = textureFor(&mat, layer, 0, mat.diffuse))
            set(object, "baseColorMap", QVariant::fromValue(map));
        const bool pbr = mat.lightingModel == LightingModel::physicallyBased;
        set(object, "metalness", pbr ? Material::number(mat.metalness, 0) : 0.0f);
        // Blinn-like shininess (an exponent factor, 1 ≈ dull) turned into a roughness.
        set(object, "roughness",
            pbr ? Material::number(mat.roughness, 0.5f)
                : std::clamp(1.0f / (1.0f + mat.shininess), 0.1f, 0.9f));
        Color glow{0, 0, 0, 1};
        if (const auto* c = std::get_if<Color>(&mat.emission.contents))
            glow = *c;
        const float k = mat.emission.intensity;
        set(object, "emissiveFactor", QVector3D(glow.r * k, glow.g * k, glow.b * k));
        if (QQuick3DObject* map = textureFor(&mat, layer, 1, mat.emission))
            set(object, "emissiveMap", QVariant::fromValue(map));
        setEnum(object, "lighting",
                mat.lightingModel == LightingModel::constant ? "NoLighting" : "FragmentLighting");
        setEnum(object, "cullMode", mat.doubleSided ? "NoCulling" : "BackFaceCulling");
        setEnum(object, "depthDrawMode", mat.writesToDepthBuffer ? "OpaqueOnlyDepthDraw" : "NeverDepthDraw");
        const bool translucent = mat.transparency < 1 || diffuse.a < 1 || mat.blendMode != BlendMode::alpha;
        setEnum(object, "alphaMode", translucent ? "Blend" : "Default");
        set(object, "opacity", mat.transparency);
        const char* blend = (mat.blendMode == BlendMode::add || mat.blendMode == BlendMode::screen) ? "Screen"
                            : mat.blendMode == BlendMode::multiply ? "Multiply"
                                                                   : "SourceOver";
        setEnum(object, "blendMode", blend);
    }

    // Ambient lights have no Quick 3D kind: their light, with the lighting environment's mean colour (a
    // prefiltered light probe costs tens of seconds per start on a software renderer), becomes the
    // ambient colour of one light in each view (placeAmbient), so it counts once however many lights
    // there are.
    void updateAmbient(const Scene& scene) {
        ambient = {0, 0, 0, 1};
        scene.root->enumerate([&](const Node& n) {
            if (n.light && n.light->type == Light::Type::ambient && !n.isHiddenInTree()) {
                const float k = n.light->intensity / 1000.0f;
                ambient = {ambient.r + n.light->color.r * k, ambient.g + n.light->color.g * k,
                           ambient.b + n.light->color.b * k, 1};
            }
            return true;
        });
        if (const QImage* image = std::get_if<QImage>(&scene.lightingEnvironment.contents);
            image && !image->isNull()) {
            if (environmentKey != image->cacheKey()) {
                environmentKey = image->cacheKey();
                const QImage small = image->convertToFormat(QImage::Format_RGB32)
                                         .scaled(16, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                double r = 0, g = 0, b = 0;
                for (int y = 0; y < small.height(); ++y)
                    for (int x = 0; x < small.width(); ++x) {
                        const QColor c = small.pixelColor(x, y);
                        r += c.redF();
                        g += c.greenF();
                        b += c.blueF();
                    }
                const double n = double(small.width() * small.height());
                environmentMean = {float(r / n), float(g / n), float(b / n), 1};
            }
            const float k = kEnvironmentShare * scene.lightingEnvironment.intensity;
            ambient = {ambient.r + environmentMean.r * k, ambient.g + environmentMean.g * k,
                       ambient.b + environmentMean.b * k, 1};
        }
    }

    // The ambient colour rides on one shown light of each view, kept from frame to frame while it shines;
    // only a view without one shows its own black carrier light (each light more costs every lit pixel).
    void placeAmbient() {
        for (std::size_t layer = 0; layer < layerCount; ++layer) {
            QPointer<QQuick3DObject>& carrier = ambientCarriers[layer];
            QQuick3DObject* chosen = nullptr;
            for (const auto& [node, e] : entries)
                if (e.lightShown && e.lights[layer]) {
                    if (e.lights[layer] == carrier) {
                        chosen = carrier;
                        break;
                    }
                    if (!chosen)
                        chosen = e.lights[layer];
                }
            if (carrier && carrier != chosen)
                set(carrier, "ambientColor", QColor(Qt::black));
            carrier = chosen;
            if (chosen)
                set(chosen, "ambientColor", qtColor(ambient));
            if (QObject* own = views[layer].ambientLight) {
                set(own, "visible", !chosen);
                set(own, "ambientColor", qtColor(chosen ? Color{0, 0, 0, 1} : ambient));
            }
        }
    }

    void syncCamera(const Node& pointOfView) {
        const Camera& cam = *pointOfView.camera;
        Float3 t, s;
        Quat r;
        pointOfView.worldTransform().decompose(t, r, s);
        for (View& view : views) {
            if (!view.camera)
                continue;
            set(view.camera, "position", qt(t));
            set(view.camera, "rotation", qt(r));
            set(view.camera, "fieldOfView", cam.fieldOfView);
            setEnum(view.camera, "fieldOfViewOrientation",
                    cam.projectionDirection == Camera::ProjectionDirection::horizontal ? "Horizontal"
                                                                                       : "Vertical");
            set(view.camera, "clipNear", float(cam.zNear));
            set(view.camera, "clipFar", float(cam.zFar));
            if (view.environment)
                setEnum(view.environment, "tonemapMode",
                        cam.wantsHDR ? "TonemapModeAces" : "TonemapModeLinear");
        }
        // With HDR the main view draws linear light and the bloom pass maps it.
        View& mainView = views[main];
        if (!mainView.environment || !bloom)
            return;
        QQmlListReference effects(mainView.environment, "effects");
        const bool blooming = effects.count() > 0;
        if (cam.wantsHDR != blooming) {
            effects.clear();
            if (cam.wantsHDR)
                effects.append(bloom);
        }
        if (cam.wantsHDR) {
            setEnum(mainView.environment, "tonemapMode", "TonemapModeNone");
            set(bloom, "threshold", cam.bloomThreshold);
            set(bloom, "intensity", cam.bloomIntensity);
            set(bloom, "radius", cam.bloomBlurRadius);
        }
    }
};

QuickStage::QuickStage(QWidget* parent)
    : QWidget(parent)
    , m_window(new QQuickView) {
    setAttribute(Qt::WA_TranslucentBackground);
    QSurfaceFormat format = m_window->format();
    format.setAlphaBufferSize(8);
    m_window->setFormat(format);
    m_window->setColor(Qt::transparent);
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    // A click on the stage leaves the keyboard focus where it was.
    m_window->setFlag(Qt::WindowDoesNotAcceptFocus);
    m_window->installEventFilter(this);
    QWidget* container = QWidget::createWindowContainer(m_window, this);
    container->setFocusPolicy(Qt::NoFocus);
    container->setAttribute(Qt::WA_NativeWindow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    QQmlEngine* engine = m_window->engine();
    auto* component = new QQmlComponent(engine, m_window);
    component->setData(kStageQml, QUrl(QStringLiteral("qrc:/tavrin/QuickStage.qml")));
    QObject* item = component->create();
    if (!item) {
        SystemLog::error(QStringLiteral("Scene"),
                         QStringLiteral("the stage cannot be made: ") + component->errorString());
        return;
    }
    m_window->setContent(component->url(), component, item);
    m_mirror = std::make_unique<Mirror>(engine);
    const char* names[layerCount] = {"under", "main", "over"};
    for (int layer = 0; layer < layerCount; ++layer) {
        auto* view = item->findChild<QQuickItem*>(QLatin1String(names[layer]));
        if (!view)
            continue;
        Mirror::View& v = m_mirror->views[std::size_t(layer)];
        v.item = view;
        v.root = view->findChild<QQuick3DObject*>(QStringLiteral("root"));
        v.camera = view->findChild<QObject*>(QStringLiteral("camera"));
        v.environment = view->findChild<QObject*>(QStringLiteral("environment"));
        v.ambientLight = view->findChild<QObject*>(QStringLiteral("ambientLight"));
    }
    m_mirror->bloom = item->findChild<QObject*>(QStringLiteral("bloom"));
    m_clock.start();
    // A frame drawn for another reason (the first show, a resize, a paused stage) mirrors what is pending.
    connect(m_window, &QQuickWindow::afterAnimating, this, [this] {
        // A new scene's first frame shows it posed: the owner steps it before it is drawn.
        if (!m_playing || m_unstepped)
            step();
        if (!m_playing || std::exchange(m_mirrorPending, false))
            mirror();
    });
    // These three on the render thread.
    connect(
        m_window, &QQuickWindow::afterRendering, this, [this] { ++m_drawn; }, Qt::DirectConnection);
    connect(
        m_window, &QQuickWindow::afterRenderPassRecording, this,
        [this] {
            if (!m_readWanted.load())
                return;
            QImage picture = readDrawnFrame(m_window);
            if (picture.isNull() || !m_readWanted.exchange(false))
                return;
            QMetaObject::invokeMethod(this, [this, picture] { Q_EMIT frameRead(picture); });
        },
        Qt::DirectConnection);
    connect(
        m_window, &QQuickWindow::sceneGraphInitialized, this,
        [this] {
            m_readsInFrame = drawsWithOpenGl(m_window);
            // A software rasteriser draws at 1.2 times the size in each direction and scales down (less
            // than half the idle cost of four samples a pixel there); a hardware renderer multisamples.
            const bool software = isSoftwareRenderer(m_window);
            QMetaObject::invokeMethod(this, [this, software] {
                QObject* environment = m_mirror ? m_mirror->views[main].environment : nullptr;
                if (!environment)
                    return;
                if (software) {
                    setEnum(environment, "antialiasingMode", "SSAA");
                    setEnum(environment, "antialiasingQuality", "Medium");
                } else {
                    setEnum(environment, "antialiasingMode", "MSAA");
                    m_multisampling = true;
                }
            });
        },
        Qt::DirectConnection);
    connect(m_window, &QQuickWindow::frameSwapped, this, [this] {
        if (!m_readsInFrame && m_readWanted.exchange(false))
            Q_EMIT frameRead(grabFramebuffer());
        if (m_scene)
            Q_EMIT frameDrawn();
    });
    m_ticker.setInterval(kFrameInterval);
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        if (!m_playing || !isVisible())
            return;
        const bool particles = m_mirror && m_mirror->particlesLive;
        // The step's changes are mirrored before the frame is asked for: changed Quick 3D objects ask the
        // window for a frame of their own, so mirroring inside a frame would draw each step twice.
        if (step() || particles || m_mirrorPending) {
            m_mirrorPending = false;
            mirror();
            m_window->update();
        }
    });
    m_ticker.start();
}

QImage QuickStage::grabFramebuffer() {
    return m_window->grabWindow();
}

void QuickStage::readNextFrame() {
    m_readWanted = true;
}

bool QuickStage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu: {
        // The window fills the stage: its points are the stage's.
        const std::unique_ptr<QEvent> copy(event->clone());
        QCoreApplication::sendEvent(this, copy.get());
        return true;
    }
    default:
        return false;
    }
}

void QuickStage::setFrameInterval(int milliseconds) {
    m_frameInterval = std::max(milliseconds, 1);
    applyFrameInterval();
}

void QuickStage::applyFrameInterval() {
    // Particles fly at the full rate whatever the owner asked for.
    const bool particles = m_mirror && m_mirror->particlesLive;
    const int interval = particles ? std::min(m_frameInterval, kFrameInterval) : m_frameInterval;
    if (interval != m_ticker.interval())
        m_ticker.setInterval(interval);
}

QuickStage::~QuickStage() {
    if (m_mirror)
        m_mirror->clear();
    m_mirror.reset(); // its components use the window's engine
    // The window goes with its container, and Qt Quick's render thread with the window: before the
    // members that thread reports to (the drawn count).
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void QuickStage::setScene(std::shared_ptr<Scene> scene, std::shared_ptr<Node> pointOfView) {
    m_scene = std::move(scene);
    m_pointOfView = std::move(pointOfView);
    m_mirrorPending = true;
    m_unstepped = true;
    m_window->update();
}

float QuickStage::visibleMotion() const {
    return (m_multisampling ? 0.25f : 0.5f) / float(devicePixelRatioF());
}

double QuickStage::time() const {
    return timeSource ? timeSource() : double(m_clock.nsecsElapsed()) / 1e9;
}

void QuickStage::setPlaying(bool playing) {
    m_playing = playing;
    if (!playing)
        requestFrame();
}

void QuickStage::requestFrame() {
    m_window->update();
}

bool QuickStage::step() {
    if (!m_mirror || !m_mirror->views[main].root)
        return false;
    ++m_frames;
    m_unstepped = false;
    return !onFrame || onFrame(time());
}

void QuickStage::mirror() {
    if (!m_mirror || !m_mirror->views[main].root)
        return;
    Mirror& m = *m_mirror;
    m.time = time();
    m.pointOfView = m_pointOfView.get();
    m.viewHeight = float(height());
    if (m.shownScene != m_scene.get()) {
        m.clear(); // another scene: all of the old one goes
        m.shownScene = m_scene.get();
    }
    if (!m_scene)
        return;
    ++m.frame;
    m.particlesLive = false;
    for (auto& view : m.views)
        view.models = 0;
    m.updateAmbient(*m_scene);
    for (const auto& child : m_scene->root->children())
        m.walk(child, m.views[main].root, Float4x4{}, 0, false, 1);
    // Nodes that left the tree take their objects with them.
    for (auto it = m.entries.begin(); it != m.entries.end();) {
        if (it->second.seen != m.frame) {
            m.forget(it->second);
            it = m.entries.erase(it);
        } else {
            ++it;
        }
    }
    m.placeAmbient();
    m.sweepResources(false);
    for (const auto& [key, slot] : m.materials)
        if (slot.object)
            m.syncMaterial(*slot.keep, key.second, slot.object);
    for (int layer : {under, over})
        if (m.views[std::size_t(layer)].item)
            m.views[std::size_t(layer)].item->setVisible(m.views[std::size_t(layer)].models > 0);
    if (m_pointOfView && m_pointOfView->camera)
        m.syncCamera(*m_pointOfView);
    applyFrameInterval();
}

std::optional<HitResult> QuickStage::hitTest(QPointF point) const {
    if (!m_scene || !m_pointOfView)
        return std::nullopt;
    HitTestOptions options;
    options.firstHitOnly = true;
    const Mirror* m = m_mirror.get();
    options.posed = [m](const Node& node) -> const std::vector<Float3>* {
        if (!m)
            return nullptr;
        const auto it = m->entries.find(&node);
        return it != m->entries.end() && it->second.posed ? &it->second.pose->positions() : nullptr;
    };
    const auto hits = hitTestView(*m_scene->root, *m_pointOfView, {float(point.x()), float(point.y())},
                                  {float(width()), float(height())}, options);
    if (hits.empty())
        return std::nullopt;
    return hits.front();
}

QQuick3DObject* QuickStage::mirrored(const Node& node) const {
    if (!m_mirror)
        return nullptr;
    const auto it = m_mirror->entries.find(&node);
    return it != m_mirror->entries.end() ? it->second.object.data() : nullptr;
}

bool QuickStage::isBlooming() const {
    if (!m_mirror || !m_mirror->views[main].environment)
        return false;
    return QQmlListReference(m_mirror->views[main].environment, "effects").count() > 0;
}

} // namespace Platform::Scene
