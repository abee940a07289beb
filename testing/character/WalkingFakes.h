#pragma once
// Stand-ins for what the walking character reads and moves: a desk of screens with a pointer the test
// moves, a stage whose projection is a plain scale (one scene unit = `ppu` points, the scene's origin
// at the panel's bottom middle), and a body that records what the walker tells the body animator.
// Header only. Threads: the test's.

#include "PlimMac/Character/BodyLife.h"

#include <vector>

namespace tavrin::testing {

class FakeDesk final : public Desk {
public:
    std::vector<DeskScreen> screenList{{QRectF(0, 0, 1280, 1024), QRectF(0, 40, 1280, 960), 1}};
    QPointF pointerAt{230, 300}; // over the fake stage's first place
    bool pressed = false;
    bool lessMotion = false;

    [[nodiscard]] std::vector<DeskScreen> screens() const override { return screenList; }
    [[nodiscard]] QPointF pointer() const override { return pointerAt; }
    [[nodiscard]] bool buttonsPressed() const override { return pressed; }
    [[nodiscard]] bool reducesMotion() const override { return lessMotion; }
    [[nodiscard]] double flipBase() const override {
        return screenList.empty() ? 0 : screenList.front().frame.height();
    }
};

class FakeStage final : public BodyLife::Stage {
public:
    QRectF frameNow{100, 44, 260, 364};
    double alpha = 1;
    double fadedIn = -1; // the last fade-in's seconds
    double ppu = 100;
    int moves = 0;

    [[nodiscard]] QRectF frame() const override { return frameNow; }
    void setOrigin(QPointF origin) override {
        frameNow.moveTo(origin);
        ++moves;
    }
    void setAlpha(double a) override { alpha = a; }
    void fadeIn(double seconds) override {
        fadedIn = seconds;
        alpha = 1;
    }
    [[nodiscard]] QPointF screenPoint(Platform::Scene::Float3 p) const override {
        return {frameNow.center().x() + double(p.x) * ppu, frameNow.y() + double(p.y) * ppu};
    }
    [[nodiscard]] QWidget* window() const override { return nullptr; }
};

class FakeBody final : public BodyLife::Body {
public:
    std::optional<Metrics> body = Metrics{0.1f, 0.85f, 1};
    std::optional<Platform::Scene::Float3> palmAt;
    bool still = false;
    std::optional<Platform::Scene::Float2> pointer;
    float walk = 0, stride = 0, heading = 0;
    Hand hand = Hand::rest;
    Platform::Scene::Float3 reachFor;
    std::vector<Hand> hands; // every hand state set, in order

    [[nodiscard]] std::optional<Metrics> metrics() const override { return body; }
    [[nodiscard]] std::optional<Platform::Scene::Float3> palm() const override { return palmAt; }
    void setStill(bool s) override { still = s; }
    void setPointer(std::optional<Platform::Scene::Float2> offset) override { pointer = offset; }
    void setWalk(float w, float s, float h) override {
        walk = w;
        stride = s;
        heading = h;
    }
    void setHand(Hand h, Platform::Scene::Float3 target) override {
        hand = h;
        reachFor = target;
        hands.push_back(h);
    }
};

} // namespace tavrin::testing
