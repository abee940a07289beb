#pragma once
// The robot character, built from scene primitives in its own z-up space: x across the body (the
// robot's left at +x), −y toward the viewer, z up, feet on z = 0, about 2.25 units tall. Named nodes
// that the character animates: "head" (pivot at the neck), "eye_R" and "eye_L" (children of the head,
// scaled along z to blink), "mouth_smile" and "mouth_open" (children of the head, scaled along x and z),
// "arm_R" and "arm_L" (pivots at the shoulders, arms hanging along −z).
// Threads: any.

#include "Platform/Scene/Node.h"

#include <memory>

namespace RobotModel {

std::shared_ptr<Platform::Scene::Node> build();

} // namespace RobotModel
