#pragma once
// Binds every vertex of a node's geometry wholly to one bone, at rest where the bone is now: moving the
// bone then moves the mesh only through skinning. For tests of posed meshes (drawing, hit testing).

#include "Platform/Scene/Node.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin::testing {

inline void bindToOneBone(Platform::Scene::Node& node, const std::shared_ptr<Platform::Scene::Node>& bone) {
    using namespace Platform::Scene;
    const auto count = node.geometry->positions().size();
    std::vector<std::int16_t> indices(4 * count, 0);
    std::vector<float> weights(4 * count, 0);
    for (std::size_t v = 0; v < count; ++v)
        weights[4 * v] = 1;
    auto skin = std::make_shared<Skinner>();
    skin->bones = {bone};
    skin->boneInverseBindTransforms = {Float4x4{}};
    skin->boneIndices = GeometrySource::fromInt16(Semantic::boneIndices, indices, 4);
    skin->boneWeights = GeometrySource::fromFloats(Semantic::boneWeights, weights, 4);
    node.skinner = skin;
}

} // namespace tavrin::testing
