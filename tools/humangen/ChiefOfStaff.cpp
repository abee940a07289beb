// The chief of staff: a woman in a navy blazer over a cream blouse, charcoal trousers and dark shoes,
// with a dark brown bob. About 1.72 tall.

#include "Parts.h"

#include <cmath>

namespace HumanGen {

using namespace Platform::Scene;

namespace {

enum Material {
    skin,
    lips,
    blush,
    hair,
    blazer,
    blouse,
    trousers,
    shoes,
    eyeWhite,
    iris,
    pupil,
    glint,
    lash,
    button,
    count
};

} // namespace

Character chiefOfStaff() {
    Character c;
    c.id = QStringLiteral("chief-of-staff");
    c.name = QStringLiteral("ChiefOfStaff");
    c.materials = {
        {"Skin", {0.92f, 0.71f, 0.58f}, 0.55f},     {"Lips", {0.74f, 0.4f, 0.4f}, 0.4f},
        {"Blush", {0.93f, 0.69f, 0.58f}, 0.55f},    {"Hair", {0.24f, 0.14f, 0.09f}, 0.42f},
        {"Blazer", {0.11f, 0.17f, 0.32f}, 0.72f},   {"Blouse", {0.96f, 0.92f, 0.84f}, 0.6f},
        {"Trousers", {0.21f, 0.22f, 0.25f}, 0.78f}, {"Shoes", {0.13f, 0.08f, 0.06f}, 0.3f},
        {"EyeWhite", {0.97f, 0.96f, 0.94f}, 0.25f}, {"Iris", {0.36f, 0.22f, 0.11f}, 0.2f},
        {"Pupil", {0.03f, 0.025f, 0.03f}, 0.1f},    {"Glint", {1, 1, 1}, 0.1f, 0, {0.9f, 0.9f, 0.9f}},
        {"Lash", {0.09f, 0.06f, 0.05f}, 0.5f},      {"Button", {0.78f, 0.63f, 0.33f}, 0.3f, 0.8f},
    };
    Figure& f = c.figure;
    const Part head = Part::head;
    // The head is drawn at life size about the chin and then enlarged a tenth: a friendlier, more
    // readable face on a small stage.
    const float k = 1.1f;
    const Float3 chinPivot{0, 0, 1.45f};
    auto H = [&](Float3 p) { return chinPivot + (p - chinPivot) * k; };
    auto R = [&](float r) { return r * k; };
    auto V = [&](Float3 v) { return v * k; };

    // --- Head and neck ---
    Blob& face = f.blob(skin, R(0.022f));
    face.add(ellipsoid(H({0, 0.006f, 1.598f}), V({0.077f, 0.09f, 0.104f}), head)); // skull
    face.add(ellipsoid(H({0, -0.03f, 1.505f}), V({0.05f, 0.056f, 0.045f}), head)); // jaw and chin
    // Cheekbones, high, forward and soft; then the nose and the lips with their own small blends, so that
    // they keep their shape on the softly blended face: a straight bridge, a rounded tip, two wings.
    for (float s : {1.0f, -1.0f})
        face.add(ellipsoid(H({s * 0.034f, -0.058f, 1.545f}), V({0.022f, 0.018f, 0.016f}), head));
    face.add(soft(cone(H({0, -0.077f, 1.586f}), R(0.0048f), H({0, -0.0935f, 1.545f}), R(0.0064f), head),
                  R(0.008f)));
    face.add(soft(sphere(H({0, -0.0925f, 1.5385f}), R(0.0082f), head), R(0.004f)));
    for (float s : {1.0f, -1.0f})
        face.add(soft(ellipsoid(H({s * 0.0105f, -0.0835f, 1.5345f}), V({0.0062f, 0.006f, 0.0052f}), head),
                      R(0.004f)));
    // Lips: a fuller lower lip under a thinner upper one, meeting on the lip line across the mouth.
    face.add(soft(ellipsoid(H({0, -0.0785f, 1.5078f}), V({0.0225f, 0.0078f, 0.0046f}), head), R(0.005f)));
    face.add(soft(ellipsoid(H({0, -0.0778f, 1.4988f}), V({0.0195f, 0.0085f, 0.0058f}), head), R(0.005f)));
    for (float s : {1.0f, -1.0f})
        face.add(ellipsoid(H({s * 0.074f, 0.012f, 1.562f}), V({0.011f, 0.02f, 0.028f}), head)); // ears
    face.add(cone({0, 0.016f, 1.38f}, 0.046f, H({0, 0.012f, 1.515f}), R(0.042f), Part::body));  // neck
    face.add(ellipsoid({0, -0.012f, 1.35f}, {0.075f, 0.055f, 0.05f}, Part::body));              // neckline

    EyeStyle eyes;
    eyes.materials = {eyeWhite, iris, pupil, glint, lash};
    eyes.centreX = R(0.034f);
    eyes.centreZ = H({0, 0, 1.578f}).z;
    eyes.halfWidth = R(0.0195f);
    eyes.halfHeight = R(0.0122f);
    eyes.front = H({0, -0.073f, 0}).y;
    eyes.ball = R(0.0205f);
    eyes.irisAngle = 0.5f;
    eyes.pupilAngle = 0.23f;
    eyes.glintAngle = 0.12f;
    eyes.lash = R(0.0021f);
    addEyes(c, face, eyes);

    // Brows: a soft arch whose inner ends sit level with the outer ones, for a calm, friendly look.
    Blob& brows = f.blob(hair, 0.003f);
    for (float s : {1.0f, -1.0f})
        tube(brows,
             arc(H({s * 0.0165f, -0.0835f, 1.6115f}), H({s * 0.034f, -0.0875f, 1.623f}),
                 H({s * 0.0545f, -0.0715f, 1.6095f}), 6),
             R(0.0027f), R(0.0018f), head);

    // Hair: a bob, open in front of the face, with a fringe swept to the character's left.
    Blob& bob = f.blob(hair, R(0.02f));
    bob.add(ellipsoid(H({0, 0.018f, 1.612f}), V({0.093f, 0.104f, 0.116f}), head));
    bob.add(ellipsoid(H({0, 0.028f, 1.52f}), V({0.1f, 0.09f, 0.075f}), head)); // fullness at the ends
    bob.clip(
        roundBox({0, 0, H({0, 0, 1.458f}).z + 0.3f}, {0.3f, 0.3f, 0.3f}, 0.0f, head)); // ends at the chin
    bob.cut(ellipsoid(H({0, -0.115f, 1.53f}), V({0.066f, 0.085f, 0.118f}), head));     // the face
    bob.cutBlend = R(0.01f);
    // Strands: grooves running from the crown down to the ends, parted on the character's right.
    std::vector<std::vector<Float3>> strands;
    for (int i = 0; i < 13; ++i) {
        const float a = -0.67f + 0.3733f * float(i); // around the head from beside the face, over the back
        std::vector<Float3> curve;
        for (int j = 0; j <= 8; ++j) {
            const float up = 1.15f - 1.5f * float(j) / 8; // elevation from near the crown to below the ears
            curve.push_back(H({-0.03f + 0.1f * std::cos(up) * std::cos(a),
                               0.018f + 0.11f * std::cos(up) * std::sin(a), 1.61f + 0.12f * std::sin(up)}));
        }
        strands.push_back(curve);
    }
    grooves(f, bob, H({-0.01f, 0.018f, 1.6f}), strands, R(0.0028f));
    Blob& fringe = f.blob(hair, R(0.015f));
    fringe.add(ellipsoid(H({0.012f, -0.062f, 1.66f}), V({0.07f, 0.045f, 0.04f}), head,
                         Quat::axisAngle({0, 1, 0}, 0.22f)));
    fringe.add(ellipsoid(H({0.045f, -0.06f, 1.63f}), V({0.035f, 0.035f, 0.03f}), head));

    // --- Body ---
    const float shoulderZ = 1.382f;
    c.joints.left =
        hangingArm({0.02f, 0.0f, 1.39f}, {0.165f, 0.012f, shoulderZ}, 1, 0.30f, 0.265f, 0.19f, 0.12f, 0.2f);
    c.joints.right = hangingArm({-0.02f, 0.0f, 1.39f}, {-0.165f, 0.012f, shoulderZ}, -1, 0.30f, 0.265f, 0.19f,
                                0.12f, 0.2f);
    // Blouse underneath: the torso itself, seen in the blazer's opening and at the cuffs.
    Blob& top = f.blob(blouse, 0.04f);
    top.add(ellipsoid({0, 0.008f, 1.245f}, {0.13f, 0.09f, 0.15f}));
    for (float s : {1.0f, -1.0f})
        top.add(sphere({s * 0.046f, -0.048f, 1.215f}, 0.048f));
    top.add(ellipsoid({0, 0.012f, 1.065f}, {0.11f, 0.076f, 0.12f}));
    top.add(cone({-0.14f, 0.012f, 1.37f}, 0.042f, {0.14f, 0.012f, 1.37f}, 0.042f));
    top.add(cone({0, 0.014f, 1.36f}, 0.053f, {0, 0.014f, 1.4f}, 0.05f)); // a low collar
    top.cut(ellipsoid({0, -0.1f, 1.43f}, {0.035f, 0.08f, 0.1f}));        // open at the throat
    // Blazer: the torso a little larger, open in a V, down over the hips, with sleeves.
    Blob& jacket = f.blob(blazer, 0.02f);
    jacket.add(ellipsoid({0, 0.008f, 1.245f}, {0.142f, 0.1f, 0.16f}));
    for (float s : {1.0f, -1.0f})
        jacket.add(sphere({s * 0.048f, -0.05f, 1.215f}, 0.054f));
    jacket.add(ellipsoid({0, 0.012f, 1.06f}, {0.122f, 0.088f, 0.13f}));
    jacket.add(ellipsoid({0, 0.016f, 0.93f}, {0.152f, 0.105f, 0.1f}));
    jacket.add(cone({-0.145f, 0.012f, 1.37f}, 0.044f, {0.145f, 0.012f, 1.37f}, 0.044f));
    jacket.clip(roundBox({0, 0, 1.2f}, {0.4f, 0.3f, 0.36f}, 0.0f)); // hem at 0.84
    // The V opening, and a lapel along each of its sides.
    jacket.cut(ellipsoid({0, -0.13f, 1.45f}, {0.085f, 0.1f, 0.25f}));
    for (float s : {1.0f, -1.0f})
        jacket.add(cone({s * 0.086f, -0.075f, 1.39f}, 0.009f, {s * 0.014f, -0.106f, 1.205f}, 0.006f));
    for (const Joints::Arm* arm : {&c.joints.left, &c.joints.right}) {
        const float s = arm == &c.joints.left ? 1.0f : -1.0f;
        const Part part = s > 0 ? Part::leftArm : Part::rightArm;
        jacket.add(sphere(arm->shoulder + Float3{-s * 0.01f, 0, 0}, 0.045f, part));
        jacket.add(cone(arm->shoulder, 0.043f, arm->elbow, 0.038f, part));
        const Float3 cuff = arm->wrist + normalize(arm->elbow - arm->wrist) * 0.02f;
        jacket.add(cone(arm->elbow, 0.038f, cuff, 0.035f, part));
        // The blouse's cuff just shows below the sleeve.
        top.add(cone(cuff, 0.032f, arm->wrist, 0.03f, part));
    }

    // Buttons on the blazer.
    Blob& buttons = f.blob(button, 0.0f);
    for (float z : {1.085f, 1.0f})
        buttons.add(ellipsoid({0.0f, -0.1f, z}, {0.008f, 0.004f, 0.008f}));

    // Hands.
    Blob& hands = f.blob(skin, 0.012f);
    addHand(hands, c.joints.left, 1, 0.078f, Part::leftArm);
    addHand(hands, c.joints.right, -1, 0.078f, Part::rightArm);

    // Legs: straight trousers to the shoes.
    Blob& legs = f.blob(trousers, 0.04f);
    legs.add(ellipsoid({0, 0.016f, 0.905f}, {0.148f, 0.1f, 0.095f}));
    for (float s : {1.0f, -1.0f}) {
        const Part part = s > 0 ? Part::leftLeg : Part::rightLeg;
        Joints::Leg leg;
        leg.hip = {s * 0.088f, 0.016f, 0.885f};
        leg.knee = {s * 0.092f, 0.004f, 0.48f};
        leg.ankle = {s * 0.09f, 0.026f, 0.075f};
        leg.ball = {s * 0.092f, -0.085f, 0.022f};
        leg.toe = {s * 0.094f, -0.14f, 0.02f};
        (s > 0 ? c.joints.leftLeg : c.joints.rightLeg) = leg;
        legs.add(cone(leg.hip, 0.084f, leg.knee, 0.058f, part));
        legs.add(cone(leg.knee, 0.058f, leg.ankle + Float3{0, 0, 0.045f}, 0.052f, part));
    }
    Blob& feet = f.blob(shoes, 0.02f);
    for (float s : {1.0f, -1.0f}) {
        const Part part = s > 0 ? Part::leftLeg : Part::rightLeg;
        const Joints::Leg& leg = s > 0 ? c.joints.leftLeg : c.joints.rightLeg;
        feet.add(ellipsoid({leg.ankle.x, -0.035f, 0.04f}, {0.042f, 0.115f, 0.045f}, part));
        feet.add(sphere(leg.ankle + Float3{0, 0.005f, -0.015f}, 0.042f, part));
    }
    feet.clip(roundBox({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f}, 0)); // flat soles on z = 0

    // Lips and a little colour on the cheeks.
    const Float3 mouth = H({0, 0, 1.5035f}), cheek = H({0.046f, 0, 1.532f});
    c.paints.push_back({skin, lips, lipRegion(0, mouth.z, R(0.0225f), R(0.0025f), R(0.0066f), R(0.0082f))});
    c.paints.push_back({skin, blush, [cheek, k](Float3 p) {
                            const float dx = (std::abs(p.x) - cheek.x) / (0.011f * k),
                                        dz = (p.z - cheek.z) / (0.0075f * k);
                            return (p.y < -0.05f ? dx * dx + dz * dz : 2.0f) - 1;
                        }});

    // Joints of the trunk and head.
    c.joints.hips = {0, 0.016f, 0.935f};
    c.joints.spine = {0, 0.016f, 1.03f};
    c.joints.spine01 = {0, 0.014f, 1.14f};
    c.joints.spine02 = {0, 0.012f, 1.25f};
    c.joints.neck = {0, 0.014f, 1.41f};
    c.joints.head = H({0, 0.02f, 1.485f});
    c.joints.headTop = H({0, 0.02f, 1.72f});

    c.face.neckLow = 1.425f;
    c.face.neckHigh = H({0, 0, 1.49f}).z;
    c.face.mouthZ = H({0, 0, 1.5035f}).z;
    c.face.halfWidth = R(0.0215f);
    c.face.chin = H({0, 0, 1.466f}).z;
    c.face.cornerLift = R(0.0025f);
    c.face.drop = R(0.016f);
    c.face.eyes = {{-eyes.centreX, eyes.centreZ, eyes.halfWidth, eyes.halfHeight},
                   {eyes.centreX, eyes.centreZ, eyes.halfWidth, eyes.halfHeight}};
    c.importance = [](Float3 p) {
        if (p.z > 1.45f && p.y < -0.02f && std::abs(p.x) < 0.08f)
            return 40.0f; // the face
        if (p.z > 1.44f)
            return 6.0f;
        if (p.z < 0.95f && p.z > 0.55f && std::abs(p.x) > 0.2f)
            return 12.0f; // the hands
        return 1.0f;
    };
    f.finish();
    return c;
}

} // namespace HumanGen
