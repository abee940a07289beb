/*
 * Computes deformed vertex positions on the CPU, blend shapes first and bones second, and vertex
 * normals for triangle lists. PoseCache::update drives the posing: it flattens a node's morph
 * targets into sparse lists and its skin influences into arrays of four per vertex, then feeds
 * these to SparseMorphJob and SkinningJob. The morph's output is the skinning's input. Each job's
 * Run() calls its Validate() first, because the loops index their spans without checking sizes.
 * The cache compares weights and bone matrices with those of the last update to decide which of
 * the two stages must run again.
 */
#include "Platform/Scene/DeformJobs.h"

#include "Platform/Scene/Node.h"

#include <algorithm>

namespace Platform::Scene {

namespace {

// The per-frame loops are also compiled for AVX2 and picked at load time where the processor has it:
// plain SSE code that runs after wider vector code left the upper register halves in use (as library
// routines on such processors may) is several times slower, and VEX-encoded code is not.
// Not under ThreadSanitizer: the clones' load-time resolvers would run before its runtime is ready.
#if defined(__SANITIZE_THREAD__)
#define TAVRIN_VECTOR_CLONES
#else
#define TAVRIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Relies on SparseMorphJob::Validate() for the shape of `offsets`. With offsets {0, 2, 3}, target
// 0 owns entries 0 and 1 and target 1 owns entry 2.
TAVRIN_VECTOR_CLONES void morphSparse(std::span<const Float3> base, std::span<const std::uint32_t> offsets,
                                      std::span<const std::uint32_t> indices, std::span<const Float3> deltas,
                                      std::span<const float> weights, std::span<Float3> out) {
    std::copy(base.begin(), base.end(), out.begin());
    const std::size_t V = base.size();
    for (std::size_t t = 0; t < weights.size(); ++t) {
        const float w = weights[t];
        if (w == 0)
            continue;
        for (std::uint32_t e = offsets[t]; e < offsets[t + 1]; ++e) {
            const std::uint32_t v = indices[e];
            // Validate() compares sizes and offsets but not the vertex numbers themselves, so this
            // test is what keeps the writes below inside `out`.
            if (v >= V)
                continue;
            out[v].x += w * deltas[e].x;
            out[v].y += w * deltas[e].y;
            out[v].z += w * deltas[e].z;
        }
    }
}

// Every influence is taken (a zero weight adds nothing), so the loop has no branch to mispredict.
TAVRIN_VECTOR_CLONES void skinPositions(std::span<const Float3> positions,
                                        std::span<const std::uint16_t> joints, std::span<const float> weights,
                                        std::span<const Float4x4> palette, std::span<Float3> out) {
    // Needs a palette that is not empty: with size 0 the subtraction would wrap round and the
    // clamp below would let every index through. SkinningJob::Validate() refuses that case.
    const std::size_t last = palette.size() - 1;
    for (std::size_t v = 0; v < positions.size(); ++v) {
        const Float3 p = positions[v];
        float x = 0, y = 0, z = 0;
        for (int k = 0; k < 4; ++k) {
            const float w = weights[4 * v + std::size_t(k)];
            // With three matrices `last` is 2, so a joint index of 7 reads matrix 2 instead of
            // memory past the palette.
            const Float4x4& m = palette[std::min<std::size_t>(joints[4 * v + std::size_t(k)], last)];
            // The matrix is stored by columns, and c[3] is the translation. It is scaled by the
            // weight too, so weights that sum to less than 1 pull the vertex towards the origin.
            x += w * (m.c[0].x * p.x + m.c[1].x * p.y + m.c[2].x * p.z + m.c[3].x);
            y += w * (m.c[0].y * p.x + m.c[1].y * p.y + m.c[2].y * p.z + m.c[3].y);
            z += w * (m.c[0].z * p.x + m.c[1].z * p.y + m.c[2].z * p.z + m.c[3].z);
        }
        out[v] = {x, y, z};
    }
}

TAVRIN_VECTOR_CLONES void skinWithNormals(std::span<const Float3> positions, std::span<const Float3> normals,
                                          std::span<const std::uint16_t> joints,
                                          std::span<const float> weights, std::span<const Float4x4> palette,
                                          std::span<Float3> outPositions, std::span<Float3> outNormals) {
    const std::size_t last = palette.size() - 1;
    for (std::size_t v = 0; v < positions.size(); ++v) {
        Float4 p{}, n{};
        const Float3 pi = positions[v], ni = normals[v];
        for (int k = 0; k < 4; ++k) {
            const float w = weights[4 * v + std::size_t(k)];
            const Float4x4& m = palette[std::min<std::size_t>(joints[4 * v + std::size_t(k)], last)];
            p = p + (m.c[0] * pi.x + m.c[1] * pi.y + m.c[2] * pi.z + m.c[3]) * w;
            // A normal is a direction, so the translation column c[3] is left out here, unlike for
            // the position above.
            n = n + (m.c[0] * ni.x + m.c[1] * ni.y + m.c[2] * ni.z) * w;
        }
        outPositions[v] = p.xyz();
        outNormals[v] = n.xyz();
    }
}

} // namespace

bool MorphJob::Validate() const {
    // Two targets over 100 base vertices need 200 deltas, zero displacements included.
    return out.size() == base.size() && deltas.size() == weights.size() * base.size();
}

bool MorphJob::Run() const {
    if (!Validate())
        return false;
    const std::size_t V = base.size();
    std::copy(base.begin(), base.end(), out.begin());
    for (std::size_t t = 0; t < weights.size(); ++t) {
        const float w = weights[t];
        if (w == 0)
            continue;
        // Target t's block starts at t × V: with 100 vertices, target 2 begins at delta 200.
        const Float3* d = deltas.data() + t * V;
        for (std::size_t v = 0; v < V; ++v) {
            out[v].x += w * d[v].x;
            out[v].y += w * d[v].y;
            out[v].z += w * d[v].z;
        }
    }
    return true;
}

bool SparseMorphJob::Validate() const {
    // The order of these tests matters: the size check proves that `offsets` has at least one
    // element before back() is read.
    if (out.size() != base.size() || offsets.size() != weights.size() + 1 ||
        indices.size() != deltas.size() || offsets.back() != indices.size())
        return false;
    // Together with the last offset being indices.size(), rising offsets keep each target's range
    // inside `indices` and `deltas`.
    for (std::size_t t = 0; t < weights.size(); ++t)
        if (offsets[t] > offsets[t + 1])
            return false;
    return true;
}

bool SparseMorphJob::Run() const {
    if (!Validate())
        return false;
    morphSparse(base, offsets, indices, deltas, weights, out);
    return true;
}

bool SkinningJob::Validate() const {
    const std::size_t V = positions.size();
    if (palette.empty() || outPositions.size() != V || jointIndices.size() != 4 * V ||
        jointWeights.size() != 4 * V)
        return false;
    if (!normals.empty() && (normals.size() != V || outNormals.size() != V))
        return false;
    // Decides the case without normals: an output for normals that nothing would fill is refused.
    return normals.empty() == outNormals.empty();
}

bool SkinningJob::Run() const {
    if (!Validate())
        return false;
    if (normals.empty())
        skinPositions(positions, jointIndices, jointWeights, palette, outPositions);
    else
        skinWithNormals(positions, normals, jointIndices, jointWeights, palette, outPositions, outNormals);
    return true;
}

bool NormalsJob::Validate() const {
    return out.size() == positions.size() && corners.size() % 3 == 0;
}

bool NormalsJob::Run() const {
    if (!Validate())
        return false;
    // The triangles below add to `out`, so whatever the buffer held before must go first.
    std::fill(out.begin(), out.end(), Float3{});
    const std::size_t V = positions.size();
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3) {
        const std::uint32_t a = corners[i], b = corners[i + 1], c = corners[i + 2];
        // One bad corner drops the whole triangle, including its share for the two good corners.
        if (a >= V || b >= V || c >= V)
            continue;
        // The cross product's length is twice the triangle's area, so leaving it unnormalised
        // gives the area weighting. Legs of 2 and 3 at a right angle add a vector of length 6.
        const Float3 n = cross(positions[b] - positions[a], positions[c] - positions[a]);
        out[a] += n;
        out[b] += n;
        out[c] += n;
    }
    for (Float3& n : out) {
        const float l = length(n);
        // The sum is also zero when the triangles round a vertex cancel out; the fixed normal
        // avoids a division by zero there too.
        n = l > 0 ? n / l : Float3{0, 0, 1};
    }
    return true;
}

Float3 morphDelta(const Morpher& morpher, const std::vector<Float3>& shape, const std::vector<Float3>& base,
                  std::size_t v) {
    if (v >= shape.size() || v >= base.size())
        return {};
    // For a base x of 2 and a shape x of 5, the normalized mode yields 3 and the additive mode 5.
    return morpher.calculationMode == Morpher::CalculationMode::additive ? shape[v] : shape[v] - base[v];
}

bool influencesFit(const Skinner& skinner, std::size_t vertexCount) {
    return skinner.boneIndices.fits() && skinner.boneWeights.fits() &&
           skinner.boneIndices.vectorCount >= int(vertexCount) &&
           skinner.boneWeights.vectorCount >= int(vertexCount);
}

// Writes four entries through each pointer. A source with two components leaves slots 2 and 3 at
// joint 0 with weight 0, which adds nothing to the skinned vertex. Negative indices become 0,
// since converting a negative float to an unsigned type is not defined.
void readInfluences(const Skinner& skinner, std::size_t v, std::uint16_t* joints, float* weights) {
    const int ni = std::min(skinner.boneIndices.componentsPerVector, 4);
    const int nw = std::min(skinner.boneWeights.componentsPerVector, 4);
    for (int k = 0; k < 4; ++k) {
        joints[k] =
            k < ni ? static_cast<std::uint16_t>(std::max(0.0f, skinner.boneIndices.component(int(v), k))) : 0;
        weights[k] = k < nw ? skinner.boneWeights.component(int(v), k) : 0;
    }
}

// Read the product from right to left: the inverse bind transform, the bone's world transform,
// then the way back into the node's space. Bones are held weakly, so the locked pointer keeps this
// one alive while its transform is read.
Float4x4 boneMatrix(const Skinner& skinner, std::size_t b, const Float4x4& toNode) {
    const auto bone = b < skinner.bones.size() ? skinner.bones[b].lock() : nullptr;
    const Float4x4 bind =
        b < skinner.boneInverseBindTransforms.size() ? skinner.boneInverseBindTransforms[b] : Float4x4{};
    return bone ? toNode * bone->worldTransform() * bind : Float4x4{};
}

bool PoseCache::update(const Node& node) {
    const Geometry* geometry = node.geometry.get();
    const Morpher* morpher = node.morpher.get();
    const Skinner* skinner = node.skinner.get();
    // The skinner's base geometry takes precedence over the node's own, for the vertex count as
    // well as for the positions.
    if (skinner && skinner->baseGeometry)
        geometry = skinner->baseGeometry.get();
    if (!geometry || (!morpher && !skinner)) {
        // Must be read before the clear below: losing a pose counts as a change once, and later
        // updates without one report none.
        m_changed = !m_out.empty();
        m_out.clear();
        m_geometry = nullptr; // posed anew when it comes back
        return false;
    }
    const std::vector<Float3>& base = geometry->positions();
    const std::size_t V = base.size();
    const std::size_t targetCount = morpher ? morpher->targets.size() : 0;
    // Compares addresses and counts, not contents: new vertex data behind the same pointers with
    // the same counts does not cause a rebuild.
    const bool rewired = geometry != m_geometry || morpher != m_morpher || skinner != m_skinner ||
                         targetCount != m_targetCount || m_out.size() != V;
    if (rewired) {
        m_geometry = geometry;
        m_morpher = morpher;
        m_skinner = skinner;
        m_targetCount = targetCount;
        m_offsets.assign(1, 0);
        m_indices.clear();
        m_deltas.clear();
        for (std::size_t t = 0; t < targetCount; ++t) {
            const auto& target = morpher->targets[t];
            if (target) {
                const std::vector<Float3>& shape = target->positions();
                for (std::size_t v = 0; v < V && v < shape.size(); ++v) {
                    const Float3 d = morphDelta(*morpher, shape, base, v);
                    if (d == Float3{})
                        continue;
                    m_indices.push_back(static_cast<std::uint32_t>(v));
                    m_deltas.push_back(d);
                }
            }
            // Pushed for a null target too, so that there is one more offset than targets, as the
            // job demands. Targets with 3 entries, null and 2 entries give {0, 3, 3, 5}.
            m_offsets.push_back(static_cast<std::uint32_t>(m_indices.size()));
        }
        m_joints.clear();
        m_jointWeights.clear();
        // When the influences do not fit, m_joints stays empty, and that sends the update to the
        // unskinned branch below.
        if (skinner && influencesFit(*skinner, V)) {
            m_joints.resize(4 * V, 0);
            m_jointWeights.resize(4 * V, 0);
            for (std::size_t v = 0; v < V; ++v)
                readInfluences(*skinner, v, &m_joints[4 * v], &m_jointWeights[4 * v]);
        }
    }
    m_out.resize(V);
    const Float3* current = base.data();
    bool morphed = false; // the morph's output changed
    if (morpher && targetCount > 0) {
        morphed = rewired || m_weights.size() != targetCount;
        m_weights.resize(targetCount);
        for (std::size_t t = 0; t < targetCount; ++t) {
            const float w = morpher->weight(t);
            morphed = morphed || m_weights[t] != w;
            m_weights[t] = w;
        }
        m_morphed.resize(V);
        if (morphed)
            SparseMorphJob{base, m_offsets, m_indices, m_deltas, m_weights, m_morphed}.Run();
        // Set even when the morph did not run: m_morphed still holds the result for these same
        // weights.
        current = m_morphed.data();
    }
    if (skinner && !m_joints.empty() && !skinner->bones.empty()) {
        const Float4x4 toNode = node.worldTransform().inverse();
        // The size must be compared before the resize on the next line makes it equal.
        bool moved = rewired || morphed || m_palette.size() != skinner->bones.size();
        m_palette.resize(skinner->bones.size());
        for (std::size_t i = 0; i < skinner->bones.size(); ++i) {
            const Float4x4 m = boneMatrix(*skinner, i, toNode);
            // The loop goes on after the first difference, because the whole palette has to be
            // current for the job and for the next comparison. Equality is exact, so even a
            // rounding difference skins again.
            moved = moved || !(m_palette[i] == m);
            m_palette[i] = m;
        }
        if (moved)
            SkinningJob{{current, V}, {}, m_joints, m_jointWeights, m_palette, m_out, {}}.Run();
        m_changed = moved;
    } else {
        if (rewired || morphed)
            std::copy(current, current + V, m_out.begin());
        m_changed = rewired || morphed;
    }
    return true;
}

} // namespace Platform::Scene
