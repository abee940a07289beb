#include "PlimMac/Character/CameraFit.h"

#include <cmath>
#include <limits>

using namespace Platform::Scene;

namespace {

constexpr float kLargest = std::numeric_limits<float>::max();
// The face boxes, in face heights (eye line to chin): how far below the chin and how far to either side
// of the face the close-up and a human's head-and-shoulders view reach.
constexpr float kPortraitBelow = 2.6f, kPortraitAcross = 1.6f;
constexpr float kBustBelow = 3.0f, kBustAcross = 1.8f;

void boxCorners(const Box& box, const Float4x4& transform, std::array<Float3, 8>& out) {
    for (int j = 0; j < 8; ++j) {
        const Float3 corner{(j & 1) ? box.high.x : box.low.x, (j & 2) ? box.high.y : box.low.y,
                            (j & 4) ? box.high.z : box.low.z};
        out[std::size_t(j)] = transformPoint(transform, corner);
    }
}

} // namespace

void CameraFit::Bounds::add(Float3 r, float tx, float ty) {
    lowX = std::min(lowX, r.x - r.z * tx);
    highX = std::max(highX, r.x + r.z * tx);
    lowY = std::min(lowY, r.y - r.z * ty);
    highY = std::max(highY, r.y + r.z * ty);
    deepest = std::max(deepest, r.z);
    depthSum += r.z;
    ++count;
}

void CameraFit::Bounds::add(const Bounds& other) {
    lowX = std::min(lowX, other.lowX);
    highX = std::max(highX, other.highX);
    lowY = std::min(lowY, other.lowY);
    highY = std::max(highY, other.highY);
    deepest = std::max(deepest, other.deepest);
    depthSum += other.depthSum;
    count += other.count;
}

CameraFit::Spot CameraFit::Bounds::fit(float tx, float ty) const {
    Spot spot;
    spot.x = (lowX + highX) / 2;
    spot.y = (lowY + highY) / 2;
    spot.z = std::max((highX - lowX) / (2 * tx), (highY - lowY) / (2 * ty));
    spot.reach = spot.z - float(depthSum / double(count));
    return spot;
}

bool CameraFit::Bounds::inside(const Spot& h, float tx, float ty, float margin) const {
    // Every point r has |r.x − h.x| ≤ tx (h.z − r.z) + margin (and likewise in y) and lies in front of
    // the camera exactly when the extremes do.
    return h.z > deepest && highX <= h.x + tx * h.z + margin && lowX >= h.x - tx * h.z - margin &&
           highY <= h.y + ty * h.z + margin && lowY >= h.y - ty * h.z - margin;
}

QString CameraFit::rawValue(Mode mode) {
    return mode == Mode::portrait ? QStringLiteral("portrait") : QStringLiteral("compact");
}

std::optional<CameraFit::Mode> CameraFit::modeFromRawValue(const QString& raw) {
    if (raw == QLatin1String("compact"))
        return Mode::compact;
    if (raw == QLatin1String("portrait"))
        return Mode::portrait;
    return std::nullopt;
}

CameraFit::CameraFit(const Character& character, Mode mode)
    : turn(character.cameraNode->orientation())
    , whole(character.body != nullptr)
    , bust(!whole && !character.kind.isRobot() && character.faceSpan().has_value())
    , m_mode(mode) {}

void CameraFit::setActions(const Actions& next) {
    if (next == actions)
        return;
    actions = next;
    envelopeStale = true;
    ready = false;
}

void CameraFit::setMode(Mode next) {
    if (next == m_mode)
        return;
    m_mode = next;
    retarget = true;
    ready = false;
}

std::optional<std::array<Float3, 8>> CameraFit::corners(const Character::Node& node) {
    const Box box = node.boundingBox();
    float largest = -kLargest;
    for (int i = 0; i < 3; ++i) {
        const float extent = box.high[i] - box.low[i];
        if (!std::isnan(extent))
            largest = std::max(largest, extent);
    }
    if (!(largest > 0.00001f))
        return std::nullopt;
    std::array<Float3, 8> out;
    boxCorners(box, node.worldTransform(), out);
    return out;
}

CameraFit::Spot CameraFit::fit(std::span<const Float3> points, Quat turn, float tx, float ty) {
    Bounds bounds;
    const Quat back = turn.inverse();
    for (const Float3 p : points)
        bounds.add(rotate(back, p), tx, ty);
    return bounds.fit(tx, ty);
}

const Box& CameraFit::toolBox() {
    static const Box box = [] {
        Box b;
        for (const HandTool tool : HandTools::kAll) {
            const Box one = HandTools::makeNode(tool)->boundingBox();
            for (int i = 0; i < 3; ++i) {
                if (!std::isnan(one.low[i]))
                    b.low[i] = std::min(b.low[i], one.low[i]);
                if (!std::isnan(one.high[i]))
                    b.high[i] = std::max(b.high[i], one.high[i]);
            }
        }
        return b;
    }();
    return box;
}

void CameraFit::addFramedCorners(const Character& character, std::vector<Float3>& out, bool withTool) const {
    const Character::FramedNodes framed = character.framedNodes();
    for (int i = 0; i < framed.count; ++i) {
        const Character::Node* node = framed.nodes[std::size_t(i)];
        if (!node || node->hidden || (!withTool && node == character.toolRoot.get()) ||
            (whole && node == character.model.get()))
            continue;
        if (bust && node == character.model.get()) {
            // A human's mesh is a whole figure: the head-and-shoulders view frames its head and shoulders.
            facePoints(character, out, kBustBelow, kBustAcross);
            continue;
        }
        if (auto c = corners(node->presentation())) {
            if (node == character.toolRoot.get() || node == character.wristRoot.get())
                liftToBust(character, *c);
            out.insert(out.end(), c->begin(), c->end());
        }
    }
}

void CameraFit::update(Character& character, const Character::Pose& pose) {
    if (!envelopeStale)
        return;
    envelopeStale = false;
    envelope.clear();
    m_envelopeBounds.reset();

    Character::Pose base = pose;
    base.wave = base.swing = base.working = base.book = base.bookOpen = 0;
    base.toolIn = base.toolSpin = base.scribble = base.wrist = base.wristTurn = 0;
    if (whole)
        base.motion = Body::Motion{};

    // The body's own range of motion (whole body), else the base pose.
    std::vector<Character::Pose> samples;
    if (whole && character.body) {
        for (const Body::Motion& motion : character.body->framingMotions(character.body->lift)) {
            Character::Pose p = base;
            p.motion = motion;
            samples.push_back(p);
        }
    } else {
        samples.push_back(base);
    }
    const std::size_t activities = samples.size();
    const auto with = [&samples, &base](auto change) {
        Character::Pose p = base;
        change(p);
        samples.push_back(p);
    };
    if (character.kind.isRobot()) {
        for (const float swing : {-1.0f, 1.0f})
            with([swing](Character::Pose& p) {
                p.wave = 1;
                p.swing = swing;
            });
    }
    if (actions.tool) {
        for (const float spin : {0.0f, 1.6f, 3.1f, 4.7f})
            for (const float swing : {-1.0f, 1.0f})
                with([spin, swing](Character::Pose& p) {
                    p.toolIn = 0.636f;
                    p.toolSpin = spin;
                    p.swing = swing;
                });
        for (const float stroke : {0.25f, 0.5f, 0.75f})
            with([stroke](Character::Pose& p) {
                p.toolIn = 1;
                p.scribble = stroke;
            });
    }
    if (actions.book) {
        with([](Character::Pose& p) {
            p.book = 0.636f;
            p.bookOpen = 1;
        });
        with([](Character::Pose& p) {
            p.book = 1;
            p.bookOpen = 0.5f;
        });
    }
    if (actions.wrist) {
        for (const auto& [wrist, wristTurn] : {std::pair{0.636f, 0.3f}, {0.636f, -0.3f}, {1.0f, 0.0f}})
            with([wrist = wrist, wristTurn = wristTurn](Character::Pose& p) {
                p.wrist = wrist;
                p.wristTurn = wristTurn;
            });
    }
    if (actions.working)
        with([](Character::Pose& p) { p.working = 0.636f; });
    if (whole) {
        // The activities' poses again with the body turned to either side while it walks.
        const std::size_t end = samples.size();
        for (std::size_t i = activities; i < end; ++i)
            for (const float heading : {-1.2f, 1.2f}) {
                Character::Pose p = samples[i];
                p.motion.heading = heading;
                samples.push_back(p);
            }
        if (actions.tool)
            for (Character::Pose& p : samples)
                if (p.toolIn == 0)
                    p.toolIn = 1;
    }

    // Sway variants: (bodyTurn, bodyLean, bob); the whole body does not sway.
    const std::vector<Float3> sways =
        whole ? std::vector<Float3>{Float3{}}
              : std::vector<Float3>{Float3{0.16f, 0.015f, 0.013f}, Float3{-0.16f, -0.015f, 0.013f},
                                    Float3{0.16f, -0.015f, -0.013f}, Float3{-0.16f, 0.015f, -0.013f}};
    std::array<Float3, 8> toolCorners;
    for (Character::Pose sample : samples) {
        for (const Float3 sway : sways) {
            sample.bodyTurn = sway.x;
            sample.bodyLean = sway.y;
            sample.bob = sway.z;
            character.apply(sample);
            addFramedCorners(character, envelope, false);
            if (whole && character.body) {
                const std::vector<Float3> bones = character.body->boxCorners();
                envelope.insert(envelope.end(), bones.begin(), bones.end());
            }
            if (actions.tool && (1 - sample.book) * sample.toolIn > 0.01f) {
                boxCorners(toolBox(), character.toolHolder->worldTransform(), toolCorners);
                liftToBust(character, toolCorners);
                envelope.insert(envelope.end(), toolCorners.begin(), toolCorners.end());
            }
        }
    }
}

void CameraFit::liftToBust(const Character& character, std::span<Float3> points) const {
    if (!bust)
        return;
    const auto span = character.faceSpan();
    if (!span)
        return;
    const float low = span->bottom - kBustBelow * std::max(span->top - span->bottom, 0.02f);
    for (Float3& p : points)
        p.y = std::max(p.y, low);
}

void CameraFit::facePoints(const Character& character, std::vector<Float3>& out, float below,
                           float across) const {
    const auto span = character.faceSpan();
    if (!span)
        return;
    const Float3 p = span->point;
    const float h = std::max(span->top - span->bottom, 0.02f);
    // The top of the head: the model's top, or in the whole body the head bone's box (the model's box
    // would reach up to a raised hand).
    float topY = span->top + 2 * h;
    const auto highest = [](std::span<const Float3> points) {
        float y = -kLargest;
        for (const Float3 point : points)
            y = std::max(y, point.y);
        return y;
    };
    if (whole && character.body) {
        if (const std::vector<Float3> head = character.body->headCorners(); !head.empty())
            topY = highest(head);
    } else if (const auto c = corners(character.model->presentation())) {
        topY = highest(*c);
    }
    const float low = span->bottom - below * h, side = across * h;
    out.insert(out.end(), {Float3{p.x - side, low, p.z - h}, Float3{p.x + side, topY, p.z + h},
                           Float3{p.x - side, topY, p.z + h}, Float3{p.x + side, low, p.z - h}});
}

void CameraFit::follow(Character& character, float aspect, double now) {
    if (!(aspect > 0) || !character.cameraNode->camera)
        return;
    const Camera& camera = *character.cameraNode->camera;
    const float t = std::tan(camera.fieldOfView * kPi / 360.0f) * 0.9f;
    const bool horizontal = camera.projectionDirection == Camera::ProjectionDirection::horizontal;
    const float tx = horizontal ? t : t * aspect;
    const float ty = horizontal ? t / aspect : t;

    // The framing points, in the camera frame: the envelope (its bounds worked out once per envelope and
    // view shape) and this frame's live corners.
    Bounds bounds;
    m_points.clear();
    const bool roomy = actions.swap || actions.scribble || actions.book || actions.wrist || actions.working;
    const bool face = m_mode == Mode::portrait && !roomy; // the close-up, the whole body's too
    if (!face) {
        if (!m_envelopeBounds || m_envelopeTangents != Float2{tx, ty}) {
            Bounds b;
            for (const Float3 p : envelope)
                b.add(rotate(turn.inverse(), p), tx, ty);
            m_envelopeBounds = b;
            m_envelopeTangents = {tx, ty};
        }
        bounds.add(*m_envelopeBounds);
        addFramedCorners(character, m_points, true);
        if (whole && character.body) {
            const std::vector<Float3> bones = character.body->boxCorners();
            m_points.insert(m_points.end(), bones.begin(), bones.end());
        }
    } else {
        facePoints(character, m_points, kPortraitBelow, kPortraitAcross);
    }
    const Quat back = turn.inverse();
    for (const Float3 p : m_points)
        bounds.add(rotate(back, p), tx, ty);
    if (bounds.count == 0)
        return;

    const Spot fitted = bounds.fit(tx, ty);
    Spot target{fitted.x, fitted.y, fitted.z + 0.04f * fitted.reach, 1.04f * fitted.reach};
    if (whole && !face)
        target.y = target.z * ty + bounds.lowY; // the lowest point on the view's lower edge

    if (!held || retarget) {
        held = target;
        retarget = false;
        narrowSince.reset();
    } else if (!bounds.inside(*held, tx, ty, 0.003f * held->reach)) {
        held = target; // widen at once
        narrowSince.reset();
    } else if (0.9f * held->reach > fitted.reach) {
        if (!narrowSince) {
            narrowSince = now;
        } else if (now - *narrowSince > 1.5) {
            held = target;
            narrowSince.reset();
        }
    } else {
        narrowSince.reset();
    }

    const double dt = now - last.value_or(now);
    last = now;
    const double step = dt > 0 ? std::min(dt, 0.1) : 0.0; // not a number or negative: 0
    if (!shown) {
        shown = held;
    } else {
        const double tau = held->z > shown->z ? 0.14 : 0.55; // zooming out is quick
        const float k = float(1 - std::exp(-step / tau));
        shown->x += k * (held->x - shown->x);
        shown->y += k * (held->y - shown->y);
        shown->z += k * (held->z - shown->z);
        shown->reach += k * (held->reach - shown->reach);
    }
    const float off =
        std::max({std::abs(shown->x - held->x), std::abs(shown->y - held->y), std::abs(shown->z - held->z)});
    ready = !envelopeStale && off < 0.015f * held->reach;

    character.cameraNode->setPosition(rotate(turn, Float3{shown->x, shown->y, shown->z}));
    const float nearest = shown->z - bounds.deepest;
    character.cameraNode->camera->zNear = 0.5f * nearest < 0.5f ? std::max(0.5f * nearest, 0.02f) : 0.5f;
}
