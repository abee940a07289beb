#pragma once
// RenderMesh: a geometry flattened for drawing. Every distinct combination of the channels' indices
// (vertex, normal, texture coordinate) becomes one render vertex; every element becomes a subset of a
// shared triangle index list (triangles as they are, strips unrolled, polygons fanned; lines and points
// are not drawn). Index entries that point outside their source are dropped with their triangle.
// Positions are gathered per frame from the vertex positions (posed or not) through `positionIndex`.
// Threads: any; values only.

#include "Platform/Scene/Geometry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Platform::Scene {

// Three entries per triangle: for each corner, the index of its first channel's entry in the element.
// Entries past the data are never returned.
std::vector<std::uint32_t> triangleCornerEntries(const GeometryElement& element);

struct RenderMesh {
    struct Subset {
        std::uint32_t firstIndex = 0;
        std::uint32_t indexCount = 0;
        std::size_t element = 0;
    };

    std::vector<std::uint32_t> positionIndex; // per render vertex: its vertex-source index
    std::vector<Float3> normals;              // per render vertex (computed when the geometry has none)
    std::vector<Float2> uvs;                  // per render vertex, or empty
    std::vector<Float4> colors;               // per render vertex, or empty
    std::vector<std::uint32_t> indices;       // render-vertex triangles
    std::vector<Subset> subsets;
    std::vector<std::uint32_t> positionTriangles; // the same triangles by vertex-source index
    bool authoredNormals = false;

    static RenderMesh build(const Geometry& geometry);

    // Writes the render vertices' positions taken from `positions` (the vertex source's, posed or not).
    void gatherPositions(std::span<const Float3> positions, std::span<Float3> out) const;
    // Smooth normals of posed positions, per render vertex.
    void posedNormals(std::span<const Float3> positions, std::vector<Float3>& scratch,
                      std::span<Float3> out) const;
};

} // namespace Platform::Scene
