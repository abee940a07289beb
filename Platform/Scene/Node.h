#pragma once
// The node tree of the scene layer: named nodes with a transform (position, orientation or Euler
// angles, scale, or a whole matrix), children, visibility, opacity and rendering order, carrying a
// geometry, a light, a camera, a morpher, a skinner and particle systems.
//
// Ownership: a node owns its children (shared_ptr); `parent()` is a plain back pointer, cleared when the
// node leaves its parent. Geometry, materials, lights and cameras are shared by the nodes that show them
// (a clone shares them, as SceneKit's does).
// Threads: a tree that is not shown may be built on any one thread at a time; a shown tree belongs to
// the GUI thread (the renderer reads it there once per frame).

#include "Platform/Scene/Geometry.h"
#include "Platform/Scene/Material.h"
#include "Platform/Scene/SceneMath.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::Scene {

class Node;

// Blend shapes of a geometry: each target holds positions (normalized mode: the shape itself) or
// displacements (additive mode) for every vertex of the base; normals likewise when the targets carry
// them. Weights are not clamped.
class Morpher {
public:
    enum class CalculationMode { normalized, additive };

    std::vector<std::shared_ptr<const Geometry>> targets;
    std::vector<float> weights; // one per target; missing weights count as 0
    CalculationMode calculationMode = CalculationMode::normalized;
    bool unifiesNormals = false;

    void setWeight(std::size_t target, float weight);
    [[nodiscard]] float weight(std::size_t target) const {
        return target < weights.size() ? weights[target] : 0;
    }
};

// A skin: every vertex of the base geometry follows up to four bones (the index and weight sources hold
// one vector per vertex). An inverse bind transform maps the skinned node's space to its bone's space at
// rest; bones are not owned (they live in the tree under `skeleton`).
class Skinner {
public:
    std::shared_ptr<const Geometry> baseGeometry; // null: the node's own geometry
    std::vector<std::weak_ptr<Node>> bones;
    std::vector<Float4x4> boneInverseBindTransforms;
    GeometrySource boneWeights;
    GeometrySource boneIndices;
    std::weak_ptr<Node> skeleton;
};

class Node : public std::enable_shared_from_this<Node> {
public:
    static std::shared_ptr<Node> make(const QString& name = {});
    virtual ~Node();

    QString name;
    bool hidden = false;
    float opacity = 1;
    int renderingOrder = 0;
    bool castsShadow = true;
    std::shared_ptr<Geometry> geometry;
    std::shared_ptr<Light> light;
    std::shared_ptr<Camera> camera;
    std::shared_ptr<Morpher> morpher;
    std::shared_ptr<Skinner> skinner;
    std::vector<std::shared_ptr<ParticleSystem>> particleSystems;

    // Transform. Setting position, orientation, Euler angles or scale recomposes the transform from
    // them; setting the transform keeps the matrix as given and reads its parts back from it.
    [[nodiscard]] Float3 position() const { return m_position; }
    [[nodiscard]] Quat orientation() const { return m_orientation; }
    [[nodiscard]] Float3 eulerAngles() const { return m_euler; }
    [[nodiscard]] Float3 scale() const { return m_scale; }
    [[nodiscard]] const Float4x4& transform() const { return m_transform; }
    void setPosition(Float3 p);
    void setOrientation(Quat q);
    void setEulerAngles(Float3 e); // radians: pitch (x), yaw (y), roll (z)
    void setScale(Float3 s);
    void setScale(float s) { setScale(Float3{s, s, s}); }
    void setTransform(const Float4x4& m);
    // Turns the node so that its −z axis points at `target` (in the parent's space), +y kept up.
    void look(Float3 target, Float3 up = {0, 1, 0});

    // Hierarchy.
    [[nodiscard]] Node* parent() const { return m_parent; }
    [[nodiscard]] const std::vector<std::shared_ptr<Node>>& children() const { return m_children; }
    // Adds `child` last, taking it from its old parent first. Adding a node to itself or to one of its
    // own descendants is refused (returns false).
    bool addChild(const std::shared_ptr<Node>& child);
    bool insertChild(const std::shared_ptr<Node>& child, std::size_t index);
    void removeFromParent();
    void removeAllChildren();
    // The first node named `name`: this node's children, or (recursively) its whole subtree in depth-first
    // pre-order; never this node itself. Null when none.
    [[nodiscard]] std::shared_ptr<Node> childNode(const QString& name, bool recursively = true) const;
    // Calls `visit` for this node and every descendant, depth first, parents before children; returning
    // false from `visit` skips that node's children.
    void enumerate(const std::function<bool(Node&)>& visit);
    void enumerate(const std::function<bool(const Node&)>& visit) const;
    [[nodiscard]] bool isAncestorOf(const Node& other) const;
    // The topmost ancestor (the node itself when it has no parent).
    [[nodiscard]] const Node& rootNode() const;
    // Hidden itself or below a hidden ancestor.
    [[nodiscard]] bool isHiddenInTree() const;

    // Spaces. `other` null means world space (the space of the tree's top node's parent).
    [[nodiscard]] Float4x4 worldTransform() const;
    [[nodiscard]] Float3 worldPosition() const { return worldTransform().translationPart(); }
    [[nodiscard]] Float3 convertPosition(Float3 p, const Node* to) const;
    [[nodiscard]] Float3 convertPositionFrom(Float3 p, const Node* from) const;
    [[nodiscard]] Float4x4 convertTransform(const Float4x4& m, const Node* to) const;
    [[nodiscard]] Float4x4 convertTransformFrom(const Float4x4& m, const Node* from) const;

    // The box of this node's geometry and of every descendant's, in this node's own space.
    [[nodiscard]] Box boundingBox() const;

    // A copy of this node and its subtree: transforms, names and flags are copied; geometry, light,
    // camera, morpher, skinner and particle systems are shared.
    [[nodiscard]] std::shared_ptr<Node> clone() const;

    // The node as currently shown. There are no implicit animations in this layer, so it is the node
    // itself.
    [[nodiscard]] const Node& presentation() const { return *this; }

    // Counts every change of any tree's structure (children added or removed, geometry replaced through
    // markStructureChanged); the renderer rebuilds its mirror when it moved.
    static std::uint64_t structureGeneration();
    static void markStructureChanged();

protected:
    Node() = default;

private:
    void recompose();

    Float3 m_position;
    Quat m_orientation;
    Float3 m_euler;
    Float3 m_scale{1, 1, 1};
    Float4x4 m_transform;
    Node* m_parent = nullptr;
    std::vector<std::shared_ptr<Node>> m_children;
};

// A scene: a root node, the background (transparent by default) and an image-based lighting
// environment.
class Scene {
public:
    Scene();
    std::shared_ptr<Node> root;
    Color background{0, 0, 0, 0};
    MaterialProperty lightingEnvironment{std::monostate{}, 1};
};

} // namespace Platform::Scene
