#pragma once
// Parts: pieces both human characters are made of: limb chains, hands, feet, eyes, brows and lashes.
// Each piece adds shapes to blobs and, for the eyes, paints; sizes come from the caller.
// Threads: any (values only).

#include "Character.h"

namespace HumanGen {

// The rotation whose z axis is `z` and whose x axis is as near `xHint` as it can be.
Quat frame(Float3 z, Float3 xHint);

// Points along a smooth arc through three points (a quadratic Bézier with the middle point as its
// control), `count` of them, ends included.
std::vector<Float3> arc(Float3 a, Float3 control, Float3 b, int count);

// Cones joining consecutive points with radii from r0 to r1, added to `blob` with `part`.
void tube(Blob& blob, const std::vector<Float3>& points, float r0, float r1, Part part);

// An arm hanging from `shoulder` on side `side` (+1 the character's left, −1 its right): upper arm
// `upper` long turned out by `spread` radians, forearm `fore` long and tipped forward by `forward`,
// and a hand `hand` long.
Joints::Arm hangingArm(Float3 clavicle, Float3 shoulder, float side, float upper, float fore, float hand,
                       float spread, float forward);

// A hand at the end of `arm`, palm toward the body: a palm, four slightly curled fingers and a thumb;
// `width` across the knuckles.
void addHand(Blob& skin, const Joints::Arm& arm, float side, float width, Part part);

// The lips' paint: negative on the front of the face between an upper contour `upper` above the lip
// line (a bow in the middle) and a lower one `lower` below it, both thinning to the mouth's corners at
// `halfWidth` from its centre; the lip line rises by `cornerLift` at the corners.
std::function<float(Float3)> lipRegion(float mouthX, float mouthZ, float halfWidth, float cornerLift,
                                       float upper, float lower);

// Shallow grooves of radius `radius` carved into `blob` along the given curves (each a list of points near
// the blob's surface, moved onto it from `centre` outward): strands of hair, seams.
void grooves(Figure& figure, Blob& blob, Float3 centre, const std::vector<std::vector<Float3>>& curves,
             float radius);

struct EyeStyle {
    float centreX = 0.034f, centreZ = 1.577f; // |x| of the eye centres and their height
    float halfWidth = 0.0185f, halfHeight = 0.0115f;
    float ball = 0.0175f;                                            // eyeball radius
    float front = -0.075f;                                           // y of the eyeball's front
    float tilt = 0.06f;                                              // outer corner up, radians
    float irisAngle = 0.58f, pupilAngle = 0.28f, glintAngle = 0.11f; // their radii on the ball, radians
    float lash = 0.0021f;                                            // upper lash line radius
    struct Materials {
        int white = 0, iris = 0, pupil = 0, glint = 0, lash = 0;
    } materials;
};

// Two eyes: sockets cut into `skin`, an eyeball blob each, iris, pupil and glint paints, and a dark
// line along each upper lid (in its own blob).
void addEyes(Character& c, Blob& skin, const EyeStyle& style);

} // namespace HumanGen
