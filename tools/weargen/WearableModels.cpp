/*
 * Builds the scene nodes of one wearable from its string id. build() finds the id in a fixed table
 * and hands a fresh top node and a set of materials to the function registered for that family of
 * pieces. That function hangs named groups under the top node and fills them with meshes made by
 * Shapes. Several ids share one function, which compares the id again to choose the variant and
 * treats its last branch as the default. Nodes keep their materials through shared pointers, so
 * these outlive the set they came from.
 */
#include "WearableModels.h"

#include "Platform/Scene/Primitives.h"
#include "Shapes.h"

#include <cmath>
#include <functional>
#include <map>

namespace WearableModels {

namespace {

using namespace Platform::Scene;
using Shapes::GeometryPtr;
using NodePtr = std::shared_ptr<Node>;

// A physically based surface. A faint glow keeps small metal and gem pieces bright on the stage, whose
// lighting environment reaches them only as even ambient light.
std::shared_ptr<Material> surface(const char* name, Color colour, float roughness, float metalness,
                                  Color glow = {0, 0, 0, 1}) {
    // A new material on each call. Without a `glow` argument the emission is black, so the surface
    // adds no light of its own.
    auto m = std::make_shared<Material>();
    m->name = QString::fromLatin1(name);
    m->lightingModel = LightingModel::physicallyBased;
    m->diffuse.contents = colour;
    m->roughness.contents = roughness;
    m->metalness.contents = metalness;
    m->emission.contents = glow;
    return m;
}

// Constructed anew for each wearable, with all its materials whether used or not. Meshes of one
// wearable that name the same member share that one material object, so a later change to it shows
// on all of them.
struct Palette {
    std::shared_ptr<Material> gold =
        surface("Gold", {1, 0.76f, 0.33f, 1}, 0.28f, 0.75f, {0.16f, 0.1f, 0.02f, 1});
    std::shared_ptr<Material> roseGold =
        surface("RoseGold", {0.96f, 0.68f, 0.56f, 1}, 0.3f, 0.7f, {0.14f, 0.07f, 0.05f, 1});
    std::shared_ptr<Material> silver =
        surface("Silver", {0.84f, 0.85f, 0.88f, 1}, 0.25f, 0.7f, {0.08f, 0.08f, 0.09f, 1});
    std::shared_ptr<Material> steel = surface("Steel", {0.7f, 0.72f, 0.75f, 1}, 0.35f, 0.6f);
    std::shared_ptr<Material> pearl =
        surface("Pearl", {0.97f, 0.94f, 0.88f, 1}, 0.22f, 0.05f, {0.16f, 0.15f, 0.14f, 1});
    // Almost smooth and with a much stronger glow than the metals, up to 0.48 against gold's 0.16,
    // so that small stones stand out.
    std::shared_ptr<Material> diamond =
        surface("Diamond", {0.92f, 0.96f, 1, 1}, 0.04f, 0.2f, {0.38f, 0.42f, 0.48f, 1});
    std::shared_ptr<Material> ruby =
        surface("Ruby", {0.8f, 0.05f, 0.14f, 1}, 0.1f, 0.1f, {0.3f, 0, 0.04f, 1});
    std::shared_ptr<Material> sapphire =
        surface("Sapphire", {0.1f, 0.22f, 0.86f, 1}, 0.1f, 0.1f, {0.02f, 0.05f, 0.25f, 1});
    std::shared_ptr<Material> amber =
        surface("Amber", {1, 0.62f, 0.11f, 1}, 0.35f, 0, {0.3f, 0.16f, 0.02f, 1});
    std::shared_ptr<Material> acetate = surface("Acetate", {0.05f, 0.05f, 0.06f, 1}, 0.25f, 0);
    std::shared_ptr<Material> lens = surface("Lens", {0.04f, 0.05f, 0.06f, 1}, 0.05f, 0.6f);
    std::shared_ptr<Material> shell = surface("Shell", {0.14f, 0.15f, 0.17f, 1}, 0.45f, 0.2f);
    std::shared_ptr<Material> cushion = surface("Cushion", {0.07f, 0.07f, 0.08f, 1}, 0.85f, 0);
    std::shared_ptr<Material> canvas = surface("Canvas", {0.33f, 0.36f, 0.22f, 1}, 0.9f, 0);
    std::shared_ptr<Material> rubber = surface("Rubber", {0.06f, 0.06f, 0.07f, 1}, 0.7f, 0);
    std::shared_ptr<Material> leather = surface("Leather", {0.1f, 0.07f, 0.06f, 1}, 0.6f, 0);
    std::shared_ptr<Material> cream =
        surface("Cream", {0.95f, 0.92f, 0.82f, 1}, 0.6f, 0, {0.1f, 0.1f, 0.08f, 1});
    std::shared_ptr<Material> champagne =
        surface("Champagne", {0.93f, 0.82f, 0.6f, 1}, 0.5f, 0.2f, {0.1f, 0.08f, 0.05f, 1});
    std::shared_ptr<Material> midnight = surface("Midnight", {0.05f, 0.08f, 0.22f, 1}, 0.4f, 0.1f);
    std::shared_ptr<Material> nacre =
        surface("Nacre", {0.92f, 0.9f, 0.96f, 1}, 0.3f, 0.1f, {0.14f, 0.13f, 0.16f, 1});
    std::shared_ptr<Material> screen = surface("Screen", {0.02f, 0.03f, 0.04f, 1}, 0.2f, 0);
    std::shared_ptr<Material> glow = surface("Glow", {0.2f, 0.85f, 0.9f, 1}, 0.3f, 0, {0.1f, 0.6f, 0.7f, 1});
    std::shared_ptr<Material> ink = surface("Ink", {0.07f, 0.1f, 0.12f, 1}, 0.4f, 0);
    std::shared_ptr<Material> white =
        surface("White", {0.95f, 0.95f, 0.95f, 1}, 0.4f, 0, {0.2f, 0.2f, 0.2f, 1});
};

// A node with a name and no geometry. Unlike `mesh`, it does not attach itself: the caller has to
// add it to a parent, or it is lost.
NodePtr group(const char* name) {
    return Node::make(QString::fromLatin1(name));
}

// A mesh under `parent`, placed by position, Euler angles and scale.
NodePtr mesh(Node& parent, const char* name, GeometryPtr g, const std::shared_ptr<Material>& m,
             Float3 at = {}, Float3 euler = {}, Float3 scale = {1, 1, 1}) {
    auto node = Node::make(QString::fromLatin1(name));
    // Overwrites the geometry's material list, so each mesh needs a geometry of its own. Passing
    // one geometry to two calls would give both meshes the second material.
    g->materials = {m};
    node->geometry = std::move(g);
    node->setPosition(at);
    // Rotation and scale are set only when they differ from the arguments' defaults; otherwise the
    // node keeps what it was made with.
    if (euler != Float3{})
        node->setEulerAngles(euler);
    if (scale != Float3{1, 1, 1})
        node->setScale(scale);
    parent.addChild(node);
    return node;
}

// A quarter turn. About x, +kQuarter carries +z to −y, the front of a piece, and −kQuarter carries
// +z to +y; stones and discs modelled along z are brought into place this way.
constexpr float kQuarter = kPi / 2;
// How much larger than their reference size pins and pendants are drawn.
constexpr Float3 kBold{1.6f, 1.6f, 1.6f};

// ---- neck pieces -------------------------------------------------------------------------------------

// The returned node is the pendant's shape, larger than the reference size so that it reads on
// the whole body; `part` is the named part holding it.
NodePtr pendantWithBail(Node& top, const std::shared_ptr<Material>& metal) {
    auto part = group("pendant");
    auto pendant = group("pendant_shape");
    // The scale sits on the inner node, so the part named "pendant" keeps its own scale. Positions
    // given below the inner node are enlarged too: z = −1 there lies 1.6 below the part's origin.
    pendant->setScale(kBold);
    part->addChild(pendant);
    top.addChild(part);
    mesh(*pendant, "bail", Shapes::ring(0.22f, 0.22f, 0.07f, 10, 5), metal, {0, 0, -0.2f}, {kQuarter, 0, 0});
    return pendant;
}

// Makes one bead or one link, not a whole necklace, and for two ids a pendant as well.
// medallion_spark is tested twice: once to get the rope link and again for its disc. An id that
// matches no branch, such as chain_fine, ends up with the plain link alone.
void neckPieces(Node& top, const QString& id, const Palette& p) {
    if (id == QLatin1String("pearls")) {
        auto bead = group("bead");
        mesh(*bead, "pearl", Shapes::ellipsoid({0.54f, 0.54f, 0.54f}, 10, 6), p.pearl);
        top.addChild(bead);
        return;
    }
    if (id == QLatin1String("chain_rope") || id == QLatin1String("medallion_spark")) {
        auto link = group("link");
        // Two twisted strands: a fuller, rounder loop with a second loop inside it.
        mesh(*link, "loop", Shapes::ring(0.6f, 0.42f, 0.2f, 10, 6), p.gold);
        // Tilted by half a radian, about 29 degrees, around x, so that the inner loop crosses the
        // outer one instead of lying in its plane.
        mesh(*link, "twist", Shapes::ring(0.42f, 0.26f, 0.1f, 8, 5), p.gold, {0, 0, 0}, {0.5f, 0, 0});
        top.addChild(link);
    } else {
        auto link = group("link");
        mesh(*link, "loop", Shapes::ring(0.62f, 0.34f, 0.2f, 10, 6), p.gold);
        top.addChild(link);
    }
    if (id == QLatin1String("pendant_diamond")) {
        auto pendant = pendantWithBail(top, p.silver);
        // The ring is made in the xy plane and turned to stand in xz, facing the viewer. The gem
        // set into it stays upright: with its girdle at z = −1.05 it spans from −0.75 at the table
        // to −2.25 at the point.
        mesh(*pendant, "setting", Shapes::ring(0.62f, 0.62f, 0.08f, 12, 5), p.silver, {0, 0, -1.15f},
             {kQuarter, 0, 0});
        // A drop: the gem's point hangs down.
        mesh(*pendant, "gem", Shapes::gem(0.62f, 0.3f, 1.2f, 8), p.diamond, {0, -0.05f, -1.05f}, {0, 0, 0});
    } else if (id == QLatin1String("medallion_spark")) {
        auto pendant = pendantWithBail(top, p.gold);
        // The profile starts and ends on the axis, so the disc is closed on both faces. Turned by
        // a quarter, its thickness runs along y, with the front face at y = −0.1.
        mesh(*pendant, "disc",
             Shapes::lathe({{0, -0.1f}, {0.95f, -0.1f}, {1, 0}, {0.95f, 0.1f}, {0, 0.1f}}, 20), p.gold,
             {0, 0, -1.25f}, {kQuarter, 0, 0});
        mesh(*pendant, "rim", Shapes::ring(0.86f, 0.86f, 0.06f, 20, 5), p.gold, {0, -0.11f, -1.25f},
             {kQuarter, 0, 0});
        // A plate already lies in the xz plane facing −y, so it needs no turn. Its back ends at
        // −0.12 + 0.06 = −0.06, inside the disc, which leaves no gap behind the star.
        mesh(*pendant, "spark", Shapes::plate(Shapes::starOutline(4, 0.72f, 0.18f), 0.06f, 0.4f), p.amber,
             {0, -0.12f, -1.25f});
    }
}

// ---- eyewear -----------------------------------------------------------------------------------------

// A closed rim path around a lens centred at (cx, 0, 0) in the xz plane.
std::vector<Float3> rimPath(float cx, const std::vector<Float2>& outline) {
    // The outline's y becomes z, and the order is kept. The first point is not repeated, since the
    // paths are swept as closed ones.
    std::vector<Float3> path;
    for (const Float2& q : outline)
        path.push_back({cx + q.x, 0, q.y});
    return path;
}

// Adds both side arms, with negative x taking the _R names. Each starts beside the front, runs
// back along +y and drops at its end from z = 0.06 to −0.25, to hook behind the ear. The arm is
// 1.6 times as tall as it is thick: a wire of 0.05 gives radii of 0.05 and 0.08.
void temples(Node& frame, const std::shared_ptr<Material>& m, float wire) {
    for (float side : {-1.0f, 1.0f}) {
        const std::vector<Float3> arm{{side * 1.02f, 0, 0.12f},
                                      {side * 1.22f, 0.3f, 0.1f},
                                      {side * 1.26f, 1.3f, 0.06f},
                                      {side * 1.24f, 1.65f, -0.25f}};
        mesh(frame, side < 0 ? "temple_R" : "temple_L",
             Shapes::sweep(arm, false, {0, 0, 1}, wire, wire * 1.6f, 6), m);
    }
}

// Splits each pair into two parts, "frame" and "glass", so that the lenses can be reached apart
// from the rims. An id that is neither visor nor aviator gets the classic shape.
void eyewearPieces(Node& top, const QString& id, const Palette& p) {
    auto frame = group("frame");
    auto glass = group("glass");
    if (id == QLatin1String("shades_visor")) {
        // One wide shield curving back at the sides, hung from a thin brow bar.
        std::vector<Float2> shield;
        std::vector<Float3> brow;
        for (int i = 0; i <= 16; ++i) {
            const float x = -1.2f + 2.4f * float(i) / 16;
            // A parabola: the bar sits at y = −0.02 in the middle and bends back to 0.30 at x =
            // ±1.2.
            brow.push_back({x, 0.32f * (x / 1.2f) * (x / 1.2f) - 0.02f, 0.36f});
        }
        mesh(*frame, "brow", Shapes::sweep(brow, false, {0, 0, 1}, 0.05f, 0.07f, 6), p.acetate);
        temples(*frame, p.acetate, 0.05f);
        // The shield: a curved strip of quads between the brow and the lower edge.
        MeshBuilder b;
        std::vector<std::uint32_t> upper, lower;
        for (int i = 0; i <= 16; ++i) {
            const float x = -1.18f + 2.36f * float(i) / 16;
            const float y = 0.32f * (x / 1.2f) * (x / 1.2f);
            // The lower edge is deepest in front of the nose and rises to the sides: −0.38 − 0.06
            // = −0.44 at x = 0, about −0.22 at x = ±1.18.
            const float drop = -0.38f + 0.1f * (x / 1.2f) * (x / 1.2f) - 0.06f * std::cos(x * 2.6f);
            const Float3 n = normalize(Float3{0.5f * x / 1.2f, -1, 0});
            upper.push_back(b.vertex({x, y, 0.34f}, n, {}));
            lower.push_back(b.vertex({x, y, drop}, n, {}));
        }
        for (std::size_t i = 0; i + 1 < upper.size(); ++i) {
            // Each quad goes in twice, once facing −y and once facing +y, because the shield is a
            // single sheet without thickness and is to have a surface on both sides.
            b.triangle(upper[i], lower[i], lower[i + 1], {0, -1, 0});
            b.triangle(upper[i], lower[i + 1], upper[i + 1], {0, -1, 0});
            b.triangle(upper[i], lower[i + 1], lower[i], {0, 1, 0});
            b.triangle(upper[i], upper[i + 1], lower[i + 1], {0, 1, 0});
        }
        mesh(*glass, "shield", b.build(), p.lens);
    } else if (id == QLatin1String("shades_aviator")) {
        // Teardrop lenses in thin gold wire with a double bridge.
        for (float side : {-1.0f, 1.0f}) {
            std::vector<Float2> drop;
            for (int i = 0; i < 20; ++i) {
                const float a = 2 * kPi * float(i) / 20;
                // The lower half is stretched by 1.25, so the lowest point of the ellipse moves
                // from z = −0.36 to −0.45, while the upper half keeps its shape.
                const float x = 0.44f * std::cos(a), z = 0.36f * std::sin(a);
                // Deeper toward the nose below, flatter on top.
                drop.push_back(
                    {x + side * (z < 0 ? -0.08f * z : 0), z < 0 ? z * 1.25f - 0.05f * x * side : z});
            }
            // The rim has its sideways offset of 0.5 in the path's points, whereas the lens is
            // built around the origin and moved there by its position. The two offsets must change
            // together, or the lens leaves its rim.
            mesh(*frame, side < 0 ? "rim_R" : "rim_L",
                 Shapes::sweep(rimPath(0.5f * side, drop), true, {0, 1, 0}, 0.035f, 0.035f, 5), p.gold);
            mesh(*glass, side < 0 ? "lens_R" : "lens_L", Shapes::plate(drop, 0.03f, 0.02f), p.lens,
                 {0.5f * side, 0.01f, 0});
        }
        mesh(*frame, "bridge",
             Shapes::sweep({{-0.1f, 0, 0.28f}, {0, 0, 0.31f}, {0.1f, 0, 0.28f}}, false, {0, 1, 0}, 0.03f,
                           0.03f, 5),
             p.gold);
        // Runs just past the lens centres at x = ±0.5 and lies above the rims, whose top is at z =
        // 0.36.
        mesh(*frame, "brow_bar",
             Shapes::sweep({{-0.52f, 0, 0.42f}, {0, 0, 0.4f}, {0.52f, 0, 0.42f}}, false, {0, 1, 0}, 0.03f,
                           0.03f, 5),
             p.gold);
        temples(*frame, p.gold, 0.035f);
    } else {
        // Classic: bold rounded rims in black acetate.
        const auto outline = Shapes::roundedRectOutline(0.42f, 0.3f, 0.12f, 3);
        // The outline is symmetric, so one list serves both sides without mirroring.
        for (float side : {-1.0f, 1.0f}) {
            mesh(*frame, side < 0 ? "rim_R" : "rim_L",
                 Shapes::sweep(rimPath(0.52f * side, outline), true, {0, 1, 0}, 0.08f, 0.06f, 6), p.acetate);
            mesh(*glass, side < 0 ? "lens_R" : "lens_L", Shapes::plate(outline, 0.03f, 0.02f), p.lens,
                 {0.52f * side, 0.01f, 0});
        }
        // The inner side of each rim lies at 0.52 − 0.42 = 0.10. The bridge ends at ±0.12, within
        // the rim's thickness of 0.08 to either side, so the parts join without a gap.
        mesh(*frame, "bridge",
             Shapes::sweep({{-0.12f, 0, 0.12f}, {0, 0, 0.17f}, {0.12f, 0, 0.12f}}, false, {0, 1, 0}, 0.06f,
                           0.05f, 6),
             p.acetate);
        temples(*frame, p.acetate, 0.06f);
    }
    top.addChild(frame);
    top.addChild(glass);
}

// ---- head pieces -------------------------------------------------------------------------------------

void headphonePieces(Node& top, const Palette& p) {
    auto band = group("band");
    std::vector<Float3> arch;
    // Twenty-five points on a half circle of radius 1, from +x over the top at +z to −x. The steps
    // are 7.5 degrees, which the index ranges of pad and stripe below rely on.
    for (int i = 0; i <= 24; ++i) {
        const float a = kPi * float(i) / 24;
        arch.push_back({std::cos(a), 0, std::sin(a)});
    }
    mesh(*band, "arch", Shapes::sweep(arch, false, {0, 1, 0}, 0.06f, 0.42f, 8), p.shell);
    std::vector<Float3> pad;
    // Steps 6 to 18 cover 45 to 135 degrees. At radius 0.93 with a half thickness of 0.05 the pad
    // reaches out to 0.98 and so sinks into the arch, whose underside is at 0.94.
    for (int i = 6; i <= 18; ++i) {
        const float a = kPi * float(i) / 24;
        pad.push_back({0.93f * std::cos(a), 0, 0.93f * std::sin(a)});
    }
    mesh(*band, "pad", Shapes::sweep(pad, false, {0, 1, 0}, 0.05f, 0.3f, 8), p.cushion);
    // Takes arch points 8 to 16, that is 60 to 120 degrees; the end iterator is exclusive. Scale
    // and shift lift the stripe out of the band: at the top it reaches 1.03 × 1.02 + 0.02 = 1.07,
    // while the arch ends at 1.06. Without them it would be hidden.
    mesh(*band, "stripe",
         Shapes::sweep(std::vector<Float3>(arch.begin() + 8, arch.begin() + 17), false, {0, 1, 0}, 0.03f,
                       0.1f, 6),
         p.amber, {0, 0, 0.02f}, {}, {1.02f, 1, 1.02f});
    top.addChild(band);

    // The cup faces −x: the cushion against the ear, the shell outward, an amber plate on the outside.
    auto cup = group("cup");
    // All three bodies are turned about y so that the lathe's +z becomes +x. They overlap slightly
    // along that axis, the cushion and shell between 0.1 and 0.15, the shell and plate near 0.74,
    // so no slit shows between them.
    mesh(*cup, "cushion",
         Shapes::lathe({{0, -0.25f}, {0.7f, -0.25f}, {0.95f, -0.15f}, {1, 0.1f}, {0.9f, 0.15f}, {0, 0.15f}},
                       18),
         p.cushion, {}, {0, kQuarter, 0});
    mesh(*cup, "shell", Shapes::lathe({{0, 0.1f}, {1, 0.1f}, {1.02f, 0.45f}, {0.9f, 0.72f}, {0, 0.75f}}, 18),
         p.shell, {}, {0, kQuarter, 0});
    mesh(*cup, "plate", Shapes::lathe({{0, 0.74f}, {0.55f, 0.74f}, {0.52f, 0.8f}, {0, 0.8f}}, 18), p.amber,
         {}, {0, kQuarter, 0});
    top.addChild(cup);
}

void crownPieces(Node& top, const Palette& p) {
    // The band's profile goes up the outer side and back down the inner one, ending on its first
    // point. That makes a wall with two faces, and the order turns the normals of the inner face
    // toward the middle.
    auto crown = group("crown");
    // Drawn bold: the whole body shows a head only a few dozen pixels tall, so the crown stands high,
    // with tall points and large stones, and still reads there as a crown.
    // The band: a deep open cylinder around z, then eight points rising from its rim.
    mesh(*crown, "band",
         Shapes::lathe({{0.92f, -0.03f},
                        {1, 0},
                        {1.04f, 0.34f},
                        {1, 0.66f},
                        {0.92f, 0.68f},
                        {0.88f, 0.02f},
                        {0.92f, -0.03f}},
                       24),
         p.gold);
    MeshBuilder points;
    for (int i = 0; i < 8; ++i) {
        const float a0 = 2 * kPi * float(i) / 8, a1 = 2 * kPi * float(i + 1) / 8, am = (a0 + a1) / 2;
        // The feet stand at z = 0.62, a little below the band's upper edge at 0.68, so that the
        // points grow out of the metal.
        const Float3 l{std::cos(a0), std::sin(a0), 0.62f}, r{std::cos(a1), std::sin(a1), 0.62f};
        const Float3 tip{1.2f * std::cos(am), 1.2f * std::sin(am), 1.62f}; // flaring outward
        const Float3 out{std::cos(am), std::sin(am), 0};
        // A point is one flat triangle. It is added twice with opposite directions and separate
        // vertices, so that each side has its own normal.
        for (Float3 facing : {out, -out})
            points.triangle(points.vertex(l, facing, {}), points.vertex(r, facing, {}),
                            points.vertex(tip, facing, {}), facing);
    }
    mesh(*crown, "points", points.build(), p.gold);
    for (int i = 0; i < 8; ++i) {
        // The half step puts the ball at the middle angle of its point, the same as `am` above.
        // With radius 0.15 around z = 1.7 it encloses the tip at 1.62.
        const float am = 2 * kPi * (float(i) + 0.5f) / 8;
        mesh(*crown, "ball", Shapes::ellipsoid({0.15f, 0.15f, 0.15f}, 6, 4), p.pearl,
             {1.2f * std::cos(am), 1.2f * std::sin(am), 1.7f});
        // Gems on the band, alternating ruby and sapphire; the front one (−y) is a ruby.
        const float ag = 2 * kPi * float(i) / 8 - kQuarter;
        // The quarter turn about x makes the table face −y, and the turn about z then follows the
        // band. For i = 0, ag is −90 degrees and the second turn is 0, so the stone keeps facing
        // the front; for i = 1 it turns by 45 degrees.
        mesh(*crown, "jewel", Shapes::gem(0.19f, 0.08f, 0.12f, 5), i % 2 == 0 ? p.ruby : p.sapphire,
             {1.06f * std::cos(ag), 1.06f * std::sin(ag), 0.34f}, {kQuarter, 0, ag + kQuarter});
    }
    top.addChild(crown);
}

// ---- lapel pins --------------------------------------------------------------------------------------

void pinPieces(Node& top, const QString& id, const Palette& p) {
    // As with the pendants, the enlargement is on the inner node and the named part stays
    // unscaled. An id other than pin_star and brooch_diamond gets the spark.
    auto part = group("pin");
    // Modelled at the reference size and shown larger, so that the pin reads on the whole body.
    auto pin = group("pin_shape");
    pin->setScale(kBold);
    part->addChild(pin);
    if (id == QLatin1String("pin_star")) {
        mesh(*pin, "star", Shapes::plate(Shapes::starOutline(5, 1, 0.45f), 0.18f, 0.35f), p.gold,
             {0, -0.04f, 0});
    } else if (id == QLatin1String("brooch_diamond")) {
        mesh(*pin, "base", Shapes::lathe({{0, 0}, {0.95f, 0}, {1, 0.1f}, {0, 0.1f}}, 20), p.silver, {},
             {-kQuarter, 0, 0});
        mesh(*pin, "stone", Shapes::gem(0.5f, 0.2f, 0.35f, 8), p.diamond, {0, -0.12f, 0}, {kQuarter, 0, 0});
        // The ring of small stones fits between the large one and the edge: at 0.76 with radius
        // 0.18 it covers 0.58 to 0.94, outside the stone's 0.5 and inside the base's 0.95.
        for (int i = 0; i < 8; ++i) {
            const float a = 2 * kPi * float(i) / 8;
            mesh(*pin, "accent", Shapes::gem(0.18f, 0.08f, 0.12f, 4), p.diamond,
                 {0.76f * std::cos(a), -0.1f, 0.76f * std::sin(a)}, {kQuarter, 0, 0});
        }
    } else {
        // The spark: a four-pointed star with a small stone at its heart.
        mesh(*pin, "spark", Shapes::plate(Shapes::starOutline(4, 1.05f, 0.26f), 0.16f, 0.4f), p.gold,
             {0, -0.04f, 0});
        // The spark's middle stands forward to −0.04 − 0.4 × 0.16 = −0.104, so a girdle at −0.14
        // keeps the stone's crown clear in front of it.
        mesh(*pin, "heart", Shapes::gem(0.2f, 0.1f, 0.12f, 6), p.diamond, {0, -0.14f, 0}, {kQuarter, 0, 0});
    }
    top.addChild(part);
}

// ---- wrist pieces ------------------------------------------------------------------------------------

// A strap or bangle: a ring of radius 1 around the y axis, `width` wide along y.
GeometryPtr wristRing(float inner, float outer, float width, int segments) {
    // The profile spans −width to +width, so 0.34 makes a band 0.68 across. It is a closed loop,
    // out along one edge, over the slightly raised middle and back along the inner side, which
    // gives the band an inner surface as well.
    return Shapes::lathe({{inner, -width},
                          {outer, -width},
                          {outer + 0.02f, 0},
                          {outer, width},
                          {inner, width},
                          {inner, -width}},
                         segments);
}

// Placed so that the lathe's z axis becomes the band's y axis.
constexpr Float3 kAroundY{-kQuarter, 0, 0};

void watchHands(Node& c, const std::shared_ptr<Material>& m, float z) {
    // A box is centred on its own origin, so each hand is moved by about half its length along its
    // direction to bring the inner end near the dial's centre. Angle and position belong together.
    // The hands point to about one and eleven o'clock.
    mesh(c, "hour_hand", Shapes::box({0.05f, 0.34f, 0.02f}), m, {0.06f, 0.13f, z}, {0, 0, -0.5f});
    mesh(c, "minute_hand", Shapes::box({0.035f, 0.5f, 0.02f}), m, {-0.1f, 0.19f, z}, {0, 0, 0.55f});
}

NodePtr roundCase(const std::shared_ptr<Material>& metal, const std::shared_ptr<Material>& dial,
                  const std::shared_ptr<Material>& hands) {
    auto c = group("case");
    mesh(*c, "body",
         Shapes::lathe({{0, -0.02f}, {0.7f, -0.02f}, {0.76f, 0.1f}, {0.74f, 0.26f}, {0.64f, 0.3f}, {0, 0.3f}},
                       24),
         metal);
    // Lies 0.001 above the body's top at 0.3, so that the two surfaces do not coincide. Markers,
    // hands and crystal follow at slightly greater heights, and moving one layer means checking
    // those above it.
    mesh(*c, "dial", Shapes::lathe({{0, 0.301f}, {0.6f, 0.301f}, {0, 0.302f}}, 24), dial);
    for (int i = 0; i < 12; ++i) {
        // With sine for x and cosine for y, marker 0 is at the top and the count goes clockwise;
        // turning by −a keeps each one pointing at the centre. Each third marker is longer: i = 3
        // lies at (0.5, 0), three o'clock.
        const float a = 2 * kPi * float(i) / 12;
        mesh(*c, "marker", Shapes::box({0.04f, i % 3 == 0 ? 0.14f : 0.08f, 0.015f}), hands,
             {0.5f * std::sin(a), 0.5f * std::cos(a), 0.31f}, {0, 0, -a});
    }
    watchHands(*c, hands, 0.32f);
    for (float x : {-0.3f, 0.3f})
        for (float y : {-0.72f, 0.72f})
            mesh(*c, "lug", Shapes::box({0.14f, 0.22f, 0.12f}), metal, {x, y, 0.06f});
    return c;
}

NodePtr roundGlass(const Palette& p) {
    auto g = group("glass");
    mesh(*g, "crystal", Shapes::lathe({{0, 0.32f}, {0.62f, 0.32f}, {0.6f, 0.36f}, {0, 0.37f}}, 24), p.lens);
    return g;
}

// A bangle or bracelet is a single "band" part and returns early. What remains is a watch, with
// the parts "band", "case" and "glass"; an id without a flag of its own, such as watch_field, gets
// the canvas strap and the steel case.
void wristPieces(Node& top, const QString& id, const Palette& p) {
    auto band = group("band");
    if (id == QLatin1String("bangle_gold")) {
        mesh(*band, "bangle", wristRing(1.04f, 1.2f, 0.2f, 32), p.gold, {}, kAroundY);
        top.addChild(band);
        return;
    }
    if (id == QLatin1String("bracelet_pearl")) {
        // Sixteen pearls at radius 1.16 have centres about 0.45 apart, a little more than their
        // diameter of 0.38, so they do not run into each other. A change of count or size has to
        // keep that balance.
        for (int i = 0; i < 16; ++i) {
            const float a = 2 * kPi * float(i) / 16;
            mesh(*band, "pearl", Shapes::ellipsoid({0.19f, 0.19f, 0.19f}, 6, 4), p.pearl,
                 {1.16f * std::cos(a), 0, 1.16f * std::sin(a)});
        }
        top.addChild(band);
        return;
    }
    if (id == QLatin1String("bracelet_tennis")) {
        mesh(*band, "chain", wristRing(1.02f, 1.08f, 0.08f, 28), p.silver, {}, kAroundY);
        for (int i = 0; i < 16; ++i) {
            const float a = 2 * kPi * float(i) / 16;
            // A turn of 90 degrees − a about y points the gem's +z outward along (cos a, 0, sin
            // a). At a = 0 the table faces +x, where the stone sits.
            mesh(*band, "stone", Shapes::gem(0.09f, 0.05f, 0.06f, 4), p.diamond,
                 {1.12f * std::cos(a), 0, 1.12f * std::sin(a)}, {0, kQuarter - a, 0});
        }
        top.addChild(band);
        return;
    }
    const bool gold = id == QLatin1String("watch_gold"), smart = id == QLatin1String("watch_smart");
    const bool chrono = id == QLatin1String("watch_chrono"), jewel = id == QLatin1String("watch_diamond");
    // The references bind to members of the palette, so no pointer is copied; at most one of the
    // flags is true, since they compare the same id.
    const auto& strap = gold ? p.gold : jewel ? p.roseGold : smart ? p.rubber : chrono ? p.leather : p.canvas;
    mesh(*band, "strap", wristRing(1, 1.1f, 0.34f, 28), strap, {}, kAroundY);
    if (gold)
        for (int i = 0; i < 14; ++i) {
            const float a = 2 * kPi * float(i) / 14;
            mesh(*band, "link_edge", Shapes::ring(0.08f, 0.36f, 0.02f, 6, 3), p.gold,
                 {1.11f * std::cos(a), 0, 1.11f * std::sin(a)}, {0, kQuarter - a, 0});
        }
    top.addChild(band);

    NodePtr c;
    if (smart) {
        c = group("case");
        // A plate faces −y. Turning it by −kQuarter about x points its front to +z, the way the
        // case faces, and the outline's second coordinate runs along +y again.
        mesh(*c, "body", Shapes::plate(Shapes::roundedRectOutline(0.62f, 0.74f, 0.22f, 3), 0.3f, 0.08f),
             p.rubber, {0, 0, 0.3f}, {-kQuarter, 0, 0});
        mesh(*c, "screen", Shapes::plate(Shapes::roundedRectOutline(0.52f, 0.64f, 0.16f, 3), 0.01f, 0),
             p.screen, {0, 0, 0.336f}, {-kQuarter, 0, 0});
        mesh(*c, "ring", Shapes::ring(0.3f, 0.3f, 0.035f, 20, 4), p.glow, {0, 0, 0.345f});
        mesh(*c, "crown", Shapes::box({0.08f, 0.18f, 0.12f}), p.rubber, {0.66f, 0.1f, 0.16f});
    } else {
        const auto& metal = gold ? p.gold : jewel ? p.roseGold : p.steel;
        const auto& dial = gold ? p.champagne : jewel ? p.nacre : chrono ? p.midnight : p.cream;
        const auto& hands = chrono ? p.white : p.ink;
        c = roundCase(metal, dial, hands);
        if (chrono)
            for (int i = 0; i < 3; ++i) {
                // The first small dial is at the top and the others follow at 210 and 330 degrees.
                const float a = kPi / 2 + 2 * kPi * float(i) / 3;
                mesh(*c, "subdial", Shapes::ring(0.12f, 0.12f, 0.018f, 12, 4), p.silver,
                     {0.27f * std::cos(a), 0.27f * std::sin(a), 0.305f});
            }
        if (jewel)
            for (int i = 0; i < 12; ++i) {
                const float a = 2 * kPi * float(i) / 12;
                // Radius 0.69 is the middle of the sloping edge between 0.64 and 0.74 on the case
                // body. The gems need no turn because their tables already point along +z.
                mesh(*c, "bezel_stone", Shapes::gem(0.07f, 0.04f, 0.05f, 4), p.diamond,
                     {0.69f * std::cos(a), 0.69f * std::sin(a), 0.3f});
            }
    }
    top.addChild(c);
    if (smart) {
        auto g = group("glass");
        // The same turn as for the case. Its outline lies between those of the screen and the
        // body: 0.56 against 0.52 and 0.62 in half width.
        mesh(*g, "crystal", Shapes::plate(Shapes::roundedRectOutline(0.56f, 0.68f, 0.18f, 3), 0.02f, 0),
             p.lens, {0, 0, 0.37f}, {-kQuarter, 0, 0});
        top.addChild(g);
    } else {
        top.addChild(roundGlass(p));
    }
}

using Builder = std::function<void(Node&, const QString&, const Palette&)>;

// The table is filled on the first call and is not changed afterwards; the language makes that
// first fill happen once even with several threads. A new id has to be entered here and also needs
// a branch in its function, or it takes on that function's default look.
const std::map<QString, Builder>& builders() {
    static const std::map<QString, Builder> table = [] {
        std::map<QString, Builder> m;
        for (const char* neck : {"chain_fine", "chain_rope", "pearls", "pendant_diamond", "medallion_spark"})
            m[QString::fromLatin1(neck)] = neckPieces;
        for (const char* eyes : {"shades_classic", "shades_aviator", "shades_visor"})
            m[QString::fromLatin1(eyes)] = eyewearPieces;
        // Wrapped in a lambda because this function, like the one for the crown, has a single
        // variant and takes no id.
        m[QStringLiteral("headphones")] = [](Node& t, const QString&, const Palette& p) {
            headphonePieces(t, p);
        };
        m[QStringLiteral("crown")] = [](Node& t, const QString&, const Palette& p) { crownPieces(t, p); };
        for (const char* lapel : {"pin_spark", "pin_star", "brooch_diamond"})
            m[QString::fromLatin1(lapel)] = pinPieces;
        for (const char* wrist : {"watch_field", "watch_gold", "watch_smart", "watch_chrono", "watch_diamond",
                                  "bangle_gold", "bracelet_pearl", "bracelet_tennis"})
            m[QString::fromLatin1(wrist)] = wristPieces;
        return m;
    }();
    return table;
}

} // namespace

// Listed in the map's sorted order, not in the order of registration, so the result is the same on
// each call.
QStringList ids() {
    QStringList out;
    for (const auto& [id, builder] : builders())
        out << id;
    return out;
}

// Returns null for an id that is not in the table; the match is exact, including case. The id is
// passed on because the shared functions need it to choose their variant.
NodePtr build(const QString& id) {
    const auto it = builders().find(id);
    if (it == builders().end())
        return nullptr;
    // Local to the call, so two wearables never share a material, and changing one leaves the
    // other as it is.
    const Palette palette;
    auto top = Node::make(QStringLiteral("Wearable"));
    it->second(*top, id, palette);
    return top;
}

} // namespace WearableModels
