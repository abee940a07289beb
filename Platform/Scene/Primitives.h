#pragma once
// The SceneKit primitives the character builds in code, with SceneKit's axes, sizes and bounding boxes.
// Each returns a new triangle geometry (positions, normals, texture coordinates; one element) with no
// material; its `primitive()` records the kind and the sizes, and its bounding box is SceneKit's:
//   box        width (x) × height (y) × length (z), centred; corners rounded by chamferRadius
//   plane      width (x) × height (y) in the xy plane facing +z, z = 0; corners rounded by cornerRadius
//   sphere     radius
//   cylinder   radius, height along y, centred
//   capsule    capRadius, height along y including both caps, centred
//   cone       topRadius, bottomRadius, height along y, centred
//   torus      ringRadius around y, pipeRadius
//   tube       innerRadius, outerRadius, height along y, centred
//   pyramid    width × length base in the xz plane at y = 0, apex at y = height
// Negative sizes count as 0; a chamfer or corner radius is limited to half the smallest side.
// Threads: any.

#include "Platform/Scene/Geometry.h"

#include <memory>

namespace Platform::Scene {

std::shared_ptr<Geometry> makeBox(float width, float height, float length, float chamferRadius);
std::shared_ptr<Geometry> makePlane(float width, float height, float cornerRadius = 0);
std::shared_ptr<Geometry> makeSphere(float radius);
std::shared_ptr<Geometry> makeCylinder(float radius, float height);
std::shared_ptr<Geometry> makeCapsule(float capRadius, float height);
std::shared_ptr<Geometry> makeCone(float topRadius, float bottomRadius, float height);
std::shared_ptr<Geometry> makeTorus(float ringRadius, float pipeRadius);
std::shared_ptr<Geometry> makeTube(float innerRadius, float outerRadius, float height);
std::shared_ptr<Geometry> makePyramid(float width, float height, float length);

// Collects triangles for a geometry made in code. Winding follows the intended outward normal.
class MeshBuilder {
public:
    std::uint32_t vertex(Float3 p, Float3 n, Float2 uv);
    // Adds the triangle, turned so that its face points along `facing`.
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, Float3 facing);
    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        m_indices.insert(m_indices.end(), {a, b, c});
    }
    [[nodiscard]] std::shared_ptr<Geometry> build() const;
    [[nodiscard]] std::size_t vertexCount() const { return m_positions.size(); }

private:
    std::vector<Float3> m_positions;
    std::vector<Float3> m_normals;
    std::vector<Float2> m_uvs;
    std::vector<std::uint32_t> m_indices;
};

} // namespace Platform::Scene
