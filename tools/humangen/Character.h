#pragma once
// Character: everything the generator needs to make one human character: its shape as a field, its
// materials and painted regions, where its joints are, its face map and how finely to mesh it.
//
// Model space: x across the body (the character's left at +x), y from front (−y) to back, z up, feet
// on z = 0, metres.
// Threads: a description is built and then only read.

#include "Field.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace HumanGen {

// How one material looks: a physically based surface.
struct Finish {
    const char* name; // the material's name in the scene file
    Float3 color;     // diffuse colour
    float roughness = 0.5f;
    float metalness = 0;
    Float3 glow; // emitted light
};

// Paints part of a material with another: where `region` is negative, `from` becomes `to`.
struct Paint {
    int from;
    int to;
    std::function<float(Float3)> region;
};

// The joints the skeleton is made from (rest pose, model space). Left and right are the character's.
struct Joints {
    Float3 hips, spine, spine01, spine02, neck, head, headTop;
    struct Arm {
        Float3 clavicle, shoulder, elbow, wrist, fingertip;
    } left, right;
    struct Leg {
        Float3 hip, knee, ankle, ball, toe;
    } leftLeg, rightLeg;
};

struct FaceMap {
    float faceX = 0, neckLow = 0, neckHigh = 0, faceDepth = 0.16f;
    float mouthX = 0, mouthZ = 0, halfWidth = 0, chin = 0, cornerLift = 0, drop = 0;
    struct Eye {
        float x, z, halfWidth, halfHeight;
    };
    std::vector<Eye> eyes;
};

struct Character {
    QString id;   // the cast member id, base name of the files
    QString name; // the scene's top node
    Figure figure;
    std::vector<Finish> materials;
    std::vector<Paint> paints;
    Joints joints;
    FaceMap face;
    float cell = 0.003f;  // grid cell of the first mesh
    int vertices = 12000; // vertex budget after simplification
    std::function<float(Float3)> importance;

    // The material a surface point shows: its nearest blob's, then the paints in order.
    int classify(Float3 p) const;
};

Character chiefOfStaff();
Character genie();

// Mirrors a point to the other side (x → −x).
inline Float3 mirror(Float3 p) {
    return {-p.x, p.y, p.z};
}

} // namespace HumanGen
