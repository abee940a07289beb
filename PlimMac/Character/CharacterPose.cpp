// The character's per-frame pose and the operations that hand it tools and clothes.

#include "PlimMac/Character/Character.h"

#include <algorithm>
#include <cmath>
#include <tuple>

using namespace Platform::Scene;

namespace {

float clamp01(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

// The pop curve: 0 at 0, 1 at 1, overshooting to about 1.053 near 0.636.
float pop(float x) {
    const float d = x - 1;
    return 1 + 2.2f * d * d * d + 1.2f * d * d;
}

float smoothstep(float x) {
    return x * x * (3 - 2 * x);
}

Quat rotX(float a) {
    return Quat::axisAngle({1, 0, 0}, a);
}
Quat rotY(float a) {
    return Quat::axisAngle({0, 1, 0}, a);
}
Quat rotZ(float a) {
    return Quat::axisAngle({0, 0, 1}, a);
}

void show(Node& node, bool shown) {
    node.hidden = !shown;
}

} // namespace

bool operator==(const Character::Pose& a, const Character::Pose& b) {
    const auto numbers = [](const Character::Pose& p) {
        return std::tie(p.open, p.wide, p.blink, p.look.x, p.look.y, p.tilt, p.nod, p.turn, p.smile,
                        p.browLift, p.wave, p.swing, p.bob, p.bodyTurn, p.bodyLean, p.working, p.clock,
                        p.book, p.bookOpen, p.toolIn, p.toolSpin, p.scribble, p.wrist, p.wristTurn);
    };
    const auto motion = [](const Body::Motion& m) {
        return std::tie(m.time, m.still, m.walk, m.stride, m.heading, m.talk, m.talkClip, m.look.x, m.look.y,
                        m.shift, m.gesture, m.gestureTime, m.gestureWeight, m.reach, m.reachTo.x, m.reachTo.y,
                        m.reachTo.z, m.reachPole.x, m.reachPole.y, m.reachPole.z, m.hold, m.holdTo.x,
                        m.holdTo.y, m.holdTo.z);
    };
    return numbers(a) == numbers(b) && motion(a.motion) == motion(b.motion);
}

void Character::apply(const Pose& pose) {
    const float o = clamp01(pose.open), d = clamp01(pose.wide);

    // Body or stance.
    if (body) {
        stance->setEulerAngles({0, pose.motion.heading, 0});
        body->apply(pose.motion);
        // The tool sits in the right hand, turned by the member's whole-body tool angles.
        const Float3 e = kind.bodyToolTurn().euler;
        toolRoot->setPosition(body->rightGrip.position);
        toolRoot->setOrientation(body->rightGrip.turn * rotZ(e.z) * rotY(e.y) * rotX(e.x));
    } else {
        const float bob = pose.bob * kind.bob();
        model->setPosition({0, bob, 0});
        stance->setEulerAngles({0, pose.bodyTurn, pose.bodyLean});
        if (armRig)
            holdUp(pose, bob);
    }

    // Book: pops in, then the cover opens and the pages glow a little.
    const float k = clamp01(pose.book), c = clamp01(pose.bookOpen);
    show(*bookRoot, k >= 0.01f);
    if (k >= 0.01f) {
        bookRoot->setScale(std::max(pop(k), 0.001f));
        const float s = smoothstep(c);
        bookCover->setEulerAngles({0, -2.953097f * s, 0});
        for (const auto& page : bookPages)
            page->emission.intensity = 0.12f * s;
    }

    // Tool: shrinks away while the book shows; one scribble stroke circles it 1.1 times.
    const float f = clamp01(pose.toolIn) * (1 - k);
    const bool holds = tool.has_value() && f >= 0.01f;
    show(*toolRoot, holds);
    if (holds) {
        toolHolder->setScale(std::max(pop(f), 0.001f));
        float a = 0, e = 0;
        if (pose.scribble > 0) {
            a = 2 * kPi * 1.1f * pose.scribble;
            e = std::sin(kPi * pose.scribble);
        }
        toolHolder->setEulerAngles(
            {0.35f * e * std::sin(a), 0.12f * pose.swing + pose.toolSpin, 0.35f * e * std::cos(a)});
        toolHolder->setPosition({0, 0.015f * pose.bob, 0.03f * e});
    }

    // Watch arm: rises into place at the tool grip mirrored about the face's centre line.
    const float w = clamp01(pose.wrist);
    const bool wristShown = w >= 0.01f && !wristRoot->children().empty();
    show(*wristRoot, wristShown);
    if (wristShown) {
        const Float3 g = kind.toolSpot().grip;
        const float x0 = faceMap ? 2 * faceMap->faceX.value_or(0) : 0; // the grip mirrored about the face
        wristRoot->setPosition({x0 - g.x, g.y + 0.15f - 0.5f * (1 - pop(w)) + 0.015f * pose.bob, g.z});
        wristRoot->setOrientation(rotZ(0.2f) * rotX(-0.12f) * rotY(pose.wristTurn));
    }

    // Work screen: pops in, fades in, and scrolls its lines by 0.06 of the texture per second.
    const float m = clamp01(pose.working);
    show(*workScreen, m >= 0.01f);
    if (m >= 0.01f) {
        workScreen->setScale(std::max(pop(m), 0.001f));
        workScreen->opacity = std::min(1.4f * m, 1.0f);
        if (workScreenMaterial) {
            const float t = std::fmod(0.06f * pose.clock, 1.0f);
            workScreenMaterial->diffuse.contentsTransform = Float4x4::translation({0, t, 0});
        }
    }

    // Face.
    if (kind.isRobot()) {
        if (head)
            head->setEulerAngles({-pose.nod, pose.tilt, pose.turn});
        const float h = std::max((1 + 0.1f * pose.browLift) * (1 - 0.92f * pose.blink), 0.08f);
        for (auto& [eye, rest] : eyes) {
            eye->setScale({1, 1, h});
            eye->setPosition(rest + Float3{0.022f * pose.look.x, 0, 0.018f * pose.look.y});
        }
        if (smileMouth) {
            smileMouth->hidden = o > 0.05f;
            smileMouth->setScale({0.85f + 0.3f * pose.smile, 1, 0.8f + 0.4f * pose.smile});
        }
        if (talkMouth) {
            talkMouth->hidden = o <= 0.05f;
            talkMouth->setScale({0.62f + 0.62f * d, 1, 0.3f + 1.25f * o});
        }
        if (arms.size() == 2) {
            arms[0]->setEulerAngles({0.05f * pose.swing, 0, 0});
            arms[1]->setEulerAngles(
                {-0.05f * pose.swing * (1 - pose.wave), -pose.wave * (2.22f + 0.2f * pose.swing), 0});
        }
    } else {
        if (face) {
            face->setTarget(HumanFace::jawOpen, o);
            face->setTarget(HumanFace::pucker, 1.4f * (0.5f - d) * std::min(o / 0.12f, 1.0f));
            face->setTarget(HumanFace::eyelidsShut, pose.blink);
            face->setTarget(HumanFace::headTurn, pose.turn / 0.2443461f); // 14° give weight 1
            face->setTarget(HumanFace::headNod, pose.nod / -0.1745329f);  // a nod of −10° gives weight 1
            face->setTarget(HumanFace::headTilt, pose.tilt / 0.1570796f); // 9° give weight 1
        }
        // Worn head items follow the head that the face rig turns.
        headWear->setOrientation(rotZ(pose.turn) * rotX(-pose.nod) * rotY(pose.tilt));
    }
}

void Character::holdUp(const Pose& pose, float bob) {
    // The right hand holds the tool at the tool spot; the greeting raises the left one beside the head,
    // where it waves with the swing. The watch arm is that hand too: while it shows, the hand stays down.
    Body::Motion m;
    m.still = true;
    m.hold = 1;
    m.holdTo = kind.toolSpot().grip;
    m.reach = clamp01(pose.wave) * (1 - clamp01(pose.wrist));
    m.reachTo = m_waveTo + Float3{m_wag * pose.swing, 0, 0};
    m.reachPole = {0.5f, -1, 0.4f}; // the elbow out and down in front: the forearm stands up
    armRig->apply(m);
    if (!armRig->canHold())
        return; // the tool stays at the tool spot
    // The tool keeps the tool spot's turn: upright in the fist of the forearm held across the chest.
    toolRoot->setPosition(armRig->rightGrip.position + Float3{0, bob, 0});
}

void Character::setTool(std::optional<HandTool> next) {
    if (next == tool)
        return;
    tool = next;
    toolHolder->removeAllChildren();
    if (next)
        toolHolder->addChild(HandTools::makeNode(*next));
}

std::array<Float3, 4> Character::bookOutline() const {
    const Place place = kind.bookPlace();
    const float w = place.width, h = 1.35f * w;
    const Node& shown = bookRoot->presentation();
    return {shown.convertPosition({-1.45f * w, -h / 2, 0.07f * w}, nullptr),
            shown.convertPosition({0.5f * w, -h / 2, 0.07f * w}, nullptr),
            shown.convertPosition({0.5f * w, h / 2, 0.07f * w}, nullptr),
            shown.convertPosition({-1.45f * w, h / 2, 0.07f * w}, nullptr)};
}

Character::FramedNodes Character::framedNodes() const {
    FramedNodes framed;
    for (Node* node : {model.get(), toolRoot.get(), bookRoot.get(), wristRoot.get(), workScreen.get()})
        framed.nodes[std::size_t(framed.count++)] = node;
    if (body)
        for (Node* node : {headWear.get(), bodyWear.get(), wristWear.get()})
            framed.nodes[std::size_t(framed.count++)] = node;
    return framed;
}

std::optional<Character::FaceSpan> Character::faceSpan() const {
    if (!kind.isRobot()) {
        if (!faceMap || faceMap->eyes.empty())
            return std::nullopt;
        float z = 0;
        for (const auto& eye : faceMap->eyes)
            z += eye.z;
        z /= float(faceMap->eyes.size());
        const float x = faceMap->faceX.value_or(faceMap->mouth.x);
        // The whole body carries the face on its head bone: it walks, turns and nods with it.
        const auto where = [this](Float3 p) {
            if (body)
                if (const auto posed = body->onHead(p))
                    return *posed;
            return model->convertPosition(p, nullptr);
        };
        const Float3 point = where({x, 0, z});
        return FaceSpan{point, point.y, where({0, 0, faceMap->mouth.chin}).y};
    }
    if (eyes.size() != 2 || !smileMouth)
        return std::nullopt;
    const Float3 mid = (eyes[0].first->worldPosition() + eyes[1].first->worldPosition()) * 0.5f;
    const Float3 mouth = smileMouth->worldPosition();
    return FaceSpan{mid, mid.y, mouth.y - 0.55f * (mid.y - mouth.y)};
}
