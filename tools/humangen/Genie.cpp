// The genie: broad-shouldered, turquoise-skinned, bald but for a black topknot, with pointed ears and
// gold hoops, an open plum vest trimmed in gold over a bare chest, a sash, full cream trousers gathered
// at the ankles and gold slippers with curled toes. About 1.72 tall, 1.9 to the top of the topknot.

#include "Parts.h"

#include <cmath>

namespace HumanGen {

using namespace Platform::Scene;

namespace {

enum Material { skin, lips, hair, vest, gold, sash, trousers, eyeWhite, iris, pupil, glint, lash, count };

} // namespace

Character genie() {
    Character c;
    c.id = QStringLiteral("genie");
    c.name = QStringLiteral("Genie");
    c.materials = {
        {"Skin", {0.33f, 0.64f, 0.72f}, 0.5f},
        {"Lips", {0.2f, 0.42f, 0.55f}, 0.4f},
        {"Hair", {0.06f, 0.05f, 0.08f}, 0.4f},
        {"Vest", {0.42f, 0.12f, 0.36f}, 0.62f},
        {"Gold", {0.95f, 0.72f, 0.3f}, 0.3f, 0.85f},
        {"Sash", {0.86f, 0.38f, 0.14f}, 0.55f},
        {"Trousers", {0.95f, 0.92f, 0.84f}, 0.7f},
        {"EyeWhite", {0.97f, 0.97f, 0.95f}, 0.25f},
        {"Iris", {0.14f, 0.09f, 0.06f}, 0.2f},
        {"Pupil", {0.02f, 0.02f, 0.03f}, 0.1f},
        {"Glint", {1, 1, 1}, 0.1f, 0, {0.9f, 0.9f, 0.9f}},
        {"Lash", {0.05f, 0.04f, 0.06f}, 0.5f},
    };
    Figure& f = c.figure;
    const Part head = Part::head;
    const float k = 1.12f;
    const Float3 chinPivot{0, 0, 1.45f};
    auto H = [&](Float3 p) { return chinPivot + (p - chinPivot) * k; };
    auto R = [&](float r) { return r * k; };
    auto V = [&](Float3 v) { return v * k; };

    // --- Head ---
    Blob& face = f.blob(skin, R(0.022f));
    face.add(ellipsoid(H({0, 0.01f, 1.605f}), V({0.086f, 0.095f, 0.094f}), head));   // skull
    face.add(ellipsoid(H({0, -0.028f, 1.512f}), V({0.054f, 0.056f, 0.042f}), head)); // jaw
    // Broad cheekbones; a strong nose and full lips with their own small blends, so that they keep their
    // shape on the softly blended face.
    for (float s : {1.0f, -1.0f})
        face.add(ellipsoid(H({s * 0.036f, -0.05f, 1.546f}), V({0.026f, 0.02f, 0.018f}), head));
    face.add(soft(cone(H({0, -0.074f, 1.584f}), R(0.0065f), H({0, -0.093f, 1.545f}), R(0.0095f), head),
                  R(0.008f)));
    face.add(soft(sphere(H({0, -0.0915f, 1.537f}), R(0.0115f), head), R(0.005f)));
    for (float s : {1.0f, -1.0f})
        face.add(soft(ellipsoid(H({s * 0.0125f, -0.083f, 1.533f}), V({0.0075f, 0.0068f, 0.006f}), head),
                      R(0.004f)));
    face.add(soft(ellipsoid(H({0, -0.0772f, 1.5082f}), V({0.0235f, 0.0085f, 0.005f}), head), R(0.005f)));
    face.add(soft(ellipsoid(H({0, -0.0766f, 1.4985f}), V({0.0205f, 0.0092f, 0.006f}), head), R(0.005f)));
    face.add(ellipsoid(H({0, -0.068f, 1.478f}), V({0.02f, 0.018f, 0.014f}), head)); // chin
    // Pointed ears, swept back and up, on their own so that they stand off the head.
    Blob& ears = f.blob(skin, R(0.006f));
    for (float s : {1.0f, -1.0f}) {
        const Quat sweep = Quat::axisAngle({1, 0, 0}, 0.55f) * Quat::axisAngle({0, 1, 0}, -s * 0.3f);
        ears.add(ellipsoid(H({s * 0.085f, 0.018f, 1.58f}), V({0.008f, 0.019f, 0.042f}), head, sweep));
    }
    face.add(cone({0, 0.014f, 1.36f}, 0.06f, H({0, 0.01f, 1.51f}), R(0.05f), Part::body)); // neck

    EyeStyle eyes;
    eyes.materials = {eyeWhite, iris, pupil, glint, lash};
    eyes.centreX = R(0.034f);
    eyes.centreZ = H({0, 0, 1.58f}).z;
    eyes.halfWidth = R(0.019f);
    eyes.halfHeight = R(0.0115f);
    eyes.front = H({0, -0.074f, 0}).y;
    eyes.ball = R(0.0205f);
    eyes.irisAngle = 0.52f;
    eyes.pupilAngle = 0.25f;
    eyes.glintAngle = 0.12f;
    eyes.tilt = 0.1f;
    eyes.lash = R(0.0022f);
    addEyes(c, face, eyes);

    // Bold brows, raised at their outer ends.
    Blob& brows = f.blob(hair, 0.003f);
    for (float s : {1.0f, -1.0f})
        tube(brows,
             arc(H({s * 0.0145f, -0.0855f, 1.6145f}), H({s * 0.034f, -0.09f, 1.629f}),
                 H({s * 0.057f, -0.07f, 1.614f}), 5),
             R(0.0042f), R(0.0026f), head);
    // The topknot: a bun at the back of the crown (the top of the head stays free for a worn crown) and a
    // tail that rises from it and falls back, held by a gold ring.
    Blob& knot = f.blob(hair, R(0.012f));
    knot.add(sphere(H({0, 0.07f, 1.695f}), R(0.034f), head));
    tube(knot, arc(H({0, 0.07f, 1.715f}), H({0, 0.06f, 1.795f}), H({0, 0.14f, 1.79f}), 7), R(0.026f),
         R(0.02f), head);
    tube(knot, arc(H({0, 0.14f, 1.79f}), H({0, 0.21f, 1.785f}), H({0, 0.215f, 1.695f}), 6), R(0.02f),
         R(0.006f), head);
    Blob& jewellery = f.blob(gold, 0);
    jewellery.add(torus(H({0, 0.068f, 1.743f}), R(0.025f), R(0.006f), head));
    for (float s : {1.0f, -1.0f})
        jewellery.add(torus(H({s * 0.09f, -0.002f, 1.53f}), R(0.014f), R(0.0025f), head,
                            Quat::axisAngle({0, 1, 0}, kPi / 2)));

    // --- Body: a broad chest, a narrow waist ---
    const float shoulderZ = 1.375f;
    c.joints.left =
        hangingArm({0.02f, 0.0f, 1.385f}, {0.2f, 0.015f, shoulderZ}, 1, 0.29f, 0.26f, 0.2f, 0.15f, 0.2f);
    c.joints.right =
        hangingArm({-0.02f, 0.0f, 1.385f}, {-0.2f, 0.015f, shoulderZ}, -1, 0.29f, 0.26f, 0.2f, 0.15f, 0.2f);
    Blob& body = f.blob(skin, 0.035f);
    body.add(ellipsoid({0, 0.01f, 1.23f}, {0.165f, 0.105f, 0.15f}));
    for (float s : {1.0f, -1.0f})
        body.add(ellipsoid({s * 0.06f, -0.055f, 1.25f}, {0.07f, 0.05f, 0.055f})); // chest
    body.add(ellipsoid({0, 0.015f, 1.05f}, {0.125f, 0.09f, 0.13f}));
    body.add(cone({-0.17f, 0.012f, 1.365f}, 0.058f, {0.17f, 0.012f, 1.365f}, 0.058f));
    for (const Joints::Arm* arm : {&c.joints.left, &c.joints.right}) {
        const float s = arm == &c.joints.left ? 1.0f : -1.0f;
        const Part part = s > 0 ? Part::leftArm : Part::rightArm;
        body.add(sphere(arm->shoulder + Float3{-s * 0.006f, 0, 0}, 0.062f, part)); // deltoid
        body.add(cone(arm->shoulder, 0.052f, arm->elbow, 0.04f, part));
        body.add(cone(arm->elbow, 0.041f, arm->wrist, 0.032f, part));
    }
    Blob& hands = f.blob(skin, 0.012f);
    addHand(hands, c.joints.left, 1, 0.088f, Part::leftArm);
    addHand(hands, c.joints.right, -1, 0.088f, Part::rightArm);
    // Gold cuffs at the wrists and bands above the elbows.
    for (const Joints::Arm* arm : {&c.joints.left, &c.joints.right}) {
        const Part part = arm == &c.joints.left ? Part::leftArm : Part::rightArm;
        const Float3 down = normalize(arm->wrist - arm->elbow);
        jewellery.add(cone(arm->wrist - down * 0.05f, 0.039f, arm->wrist - down * 0.005f, 0.037f, part));
        const Float3 upper = normalize(arm->elbow - arm->shoulder);
        const Float3 band = arm->shoulder + upper * 0.17f;
        jewellery.add(cone(band - upper * 0.012f, 0.051f, band + upper * 0.012f, 0.049f, part));
    }

    // The vest: the torso a little larger, open down the front, ending above the sash.
    Blob& waistcoat = f.blob(vest, 0.03f);
    waistcoat.add(ellipsoid({0, 0.012f, 1.23f}, {0.178f, 0.118f, 0.16f}));
    for (float s : {1.0f, -1.0f})
        waistcoat.add(ellipsoid({s * 0.062f, -0.06f, 1.25f}, {0.078f, 0.058f, 0.062f}));
    waistcoat.add(ellipsoid({0, 0.018f, 1.05f}, {0.137f, 0.102f, 0.14f}));
    waistcoat.add(cone({-0.16f, 0.012f, 1.37f}, 0.062f, {0.16f, 0.012f, 1.37f}, 0.062f));
    waistcoat.clip(roundBox({0, 0, 1.2f}, {0.4f, 0.3f, 0.235f}, 0.0f)); // from the sash up
    waistcoat.cut(ellipsoid({0, -0.17f, 1.27f}, {0.095f, 0.14f, 0.3f}));
    for (float s : {1.0f, -1.0f}) // armholes
        waistcoat.cut(ellipsoid({s * 0.215f, 0.012f, 1.3f}, {0.07f, 0.11f, 0.12f}));
    waistcoat.cutBlend = 0.008f;
    // A gold border along the vest's opening.
    const Shape opening = ellipsoid({0, -0.17f, 1.27f}, {0.095f, 0.14f, 0.3f});
    c.paints.push_back({vest, gold, [opening](Float3 p) { return opening.distance(p) - 0.011f; }});

    // The sash round the waist, knotted at the character's left, its ends hanging.
    Blob& belt = f.blob(sash, 0.02f);
    belt.add(ellipsoid({0, 0.014f, 0.985f}, {0.138f, 0.106f, 0.045f}));
    belt.add(sphere({0.075f, -0.085f, 0.975f}, 0.024f));
    belt.add(cone({0.075f, -0.09f, 0.97f}, 0.016f, {0.095f, -0.1f, 0.86f}, 0.012f));
    belt.add(cone({0.07f, -0.092f, 0.97f}, 0.015f, {0.06f, -0.095f, 0.875f}, 0.011f));

    // Full trousers gathered at the ankles.
    Blob& legs = f.blob(trousers, 0.05f);
    legs.add(ellipsoid({0, 0.016f, 0.89f}, {0.158f, 0.115f, 0.105f}));
    for (float s : {1.0f, -1.0f}) {
        const Part part = s > 0 ? Part::leftLeg : Part::rightLeg;
        Joints::Leg leg;
        leg.hip = {s * 0.09f, 0.016f, 0.86f};
        leg.knee = {s * 0.1f, 0.0f, 0.47f};
        leg.ankle = {s * 0.1f, 0.026f, 0.075f};
        leg.ball = {s * 0.1f, -0.085f, 0.022f};
        leg.toe = {s * 0.1f, -0.17f, 0.03f};
        (s > 0 ? c.joints.leftLeg : c.joints.rightLeg) = leg;
        legs.add(ellipsoid((leg.hip + leg.knee) * 0.5f + Float3{s * 0.01f, 0, 0}, {0.1f, 0.1f, 0.24f}, part));
        legs.add(
            ellipsoid((leg.knee + leg.ankle) * 0.5f + Float3{0, 0, 0.03f}, {0.088f, 0.088f, 0.2f}, part));
        legs.add(
            cone(leg.ankle + Float3{0, 0, 0.07f}, 0.05f, leg.ankle + Float3{0, 0, 0.035f}, 0.042f, part));
        jewellery.add(torus(leg.ankle + Float3{0, 0, 0.05f}, 0.046f, 0.008f, part));
    }
    // Gold slippers with toes that curl up.
    Blob& slippers = f.blob(gold, 0.02f);
    for (float s : {1.0f, -1.0f}) {
        const Part part = s > 0 ? Part::leftLeg : Part::rightLeg;
        const Joints::Leg& leg = s > 0 ? c.joints.leftLeg : c.joints.rightLeg;
        slippers.add(ellipsoid({leg.ankle.x, -0.025f, 0.038f}, {0.046f, 0.1f, 0.04f}, part));
        slippers.add(sphere(leg.ankle + Float3{0, 0.01f, -0.02f}, 0.045f, part));
        tube(
            slippers,
            arc({leg.ankle.x, -0.1f, 0.03f}, {leg.ankle.x, -0.175f, 0.02f}, {leg.ankle.x, -0.16f, 0.085f}, 6),
            0.03f, 0.007f, part);
    }
    slippers.clip(roundBox({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f}, 0));

    const Float3 mouth = H({0, 0, 1.5035f});
    c.paints.push_back({skin, lips, lipRegion(0, mouth.z, R(0.0235f), R(0.0045f), R(0.0072f), R(0.0088f))});

    c.joints.hips = {0, 0.016f, 0.91f};
    c.joints.spine = {0, 0.016f, 1.01f};
    c.joints.spine01 = {0, 0.014f, 1.12f};
    c.joints.spine02 = {0, 0.012f, 1.24f};
    c.joints.neck = {0, 0.014f, 1.4f};
    c.joints.head = H({0, 0.02f, 1.485f});
    c.joints.headTop = H({0, 0.02f, 1.72f});

    c.face.neckLow = 1.42f;
    c.face.neckHigh = H({0, 0, 1.49f}).z;
    c.face.mouthZ = mouth.z;
    c.face.halfWidth = R(0.0225f);
    c.face.chin = H({0, 0, 1.458f}).z;
    c.face.cornerLift = R(0.0045f);
    c.face.drop = R(0.017f);
    c.face.eyes = {{-eyes.centreX, eyes.centreZ, eyes.halfWidth, eyes.halfHeight},
                   {eyes.centreX, eyes.centreZ, eyes.halfWidth, eyes.halfHeight}};
    c.importance = [](Float3 p) {
        if (p.z > 1.45f && p.y < -0.02f && std::abs(p.x) < 0.085f)
            return 40.0f; // the face
        if (p.z > 1.44f)
            return 6.0f;
        if (p.z < 0.95f && p.z > 0.55f && std::abs(p.x) > 0.22f)
            return 12.0f; // the hands
        return 1.0f;
    };
    f.finish();
    return c;
}

} // namespace HumanGen
