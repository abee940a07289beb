// The character's wearing and effects: the celebration burst.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Character/Wearing.h"

void Character::burst() {
    const Place place = kind.workScreenPlace();
    auto node = Wearing::burst(place.center, place.width, auraColor);
    scene->root->addChild(node);
    const std::weak_ptr<Node> shown = node;
    Platform::Clock::shared().callAfter(Platform::seconds(Wearing::kBurstSeconds), nullptr, [shown] {
        if (const auto n = shown.lock())
            n->removeFromParent();
    });
}
