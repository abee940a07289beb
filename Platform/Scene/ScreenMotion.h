#pragma once
// ScreenMotion: how far a posed node tree has moved on the screen since a reference moment, for deciding
// whether a slow change is worth drawing (a change smaller than a pixel does not show).
//
// mark() takes the tree as it is now as the reference: a sample of up to about kSamples vertex positions
// spread evenly over the nodes with geometry (at least one per node), and what else decides the picture
// of the nodes. distance() is the farthest any sample point of a shown node has moved since, in view
// points, as the camera projects it. It is infinite — "moved, by an unknown amount" — when the tree's
// structure, the camera, the viewport, a node's visibility or opacity, or a deformed node's input (its
// morph weights, its bones' world transforms) differs from the reference, or when there is no reference.
// Materials, lights and particles are not looked at: the caller knows whether those changed.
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
        bool shown = false;          // geometry, not hidden in the tree, not transparent
        bool hidden = false;
        float opacity = 1;
        std::vector<float> weights;  // a morpher's weights
        std::vector<Float4x4> bones; // a skinner's bones' world transforms
        std::vector<Float3> points;  // sampled vertex positions in the node's space
        std::vector<Float2> projected; // … where the camera showed them (view points)
    };

    // Lists the tree's nodes and samples their vertices (when the structure changed).
    void sample(const Node& root);
    // Whether the tree can be read through the list: same root, no structure changed since sample().
    [[nodiscard]] bool sampled(const Node& root) const;

    const Node* m_root = nullptr;
    std::uint64_t m_generation = 0;
    std::vector<NodeState> m_nodes;
    Float4x4 m_camera;
    Viewport m_viewport;
    bool m_marked = false;
};

} // namespace Platform::Scene
