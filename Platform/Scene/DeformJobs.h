#pragma once
// Per-frame deformation as plain jobs: spans in and out, Validate() then Run(), no allocation, no Qt.
// The jobs own none of their buffers. The posing cache below wires them for one node; benchmarks call
// the jobs directly.
// Threads: any; a job touches only the buffers it is given.

#include "Platform/Scene/SceneMath.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Platform::Scene {

class Node;
class Geometry;

// Blend shapes: out[v] = base[v] + Σ weights[t] × deltas[t × V + v] over the targets whose weight is not
// 0 (V = base.size()). Deltas are displacements (a normalized morpher's shapes minus the base).
struct MorphJob {
    std::span<const Float3> base;
    std::span<const Float3> deltas; // target-major: T × V
    std::span<const float> weights; // T, not clamped
    std::span<Float3> out;          // V; must not overlap base or deltas

    [[nodiscard]] bool Validate() const;
    bool Run() const; // false, touching nothing, when Validate() fails
};

// Blend shapes kept sparse: a face's targets move a few hundred of many thousand vertices. Target t's
// entries are [offsets[t], offsets[t + 1]): out[indices[e]] += weights[t] × deltas[e] for each, after
// out = base. Entries whose index lies beyond the base are skipped; targets whose weight is 0 cost
// nothing.
struct SparseMorphJob {
    std::span<const Float3> base;
    std::span<const std::uint32_t> offsets; // T + 1, not decreasing, the last one = indices.size()
    std::span<const std::uint32_t> indices; // vertex of each entry
    std::span<const Float3> deltas;         // displacement of each entry
    std::span<const float> weights;         // T, not clamped
    std::span<Float3> out;                  // V; must not overlap base or deltas

    [[nodiscard]] bool Validate() const;
    bool Run() const; // false, touching nothing, when Validate() fails
};

// Linear blend skinning with four influences per vertex: out = Σ w_k × palette[j_k] × p. Joint indices
// beyond the palette are clamped to its last matrix; weights are used as given (not normalised).
// Normals, when given, are turned by the same matrices' 3×3 parts and are not normalised.
struct SkinningJob {
    std::span<const Float3> positions;           // V
    std::span<const Float3> normals;             // V or empty
    std::span<const std::uint16_t> jointIndices; // 4 × V
    std::span<const float> jointWeights;         // 4 × V
    std::span<const Float4x4> palette;           // at least one matrix
    std::span<Float3> outPositions;              // V
    std::span<Float3> outNormals;                // V when normals are given, else empty

    [[nodiscard]] bool Validate() const;
    bool Run() const;
};

// Area-weighted vertex normals of a triangle list: `corners` holds three vertex indices per triangle;
// indices beyond the positions are skipped. The normals are normalised (a vertex on no triangle gets
// (0, 0, 1)).
struct NormalsJob {
    std::span<const Float3> positions;
    std::span<const std::uint32_t> corners;
    std::span<Float3> out; // positions.size()

    [[nodiscard]] bool Validate() const;
    bool Run() const;
};

// How the posing below reads a node's deformers (the screen-motion gauge reads them the same way).
class Morpher;
class Skinner;
// A blend shape's displacement of base vertex v: the shape minus the base (normalized morpher) or the
// shape itself (additive); none past the shape's end.
Float3 morphDelta(const Morpher& morpher, const std::vector<Float3>& shape, const std::vector<Float3>& base,
                  std::size_t v);
// Whether the skin's bone index and weight sources cover `vertexCount` vertices.
bool influencesFit(const Skinner& skinner, std::size_t vertexCount);
// Vertex v's four bone indices and weights (missing components 0); needs influencesFit().
void readInfluences(const Skinner& skinner, std::size_t v, std::uint16_t* joints, float* weights);
// Bone b's skinning matrix in the skinned node's space (`toNode`: the inverse of the node's world
// transform); the identity for a bone that is gone.
Float4x4 boneMatrix(const Skinner& skinner, std::size_t b, const Float4x4& toNode);

// The posed vertex positions of one node with a morpher and/or a skinner, in the node's own space
// (morphing first, then skinning). Keeps the decoded weights, indices and target displacements between
// frames and rebuilds them when the node's geometry, morpher or skinner changes. A pose equal to the
// last one (the same target weights and bone transforms relative to the node) is not morphed or skinned
// again: the positions stay and `changed()` is false.
// Threads: the thread that owns the node's tree.
class PoseCache {
public:
    // Poses `node`; false (and empty positions) when it has no geometry or neither a morpher nor a
    // skinner that fits the geometry.
    bool update(const Node& node);
    [[nodiscard]] const std::vector<Float3>& positions() const { return m_out; }
    // Whether the last update changed the positions.
    [[nodiscard]] bool changed() const { return m_changed; }

private:
    const void* m_geometry = nullptr;
    const void* m_morpher = nullptr;
    const void* m_skinner = nullptr;
    std::size_t m_targetCount = 0;
    std::vector<std::uint32_t> m_offsets, m_indices; // the targets' non-zero displacements, sparse
    std::vector<Float3> m_deltas;
    std::vector<float> m_weights;
    std::vector<std::uint16_t> m_joints;
    std::vector<float> m_jointWeights;
    std::vector<Float4x4> m_palette;
    std::vector<Float3> m_morphed;
    std::vector<Float3> m_out;
    bool m_changed = false;
};

} // namespace Platform::Scene
