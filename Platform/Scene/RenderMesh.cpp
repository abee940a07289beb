#include "Platform/Scene/RenderMesh.h"

#include "Platform/Scene/DeformJobs.h"

#include <unordered_map>

namespace Platform::Scene {

std::vector<std::uint32_t> triangleCornerEntries(const GeometryElement& element) {
    std::vector<std::uint32_t> corners;
    const qsizetype entries = element.entryCount();
    const qsizetype ch = element.channels();
    if (entries == 0 || element.primitiveCount <= 0)
        return corners;
    auto point = [&](qsizetype p) { return static_cast<std::uint32_t>(p * ch); };
    switch (element.primitiveType) {
    case PrimitiveType::triangles:
        for (qsizetype t = 0; t < element.primitiveCount && (t * 3 + 3) * ch <= entries; ++t)
            corners.insert(corners.end(), {point(t * 3), point(t * 3 + 1), point(t * 3 + 2)});
        break;
    case PrimitiveType::triangleStrip:
        for (qsizetype t = 0; t < element.primitiveCount && (t + 3) * ch <= entries; ++t) {
            if (t % 2 == 0)
                corners.insert(corners.end(), {point(t), point(t + 1), point(t + 2)});
            else
                corners.insert(corners.end(), {point(t + 1), point(t), point(t + 2)});
        }
        break;
    case PrimitiveType::polygon: {
        qsizetype cursor = element.primitiveCount;
        for (qsizetype p = 0; p < element.primitiveCount && p < entries; ++p) {
            const qsizetype n = element.entry(p);
            if (n < 3 || cursor + n * ch > entries)
                break;
            for (qsizetype k = 1; k + 1 < n; ++k)
                corners.insert(corners.end(), {static_cast<std::uint32_t>(cursor),
                                               static_cast<std::uint32_t>(cursor + k * ch),
                                               static_cast<std::uint32_t>(cursor + (k + 1) * ch)});
            cursor += n * ch;
        }
        break;
    }
    case PrimitiveType::line:
    case PrimitiveType::point:
        break;
    }
    return corners;
}

RenderMesh RenderMesh::build(const Geometry& geometry) {
    RenderMesh mesh;
    const std::uint32_t positionCount = static_cast<std::uint32_t>(geometry.positions().size());
    const GeometrySource* normalSource = geometry.source(Semantic::normal);
    const GeometrySource* uvSource = geometry.source(Semantic::texcoord);
    const GeometrySource* colorSource = geometry.source(Semantic::color);
    const std::vector<Float3> normals = normalSource ? normalSource->float3s() : std::vector<Float3>{};
    const std::vector<Float2> uvs = uvSource ? uvSource->float2s() : std::vector<Float2>{};
    std::vector<Float4> colors;
    if (colorSource && colorSource->fits()) {
        for (int i = 0; i < colorSource->vectorCount; ++i)
            colors.push_back({colorSource->component(i, 0),
                              colorSource->componentsPerVector > 1 ? colorSource->component(i, 1) : 0,
                              colorSource->componentsPerVector > 2 ? colorSource->component(i, 2) : 0,
                              colorSource->componentsPerVector > 3 ? colorSource->component(i, 3) : 1});
    }
    mesh.authoredNormals = !normals.empty();

    struct Key {
        std::uint32_t p, n, t;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return (std::size_t(k.p) * 73856093u) ^ (std::size_t(k.n) * 19349663u) ^
                   (std::size_t(k.t) * 83492791u);
        }
    };
    std::unordered_map<Key, std::uint32_t, KeyHash> seen;
    for (std::size_t e = 0; e < geometry.elements().size(); ++e) {
        const GeometryElement& element = geometry.elements()[e];
        const std::vector<std::uint32_t> corners = triangleCornerEntries(element);
        const int ch = element.channels();
        Subset subset{static_cast<std::uint32_t>(mesh.indices.size()), 0, e};
        for (std::size_t c = 0; c + 2 < corners.size(); c += 3) {
            std::uint32_t triangle[3];
            std::uint32_t byPosition[3];
            bool usable = true;
            for (int k = 0; k < 3 && usable; ++k) {
                const std::uint32_t at = corners[c + k];
                Key key;
                key.p = element.entry(at);
                key.n = ch > 1 ? element.entry(at + 1) : key.p;
                key.t = ch > 2 ? element.entry(at + 2) : key.p;
                if (key.p >= positionCount || (!normals.empty() && key.n >= normals.size()) ||
                    (!uvs.empty() && key.t >= uvs.size())) {
                    usable = false;
                    break;
                }
                auto [it, added] =
                    seen.try_emplace(key, static_cast<std::uint32_t>(mesh.positionIndex.size()));
                if (added) {
                    mesh.positionIndex.push_back(key.p);
                    mesh.normals.push_back(normals.empty() ? Float3{} : normals[key.n]);
                    if (!uvs.empty())
                        mesh.uvs.push_back(uvs[key.t]);
                    if (!colors.empty())
                        mesh.colors.push_back(key.p < colors.size() ? colors[key.p] : Float4{1, 1, 1, 1});
                }
                triangle[k] = it->second;
                byPosition[k] = key.p;
            }
            if (!usable)
                continue;
            mesh.indices.insert(mesh.indices.end(), triangle, triangle + 3);
            mesh.positionTriangles.insert(mesh.positionTriangles.end(), byPosition, byPosition + 3);
        }
        subset.indexCount = static_cast<std::uint32_t>(mesh.indices.size()) - subset.firstIndex;
        if (subset.indexCount > 0)
            mesh.subsets.push_back(subset);
    }
    if (!mesh.authoredNormals) {
        std::vector<Float3> scratch;
        mesh.posedNormals(geometry.positions(), scratch, mesh.normals);
    }
    return mesh;
}

void RenderMesh::gatherPositions(std::span<const Float3> positions, std::span<Float3> out) const {
    const std::size_t n = std::min(out.size(), positionIndex.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = positionIndex[i];
        out[i] = p < positions.size() ? positions[p] : Float3{};
    }
}

void RenderMesh::posedNormals(std::span<const Float3> positions, std::vector<Float3>& scratch,
                              std::span<Float3> out) const {
    scratch.resize(positions.size());
    NormalsJob{positions, positionTriangles, scratch}.Run();
    const std::size_t n = std::min(out.size(), positionIndex.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = positionIndex[i];
        out[i] = p < scratch.size() ? scratch[p] : Float3{0, 0, 1};
    }
}

} // namespace Platform::Scene
