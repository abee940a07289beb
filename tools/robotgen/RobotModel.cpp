/*
 * Assembles the robot as a tree of scene nodes out of primitives and one hand-made mesh. build()
 * makes a root and one set of materials, then passes both to the functions for the body, the two
 * arms and the head, which hang their parts under the root. Moving parts are groups without
 * geometry, whose position is the pivot, and their pieces are placed relative to it. Turns and
 * flattening that shape a piece sit on the piece itself, so the groups start unrotated and
 * unscaled, free for animation.
 */
#include "RobotModel.h"

#include "Platform/Scene/Primitives.h"

namespace RobotModel {

namespace {

using namespace Platform::Scene;

constexpr float kUpright = kPi / 2; // turns a primitive's y axis onto z

// The default glow is black, so a surface emits light only when the caller passes a colour for it.
std::shared_ptr<Material> surface(const char* name, Color color, float roughness, float metalness = 0,
                                  Color glow = {0, 0, 0, 1}) {
    auto m = std::make_shared<Material>();
    m->name = QString::fromLatin1(name);
    m->lightingModel = LightingModel::physicallyBased;
    m->diffuse.contents = color;
    m->roughness.contents = roughness;
    m->metalness.contents = metalness;
    m->emission.contents = glow;
    return m;
}

// Pieces given the same member share one Material object, so a later change to it through one node
// shows on all of them.
struct Palette {
    std::shared_ptr<Material> shell = surface("Shell", {0.94f, 0.92f, 0.87f, 1}, 0.36f);
    std::shared_ptr<Material> joint = surface("Joint", {0.33f, 0.37f, 0.43f, 1}, 0.45f, 0.35f);
    std::shared_ptr<Material> visor = surface("Visor", {0.035f, 0.05f, 0.075f, 1}, 0.18f, 0.1f);
    std::shared_ptr<Material> amber = surface("Amber", {1, 0.62f, 0.11f, 1}, 0.32f);
    std::shared_ptr<Material> lamp = surface("Lamp", {1, 0.5f, 0.1f, 1}, 0.25f, 0, {0.9f, 0.33f, 0.02f, 1});
    std::shared_ptr<Material> glow = surface("Glow", {0.3f, 0.82f, 1, 1}, 0.2f, 0, {0.12f, 0.62f, 0.95f, 1});
    std::shared_ptr<Material> blush =
        surface("Blush", {1, 0.48f, 0.52f, 1}, 0.5f, 0, {0.45f, 0.12f, 0.15f, 1});
    std::shared_ptr<Material> sole = surface("Sole", {0.16f, 0.19f, 0.23f, 1}, 0.55f);
    std::shared_ptr<Material> sparkle = surface("Sparkle", {1, 1, 1, 1}, 0.1f, 0, {0.9f, 0.97f, 1, 1});
};

// Takes over the geometry and replaces its material list, so pass a newly made geometry each time:
// one shared by two pieces would end up with the second piece's material on both.
std::shared_ptr<Node> piece(Node& parent, const char* name, std::shared_ptr<Geometry> g,
                            std::shared_ptr<Material> m, Float3 at, Float3 euler = {},
                            Float3 scale = {1, 1, 1}) {
    auto node = Node::make(QString::fromLatin1(name));
    g->materials = {std::move(m)};
    node->geometry = std::move(g);
    node->setPosition(at);
    if (euler != Float3{})
        node->setEulerAngles(euler);
    if (scale != Float3{1, 1, 1})
        node->setScale(scale);
    parent.addChild(node);
    return node;
}

std::shared_ptr<Node> group(Node& parent, const char* name, Float3 at) {
    auto node = Node::make(QString::fromLatin1(name));
    node->setPosition(at);
    parent.addChild(node);
    return node;
}

// A tube bent along a circular arc in the xz plane (facing −y): the smile. Angles in radians, measured
// from +x toward +z.
std::shared_ptr<Geometry> arc(float radius, float pipe, float from, float to, Float3 centre) {
    MeshBuilder mesh;
    constexpr int steps = 32, around = 16;
    // Vertex numbers row by row: 33 rows along the arc with 17 around the tube, so vertex (i, j)
    // is at i * 17 + j.
    std::vector<std::uint32_t> grid;
    for (int i = 0; i <= steps; ++i) {
        const float a = from + (to - from) * float(i) / steps;
        const Float3 c{radius * std::cos(a), 0, radius * std::sin(a)};
        const Float3 outward{std::cos(a), 0, std::sin(a)};
        // The last vertex of a row repeats the position of the first, so the texture coordinate
        // can end at 1 there instead of jumping back to 0.
        for (int j = 0; j <= around; ++j) {
            const float b = 2 * kPi * float(j) / around;
            // outward and the y axis are perpendicular unit vectors, so n has length 1 and serves
            // both as the normal and as the offset from the centre line.
            const Float3 n = outward * std::cos(b) + Float3{0, 1, 0} * std::sin(b);
            grid.push_back(mesh.vertex(centre + c + n * pipe, n, {float(i) / steps, float(j) / around}));
        }
    }
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < around; ++j) {
            const auto a = grid[i * (around + 1) + j], b = grid[i * (around + 1) + j + 1];
            const auto c = grid[(i + 1) * (around + 1) + j + 1], d = grid[(i + 1) * (around + 1) + j];
            // The half steps give the outward direction at the middle of the quad, which both of
            // its triangles are given as their facing.
            const float mid = from + (to - from) * (float(i) + 0.5f) / steps;
            const float turn = 2 * kPi * (float(j) + 0.5f) / around;
            const Float3 facing =
                Float3{std::cos(mid), 0, std::sin(mid)} * std::cos(turn) + Float3{0, 1, 0} * std::sin(turn);
            mesh.triangle(a, b, c, facing);
            mesh.triangle(a, c, d, facing);
        }
    // Round caps at both ends.
    for (float a : {from, to}) {
        const Float3 c = centre + Float3{radius * std::cos(a), 0, radius * std::sin(a)};
        constexpr int rings = 8;
        // A whole sphere of the tube's radius; its inner half is buried in the tube. Its first and
        // last rows each shrink to a pole, so one triangle of each quad there has no area.
        std::vector<std::uint32_t> ball;
        for (int r = 0; r <= rings; ++r) {
            const float phi = kPi * float(r) / rings;
            for (int j = 0; j <= around; ++j) {
                const float b = 2 * kPi * float(j) / around;
                const Float3 n{std::sin(phi) * std::cos(b), std::cos(phi), std::sin(phi) * std::sin(b)};
                ball.push_back(mesh.vertex(c + n * pipe, n, {0, 0}));
            }
        }
        for (int r = 0; r < rings; ++r)
            for (int j = 0; j < around; ++j) {
                const auto p = ball[r * (around + 1) + j], q = ball[r * (around + 1) + j + 1];
                const auto s = ball[(r + 1) * (around + 1) + j + 1], t = ball[(r + 1) * (around + 1) + j];
                const float phi = kPi * (float(r) + 0.5f) / rings, b = 2 * kPi * (float(j) + 0.5f) / around;
                const Float3 facing{std::sin(phi) * std::cos(b), std::cos(phi), std::sin(phi) * std::sin(b)};
                mesh.triangle(p, q, s, facing);
                mesh.triangle(p, s, t, facing);
            }
    }
    return mesh.build();
}

void buildBody(Node& robot, const Palette& p) {
    auto body = group(robot, "body", {0, 0, 0});
    for (float side : {-1.0f, 1.0f}) {
        const char* foot = side < 0 ? "foot_R" : "foot_L";
        const char* leg = side < 0 ? "leg_R" : "leg_L";
        // Half the height of 0.15 is 0.075, which puts the sole exactly on z = 0.
        piece(*body, foot, makeBox(0.27f, 0.36f, 0.15f, 0.07f), p.sole, {0.2f * side, -0.05f, 0.075f});
        piece(*body, leg, makeCapsule(0.085f, 0.36f), p.joint, {0.2f * side, 0, 0.3f}, {kUpright, 0, 0});
    }
    piece(*body, "hips", makeCylinder(0.3f, 0.1f), p.joint, {0, 0, 0.44f}, {kUpright, 0, 0});
    piece(*body, "torso", makeBox(0.8f, 0.58f, 0.7f, 0.24f), p.shell, {0, 0, 0.8f});
    piece(*body, "belt", makeTorus(0.35f, 0.03f), p.amber, {0, 0, 0.53f}, {kUpright, 0, 0},
          {1.07f, 0.79f, 1});
    // Cylinders and tubes point along y, so without a turn they face the viewer. The torso's front
    // is at y = -0.29 (half of 0.58), so ring and light are half sunk into it. The light's radius
    // of 0.078 overlaps the ring's opening of 0.075, leaving no gap.
    piece(*body, "chest_ring", makeTube(0.075f, 0.105f, 0.04f), p.joint, {0, -0.29f, 0.86f});
    piece(*body, "chest_light", makeCylinder(0.078f, 0.045f), p.lamp, {0, -0.29f, 0.86f});
    for (int i = 0; i < 3; ++i)
        piece(*body, "button", makeSphere(0.028f), i == 1 ? p.amber : p.joint,
              {-0.06f + 0.06f * float(i), -0.285f, 0.66f});
    // Spans z 1.10 to 1.24: from inside the torso, whose top is at 1.15, up to the underside of
    // the skull.
    piece(*body, "neck", makeCylinder(0.11f, 0.14f), p.joint, {0, 0, 1.17f}, {kUpright, 0, 0});
}

void buildHead(Node& robot, const Palette& p) {
    // The pivot sits at the top of the neck; everything else is placed from it.
    auto head = group(robot, "head", {0, 0, 1.2f});
    const float mid = 0.44f; // height of the head's middle above the pivot
    piece(*head, "skull", makeBox(1.06f, 0.8f, 0.8f, 0.27f), p.shell, {0, 0, mid});
    // The front face lies at y = -0.418, just ahead of the skull's at -0.4; the eyes and mouths at
    // about -0.43 sit on it.
    piece(*head, "visor", makeBox(0.84f, 0.08f, 0.56f, 0.04f), p.visor, {0, -0.378f, mid - 0.02f});
    piece(*head, "visor_rim", makeBox(0.9f, 0.05f, 0.62f, 0.06f), p.joint, {0, -0.36f, mid - 0.02f});
    for (float side : {-1.0f, 1.0f}) {
        const char* ear = side < 0 ? "ear_R" : "ear_L";
        // A quarter turn about z lays the axis along x; the cylinder is symmetric, so both sides
        // use the same angle.
        piece(*head, ear, makeCylinder(0.14f, 0.08f), p.amber, {0.54f * side, 0, mid}, {0, 0, kUpright});
        piece(*head, "ear_cap", makeCylinder(0.08f, 0.1f), p.joint, {0.56f * side, 0, mid}, {0, 0, kUpright});
    }
    piece(*head, "antenna", makeCylinder(0.018f, 0.2f), p.joint, {0, 0.02f, 0.9f}, {kUpright, 0, 0});
    piece(*head, "antenna_ball", makeSphere(0.062f), p.lamp, {0, 0.02f, 1.03f});

    // Eyes: glowing upright pills with a small sparkle, on the visor's face.
    const float eyeZ = mid + 0.05f;
    for (float side : {-1.0f, 1.0f}) {
        auto eye = group(*head, side < 0 ? "eye_R" : "eye_L", {0.19f * side, -0.43f, eyeZ});
        // The scale acts before the turn, so the local z flattened to 0.45 becomes the depth, not
        // the height. Blinking scales the unturned group, where z is the height.
        piece(*eye, "eye_glow", makeCapsule(0.072f, 0.21f), p.glow, {0, 0, 0}, {kUpright, 0, 0},
              {1, 1, 0.45f});
        // The x offset is not multiplied by side, so both eyes catch the light on the same side.
        piece(*eye, "eye_sparkle", makeSphere(0.022f), p.sparkle, {-0.025f, -0.03f, 0.045f});
        // A child of the head rather than the eye, so a blink does not squash it.
        piece(*head, "cheek", makeSphere(0.05f), p.blush, {0.3f * side, -0.425f, mid - 0.15f}, {},
              {1, 0.25f, 0.6f});
    }
    // Mouths: the smile arc (shown while quiet) and a round talking mouth, both unit-sized at rest.
    auto smile = group(*head, "mouth_smile", {0, -0.43f, mid - 0.15f});
    // The angles run from 207° to 333° through 270°, straight down, so the ends turn up. Raising
    // the centre by 0.09 puts the arc between about -0.04 and 0.03, around the group's origin, so
    // scaling the mouth keeps it in place.
    piece(*smile, "smile_arc", arc(0.13f, 0.022f, kPi * 1.15f, kPi * 1.85f, {0, 0, 0.09f}), p.glow,
          {0, 0, 0});
    auto talk = group(*head, "mouth_open", {0, -0.43f, mid - 0.14f});
    // It overlaps the smile, so only one of the two should show at a time.
    talk->hidden = true;
    piece(*talk, "talk_glow", makeCylinder(0.11f, 0.03f), p.glow, {0, 0, 0}, {}, {1, 1, 0.85f});
}

// side is -1 for the right arm and 1 for the left; it mirrors the x offsets, which grow towards
// the hand.
void buildArm(Node& robot, const Palette& p, float side) {
    auto arm = group(robot, side < 0 ? "arm_R" : "arm_L", {0.43f * side, 0, 1.0f});
    piece(*arm, "shoulder", makeSphere(0.11f), p.joint, {0, 0, 0});
    piece(*arm, "upper_arm", makeCapsule(0.08f, 0.46f), p.shell, {0.05f * side, 0, -0.22f},
          {kUpright, 0, -0.12f * side});
    piece(*arm, "wrist", makeCylinder(0.07f, 0.05f), p.amber, {0.085f * side, 0, -0.44f}, {kUpright, 0, 0});
    piece(*arm, "hand", makeSphere(0.1f), p.joint, {0.09f * side, -0.01f, -0.53f}, {}, {0.9f, 0.8f, 1});
}

} // namespace

std::shared_ptr<Node> build() {
    // May go out of scope on return, since the geometries hold their own references to the
    // materials.
    const Palette p;
    auto robot = Node::make(QStringLiteral("Robot"));
    buildBody(*robot, p);
    buildArm(*robot, p, -1);
    buildArm(*robot, p, 1);
    buildHead(*robot, p);
    return robot;
}

} // namespace RobotModel
