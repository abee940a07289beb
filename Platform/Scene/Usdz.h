#pragma once
// Scene loading: a USDZ archive (a zip read with libzip) whose first layer is USD text, or a ".usda"
// file, turned into a node tree. Read: Xform, Scope and SkelRoot prims with their transform operations;
// Mesh prims (points, face counts and indices, normals and texture coordinates with their
// interpolation, GeomSubset face groups, material bindings, left-handed orientation); Material prims
// with a UsdPreviewSurface shader and UsdUVTexture images inside the archive; Skeleton prims with
// skinning primvars; BlendShape targets. The file's axes are kept (a z-up file stays z-up).
//
// Anything else (other prim types, time samples, variant sets, binary layers inside the archive) is
// skipped with a log line. A file that is not a readable archive or whose layer does not parse gives an
// error text and no scene; a mesh whose indices do not fit its points is left without geometry (logged).
// Threads: any (the result belongs to the caller and to no shown scene).

#include "Platform/Scene/Node.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace Platform::Scene {

struct SceneLoadResult {
    std::shared_ptr<Scene> scene; // null on error
    QString error;
    QString upAxis = QStringLiteral("Y"); // the layer's upAxis
    double metersPerUnit = 0.01;
};

// Loads a ".usdz" archive or a ".usda" text file.
SceneLoadResult loadScene(const QString& path);
// Loads a USDZ archive held in memory.
SceneLoadResult loadUsdzData(const QByteArray& bytes);
// Loads one USD text layer; `assetFolder` resolves texture paths (may be empty).
SceneLoadResult loadUsdaText(const QByteArray& text, const QString& assetFolder = {});

} // namespace Platform::Scene
