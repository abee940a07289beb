// Posing a body: clip sampling and layering, turn offsets, the forward pass, the left arm's two-bone
// reach, the hand points, and the clip timing and framing helpers.

#include "PlimMac/Character/Body.h"

#include <cmath>

using namespace Platform::Scene;

namespace {

Quat rotX(float a) {
    return Quat::axisAngle({1, 0, 0}, a);
}
Quat rotY(float a) {
    return Quat::axisAngle({0, 1, 0}, a);
}
Quat rotZ(float a) {
    return Quat::axisAngle({0, 0, 1}, a);
}

float dot4(Quat a, Quat b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The shortest rotation for directions at most 90° apart: from the half-way vector.
Quat reducedArc(Float3 from, Float3 to) {
    // For unit vectors the half-way vector gives the quaternion without trigonometry: the cross
    // product has the length sin of half the angle, the dot product is its cosine. From x to y
    // that is (0, 0, 0.707, 0.707), a quarter turn about z.
    const Float3 half = normalize(from + to);
    const Float3 axis = cross(from, half);
    return {axis.x, axis.y, axis.z, dot(from, half)};
}

const QString kIdle = QStringLiteral("idle");
const QString kWalk = QStringLiteral("walk");
const QString kTalk = QStringLiteral("talk");
const QString kTalk2 = QStringLiteral("talk2");

// Clip weights below these change nothing.
constexpr float kLayerFloor = 0.001f;
// Shorter aims (rig units) have no usable direction: the arm keeps its pose for that frame.
constexpr float kNoDirection = 1e-4f;

} // namespace

Body::FramePair Body::framePair(int frames, bool loops, float fps, float time) {
    float p = time >= 0 ? fps * time : 0;
    if (!std::isfinite(p))
        p = 0;
    if (frames < 1)
        return {};
    // Thirty looping frames at 30 fps, at 0.99 s: m is 29.7, so frame 29 is mixed 0.7 of the way
    // into frame 0. Without looping the same clip stops at frame 29 with fraction 0.
    if (loops) {
        const float m = std::fmod(p, float(frames));
        const int i = int(m);
        const int frame = i % frames;
        return {frame, (frame + 1) % frames, m - float(i)};
    }
    const int last = frames - 1;
    const float m = std::min(float(last), p);
    const int frame = std::min(last, int(m));
    return {frame, std::min(last, frame + 1), m - float(frame)};
}

Quat Body::nlerp(Quat a, Quat b, float t) {
    if (!(t > 0))
        return a;
    // q and −q are the same rotation; turning b to a's side makes the blend take the shorter way.
    if (dot4(a, b) < 0)
        b = {-b.x, -b.y, -b.z, -b.w};
    const Quat r{a.x * (1 - t) + b.x * t, a.y * (1 - t) + b.y * t, a.z * (1 - t) + b.z * t,
                 a.w * (1 - t) + b.w * t};
    const float l = std::sqrt(r.lengthSquared());
    return l > 0 ? Quat{r.x / l, r.y / l, r.z / l, r.w / l} : a;
}

Quat Body::shortestArc(Float3 from, Float3 to) {
    // Both directions must have length 1. Up to 90° one arc does; a wider angle is split at the
    // half-way direction, so 150° becomes two turns of 75°, the right-hand factor first.
    if (dot(from, to) >= 0)
        return reducedArc(from, to);
    const Float3 sum = from + to;
    if (dot(sum, sum) <= 0x1p-46f) {
        // Opposite directions: a half turn about an axis perpendicular to `from`, taken from the
        // coordinate axis along which `from` is smallest.
        const Float3 a{std::abs(from.x), std::abs(from.y), std::abs(from.z)};
        const Float3 axis =
            a.x <= a.y && a.x <= a.z ? Float3{1, 0, 0} : (a.y <= a.z ? Float3{0, 1, 0} : Float3{0, 0, 1});
        const Float3 n = normalize(cross(from, axis));
        return {n.x, n.y, n.z, 0};
    }
    const Float3 half = normalize(sum);
    return reducedArc(half, to) * reducedArc(from, half);
}

float Body::duration(const QString& name) const {
    const auto it = clips.find(name);
    if (it == clips.end())
        return 0;
    const Clip& c = it->second;
    // A looping clip also spends a frame's time going from its last frame back to its first: 30
    // frames at 30 fps last 1 s, and 29/30 s without looping. A one-shot clip of a single frame
    // lasts 1/fps rather than 0.
    return float(c.loops ? c.frames : std::max(c.frames - 1, 1)) / c.fps;
}

std::vector<float> Body::sampleTimes(const QString& name, int n) const {
    std::vector<float> out;
    const float d = duration(name);
    // The end is left out, since in a looping clip it shows the start again: 2 s and n = 8 give 0,
    // 0.25 … 1.75. An unknown clip gives n zeros.
    for (int i = 0; i < n; ++i)
        out.push_back(float(i) * d / float(n));
    return out;
}

void Body::sample(const Clip& clip, float time, std::vector<Quat>& out, Float3& hips) const {
    const FramePair f = framePair(clip.frames, clip.loops, clip.fps, time);
    const std::size_t B = nodes.size();
    // Rotations are stored frame after frame with one entry per bone, so with 20 bones, bone 5 of
    // frame 2 is entry 45. `out` must already hold an entry for each bone.
    for (std::size_t b = 0; b < B; ++b)
        out[b] = nlerp(clip.rotations[std::size_t(f.frame) * B + b],
                       clip.rotations[std::size_t(f.next) * B + b], f.fraction);
    const Float3 h0 = clip.hips[std::size_t(f.frame)], h1 = clip.hips[std::size_t(f.next)];
    hips = h0 + (h1 - h0) * f.fraction;
}

// Poses in an order that matters: blended clips give local rotations, offsets are worked in during
// the forward pass, the arms are solved from the places that pass found, and then the nodes are
// written. Without an idle clip or a hips bone the last pose stays.
void Body::apply(const Motion& m) {
    const auto idle = clips.find(kIdle);
    if (idle == clips.end() || m_bone.hips < 0)
        return;
    const std::size_t B = nodes.size();

    // Layers: idle, walk, talk, gesture.
    Float3 H;
    sample(idle->second, m.still ? 0 : m.time, rotation, H);
    const float W = std::clamp(m.walk, 0.0f, 1.0f);
    if (const auto walk = clips.find(kWalk); W > kLayerFloor && walk != clips.end()) {
        Float3 walkHips;
        // The stride is a share of a cycle: 0.25 with a cycle of 1.2 s samples the clip at 0.3 s,
        // whatever m.time is.
        sample(walk->second, m.stride * walkCycle, m_layer, walkHips);
        for (std::size_t b = 0; b < B; ++b)
            rotation[b] = nlerp(rotation[b], m_layer[b], W);
        H = H + (walkHips - H) * W;
    }
    // Blends over what the earlier layers left, bone by bone: a share of 0 leaves a bone alone.
    // The clip's hips position is dropped, so talk and gestures do not move the body.
    auto blend = [&](const QString& name, float time, float weight, const std::vector<float>& share) {
        const auto clip = clips.find(name);
        if (weight <= kLayerFloor || clip == clips.end())
            return;
        Float3 unused;
        sample(clip->second, time, m_layer, unused);
        for (std::size_t b = 0; b < B; ++b)
            if (const float s = share[b] * weight; s > kLayerFloor)
                rotation[b] = nlerp(rotation[b], m_layer[b], s);
    };
    blend(m.talkClip, m.time, m.talk * (1 - 0.6f * W), talkShare);
    if (m.gesture)
        blend(*m.gesture, m.gestureTime, m.gestureWeight * (1 - W), gestureShare);

    // Turn offsets in skeleton-root space.
    std::array<std::pair<int, Quat>, 6> offsets;
    // Six entries are enough for the six calls below; another offset needs a larger array.
    std::size_t offsetCount = 0;
    auto offset = [&](int bone, Quat q) {
        if (bone >= 0)
            offsets[offsetCount++] = {bone, q};
    };
    const float S = std::clamp(m.shift, -1.0f, 1.0f) * (1 - W);
    if (std::abs(S) > 0.001f) {
        offset(m_bone.hips, rotZ(-0.035f * S));
        offset(m_bone.spine, rotZ(0.05f * S));
    }
    H.x += 2.4f * S;
    // Full talk leaves 0.3 of the arm offset, a full walk or gesture none. A reach takes it from
    // the left arm alone.
    const float A = (1 - 0.7f * m.talk) * (1 - W) * (1 - m.gestureWeight);
    if (A > 0.01f) {
        offset(m_bone.leftArm, rotZ(-0.2f * A * (1 - m.reach)));
        offset(m_bone.rightArm, rotZ(0.2f * A));
    }
    if (std::sqrt(m.look.x * m.look.x + m.look.y * m.look.y) > 0.001f) {
        offset(m_bone.neck, rotY(0.4f * m.look.x) * rotX(-0.4f * m.look.y));
        offset(m_bone.head, rotY(0.6f * m.look.x) * rotX(-0.6f * m.look.y));
    }

    // Forward pass: a parent always comes before its children.
    for (std::size_t b = 0; b < B; ++b) {
        const int parent = parents[b];
        const Quat pw = parent >= 0 ? world[std::size_t(parent)] : Quat{};
        Quat w = pw * rotation[b];
        for (std::size_t k = 0; k < offsetCount; ++k)
            if (offsets[k].first == int(b)) {
                // The offset multiplies from the left, so it turns about the root's axes and not
                // the bone's own. The local rotation is then worked out again from the parent, as
                // the nodes are given local rotations.
                w = offsets[k].second * w;
                rotation[b] = pw.inverse() * w;
            }
        world[b] = w;
        const Float3 position = int(b) == m_bone.hips ? H : restTranslation[b];
        place[b] = parent >= 0 ? place[std::size_t(parent)] + rotate(pw, position) : position;
    }

    if (m.reach > 0.001f && m_bone.leftArm >= 0 && m_bone.leftForeArm >= 0 && m_bone.leftHand >= 0)
        reach(m_bone.leftArm, m_bone.leftForeArm, m_bone.leftHand, m.reachTo, m.reach, m.reachPole);
    if (m.hold > 0.001f && m_bone.rightArm >= 0 && m_bone.rightForeArm >= 0 && m_bone.rightHand >= 0)
        reach(m_bone.rightArm, m_bone.rightForeArm, m_bone.rightHand, m.holdTo, m.hold, {-0.35f, -1, -0.45f});

    for (std::size_t b = 0; b < B; ++b)
        nodes[b]->setOrientation(rotation[b]);
    nodes[std::size_t(m_bone.hips)]->setPosition(H);

    if (m_bone.leftHand >= 0) {
        const auto h = std::size_t(m_bone.leftHand);
        leftPalm = transformPoint(toStance, place[h] + rotate(world[h], {0, 8, 0}));
    }
    if (m_bone.rightHand >= 0) {
        const auto h = std::size_t(m_bone.rightHand);
        rightGrip = {transformPoint(toStance, place[h] + rotate(world[h], {0, 7, 0})), world[h]};
    }
}

void Body::reach(int a, int f, int h, Float3 to, float weight, Float3 pole) {
    const Float3 target = transformPoint(fromStance, to);
    const Float3 S = place[std::size_t(a)];
    const float L1 = length(restTranslation[std::size_t(f)]), L2 = length(restTranslation[std::size_t(h)]);
    Float3 d = target - S;
    // The wrist aims 7 rig units short of the target, but always at least a fifth of the way.
    d = d * std::max(1 - 7 / std::max(length(d), 1.0f), 0.2f);
    const float distance = length(d);
    if (!(distance > kNoDirection))
        return; // the target sits on the shoulder: no direction, the arm keeps its clip pose
    // Half a unit is kept from fully stretched and fully folded, so the triangle of shoulder,
    // elbow and wrist exists and the division by r below is not by zero.
    const float r = std::max(std::abs(L1 - L2) + 0.5f, std::min(distance, L1 + L2 - 0.5f));
    const Float3 u = d / distance;
    // Law of cosines: with both lengths 25 and r 40, the elbow lies 20 along the aim and 15 to the
    // side.
    const float along = (L1 * L1 - L2 * L2 + r * r) / (2 * r);
    const float out = std::sqrt(std::max(L1 * L1 - along * along, 0.0f));
    // The part of the pole across the aim says which way the elbow bends; a pole that points along
    // the aim leaves none, and the elbow goes down.
    Float3 bend = pole - u * dot(pole, u);
    bend = length(bend) > 0.001f ? normalize(bend) : Float3{0, -1, 0};
    const Float3 elbow = S + u * along + bend * out;
    const Float3 wrist = S + u * r;
    // The upper arm comes first: it moves the elbow, from which the forearm then aims. With a
    // weight below 1 that need not be the `elbow` worked out above.
    aim(a, f, elbow, S, weight);
    aim(f, h, wrist, place[std::size_t(f)], weight);
    // The hand keeps its local rotation, but its parent turned, so its world rotation is worked
    // out again for the palm and grip.
    world[std::size_t(h)] = world[std::size_t(f)] * rotation[std::size_t(h)];
}

void Body::aim(int bone, int child, Float3 target, Float3 origin, float weight) {
    const auto i = std::size_t(bone), c = std::size_t(child);
    const int parent = parents[i];
    const Quat pw = parent >= 0 ? world[std::size_t(parent)] : Quat{};
    const Quat cur = world[i];
    const Float3 want = target - origin;
    if (!(length(want) > kNoDirection))
        return; // no direction to aim along: the bone keeps its pose
    // `delta` turns the bone from where it points now toward the target, in root space; the next
    // line brings that into the parent's space and blends it in by weight.
    const Quat delta = shortestArc(normalize(rotate(cur, restTranslation[c])), normalize(want));
    rotation[i] = nlerp(rotation[i], pw.inverse() * (delta * cur), weight);
    world[i] = pw * rotation[i];
    place[c] = origin + rotate(world[i], restTranslation[c]);
}

namespace {

// The eight world corners of bone `b`'s box, added to `corners`; nothing for an empty box.
void addBoxCorners(const Body& body, std::size_t b, std::vector<Float3>& corners) {
    const Box& box = body.boxes[b];
    if (box.high.x < box.low.x)
        return;
    const Float4x4 m = body.nodes[b]->worldTransform();
    // The bits of j pick low or high per axis: 5 is high x, low y, high z.
    for (int j = 0; j < 8; ++j)
        corners.push_back(transformPoint(m, {(j & 1) ? box.high.x : box.low.x, (j & 2) ? box.high.y : box.low.y,
                                             (j & 4) ? box.high.z : box.low.z}));
}

} // namespace

std::vector<Float3> Body::boxCorners() const {
    std::vector<Float3> corners;
    for (std::size_t b = 0; b < boxes.size() && b < nodes.size(); ++b)
        addBoxCorners(*this, b, corners);
    return corners;
}

std::vector<Float3> Body::headCorners() const {
    std::vector<Float3> corners;
    const auto b = std::size_t(m_bone.head);
    if (m_bone.head >= 0 && b < boxes.size() && b < nodes.size())
        addBoxCorners(*this, b, corners);
    return corners;
}

std::optional<Float3> Body::onHead(Float3 modelPoint) const {
    const auto b = std::size_t(m_bone.head);
    if (m_bone.head < 0 || b >= nodes.size() || b >= modelToBone.size())
        return std::nullopt;
    return nodes[b]->convertPosition(transformPoint(modelToBone[b], modelPoint), nullptr);
}

// Clips are sampled over their length, and turns, looks and reaches are added on top, 24 poses
// from the idle clip alone. A new kind of motion has to be added here to be among them.
std::vector<Body::Motion> Body::framingMotions(float lift) const {
    std::vector<Motion> out;
    for (float t : sampleTimes(kIdle, 8))
        for (float shift : {-1.0f, 0.0f, 1.0f}) {
            Motion m;
            m.time = t;
            m.shift = shift;
            out.push_back(m);
        }
    for (Float2 look :
         {Float2{0.75f, 0.35f}, Float2{-0.75f, 0.35f}, Float2{0.75f, -0.3f}, Float2{-0.75f, -0.3f}}) {
        Motion m;
        m.look = look;
        out.push_back(m);
    }
    const Float3 carry{0.32f, 0.76f + lift, 0.36f};
    for (int k = 0; k < 8; ++k)
        for (float heading : {-1.2f, 0.0f, 1.2f})
            for (bool carrying : {false, true}) {
                Motion m;
                m.walk = 1;
                m.stride = float(k) * 0.125f;
                m.heading = heading;
                m.look = {-0.3f * heading, 0};
                if (carrying) {
                    m.reach = 1;
                    m.reachTo = carry;
                }
                out.push_back(m);
            }
    for (const QString& name : {kTalk, kTalk2}) {
        if (!clips.count(name))
            continue;
        for (int k = 0; k < 8; ++k) {
            Motion m;
            m.time = float(k) * 0.125f * duration(name);
            m.talk = 1;
            m.talkClip = name;
            out.push_back(m);
        }
    }
    for (const QString& name : clipNames) {
        if (name == kIdle || name == kWalk || name == kTalk || name == kTalk2)
            continue;
        for (float t : sampleTimes(name, 10)) {
            Motion m;
            m.gesture = name;
            m.gestureTime = t;
            m.gestureWeight = 1;
            out.push_back(m);
        }
    }
    // Targets beyond the arm's length still give a pose, as reach() stops just short of a straight
    // arm.
    for (Float3 to : {carry, Float3{0.16f, 1.0f + lift, 0.36f}, Float3{2.0f, 0.74f + lift, 0.3f},
                      Float3{1.5f, 1.7f + lift, 0.3f}, Float3{0.3f, 2.2f + lift, 0.3f},
                      Float3{0.4f, 0.74f + lift, 2.0f}, Float3{-1.5f, 0.74f + lift, 0.6f}}) {
        Motion m;
        m.reach = 1;
        m.reachTo = to;
        out.push_back(m);
    }
    return out;
}
