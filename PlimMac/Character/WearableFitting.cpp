// The fitting builders of Wearable: every size of a neck, eyewear, head or lapel piece is a multiple of
// the eye span, so a piece keeps its proportions on small and large characters; wrist pieces take their
// size from the arm cut.

#include "PlimMac/Character/HandTool.h"
#include "PlimMac/Character/Wearable.h"

#include <QColor>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace Platform::Scene;

namespace {

using NodePtr = Wearable::NodePtr;
using Ray = Wearable::Ray;

// The measuring rays of the fitting, each from outside the body through it.
struct Rays {
    // Held by reference, so a Rays must not outlive the function it wraps; the builders only use
    // it within their own call.
    const Ray& ray;
    std::optional<Float3> front(float x, float z) const { return ray({x, -3, z}, {x, 3, z}); }
    std::optional<Float3> back(float x, float z) const { return ray({x, 3, z}, {x, -3, z}); }
    // Left and right name the end of the x axis where the ray starts, not the character's sides.
    // This one starts at x = −3, on the character's right, and so finds the surface with the
    // smallest x.
    std::optional<Float3> left(float y, float z) const { return ray({-3, y, z}, {3, y, z}); }
    std::optional<Float3> right(float y, float z) const { return ray({3, y, z}, {-3, y, z}); }
    // Stops at z0, so a surface below that height, such as a shoulder, is not hit.
    std::optional<Float3> top(float x, float y, float z0) const { return ray({x, y, 6}, {x, y, z0}); }
};

// Hands out the node held in the map, not a copy. A builder that needs a part more than once has
// to clone it.
NodePtr part(const Wearable::Parts& parts, const char* name) {
    const auto it = parts.find(QString::fromLatin1(name));
    return it == parts.end() ? nullptr : it->second;
}

void place(Node& node, Float3 at, Float3 scale, Quat turn = {}) {
    node.setTransform(Float4x4::trs(at, turn, scale));
}

// Gives every geometry in the subtree the one material.
void paint(Node& root, const std::shared_ptr<Material>& material) {
    // Changes the geometry itself and replaces its whole material list, so a node sharing that
    // geometry changes too. This stays within one piece because loadParts gives independent nodes.
    root.enumerate([&](Node& n) {
        if (n.geometry)
            n.geometry->materials = {material};
        return true;
    });
}

// The rotation whose columns are the three axes.
Quat fromAxes(Float3 x, Float3 y, Float3 z) {
    // The axes must be of unit length, at right angles and right-handed, or the result does not
    // stand for them. Elements are read as m(row, column), so m(2, 1) is y.z.
    Float4x4 m;
    m.c[0] = {x.x, x.y, x.z, 0};
    m.c[1] = {y.x, y.y, y.z, 0};
    m.c[2] = {z.x, z.y, z.z, 0};
    // Shepperd's method: the largest of the four candidates keeps the division well away from 0.
    const float trace = x.x + y.y + z.z;
    Quat q;
    if (trace > 0) {
        // In each branch s is four times the component that becomes s / 4. For the identity the
        // trace is 3, s is 4 and w is 1, with the other three 0.
        const float s = std::sqrt(trace + 1) * 2;
        q = {(m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s, s / 4};
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        // A half turn around x has the diagonal 1, −1, −1 and trace −1, so it comes here: s is 4
        // and x is 1, where the first branch would have divided by 0.
        const float s = std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2)) * 2;
        q = {s / 4, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(2, 1) - m(1, 2)) / s};
    } else if (m(1, 1) > m(2, 2)) {
        const float s = std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2)) * 2;
        q = {(m(0, 1) + m(1, 0)) / s, s / 4, (m(1, 2) + m(2, 1)) / s, (m(0, 2) - m(2, 0)) / s};
    } else {
        const float s = std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1)) * 2;
        q = {(m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, s / 4, (m(1, 0) - m(0, 1)) / s};
    }
    return q.normalized();
}

// Callers test only for null, so an empty holder would otherwise count as a fitted piece.
NodePtr holderOrNull(const NodePtr& node) {
    return node->children().empty() ? nullptr : node;
}

} // namespace

// Traces a hanging curve onto the chest with rays, spaces clones of one bead or link along it, and
// then hangs the pendant from the lowest hit. Either part may be missing from the file; only when
// both are is the result null.
NodePtr Wearable::buildNeckItem(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                                float centreX, float neckLow) {
    const Rays rays{ray};
    const QString& id = wearable.id;
    const float s = eyeSpan(eyes);
    const bool long_ = id == QLatin1String("medallion_spark") || id == QLatin1String("pendant_diamond");
    const float sag = (long_ ? 0.95f : 0.6f) * s;
    const float halfWidth = 0.42f * s;
    // With the fallback span of 0.146, the curve starts about 0.018 below neckLow, and the middle
    // of a short chain hangs a further 0.088 down.
    const float topHeight = neckLow - 0.12f * s;

    // The necklace line: a curve hanging from both sides of the neck, traced on the body's front.
    std::vector<Float3> hits;
    // o runs from −1 to 1 over 29 rays. The drop is 0 at both ends and the full sag at o = 0,
    // which makes the curve a parabola.
    for (int i = 0; i <= 28; ++i) {
        const float o = float(i) / 28 * 2 - 1;
        if (const auto hit = rays.front(centreX + halfWidth * o, topHeight - (1 - o * o) * sag))
            hits.push_back(*hit);
    }
    // Missed rays are simply left out, so the line runs straight across a gap. With fewer than 6
    // of the 29 hits there is too little of the chest to follow.
    if (hits.size() < 6)
        return nullptr;

    const Parts parts = loadParts(id);
    const NodePtr bead = part(parts, "bead");
    const NodePtr piece = bead ? bead : part(parts, "link");
    const bool big = id == QLatin1String("chain_rope") || id == QLatin1String("medallion_spark");
    // Serves as both the spacing and the scale. Beads are one unit across, so 0.98 of it leaves a
    // narrow gap between them; links are about two units long, so neighbours overlap like a real
    // chain.
    const float link = bead ? s * 0.058f : s * (big ? 0.075f : 0.045f);
    auto item = Node::make(id);
    if (piece) {
        const std::vector<Sample> samples = resample(hits, link);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Float3 t = samples[i].direction;
            // This "up" points out of the chest, toward −y, not along z. Removing its share along
            // the chain gives the outward normal n. Where the chain itself runs nearly along y,
            // what remains is too short to normalise well, and the plain direction is used.
            const Float3 up{0, -1, 0};
            const Float3 across = up - t * dot(t, up);
            const Float3 n = length(across) > 0.1f ? normalize(across) : up;
            // Local x along the chain, local z toward the front; neighbours differ by a quarter turn.
            const float twist = 0.35f + (i % 2 == 1 ? kPi / 2 : 0);
            const Quat turn = fromAxes(t, cross(n, t), n) * Quat::axisAngle({1, 0, 0}, twist);
            auto clone = piece->clone();
            const Float3 p = samples[i].point;
            // Shifted toward the front by 0.22 of a link, so the piece lies on the skin instead of
            // being centred in it.
            place(*clone, {p.x, p.y - 0.22f * link, p.z}, Float3{1, 1, 1} * (bead ? 0.98f * link : link),
                  turn);
            item->addChild(clone);
        }
    }
    if (const NodePtr pendant = part(parts, "pendant")) {
        Float3 lowest = hits.front();
        for (const Float3& h : hits)
            if (h.z < lowest.z)
                lowest = h;
        const float size = s * (id == QLatin1String("medallion_spark") ? 0.13f : 0.07f);
        // The chest may come further forward below the chain than at the chain itself. Two more
        // rays, 1.45 and 2.4 pendant sizes down, move the depth to the foremost surface found, so
        // the pendant does not sink in.
        float depth = lowest.y;
        for (float drop : {1.45f, 2.4f})
            if (const auto hit = rays.front(lowest.x, lowest.z - drop * size); hit && hit->y < depth)
                depth = hit->y;
        place(*pendant, {lowest.x, depth - 0.2f * size, lowest.z}, Float3{1, 1, 1} * size);
        item->addChild(pendant);
    }
    return holderOrNull(item);
}

NodePtr Wearable::buildEyewear(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                               float centreX) {
    if (eyes.size() != 2)
        return nullptr;
    const Rays rays{ray};
    // Sorted by x, so that w below cannot be negative and mirror the frame, whichever order the
    // eyes arrive in.
    const Eye a = eyes[0].x <= eyes[1].x ? eyes[0] : eyes[1];
    const Eye b = eyes[0].x <= eyes[1].x ? eyes[1] : eyes[0];
    const auto hitA = rays.front(a.x, a.z);
    const auto hitB = rays.front(b.x, b.z);
    // Meets the face between the eyes, where the nose can stand further forward than either eye.
    const auto hitMid = rays.front(centreX, a.z);
    if (!hitA || !hitB || !hitMid)
        return nullptr;
    const Parts parts = loadParts(wearable.id);
    const NodePtr frame = part(parts, "frame");
    if (!frame)
        return nullptr;
    const float w = b.x - a.x;
    // Front is −y, so the smallest y is the foremost point. The frame goes a tenth of the eye span
    // ahead of it.
    const float nearest = std::min({hitA->y, hitB->y, hitMid->y});
    auto item = Node::make(wearable.id);
    // The parts are modelled for an eye span of 1, so scaling the holder by w fits frame and glass
    // together, and both keep their identity transforms.
    place(*item, {(a.x + b.x) / 2, nearest - 0.1f * w, (a.z + b.z) / 2}, {w, w, w});
    item->addChild(frame);
    if (const NodePtr glass = part(parts, "glass")) {
        const QString& id = wearable.id;
        const QColor tint = id == QLatin1String("shades_visor") ? QColor::fromRgbF(1.0f, 0.62f, 0.11f, 0.82f)
                            : id == QLatin1String("shades_aviator")
                                ? QColor::fromRgbF(0.2f, 0.16f, 0.1f, 0.88f)
                                : QColor::fromRgbF(0.04f, 0.05f, 0.06f, 0.94f);
        auto lens = HandTools::material(tint, 0.05, 0.6);
        lens->transparency = float(tint.alphaF());
        paint(*glass, lens);
        item->addChild(glass);
    }
    return item;
}

// Measures the skull above the forehead first and gives up if the rays find no plausible one,
// before any file is read. Headphones then use rays at ear height, and any other id is treated as
// a crown.
NodePtr Wearable::buildHeadItem(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                                float centreX, float chin) {
    if (eyes.size() != 2)
        return nullptr;
    const Rays rays{ray};
    const float s = eyeSpan(eyes);
    const float e = (eyes[0].z + eyes[1].z) / 2;
    // One eye span above the eyes. The skull measurements are taken from this height upward.
    const float z0 = e + s;
    const auto front0 = rays.front(centreX, z0);
    const auto back0 = rays.back(centreX, z0);
    if (!front0 || !back0)
        return nullptr;

    // The skull's extent from rays across it at six heights above the forehead.
    const float mid = (front0->y + back0->y) / 2, d = 0.4f * s;
    // Start values reversed, so the first hit replaces them. If nothing is hit they stay reversed,
    // and the maxX > minX test below rejects the head.
    float minX = std::numeric_limits<float>::max(), maxX = -std::numeric_limits<float>::max();
    float front = front0->y, back = back0->y;
    // Heights run from z0 to z0 + 1.1 s. Rays passing over a low skull miss and leave the extent
    // as it was.
    for (int t = 0; t <= 5; ++t) {
        const float z = z0 + 0.22f * s * float(t);
        for (float y : {mid - d, mid, mid + d}) {
            if (const auto hit = rays.left(y, z))
                minX = std::min(minX, hit->x);
            if (const auto hit = rays.right(y, z); hit && hit->x >= maxX)
                maxX = hit->x;
        }
        for (float x : {centreX - d, centreX, centreX + d}) {
            if (const auto hit = rays.front(x, z); hit && hit->y < front)
                front = hit->y;
            if (const auto hit = rays.back(x, z); hit && hit->y >= back)
                back = hit->y;
        }
    }
    if (!(maxX > minX))
        return nullptr;
    const float hx = (minX + maxX) / 2, hy = (front + back) / 2;
    const float hw = (maxX - minX) / 2, hd = (back - front) / 2;
    float top = z0;
    // A 7 × 7 grid over the inner 80 percent of the skull's outline, looking down; the highest hit
    // wins.
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
            if (const auto hit = rays.top(hx + float(i) / 3 * hw * 0.8f, hy + float(j) / 3 * hd * 0.8f, z0);
                hit && hit->z >= top)
                top = hit->z;
    if (!(hw > 0.02f && hd > 0.02f && top - z0 > 0.02f))
        return nullptr;

    const Parts parts = loadParts(wearable.id);
    auto item = Node::make(wearable.id);
    // Skull height estimated from the face alone, not from the rays. With eyes at 1.0 and chin at
    // 0.8 it is 1.0 + 1.05 × 0.2 = 1.21.
    const float crownHeight = e + 1.05f * (e - chin);
    // y grows toward the back, so this lies 0.8 s behind the forehead. Band, cups and crown are
    // all centred on this depth.
    const float bandDepth = front0->y + 0.8f * s;
    if (wearable.id == QLatin1String("headphones")) {
        const NodePtr cup = part(parts, "cup");
        const NodePtr band = part(parts, "band");
        if (!cup || !band)
            return nullptr;
        const float h = e - 0.1f * s;
        auto a = rays.left(bandDepth, h);
        auto b = rays.right(bandDepth, h);
        if (!a || !b)
            return nullptr;
        // The band of distances adjusted below ends at 0.8 k + reach, which is 1.586 s from the
        // centre line. A hit at 1.5 s is brought to 1.25 s, while hits at 1.0 s or 2.0 s keep
        // their place.
        const float k = 0.42f * s, reach = 1.25f * s;
        // Ears closer to the centre line than a cup's reach are moved out to it; far hits stay.
        if (centreX - a->x < 0.8f * k + reach)
            a->x = std::max(a->x, centreX - reach);
        if (b->x - centreX < 0.8f * k + reach)
            b->x = std::min(b->x, centreX + reach);
        // The half turn around z makes the clone face −x, so a single cup model serves both ears.
        auto cupA = cup->clone();
        place(*cupA, {a->x - 0.3f * k, a->y, a->z}, {k, k, k}, Quat::axisAngle({0, 0, 1}, kPi));
        place(*cup, {b->x + 0.3f * k, b->y, b->z}, {k, k, k});
        const float foot = h + 1.2f * k;
        // The height measured above crownHeight counts only up to 0.45 s, so tall hair cannot lift
        // the band without limit. With s = 0.1 and a top 0.06 above, the band ends 0.045 + 0.014 =
        // 0.059 above crownHeight.
        const float bandTop =
            crownHeight + std::min(0.45f * s, std::max(0.0f, top - crownHeight)) + 0.14f * s;
        // The band model has its feet at z = 0 and its top at 1, so the z scale is the height from
        // foot to top. The lower limit k / 2 keeps the arch from going flat or upside down.
        place(*band, {(a->x + b->x) / 2, bandDepth, foot},
              {(b->x - a->x) / 2 + k / 2, k, std::max(k / 2, bandTop - foot)});
        item->addChild(cupA);
        item->addChild(cup);
        item->addChild(band);
        return item;
    }
    const NodePtr crown = part(parts, "crown");
    if (!crown)
        return nullptr;
    // The crown's half width and half depth follow the eye span but stop at 60 percent of the
    // skull's, so it stays smaller than a narrow head.
    const float cx = std::min(0.78f * s, 0.6f * hw), cy = std::min(0.78f * s, 0.6f * hd);
    // Starts at the estimate and can only rise: the crown rests on the highest hit of a 5 × 5 grid
    // within 90 percent of its ring, and never lower than crownHeight.
    float g = crownHeight;
    for (int j = -2; j <= 2; ++j)
        for (float f : {-0.9f, -0.45f, 0.0f, 0.45f, 0.9f})
            if (const auto hit = rays.top(centreX + float(j) * 0.5f * cx * 0.9f, bandDepth + f * cy, z0);
                hit && hit->z >= g)
                g = hit->z;
    // Lowered by 0.45 cx from that height, so the ring reaches down around the head instead of
    // balancing on its highest point.
    place(*crown, {centreX, bandDepth, g - 0.45f * cx}, {cx, cy, 0.85f * cx});
    item->addChild(crown);
    return item;
}

NodePtr Wearable::buildLapelPin(const Wearable& wearable, std::span<const Eye> eyes, const Ray& ray,
                                float centreX, float neckLow) {
    const float s = eyeSpan(eyes);
    // One ray decides the place. With the fallback span it meets the chest about 0.105 toward the
    // character's left and 0.18 below neckLow.
    const auto hit = Rays{ray}.front(centreX + 0.72f * s, neckLow - 1.25f * s);
    if (!hit)
        return nullptr;
    const Parts parts = loadParts(wearable.id);
    NodePtr pin = part(parts, "pin");
    if (!pin)
        return nullptr;
    const float size = s * (wearable.id == QLatin1String("pin_star") ? 0.1f : 0.085f);
    // The small step toward the front keeps the pin's origin off the surface it was measured on.
    place(*pin, {hit->x, hit->y - 0.002f, hit->z}, {size, size, size});
    return pin;
}

NodePtr Wearable::buildWristItem(const Wearable& wearable, float halfWidth, float halfDepth) {
    // The other builders do not check the slot; they trust the caller to match piece and builder.
    if (wearable.slot != Slot::wrist)
        return nullptr;
    const Parts parts = loadParts(wearable.id);
    const float a = halfWidth, t = halfDepth;
    auto item = Node::make(wearable.id);
    if (const NodePtr band = part(parts, "band")) {
        // Slightly wider than the wrist, so the ring does not cut into the skin. A half width of
        // 0.03 and half depth of 0.02 give radii of 0.0312 and 0.0212.
        place(*band, {}, {1.04f * a, a, 1.06f * t});
        item->addChild(band);
    }
    for (const char* name : {"case", "glass"}) {
        const NodePtr piece = part(parts, name);
        if (!piece)
            continue;
        // Case and glass share one placement, just above the band's outermost height. The even
        // scale by a keeps a round dial round however flat the wrist is.
        place(*piece, {0, 0, 1.06f * t + 0.03f * a}, {a, a, a});
        item->addChild(piece);
    }
    if (const NodePtr glass = part(parts, "glass")) {
        // A clear glass that only adds its highlights, drawn after the wrist and the body.
        auto shine = std::make_shared<Material>();
        shine->lightingModel = LightingModel::blinn;
        // Under additive blending black adds nothing, so the dial below shows through unchanged.
        shine->diffuse.contents = Color{0, 0, 0, 1};
        shine->specular.contents = Color{0.9f, 0.9f, 0.9f, 1};
        shine->shininess = 60;
        shine->blendMode = BlendMode::add;
        // Without a depth entry the glass cannot hide anything drawn after it.
        shine->writesToDepthBuffer = false;
        paint(*glass, shine);
        glass->renderingOrder = 10;
    }
    return holderOrNull(item);
}
