/*
 * Dresses a character and supplies the sparkle that goes with it. Face::from reduces a face map to
 * the few measures fitting needs; fit turns ids into catalogue rows, casts rays at the body's
 * triangles through one shared index, and sorts the built nodes into body, head and either an arm
 * or a watch. A piece that cannot be fitted is left out without stopping the others. restCopy and
 * burst stand apart from that path and each return a new node.
 */
#include "PlimMac/Character/Wearing.h"

#include "PlimMac/Character/ArmCut.h"
#include "PlimMac/Character/MeshFaces.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>

using namespace Platform::Scene;

namespace Wearing {

Face Face::from(const HumanFace::Map& map) {
    // Filled by position, so the values must follow the order of Face's fields. A map without a
    // face centre counts as centred at x = 0.
    Face face{map.faceX.value_or(0), {}, map.neckLow, map.neckHigh, map.mouth.chin};
    for (const HumanFace::Map::Eye& eye : map.eyes)
        face.eyes.push_back({eye.x, eye.z, eye.halfWidth});
    return face;
}

// Flattens the tree: each node with geometry becomes a direct child, carrying its full transform
// relative to the model. The geometry is shared with the original, so changing its materials in
// the copy changes both.
NodePtr restCopy(const Node& model) {
    auto copy = Node::make(model.name);
    const Float4x4 toModel = model.worldTransform().inverse();
    for (const auto& child : model.children())
        std::as_const(*child).enumerate([&](const Node& node) {
            if (node.geometry) {
                auto part = Node::make(node.name);
                part->geometry = node.geometry;
                part->setTransform(toModel * node.worldTransform());
                copy->addChild(std::move(part));
            }
            return true;
        });
    return copy;
}

Fitted fit(const Node& model, const Face& face, const QStringList& ids, bool showsWrist, bool wholeBody,
           std::span<const Node* const> leaveOut) {
    Fitted fitted;
    // Leaves before the triangle index is built. The pivot then keeps its default value.
    if (ids.isEmpty())
        return fitted;
    // One piece per slot; a later id of the same slot wins. Ids without a catalogue row are skipped.
    std::array<const Wearable*, Wearable::kAllSlots.size()> chosen{};
    // The slot's enumerator is the index, so the enumerators must count up from 0 and match
    // kAllSlots in number. For pearls, crown, chain_fine, the neck ends up with chain_fine and the
    // head with crown.
    for (const QString& id : ids)
        if (const Wearable* w = Wearable::find(id))
            chosen[std::size_t(w->slot)] = w;
    auto worn = [&](Wearable::Slot slot) { return chosen[std::size_t(slot)]; };

    const MeshFaces::RayIndex body(MeshFaces::triangles(model, leaveOut));
    // Refers to the local index, so the function must not be kept after fit returns.
    const Wearable::Ray ray = [&body](Float3 from, Float3 to) { return body.hit(from, to); };
    const float cx = face.centreX;
    auto keep = [](std::vector<NodePtr>& list, NodePtr node) {
        if (node)
            list.push_back(std::move(node));
    };
    if (const Wearable* w = worn(Wearable::Slot::neck))
        keep(fitted.body, Wearable::buildNeckItem(*w, face.eyes, ray, cx, face.neckLow));
    if (const Wearable* w = worn(Wearable::Slot::lapel))
        keep(fitted.body, Wearable::buildLapelPin(*w, face.eyes, ray, cx, face.neckLow));
    if (const Wearable* w = worn(Wearable::Slot::head))
        keep(fitted.head, Wearable::buildHeadItem(*w, face.eyes, ray, cx, face.chin));
    if (const Wearable* w = worn(Wearable::Slot::eyes))
        keep(fitted.head, Wearable::buildEyewear(*w, face.eyes, ray, cx));
    // Halfway up the neck on the centre line. Set before the wrist is looked at, so the early
    // returns below still deliver it.
    fitted.pivot = {cx, 0.03f, (face.neckLow + face.neckHigh) / 2};

    const Wearable* wrist = worn(Wearable::Slot::wrist);
    if (!showsWrist || !wrist)
        return fitted;
    const std::optional<ArmCut> cut = ArmCut::make(model, cx, face.chin);
    if (!cut)
        return fitted;
    NodePtr watch = Wearable::buildWristItem(*wrist, cut->halfWidth, cut->halfDepth);
    if (!watch)
        return fitted;
    // For a whole body the watch is brought out of the arm frame and returned alone. Otherwise it
    // hangs from the cut arm, which already defines that frame, and the arm is returned with it.
    // At most one of watch and arm is set.
    if (wholeBody) {
        watch->setTransform(cut->frame * watch->transform());
        fitted.watch = std::move(watch);
    } else {
        cut->node->addChild(watch);
        fitted.arm = cut->node;
    }
    return fitted;
}

QImage starImage() {
    QImage image(64, 64, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return image;
    // A new QImage holds undefined pixels, so it must be cleared before the star is painted.
    image.fill(Qt::transparent);
    QPainterPath star;
    star.setFillRule(Qt::WindingFill);
    // Eight corners alternate between radius 30.4 and 5.76, which gives four long points. The
    // first lies at (62.4, 32), leaving 1.6 pixels of margin for the smoothed edge.
    for (int i = 0; i < 8; ++i) {
        const double angle = double(i) * M_PI / 4, r = i % 2 == 0 ? 30.4 : 5.76;
        const QPointF p(32 + r * std::cos(angle), 32 + r * std::sin(angle));
        if (i == 0)
            star.moveTo(p);
        else
            star.lineTo(p);
    }
    star.closeSubpath();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(star, Qt::white);
    return image;
}

NodePtr burst(Float3 screenCentre, float screenWidth, Color colour) {
    // Lengths, speeds and the acceleration scale with the screen, while times and counts do not. A
    // width of 0.17 gives s = 0.5 and a speed of 0.275.
    const float s = screenWidth / 0.34f;
    auto system = std::make_shared<ParticleSystem>();
    static const QImage star = starImage();
    system->particleImage = star;
    // Over an emission of 0.12 this makes about 38 particles, once, since the system does not
    // loop.
    system->birthRate = 320;
    system->emissionDuration = 0.12f;
    system->loops = false;
    system->particleLifeSpan = 1;
    system->particleLifeSpanVariation = 0.35f;
    system->particleVelocity = 0.55f * s;
    system->particleVelocityVariation = 0.3f * s;
    system->spreadingAngle = 180;
    system->particleSize = 0.011f * s;
    system->particleSizeVariation = 0.006f * s;
    system->acceleration = {0, -0.4f * s, 0};
    system->particleColor = colour;
    system->particleColorVariation = {0.03f, 0.1f, 0.15f, 0};
    system->blendMode = BlendMode::alpha;
    // Paired by index with the key times below: full opacity until 0.55, then a fade to 0 at the
    // end.
    system->opacityValues = {1, 1, 0};
    system->opacityKeyTimes = {0, 0.55f, 1};
    auto node = Node::make(QStringLiteral("burst"));
    // Raised by a share of the screen's width, but the step along z is a fixed 0.04 whatever the
    // size.
    node->setPosition({screenCentre.x, screenCentre.y + 0.12f * screenWidth, screenCentre.z + 0.04f});
    node->particleSystems.push_back(std::move(system));
    return node;
}

} // namespace Wearing
