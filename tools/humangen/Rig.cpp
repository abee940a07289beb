#include "Rig.h"

#include "Parts.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace HumanGen {

using namespace Platform::Scene;

namespace {

enum Bone {
    hips,
    spine,
    spine01,
    spine02,
    neck,
    head,
    leftShoulder,
    leftArm,
    leftForeArm,
    leftHand,
    rightShoulder,
    rightArm,
    rightForeArm,
    rightHand,
    leftUpLeg,
    leftLeg,
    leftFoot,
    leftToeBase,
    rightUpLeg,
    rightLeg,
    rightFoot,
    rightToeBase,
    boneCount
};

const char* const kNames[boneCount] = {
    "Hips",         "Spine",     "Spine01",     "Spine02",     "neck",          "Head",
    "LeftShoulder", "LeftArm",   "LeftForeArm", "LeftHand",    "RightShoulder", "RightArm",
    "RightForeArm", "RightHand", "LeftUpLeg",   "LeftLeg",     "LeftFoot",      "LeftToeBase",
    "RightUpLeg",   "RightLeg",  "RightFoot",   "RightToeBase"};
const int kParents[boneCount] = {-1,       hips,         spine,    spine01,     spine02, neck,
                                 spine02,  leftShoulder, leftArm,  leftForeArm, spine02, rightShoulder,
                                 rightArm, rightForeArm, hips,     leftUpLeg,   leftLeg, leftFoot,
                                 hips,     rightUpLeg,   rightLeg, rightFoot};

constexpr float kFps = 30;

// Model space (z up, metres) → skeleton-root space (y up, z forward, centimetres).
Float3 toSkeleton(Float3 p) {
    return Float3{p.x, p.z, -p.y} * 100.0f;
}

Float4x4 rootMatrix() {
    return Float4x4::rotation(Quat::axisAngle({1, 0, 0}, kPi / 2)) * Float4x4::scale({0.01f, 0.01f, 0.01f});
}

// The rotation whose y axis is `along` and whose z axis is as near `forward` as it can be.
Quat boneFrame(Float3 along, Float3 forward) {
    const Float3 y = normalize(along);
    if (std::abs(dot(y, forward)) > 0.9f)
        forward = {0, 1, 0};
    const Float3 z = normalize(forward - y * dot(forward, y));
    return quatFromRotationColumns(cross(y, z), y, z);
}

struct Skeleton {
    std::array<Float3, boneCount> joint{};   // skeleton space
    std::array<Float3, boneCount> tip{};     // where each bone points
    std::array<Quat, boneCount> restWorld{}; // rotation relative to the skeleton root
    std::array<Quat, boneCount> restLocal{};
    std::array<Float3, boneCount> localTranslation{};

    explicit Skeleton(const Joints& j) {
        const Float3 at[boneCount] = {j.hips,           j.spine,        j.spine01,        j.spine02,
                                      j.neck,           j.head,         j.left.clavicle,  j.left.shoulder,
                                      j.left.elbow,     j.left.wrist,   j.right.clavicle, j.right.shoulder,
                                      j.right.elbow,    j.right.wrist,  j.leftLeg.hip,    j.leftLeg.knee,
                                      j.leftLeg.ankle,  j.leftLeg.ball, j.rightLeg.hip,   j.rightLeg.knee,
                                      j.rightLeg.ankle, j.rightLeg.ball};
        const Float3 to[boneCount] = {j.spine,         j.spine01,         j.spine02,        j.neck,
                                      j.head,          j.headTop,         j.left.shoulder,  j.left.elbow,
                                      j.left.wrist,    j.left.fingertip,  j.right.shoulder, j.right.elbow,
                                      j.right.wrist,   j.right.fingertip, j.leftLeg.knee,   j.leftLeg.ankle,
                                      j.leftLeg.ball,  j.leftLeg.toe,     j.rightLeg.knee,  j.rightLeg.ankle,
                                      j.rightLeg.ball, j.rightLeg.toe};
        for (int b = 0; b < boneCount; ++b) {
            joint[std::size_t(b)] = toSkeleton(at[b]);
            tip[std::size_t(b)] = toSkeleton(to[b]);
            restWorld[std::size_t(b)] = boneFrame(tip[std::size_t(b)] - joint[std::size_t(b)], {0, 0, 1});
        }
        for (int b = 0; b < boneCount; ++b) {
            const int p = kParents[b];
            const Quat parent = p >= 0 ? restWorld[std::size_t(p)] : Quat{};
            const Float3 from = p >= 0 ? joint[std::size_t(p)] : Float3{};
            restLocal[std::size_t(b)] = (parent.conjugate() * restWorld[std::size_t(b)]).normalized();
            localTranslation[std::size_t(b)] = rotate(parent.conjugate(), joint[std::size_t(b)] - from);
        }
    }

    // The local rotation of bone b turned by `turn`, a rotation given in skeleton-root axes at rest.
    Quat posed(int b, Quat turn) const {
        const Quat r = restWorld[std::size_t(b)];
        return (restLocal[std::size_t(b)] * (r.conjugate() * turn * r)).normalized();
    }
};

// --- Skin weights ---

struct Influence {
    std::array<float, boneCount> w{};
};

float smooth(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3 - 2 * x);
}

// Position along a chain of joints: the segment index and the distance from its start.
struct Along {
    int segment = 0;
    float distance = 0; // from the segment's start, along it
    float before = 0;   // how far before the chain's first joint (0 when not)
};
Along along(const std::vector<Float3>& chain, Float3 p) {
    Along best;
    float bestGap = 1e9f;
    for (int s = 0; s + 1 < int(chain.size()); ++s) {
        const Float3 a = chain[std::size_t(s)], b = chain[std::size_t(s + 1)];
        const Float3 ab = b - a;
        const float len = length(ab);
        const float t = std::clamp(dot(p - a, ab) / (len * len), 0.0f, 1.0f);
        const float gap = length(p - (a + ab * t));
        if (gap < bestGap) {
            bestGap = gap;
            best = {s, t * len, 0};
        }
    }
    const Float3 dir = normalize(chain[1] - chain[0]);
    best.before = std::max(0.0f, -dot(p - chain[0], dir));
    return best;
}

// Weights along a limb: bones[i] covers segment i; blends of half-width `blend[i]` around joint i + 1.
void limb(Influence& in, const std::vector<Float3>& chain, const std::vector<int>& bones,
          const std::vector<float>& blend, int before, float beforeBlend, Float3 p) {
    const Along a = along(chain, p);
    if (a.segment == 0 && a.before > 0) {
        const float k = smooth(0.5f + a.before / (2 * beforeBlend));
        in.w[std::size_t(before)] += k;
        in.w[std::size_t(bones[0])] += 1 - k;
        return;
    }
    const int s = a.segment;
    const float len = length(chain[std::size_t(s + 1)] - chain[std::size_t(s)]);
    if (s == 0 && a.distance < beforeBlend) {
        const float k = smooth(0.5f - a.distance / (2 * beforeBlend));
        in.w[std::size_t(before)] += k;
        in.w[std::size_t(bones[0])] += 1 - k;
        return;
    }
    // Near the joint at the segment's end (or start) the weight is shared with the next (previous) bone.
    if (s + 1 < int(bones.size()) && a.distance > len - blend[std::size_t(s)]) {
        const float k = smooth(0.5f - (len - a.distance) / (2 * blend[std::size_t(s)]));
        in.w[std::size_t(bones[std::size_t(s)])] += 1 - k;
        in.w[std::size_t(bones[std::size_t(s + 1)])] += k;
        return;
    }
    if (s > 0 && a.distance < blend[std::size_t(s - 1)]) {
        const float k = smooth(0.5f + a.distance / (2 * blend[std::size_t(s - 1)]));
        in.w[std::size_t(bones[std::size_t(s)])] += k;
        in.w[std::size_t(bones[std::size_t(s - 1)])] += 1 - k;
        return;
    }
    in.w[std::size_t(bones[std::size_t(s)])] += 1;
}

void trunk(Influence& in, const Joints& j, Float3 p) {
    const float z[] = {j.hips.z, j.spine.z, j.spine01.z, j.spine02.z, j.neck.z, j.head.z};
    const int bones[] = {hips, spine, spine01, spine02, neck, head};
    if (p.z <= z[0]) {
        in.w[hips] += 1;
        return;
    }
    int s = 0;
    while (s < 5 && p.z > z[s + 1])
        ++s;
    if (s == 5) {
        in.w[head] += 1;
        return;
    }
    const float t = smooth((p.z - z[s]) / (z[s + 1] - z[s]));
    in.w[std::size_t(bones[s])] += 1 - t;
    in.w[std::size_t(bones[s + 1])] += t;
}

std::vector<std::vector<int>> neighbours(const Mesh& mesh) {
    std::vector<std::vector<int>> out(mesh.positions.size());
    for (const auto& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            out[std::size_t(t[std::size_t(k)])].push_back(t[std::size_t((k + 1) % 3)]);
            out[std::size_t(t[std::size_t(k)])].push_back(t[std::size_t((k + 2) % 3)]);
        }
    for (auto& n : out) {
        std::sort(n.begin(), n.end());
        n.erase(std::unique(n.begin(), n.end()), n.end());
    }
    return out;
}

// Four bone indices and weight bytes (summing to 255) for each vertex.
void skinWeights(const Character& c, const Mesh& mesh, std::vector<std::uint8_t>& bones,
                 std::vector<std::uint8_t>& weights) {
    const Joints& j = c.joints;
    std::vector<Influence> in(mesh.positions.size());
    for (std::size_t v = 0; v < mesh.positions.size(); ++v) {
        const Float3 p = mesh.positions[v];
        const Figure::Sample s = c.figure.sample(p);
        const Part part = s.blob >= 0 ? c.figure.blobs[std::size_t(s.blob)].partAt(p) : Part::body;
        Influence& w = in[v];
        switch (part) {
        case Part::head:
            w.w[head] = 1;
            break;
        case Part::leftArm:
        case Part::rightArm: {
            const bool left = part == Part::leftArm;
            const Joints::Arm& arm = left ? j.left : j.right;
            limb(w, {arm.shoulder, arm.elbow, arm.wrist, arm.fingertip},
                 left ? std::vector<int>{leftArm, leftForeArm, leftHand}
                      : std::vector<int>{rightArm, rightForeArm, rightHand},
                 {0.045f, 0.025f}, left ? leftShoulder : rightShoulder, 0.075f, p);
            break;
        }
        case Part::leftLeg:
        case Part::rightLeg: {
            const bool left = part == Part::leftLeg;
            const Joints::Leg& leg = left ? j.leftLeg : j.rightLeg;
            limb(w, {leg.hip, leg.knee, leg.ankle, leg.ball, leg.toe},
                 left ? std::vector<int>{leftUpLeg, leftLeg, leftFoot, leftToeBase}
                      : std::vector<int>{rightUpLeg, rightLeg, rightFoot, rightToeBase},
                 {0.05f, 0.035f, 0.02f}, hips, 0.06f, p);
            break;
        }
        default: {
            trunk(w, j, p);
            // The shoulders' tops and the upper chest's sides go with the collar bones.
            const float reach = std::abs(p.x) - 0.055f;
            const float share = smooth(reach / 0.09f) * smooth((p.z - (j.left.shoulder.z - 0.1f)) / 0.08f);
            if (share > 0) {
                for (float& x : w.w)
                    x *= 1 - share;
                w.w[p.x > 0 ? leftShoulder : rightShoulder] += share;
            }
            break;
        }
        }
    }
    // Soften every boundary by averaging over the mesh's edges.
    const auto around = neighbours(mesh);
    for (int pass = 0; pass < 8; ++pass) {
        std::vector<Influence> next = in;
        for (std::size_t v = 0; v < in.size(); ++v) {
            if (around[v].empty())
                continue;
            Influence sum;
            for (int n : around[v])
                for (int b = 0; b < boneCount; ++b)
                    sum.w[std::size_t(b)] += in[std::size_t(n)].w[std::size_t(b)];
            for (int b = 0; b < boneCount; ++b)
                next[v].w[std::size_t(b)] =
                    0.5f * in[v].w[std::size_t(b)] + 0.5f * sum.w[std::size_t(b)] / float(around[v].size());
        }
        in = std::move(next);
    }
    for (const Influence& w : in) {
        std::array<int, boneCount> order{};
        for (int b = 0; b < boneCount; ++b)
            order[std::size_t(b)] = b;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return w.w[std::size_t(a)] > w.w[std::size_t(b)]; });
        // Up to four bones; a bone with less than a twentieth of the strongest one's weight is left out
        // (it would not show, and every influence costs each frame's skinning).
        const float strongest = w.w[std::size_t(order[0])];
        float kept[4];
        float total = 0;
        for (int k = 0; k < 4; ++k) {
            const float x = w.w[std::size_t(order[std::size_t(k)])];
            kept[k] = x >= 0.05f * strongest ? x : 0;
            total += kept[k];
        }
        int bytes[4];
        int sum = 0;
        for (int k = 0; k < 4; ++k) {
            bytes[k] = total > 0 ? int(std::floor(255 * kept[k] / total)) : (k == 0 ? 255 : 0);
            sum += bytes[k];
        }
        bytes[0] += 255 - sum; // the rounding's remainder goes to the strongest bone
        for (int k = 0; k < 4; ++k) {
            bones.push_back(std::uint8_t(order[std::size_t(k)]));
            weights.push_back(std::uint8_t(bytes[k]));
        }
    }
}

// --- Clips ---

Quat rx(float a) {
    return Quat::axisAngle({1, 0, 0}, a);
}
Quat ry(float a) {
    return Quat::axisAngle({0, 1, 0}, a);
}
Quat rz(float a) {
    return Quat::axisAngle({0, 0, 1}, a);
}

// One frame of a clip: a turn per bone in skeleton-root axes at rest (identity for bones not named),
// and the hips' offset from their rest place, in centimetres.
struct Pose {
    std::array<Quat, boneCount> turn{};
    Float3 hips;
    // Arms: `out` swings the arm away from the body, `forward` raises it to the front, `elbow` bends the
    // forearm forward and up, `twist` turns the forearm about its length, `inward` brings the bent
    // forearm across toward the body's middle.
    void arm(bool left, float out, float forward, float elbow, float twist = 0, float wrist = 0,
             float inward = 0) {
        const float s = left ? 1.0f : -1.0f;
        turn[left ? leftArm : rightArm] = rx(-forward) * rz(s * out);
        turn[left ? leftForeArm : rightForeArm] = ry(-s * inward) * rx(-elbow) * ry(s * twist);
        turn[left ? leftHand : rightHand] = rx(-wrist);
    }
};

using Motion = std::function<Pose(float t)>;

const float kTau = 2 * kPi;

// The relaxed stance every clip starts from: arms a little out (the body's own turn brings them in
// again) and softly bent, knees not locked.
Pose relaxed() {
    Pose p;
    p.arm(true, 0.17f, 0.05f, 0.16f, 0.25f);
    p.arm(false, 0.17f, 0.05f, 0.16f, 0.25f);
    p.turn[leftLeg] = p.turn[rightLeg] = rx(0.03f);
    p.turn[leftUpLeg] = p.turn[rightUpLeg] = rx(-0.015f);
    return p;
}

Pose idle(float t, float period) {
    Pose p = relaxed();
    const float breath = std::sin(kTau * t / period);
    p.turn[spine01] = rx(0.012f * breath);
    p.turn[spine02] = rx(-0.018f * breath);
    p.turn[leftShoulder] = rz(0.012f * breath);
    p.turn[rightShoulder] = rz(-0.012f * breath);
    p.turn[neck] = rx(0.01f * breath);
    p.turn[head] =
        rx(-0.012f * std::sin(kTau * t / period + 0.8f)) * ry(0.015f * std::sin(kTau * t / period));
    p.hips = {0.2f * std::sin(kTau * t / period), 0.25f * breath, 0};
    return p;
}

struct Gait {
    float swing;  // thigh swing each way, radians
    float period; // seconds per cycle
};

Pose walk(float t, const Gait& g) {
    Pose p = relaxed();
    const float phase = t / g.period;
    for (bool left : {true, false}) {
        const float ph = phase + (left ? 0.0f : 0.5f);
        const float c = std::cos(kTau * ph), s = std::sin(kTau * ph);
        // Thigh forward at heel strike (phase 0), back at toe-off; the knee bends most in mid-swing.
        const float thigh = g.swing * c;
        const float swing = std::max(0.0f, -std::sin(kTau * (ph - 0.08f)));
        const float knee = 0.08f + 0.95f * swing * swing + 0.12f * std::max(0.0f, s) * (1 - swing);
        const float ankle =
            -0.18f * std::max(0.0f, c) + 0.3f * std::max(0.0f, -s) * (1 - swing) - 0.25f * swing;
        p.turn[left ? leftUpLeg : rightUpLeg] = rx(-thigh);
        p.turn[left ? leftLeg : rightLeg] = rx(knee);
        p.turn[left ? leftFoot : rightFoot] = rx(ankle);
        p.turn[left ? leftToeBase : rightToeBase] = rx(0.35f * std::max(0.0f, -s) * (1 - swing));
        // The arm on this side swings against the leg.
        const float forward = -0.26f * c;
        p.arm(left, 0.1f, forward, 0.28f + 0.22f * std::max(0.0f, forward / 0.26f), 0.3f);
    }
    const float c = std::cos(kTau * phase);
    p.turn[hips] = ry(0.07f * c) * rz(0.03f * std::sin(kTau * phase));
    p.turn[spine01] = ry(-0.05f * c) * rx(0.03f);
    p.turn[spine02] = ry(-0.04f * c);
    p.turn[neck] = ry(0.02f * c);
    p.hips = {1.6f * std::sin(kTau * phase), 1.4f * std::cos(2 * kTau * phase) - 1.2f, 0};
    return p;
}

Pose talk(float t, float period, bool second) {
    Pose p = idle(t, period);
    const float w = kTau / period;
    if (!second) {
        // Explaining: both forearms up in front, the right hand circling, the left one beating.
        p.arm(false, 0.08f + 0.04f * std::sin(w * t), 0.26f + 0.1f * std::sin(w * t),
              1.35f + 0.25f * std::cos(w * t), 1.1f + 0.2f * std::sin(2 * w * t), 0.15f,
              0.45f + 0.15f * std::sin(w * t));
        p.arm(true, 0.1f, 0.2f + 0.05f * std::sin(2 * w * t + 1), 1.2f + 0.18f * std::sin(2 * w * t), 1.0f,
              0.1f, 0.55f);
        p.turn[spine] = ry(0.05f * std::sin(w * t));
        p.turn[head] = rx(0.06f * std::sin(2 * w * t)) * ry(-0.05f * std::sin(w * t));
    } else {
        // Weighing things up: open palms turn up one after the other, a small shrug between.
        const float a = 0.5f + 0.5f * std::sin(w * t), b = 0.5f + 0.5f * std::sin(w * t + kPi);
        p.arm(true, 0.12f + 0.1f * a, 0.14f + 0.12f * a, 1.0f + 0.4f * a, 0.5f + 0.8f * a, -0.2f,
              0.3f - 0.2f * a);
        p.arm(false, 0.12f + 0.1f * b, 0.14f + 0.12f * b, 1.0f + 0.4f * b, 0.5f + 0.8f * b, -0.2f,
              0.3f - 0.2f * b);
        const float shrug = std::max(0.0f, std::sin(2 * w * t)) * 0.05f;
        p.turn[leftShoulder] = rz(shrug);
        p.turn[rightShoulder] = rz(-shrug);
        p.turn[spine] = rz(0.03f * std::sin(w * t));
        p.turn[head] = rz(0.05f * std::sin(w * t)) * rx(0.04f * std::sin(2 * w * t + 0.5f));
    }
    return p;
}

// 0 → 1 → 0 over a gesture: eases in during `in` seconds and out during the last `out` seconds.
float envelope(float t, float length, float in, float out) {
    return smooth(t / in) * smooth((length - t) / out);
}

Pose wave(float t, float length) {
    Pose p = idle(t, 4);
    const float up = envelope(t, length, 0.5f, 0.5f);
    const float wag = std::sin(kTau * 2.4f * (t - 0.45f)) * smooth((t - 0.35f) / 0.2f) *
                      smooth((length - 0.45f - t) / 0.2f);
    // The collar bone takes part of the raise, so the shoulder keeps its volume instead of folding.
    p.turn[rightShoulder] = rz(-0.3f * up);
    p.arm(false, 0.17f + 0.95f * up, 0.05f + 0.35f * up, 0.16f + 1.55f * up, 0.25f + 0.5f * up, 0);
    // The forearm rocks about the forward axis: the hand waves.
    p.turn[rightForeArm] = rz(-0.38f * wag * up) * p.turn[rightForeArm];
    p.turn[spine01] = rz(0.05f * up);
    p.turn[head] = rz(-0.06f * up) * rx(-0.03f * up);
    return p;
}

Pose scratch(float t, float length) {
    Pose p = idle(t, 4);
    const float up = envelope(t, length, 0.6f, 0.6f);
    const float rub =
        std::sin(kTau * 4.5f * t) * smooth((t - 0.6f) / 0.2f) * smooth((length - 0.7f - t) / 0.2f);
    p.arm(false, 0.17f + 1.0f * up, 0.05f + 0.75f * up, 0.16f + 2.1f * up, 0.25f + 0.4f * up,
          0.2f * up + 0.25f * rub);
    p.turn[head] = rz(-0.1f * up) * rx(0.08f * up) * ry(-0.08f * up);
    p.turn[neck] = rz(-0.04f * up);
    p.turn[spine01] = rz(0.03f * up);
    return p;
}

Pose sway(float t, float length) {
    Pose p = idle(t, 4);
    const float e = envelope(t, length, 0.8f, 1.0f);
    const float w = kTau / length;
    p.turn[spine] = rz(0.06f * std::sin(w * t) * e) * ry(0.08f * std::sin(w * t + 0.6f) * e);
    p.turn[spine02] = rz(0.03f * std::sin(w * t) * e);
    p.turn[head] = ry(-0.3f * std::sin(w * t) * e) * rx(-0.05f * e);
    p.turn[leftShoulder] = rz(0.06f * e * std::max(0.0f, std::sin(2 * w * t)));
    p.turn[rightShoulder] = rz(-0.06f * e * std::max(0.0f, std::sin(2 * w * t)));
    p.arm(true, 0.17f + 0.08f * e * std::sin(w * t), 0.05f + 0.1f * e * std::sin(w * t + 1), 0.16f + 0.2f * e,
          0.25f);
    p.arm(false, 0.17f - 0.08f * e * std::sin(w * t), 0.05f - 0.1f * e * std::sin(w * t + 1),
          0.16f + 0.2f * e, 0.25f);
    p.hips = {1.2f * std::sin(w * t) * e, 0, 0};
    return p;
}

RigFile::Clip clip(const Skeleton& sk, int frames, bool loops, const Motion& motion) {
    RigFile::Clip c;
    c.frames = frames;
    c.fps = kFps;
    c.loops = loops;
    for (int f = 0; f < frames; ++f) {
        const Pose p = motion(float(f) / kFps);
        for (int b = 0; b < boneCount; ++b)
            c.rotations.push_back(sk.posed(b, p.turn[std::size_t(b)]));
        c.hips.push_back(sk.joint[hips] + p.hips);
    }
    return c;
}

} // namespace

RigFileWriter::Description rigOf(const Character& c, const Mesh& mesh) {
    const Skeleton sk(c.joints);
    RigFileWriter::Description d;
    d.root = rootMatrix();
    for (int b = 0; b < boneCount; ++b) {
        const Float4x4 rest =
            d.root * Float4x4::trs(sk.joint[std::size_t(b)], sk.restWorld[std::size_t(b)], {1, 1, 1});
        d.bones.push_back({QString::fromLatin1(kNames[b]), kParents[b], sk.localTranslation[std::size_t(b)],
                           sk.restLocal[std::size_t(b)], rest.inverse()});
    }
    d.pointPositions = mesh.positions;
    skinWeights(c, mesh, d.pointBones, d.pointWeights);

    // Legs about 0.85 long swing ±0.27: each step carries the body 2 × 0.85 × sin 0.27 in half a cycle.
    const float legLength = length(c.joints.leftLeg.hip - c.joints.leftLeg.ankle);
    const Gait gait{0.27f, 1.1f};
    const int walkFrames = int(std::lround(gait.period * kFps));
    auto loop = [](float seconds) { return int(std::lround(seconds * kFps)); };
    d.clips = {
        {QStringLiteral("idle"), clip(sk, loop(4), true, [](float t) { return idle(t, 4); })},
        {QStringLiteral("walk"), clip(sk, walkFrames, true, [gait](float t) { return walk(t, gait); })},
        {QStringLiteral("talk"), clip(sk, loop(3.2f), true, [](float t) { return talk(t, 3.2f, false); })},
        {QStringLiteral("talk2"), clip(sk, loop(3.6f), true, [](float t) { return talk(t, 3.6f, true); })},
        {QStringLiteral("wave"), clip(sk, loop(2.4f) + 1, false, [](float t) { return wave(t, 2.4f); })},
        {QStringLiteral("scratch"),
         clip(sk, loop(2.8f) + 1, false, [](float t) { return scratch(t, 2.8f); })},
        {QStringLiteral("sway"), clip(sk, loop(4.5f) + 1, false, [](float t) { return sway(t, 4.5f); })},
    };
    d.clips[1].second.speed = 2 * legLength * std::sin(gait.swing) / (gait.period / 2);
    return d;
}

QByteArray rigFile(const Character& c, const Mesh& mesh) {
    return RigFileWriter::write(rigOf(c, mesh));
}

} // namespace HumanGen
