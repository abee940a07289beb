#pragma once
// ScreenMotion: how far a posed node tree has moved on the screen since a reference moment, for deciding
// whether a slow change is worth drawing (a change smaller than a pixel does not show).
//
// mark() takes the tree as it is now as the reference: a sample of up to kSamples vertex positions spread
// evenly over the visible nodes with geometry (at least one per node), and what else decides the picture
// of those nodes. distance() is the farthest any sample point has moved since, in view points, as the
// camera projects it. It is infinite — "moved, by an unknown amount" — when the tree's structure, the
// camera, the viewport, a node's visibility or opacity, or a deformed node's input (its morph weights, its
// bones' world transforms) differs from the reference, or when there is no reference.
// Materials, lights and particles are not looked at: the caller knows whether those changed.
//
// Ownership: a plain value; it keeps raw pointers to the nodes of the marked tree and reads them only after
// checking that the tree's structure has not changed since (Node::structureGeneration), so the tree must
// outlive its use or change structure before it goes. Threads: the thread that owns the tree.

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
    void clear();

private:
    struct NodeState {
        const Node* node = nullptr;
        bool hidden = false;
        float opacity = 1;
        std::vector<float> weights;      // a morpher's weights
        std::vector<Float4x4> bones;     // a skinner's bones' world transforms
        std::vector<Float3> points;      // sampled vertex positions in the node's space
        std::vector<Float2> projected;   // … where the camera showed them (view points)
    };

    // Calls `visit` for each node of the tree as mark() walks it (visible subtrees only, in order).
    template <typename Visit>
    static void walk(const Node& root, Visit&& visit);

    const Node* m_root = nullptr;
    std::uint64_t m_generation = 0;
    Float4x4 m_camera;
    Viewport m_viewport;
    std::vector<NodeState> m_nodes;
    bool m_marked = false;
};

} // namespace Platform::Scene
