#pragma once
// Mesh: the triangle mesh the generator works on, and the steps that make it from a field:
// polygonize (surface nets on a regular grid, every vertex moved onto the surface), splitMaterials
// (triangles cut where the material changes, so every boundary is a clean line of shared vertices),
// decimate (quadric edge collapses down to a vertex budget, keeping material boundaries and spending
// more vertices where `importance` is high), and normals.
//
// Everything is deterministic: loops run in index order, ties break by index, and no step depends on
// addresses or on unordered containers' order.
// Threads: a mesh belongs to one thread; polygonize evaluates the field on several.

#include "Field.h"

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace HumanGen {

struct Mesh {
    std::vector<Float3> positions;
    std::vector<std::array<int, 3>> triangles; // counter-clockwise seen from outside
    std::vector<int> materials;                // per triangle
    // Vertex pairs that lie on one seam of the surface (the closed lips' two edges): they share one
    // normal, so the seam does not show at rest.
    std::vector<std::pair<int, int>> twins;

    // Removes unused vertices, keeping the order of the rest.
    void compact();
};

// The surface of `figure` on a grid of `cell`-sized cells; every triangle gets material −1.
Mesh polygonize(const Figure& figure, float cell, int threads);

// The material a point shows.
using Classifier = std::function<int(Float3)>;

// Gives every triangle its material; triangles whose corners differ are cut along the boundary (found by
// bisection on each crossing edge and moved onto the surface).
void splitMaterials(Mesh& mesh, const Figure& figure, const Classifier& classify);

// Collapses edges until at most `vertices` remain. `importance` (≥ 1 where detail matters) scales the
// error of moving a point. Material boundaries and open borders only move along themselves.
void decimate(Mesh& mesh, int vertices, const std::function<float(Float3)>& importance);

// Evens out the vertices along the surface: each free vertex moves halfway to its neighbours' centre
// within its tangent plane and back onto the surface, `passes` times. Vertices on material boundaries
// and open borders stay.
void relax(Mesh& mesh, const Figure& figure, int passes);

// Area-weighted vertex normals; twins get their summed normal.
std::vector<Float3> normals(const Mesh& mesh);

} // namespace HumanGen
