#pragma once
// ScreenMotion: how far a posed node tree has moved on the screen since a reference moment, for deciding
// whether a slow change is worth drawing (a change smaller than a pixel does not show).
//
// mark() takes the tree as it is now as the reference: a sample of about kSamples vertices spread evenly
// over the nodes with geometry (at least one per node), plus, for a node with blend shapes, the vertex
// each shape moves farthest. distance() is the farthest any sample vertex of a shown node has moved
// since, in view points, as the camera projects it. Sample vertices are posed as the stage poses them:
// blend shapes at their weights, then skinning by the bones as they are now. The distance is infinite —
// "moved, by an unknown amount" — when the tree's structure, the camera, the viewport, or a node's
// visibility or opacity differs from the reference, or when there is no reference. Materials, lights and
// particles are not looked at: the caller knows whether those changed.
// Neither allocates while the tree's structure stays the same (the frame loop calls them); the sample is
// taken again when it changed.
//
// Ownership: a plain value; it keeps raw pointers to the nodes of the marked tree and reads them only after
// checking that no tree's structure has changed since (Node::structureGeneration), so a node it read
// cannot have gone. Threads: the thread that owns the tree.

#include "Platform/Scene/HitTest.h"
#include "Platform/Scene/Node.h"

#include <cstdint>
#include <vector>

namespace Platform::Scene {

class ScreenMotion {
public:
    static constexpr std::size_t kSamples = 256;

    void mark(const Node& root, const Node& cameraNode, Viewport viewport);
    [[nodiscard]] float distance(const Node& root, const Node& cameraNode, Viewport viewport) const;
    // Forgets the reference: distance() is infinite until the next mark().
    void clear() { m_marked = false; }

private:
    struct NodeState {
        const Node* node = nullptr;
        bool shown = false; // geometry, not hidden in the tree, not transparent
        bool hidden = false;
        float opacity = 1;
        std::vector<Float3> points;        // the sample vertices' rest positions (node space)
        std::vector<Float3> deltas;        // blend shapes: target-major, targets × points
        std::vector<std::uint16_t> joints; // skinning: four per point
        std::vector<float> jointWeights;   // skinning: four per point
        std::vector<Float2> projected;     // where the camera showed them (view points)
    };
    // Projects world points through one camera, inverting its transform once.
    class Projector {
    public:
        Projector(const Node& cameraNode, Viewport viewport);
        [[nodiscard]] Float2 operator()(Float3 world) const;

    private:
        Float4x4 m_toCamera;
        Viewport m_viewport;
        Float2 m_tangents;
    };

    // Lists the tree's nodes and samples their vertices (when the structure changed).
    void sample(const Node& root);
    void sampleNode(NodeState& s, std::size_t stride);
    // Whether the tree can be read through the list: same root, no structure changed since sample().
    [[nodiscard]] bool sampled(const Node& root) const;
    // Poses and projects the sample points of `s`: writes them to `record` when given, else returns
    // the farthest any of them lies from where it was recorded.
    float track(const NodeState& s, const Projector& project, Float2* record) const;

    const Node* m_root = nullptr;
    std::uint64_t m_generation = 0;
    std::vector<NodeState> m_nodes;
    // Scratch for posing one node's sample, sized when the sample is taken.
    mutable std::vector<float> m_weights;    // blend shape weights
    mutable std::vector<Float3> m_morphed;   // points after the blend shapes
    mutable std::vector<Float3> m_skinned;   // … and after skinning
    mutable std::vector<Float4x4> m_palette; // a skinned node's bone matrices
    Float4x4 m_camera;
    Viewport m_viewport;
    bool m_marked = false;
};

} // namespace Platform::Scene
