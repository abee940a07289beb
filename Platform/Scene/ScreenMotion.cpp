#include "Platform/Scene/ScreenMotion.h"

#include "Platform/Scene/DeformJobs.h"
#include "Platform/Scene/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform::Scene {

namespace {

constexpr float kUnknown = std::numeric_limits<float>::infinity();

// The geometry a node's pose starts from: a skin's base geometry when it has one.
const Geometry* baseGeometry(const Node& node) {
    if (node.skinner && node.skinner->baseGeometry)
        return node.skinner->baseGeometry.get();
    return node.geometry.get();
}

bool shows(const Node& node) {
    return node.geometry && node.opacity > 0 && !node.isHiddenInTree();
}

bool usable(const Node& cameraNode, Viewport viewport) {
    return cameraNode.camera && viewport.width > 0 && viewport.height > 0;
}

} // namespace

ScreenMotion::Projector::Projector(const Node& cameraNode, Viewport viewport)
    : m_toCamera(cameraNode.worldTransform().inverse())
    , m_viewport(viewport)
    , m_tangents(cameraTangents(*cameraNode.camera, viewport.width / viewport.height)) {}

Float2 ScreenMotion::Projector::operator()(Float3 world) const {
    const Float3 v = transformPoint(m_toCamera, world);
    const float depth = std::max(-v.z, 1e-6f);
    return {(v.x / (depth * m_tangents.x) + 1) / 2 * m_viewport.width,
            (1 - v.y / (depth * m_tangents.y)) / 2 * m_viewport.height};
}

bool ScreenMotion::sampled(const Node& root) const {
    return &root == m_root && Node::structureGeneration() == m_generation;
}

void ScreenMotion::sample(const Node& root) {
    m_root = &root;
    m_generation = Node::structureGeneration();
    m_nodes.clear();
    std::size_t vertices = 0;
    root.enumerate([this, &vertices](const Node& node) {
        m_nodes.emplace_back().node = &node;
        if (const Geometry* g = node.geometry ? baseGeometry(node) : nullptr)
            vertices += g->positions().size();
        return true;
    });
    // Every stride-th vertex, so the sample spreads over the tree by vertex count.
    const std::size_t stride = std::max<std::size_t>(1, vertices / kSamples);
    std::size_t points = 0, targets = 0, bones = 0;
    for (NodeState& s : m_nodes) {
        sampleNode(s, stride);
        points = std::max(points, s.points.size());
        if (s.node->morpher)
            targets = std::max(targets, s.node->morpher->targets.size());
        if (s.node->skinner)
            bones = std::max(bones, s.node->skinner->bones.size());
    }
    m_weights.resize(targets);
    m_morphed.resize(points);
    m_skinned.resize(points);
    m_palette.resize(bones);
}

void ScreenMotion::sampleNode(NodeState& s, std::size_t stride) {
    const Node& node = *s.node;
    const Geometry* geometry = node.geometry ? baseGeometry(node) : nullptr;
    if (!geometry)
        return;
    const std::vector<Float3>& base = geometry->positions();
    std::vector<std::size_t> chosen;
    for (std::size_t v = 0; v < base.size(); v += stride)
        chosen.push_back(v);
    const Morpher* morpher = node.morpher.get();
    if (morpher) // each blend shape's farthest-moving vertex, so no shape moves unseen
        for (const auto& target : morpher->targets) {
            if (!target)
                continue;
            std::size_t farthest = 0;
            float most = 0;
            for (std::size_t v = 0; v < base.size(); ++v)
                if (const float d = length(morphDelta(*morpher, target->positions(), base, v)); d > most) {
                    most = d;
                    farthest = v;
                }
            if (most > 0)
                chosen.push_back(farthest);
        }
    for (const std::size_t v : chosen)
        s.points.push_back(base[v]);
    if (morpher)
        for (const auto& target : morpher->targets)
            for (const std::size_t v : chosen)
                s.deltas.push_back(target ? morphDelta(*morpher, target->positions(), base, v) : Float3{});
    const Skinner* skinner = node.skinner.get();
    if (skinner && !skinner->bones.empty() && influencesFit(*skinner, base.size())) {
        s.joints.resize(4 * chosen.size());
        s.jointWeights.resize(4 * chosen.size());
        for (std::size_t i = 0; i < chosen.size(); ++i)
            readInfluences(*skinner, chosen[i], &s.joints[4 * i], &s.jointWeights[4 * i]);
    }
    s.projected.resize(s.points.size());
}

float ScreenMotion::track(const NodeState& s, const Projector& project, Float2* record) const {
    const Node& node = *s.node;
    const Float4x4 world = node.worldTransform();
    const std::size_t n = s.points.size();
    // Posed as the stage poses the whole mesh: blend shapes first, then skinning.
    std::span<const Float3> posed = s.points;
    if (const Morpher* morpher = node.morpher.get(); morpher && !s.deltas.empty()) {
        const std::span<float> weights(m_weights.data(), s.deltas.size() / n);
        for (std::size_t t = 0; t < weights.size(); ++t)
            weights[t] = morpher->weight(t);
        const std::span<Float3> out(m_morphed.data(), n);
        MorphJob{posed, s.deltas, weights, out}.Run();
        posed = out;
    }
    if (const Skinner* skinner = node.skinner.get(); skinner && !s.joints.empty()) {
        const Float4x4 toNode = world.inverse();
        const std::span<Float4x4> palette(m_palette.data(),
                                          std::min(skinner->bones.size(), m_palette.size()));
        for (std::size_t b = 0; b < palette.size(); ++b)
            palette[b] = boneMatrix(*skinner, b, toNode);
        const std::span<Float3> out(m_skinned.data(), n);
        SkinningJob{posed, {}, s.joints, s.jointWeights, palette, out, {}}.Run();
        posed = out;
    }
    float farthest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Float2 shown = project(transformPoint(world, posed[i]));
        if (record)
            record[i] = shown;
        else
            farthest = std::max(farthest, std::hypot(shown.x - s.projected[i].x, shown.y - s.projected[i].y));
    }
    return farthest;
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
        s.shown = shows(*s.node);
        s.hidden = s.node->hidden;
        s.opacity = s.node->opacity;
        if (s.shown)
            track(s, project, s.projected.data());
    }
    m_marked = true;
}

float ScreenMotion::distance(const Node& root, const Node& cameraNode, Viewport viewport) const {
    if (!m_marked || !sampled(root) || !usable(cameraNode, viewport) || viewport.width != m_viewport.width ||
        viewport.height != m_viewport.height || !(cameraNode.worldTransform() == m_camera))
        return kUnknown;
    for (const NodeState& s : m_nodes)
        if (s.node->hidden != s.hidden || s.node->opacity != s.opacity)
            return kUnknown;
    const Projector project(cameraNode, viewport);
    float farthest = 0;
    for (const NodeState& s : m_nodes)
        if (s.shown)
            farthest = std::max(farthest, track(s, project, nullptr));
    return farthest;
}

} // namespace Platform::Scene
