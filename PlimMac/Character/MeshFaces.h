#pragma once
// MeshFaces: reading the raw geometry of a character's model for wearable fitting and the arm cut:
// faces of geometry elements with their index entries, vectors of any source, a node tree flattened
// into one triangle list in a chosen node's space, and a segment tested against that list.
//
// All functions are pure: they read scene objects without changing them and return new arrays. Reads
// never leave the buffers: a source whose vectors do not fit its data gives no vectors, and face reading
// stops at the first face that runs past the index data.
// Threads: any thread that may read the tree (the outfit is built on a background thread).

#include "Platform/Scene/Node.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace MeshFaces {

using Platform::Scene::Float3;

struct Face {
    std::vector<int> points;    // the vertex index of each point (first index channel), in element order
    qsizetype entriesBegin = 0; // the face's raw index entries: [begin, end) in the element's index data
    qsizetype entriesEnd = 0;
    friend bool operator==(const Face&, const Face&) = default;
};

// The faces of a triangle or polygon element with 2- or 4-byte indices; empty for any other layout.
std::vector<Face> faces(const Platform::Scene::GeometryElement& element);
// The index the element holds for point `point` of the face whose entries start at `entry`, in channel
// `channel` (clamped to the element's last channel). The caller keeps the entry inside the data.
int index(const Platform::Scene::GeometryElement& element, qsizetype entry, int point, int channel);
// One array of components-per-vector floats per vector (8-byte components read as doubles, others as
// 32-bit floats).
std::vector<std::vector<float>> vectors(const Platform::Scene::GeometrySource& source);
// Vertex positions: the first three components of each vector.
std::vector<Float3> vertices(const Platform::Scene::GeometrySource& source);
// Every geometry below `root` (not root's own) as triangles in root's space, fanned from each face's
// first point; faces naming a vertex beyond the source are skipped. The subtrees of the nodes in
// `leaveOut` are passed over.
std::vector<Float3> triangles(const Platform::Scene::Node& root,
                              std::span<const Platform::Scene::Node* const> leaveOut = {});
// The point where the segment from `start` to `end` first meets a triangle of the list (both faces
// count), or nothing.
std::optional<Float3> rayHitsTriangle(std::span<const Float3> triangles, Float3 start, Float3 end);

// A triangle list prepared for many segments that run along an axis (the fitting's rays all run along
// x, y or z): for each axis a grid over the other two holds the triangles whose box covers each cell, so
// such a segment tests only the triangles of its cell. Any other segment tests every triangle. The hit
// is exactly rayHitsTriangle's: the triangles left out cannot be met by the segment.
class RayIndex {
public:
    explicit RayIndex(std::vector<Float3> triangles);
    [[nodiscard]] std::optional<Float3> hit(Float3 start, Float3 end) const;
    [[nodiscard]] const std::vector<Float3>& triangles() const { return m_triangles; }

private:
    static constexpr int kCells = 64;
    struct Grid {
        float low[2] = {0, 0};
        float step[2] = {1, 1};           // cell size along the two axes
        std::vector<std::uint32_t> start; // per cell, into `items`; kCells² + 1 entries
        std::vector<std::uint32_t> items; // triangle numbers
    };
    [[nodiscard]] int cell(const Grid& g, int k, float v) const;

    std::vector<Float3> m_triangles;
    Grid m_grids[3]; // by the axis the segment runs along
};

} // namespace MeshFaces
