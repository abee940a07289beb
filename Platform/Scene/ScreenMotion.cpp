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

std::vector<Float4x4> boneTransforms(const Node& node) {
    std::vector<Float4x4> out;
    if (!node.skinner)
        return out;
    out.reserve(node.skinner->bones.size());
    for (const auto& weak : node.skinner->bones) {
        const auto bone = weak.lock();
        out.push_back(bone ? bone->worldTransform() : Float4x4());
    }
    return out;
}

// A node with geometry that the walk reached (its ancestors are shown) and that is shown itself.
bool shows(const Node& node) {
    return node.geometry && !node.hidden && node.opacity > 0;
}

bool usable(const Node& cameraNode, Viewport viewport) {
    return cameraNode.camera && viewport.width > 0 && viewport.height > 0;
}

} // namespace

template <typename Visit>
void ScreenMotion::walk(const Node& root, Visit&& visit) {
    root.enumerate([&](const Node& node) {
        visit(node);
        return !node.hidden && node.opacity > 0; // what lies under a hidden node cannot show
    });
}

void ScreenMotion::clear() {
    m_marked = false;
    m_nodes.clear();
}

void ScreenMotion::mark(const Node& root, const Node& cameraNode, Viewport viewport) {
    clear();
    if (!usable(cameraNode, viewport))
        return;
    m_root = &root;
    m_generation = Node::structureGeneration();
    m_camera = cameraNode.worldTransform();
    m_viewport = viewport;

    std::size_t vertices = 0;
    walk(root, [&](const Node& node) {
        NodeState s;
        s.node = &node;
        s.hidden = node.hidden;
        s.opacity = node.opacity;
        if (node.morpher)
            s.weights = node.morpher->weights;
        s.bones = boneTransforms(node);
        if (shows(node))
            vertices += node.geometry->positions().size();
        m_nodes.push_back(std::move(s));
    });

    // Every stride-th vertex, so the sample spreads over the tree by vertex count.
    const std::size_t stride = std::max<std::size_t>(1, vertices / kSamples);
    const Projector project(cameraNode, viewport);
    for (NodeState& s : m_nodes) {
        const Node& node = *s.node;
        if (!shows(node))
            continue;
        const std::vector<Float3>& positions = node.geometry->positions();
        const Float4x4 world = node.worldTransform();
        for (std::size_t i = 0; i < positions.size(); i += stride) {
            s.points.push_back(positions[i]);
            s.projected.push_back(project(transformPoint(world, positions[i])));
        }
    }
    m_marked = true;
}

float ScreenMotion::distance(const Node& root, const Node& cameraNode, Viewport viewport) const {
    if (!m_marked || &root != m_root || Node::structureGeneration() != m_generation ||
        !usable(cameraNode, viewport) || viewport.width != m_viewport.width ||
        viewport.height != m_viewport.height || !(cameraNode.worldTransform() == m_camera))
        return kUnknown;

    // The same walk meets the same nodes while the structure is unchanged; anything else that decides
    // their picture must be as it was.
    std::size_t index = 0;
    bool same = true;
    walk(root, [&](const Node& node) {
        if (!same)
            return;
        if (index >= m_nodes.size()) {
            same = false;
            return;
        }
        const NodeState& s = m_nodes[index++];
        same = s.node == &node && s.hidden == node.hidden && s.opacity == node.opacity &&
               (!node.morpher || s.weights == node.morpher->weights) && s.bones == boneTransforms(node);
    });
    if (!same || index != m_nodes.size())
        return kUnknown;

    const Projector project(cameraNode, viewport);
    float farthest = 0;
    for (const NodeState& s : m_nodes) {
        if (s.points.empty())
            continue;
        const Float4x4 world = s.node->worldTransform();
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            const Float2 now = project(transformPoint(world, s.points[i]));
            farthest = std::max(farthest, std::hypot(now.x - s.projected[i].x, now.y - s.projected[i].y));
        }
    }
    return farthest;
}

} // namespace Platform::Scene
