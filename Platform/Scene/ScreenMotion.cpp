#include "Platform/Scene/ScreenMotion.h"

#include "Platform/Scene/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform::Scene {

namespace {

constexpr float kUnknown = std::numeric_limits<float>::infinity();

// Projects world points through one camera, inverting its transform once.
class Projector {
public:
    Projector(const Node& cameraNode, Viewport viewport)
        : m_toCamera(cameraNode.worldTransform().inverse())
        , m_viewport(viewport)
        , m_tangents(cameraTangents(*cameraNode.camera, viewport.width / viewport.height)) {}

    [[nodiscard]] Float2 operator()(Float3 world) const {
        const Float3 v = transformPoint(m_toCamera, world);
        const float depth = std::max(-v.z, 1e-6f);
        return {(v.x / (depth * m_tangents.x) + 1) / 2 * m_viewport.width,
                (1 - v.y / (depth * m_tangents.y)) / 2 * m_viewport.height};
    }

private:
    Float4x4 m_toCamera;
    Viewport m_viewport;
    Float2 m_tangents;
};

Float4x4 boneTransform(const std::weak_ptr<Node>& weak) {
    const auto bone = weak.lock();
    return bone ? bone->worldTransform() : Float4x4();
}

bool shows(const Node& node) {
    return node.geometry && node.opacity > 0 && !node.isHiddenInTree();
}

bool usable(const Node& cameraNode, Viewport viewport) {
    return cameraNode.camera && viewport.width > 0 && viewport.height > 0;
}

} // namespace

bool ScreenMotion::sampled(const Node& root) const {
    return &root == m_root && Node::structureGeneration() == m_generation;
}

void ScreenMotion::sample(const Node& root) {
    m_root = &root;
    m_generation = Node::structureGeneration();
    m_nodes.clear();
    std::size_t vertices = 0;
    root.enumerate([this, &vertices](const Node& node) {
        NodeState& s = m_nodes.emplace_back();
        s.node = &node;
        if (node.skinner)
            s.bones.resize(node.skinner->bones.size());
        if (node.geometry)
            vertices += node.geometry->positions().size();
        return true;
    });
    // Every stride-th vertex, so the sample spreads over the tree by vertex count.
    const std::size_t stride = std::max<std::size_t>(1, vertices / kSamples);
    for (NodeState& s : m_nodes) {
        if (!s.node->geometry)
            continue;
        const std::vector<Float3>& positions = s.node->geometry->positions();
        for (std::size_t i = 0; i < positions.size(); i += stride)
            s.points.push_back(positions[i]);
        s.projected.resize(s.points.size());
    }
}

void ScreenMotion::mark(const Node& root, const Node& cameraNode, Viewport viewport) {
    m_marked = false;
    if (!usable(cameraNode, viewport))
        return;
    if (!sampled(root))
        sample(root);
    m_camera = cameraNode.worldTransform();
    m_viewport = viewport;
    const Projector project(cameraNode, viewport);
    for (NodeState& s : m_nodes) {
        const Node& node = *s.node;
        s.shown = shows(node);
        s.hidden = node.hidden;
        s.opacity = node.opacity;
        if (node.morpher)
            s.weights = node.morpher->weights; // the same size each frame: no allocation
        for (std::size_t b = 0; b < s.bones.size(); ++b)
            s.bones[b] = boneTransform(node.skinner->bones[b]);
        if (!s.shown)
            continue;
        const Float4x4 world = node.worldTransform();
        for (std::size_t i = 0; i < s.points.size(); ++i)
            s.projected[i] = project(transformPoint(world, s.points[i]));
    }
    m_marked = true;
}

float ScreenMotion::distance(const Node& root, const Node& cameraNode, Viewport viewport) const {
    if (!m_marked || !sampled(root) || !usable(cameraNode, viewport) || viewport.width != m_viewport.width ||
        viewport.height != m_viewport.height || !(cameraNode.worldTransform() == m_camera))
        return kUnknown;
    const Projector project(cameraNode, viewport);
    float farthest = 0;
    for (const NodeState& s : m_nodes) {
        const Node& node = *s.node;
        if (node.hidden != s.hidden || node.opacity != s.opacity ||
            (node.morpher && node.morpher->weights != s.weights))
            return kUnknown;
        for (std::size_t b = 0; b < s.bones.size(); ++b)
            if (!(boneTransform(node.skinner->bones[b]) == s.bones[b]))
                return kUnknown;
        if (!s.shown)
            continue;
        const Float4x4 world = node.worldTransform();
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            const Float2 now = project(transformPoint(world, s.points[i]));
            farthest = std::max(farthest, std::hypot(now.x - s.projected[i].x, now.y - s.projected[i].y));
        }
    }
    return farthest;
}

} // namespace Platform::Scene
