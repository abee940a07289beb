#pragma once
// ArmCut: the character's left hand and lower forearm, cut out of its body mesh for the watch arm. The
// characters are single meshes without a separate forearm, so the cut finds the left arm where it hangs
// free of the torso, measures the wrist (by shape, and by the body texture's skin colour when a sleeve
// ends above the hand), sets up a frame at the wrist and copies the hand, the wrist and the lower forearm
// into a new node whose geometry lies in that frame. The body mesh itself is not changed.
//
// Everything is measured in the space of the character's `model` node (x across the body, the
// character's left at +x; y from front to back; z up), the space of the face map.
//
// Fails silently (nothing) when: no mesh of more than 1000 vertices, no faces, no vertex in the low
// region, a hand that does not reach 0.08 beside the centre line, an arm that never separates from the
// torso above the low region, 300 or fewer arm vertices, an arm shorter than 0.2, no palm, a sleeve
// without skin below it, no wrist, too few points up the forearm, a wrist outside 0.015 to 0.25 of the
// arm's length, or nothing to copy.
// Threads: any (the outfit's worker thread); reads the model and makes nodes that belong to no scene.

#include "Platform/Scene/Node.h"

#include <memory>
#include <optional>
#include <span>

struct ArmCut {
    using Float3 = Platform::Scene::Float3;
    using Float4x4 = Platform::Scene::Float4x4;

    // A holder with no transform of its own; its one child carries the copied hand and forearm placed
    // so that, with the holder's transform set to `frame`, the copy lies exactly over the body's arm.
    std::shared_ptr<Platform::Scene::Node> node;
    // The arm frame in model space: column 0 across the wrist, column 1 along the forearm toward the
    // hand, column 2 out of the back of the wrist (toward the character's left), column 3 the wrist's
    // centre.
    Float4x4 frame;
    float halfWidth = 0; // half the wrist's extent along the frame's x axis
    float halfDepth = 0; // half the wrist's extent along the frame's z axis

    // `centreX`: the face's centre line (the face map's faceX, 0 when absent); `chinZ`: the chin's height.
    static std::optional<ArmCut> make(const Platform::Scene::Node& model, float centreX, float chinZ);

    struct Axes {
        Float3 centroid;
        Float3 principal; // unit direction of the largest spread
        Float3 normal;    // unit direction of the least spread
    };
    // The centroid (the origin for no points) and the principal and normal axes of a point cloud, by
    // power iteration on its scatter matrix and on that matrix's inverse.
    static Axes principalAxis(std::span<const Float3> points);
};
