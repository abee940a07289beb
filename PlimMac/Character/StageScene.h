#pragma once
// StageScene: the scene the stage shows for one cast member: the member's scene file under a z-up
// model node, the stage lights and lighting environment, and the stage camera with its HDR and bloom
// values, placed from the member's camera spot (a quarter further back for the head-and-shoulders
// view). For a robot member it also finds the named nodes the robot is animated by.
//
// This is the start of the character scene: the character issue adds the work screen, book, tool
// holder, wearables and the full per-frame pose. Until then `IdleJob` is the per-frame driver: a plain
// job (blink, breathing bob, slow glances) that the stage runs once per frame.
//
// Ownership: the StageScene owns its scene; the stage view keeps a reference while it shows it.
// Threads: build on any thread; once shown, GUI thread only.

#include "Platform/Scene/Node.h"

#include <QImage>
#include <QString>
#include <memory>
#include <vector>

struct StageScene {
    using Node = Platform::Scene::Node;
    using Float3 = Platform::Scene::Float3;

    std::shared_ptr<Platform::Scene::Scene> scene;
    std::shared_ptr<Node> cameraNode;
    std::shared_ptr<Node> stance; // the character's ground frame, child of the root
    std::shared_ptr<Node> model;  // the scene file's top-level nodes, turned by −π/2 about x
    std::shared_ptr<Platform::Scene::Light> auraLight;
    bool loaded = false; // the scene file was found and read

    // Robot nodes (empty for other characters or when a node is missing).
    std::shared_ptr<Node> head;
    std::vector<std::pair<std::shared_ptr<Node>, Float3>> eyes; // "eye_R", "eye_L" with their rest positions
    std::shared_ptr<Node> smileMouth;
    std::shared_ptr<Node> talkMouth;
    std::vector<std::shared_ptr<Node>> arms; // "arm_R", "arm_L"

    // Builds the stage for the cast member `kind` (the built-in first member when the cast lacks it),
    // reading `sceneFile` or, when empty, the resources' "<kind>.usdz".
    static StageScene build(const QString& kind, const QString& sceneFile = {});

    // The 256 × 128 lighting environment: a warm vertical gradient with two bright window shapes.
    static QImage lightingEnvironmentImage();
};

// The idle life of the stage until the character driver exists: blinks every few seconds, a breathing
// bob and slow glances. Run() writes only node transforms and visibility of `stage`.
struct IdleJob {
    StageScene* stage = nullptr;
    double time = 0; // seconds of the stage clock

    [[nodiscard]] bool Validate() const { return stage != nullptr && time >= 0; }
    bool Run() const;
};
