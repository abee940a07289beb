#pragma once
// Writes a node tree as one USD text layer: the node becomes the layer's only top-level prim (an Xform),
// nodes with geometry become Mesh prims (a node with geometry and children becomes an Xform holding a
// Mesh named after it with "Shape" added), materials become UsdPreviewSurface materials in a "Materials"
// scope under the top prim. Transforms are written as translate, orient and scale operations.
// Written: positions, faces (triangles, strips and polygons fanned into triangles), normals and texture
// coordinates per vertex, colours and numbers of materials, hidden nodes as invisible. Not written:
// lights, cameras, morphers, skinners, images. The output depends only on the tree, so the same tree
// always gives the same bytes.
// Threads: any.

#include "Platform/Scene/Node.h"

#include <QByteArray>

namespace Platform::Scene {

struct UsdaWriteOptions {
    QString upAxis = QStringLiteral("Z");
    double metersPerUnit = 1;
    QString documentation; // written as the layer's doc string when not empty
};

QByteArray writeUsda(const Node& top, const UsdaWriteOptions& options = {});

} // namespace Platform::Scene
