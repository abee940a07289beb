#pragma once
// Build: from a character description to the finished mesh, the scene node tree and the face map text.
//
//   field → surface nets (cell c) → materials split along their boundaries → simplified to the vertex
//   budget (detail kept where `importance` says) → vertices moved back onto the surface → the mouth
//   cut along the lip line (the lower lip's vertices duplicated a fraction of a millimetre lower, so the
//   face rig parts the lips cleanly while they look closed at rest) → positions rounded as the scene
//   text keeps them → normals.
// Threads: one character per call; the field is evaluated on `threads` threads.

#include "Character.h"
#include "Mesh.h"
#include "Platform/Scene/Node.h"

#include <QByteArray>
#include <memory>

namespace HumanGen {

Mesh buildMesh(const Character& c, int threads);

// Cuts the mouth: cuts the front of the face along the face map's lip line and gives the triangles
// below it their own copies of the vertices on the cut, 0.65 mm lower in the middle and 0.2 mm near the
// corners; each copy and its original are recorded as twins.
void openMouth(Mesh& mesh, const FaceMap& face);

// The node tree of the scene file: a top node named after the character holding the mesh node "body"
// (one element per material, in material order, with positions and normals).
std::shared_ptr<Platform::Scene::Node> sceneOf(const Character& c, const Mesh& mesh);

// The face map file (snake-case keys, fixed number formatting).
QByteArray faceMapText(const FaceMap& face);

// A coordinate as the scene text keeps it (7 significant digits), so the rig file's copy matches the
// loaded mesh exactly.
float asWritten(float v);

} // namespace HumanGen
