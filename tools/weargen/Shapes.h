#pragma once
// Low-poly shapes for the wearables' parts (the scene layer's primitives are too finely divided for
// files that must stay small). Every function returns a new triangle geometry without material.
// Threads: any.

#include "Platform/Scene/Geometry.h"

#include <memory>
#include <vector>

namespace Shapes {

using Platform::Scene::Float2;
using Platform::Scene::Float3;
using GeometryPtr = std::shared_ptr<Platform::Scene::Geometry>;

// A tube along a path: the cross-section is an ellipse with radius `across` along the path's normal
// (in the plane whose normal is `planeNormal`) and `deep` along `planeNormal`. Open paths get flat caps.
GeometryPtr sweep(const std::vector<Float3>& path, bool closed, Float3 planeNormal, float across, float deep,
                  int around);
// A ring in the xy plane: centre line an ellipse of radii (rx, ry), round section of radius `wire`.
GeometryPtr ring(float rx, float ry, float wire, int segments, int around);
// A surface of revolution about the z axis through the (radius, z) points of `profile`, in order.
GeometryPtr lathe(const std::vector<Float2>& profile, int segments, bool smooth = true);
// An ellipsoid centred on the origin.
GeometryPtr ellipsoid(Float3 radii, int segments, int rings);
// A flat shape in the xz plane (a polygon that is star-shaped about the origin), given thickness along
// +y from y = 0 to y = depth, its front face (at y = 0, facing −y) shrunk by `bevel` toward the origin.
GeometryPtr plate(const std::vector<Float2>& outline, float depth, float bevel);
// A cut gem along z: a table of radius 0.55 r at height `crown`, the girdle of radius r at z = 0 and a
// point at −`pavilion`.
GeometryPtr gem(float radius, float crown, float pavilion, int facets);
// A box centred on the origin.
GeometryPtr box(Float3 size);

// Outlines for `plate`.
std::vector<Float2> starOutline(int points, float outer, float inner);
std::vector<Float2> roundedRectOutline(float halfWidth, float halfHeight, float radius, int cornerSteps);

} // namespace Shapes
