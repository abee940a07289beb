// The character's wearing and effects: building an outfit, putting it on, and the celebration burst.

#include "Platform/Clock/Clock.h"
#include "PlimMac/Character/Character.h"
#include "PlimMac/Character/Wearing.h"

Character::Outfit Character::wear(const QStringList& ids) const {
    Outfit outfit;
    outfit.ids = ids;
    outfit.fittedFor = this;
    if (!faceMap || !m_restModel || ids.isEmpty())
        return outfit;
    Wearing::Fitted fitted =
        Wearing::fit(*m_restModel, Wearing::Face::from(*faceMap), ids, m_showsWrist, body != nullptr);
    outfit.body = std::move(fitted.body);
    outfit.head = std::move(fitted.head);
    outfit.pivot = fitted.pivot;
    outfit.arm = std::move(fitted.arm);
    outfit.watch = std::move(fitted.watch);
    return outfit;
}

bool Character::dress(Outfit outfit) {
    if (outfit.fittedFor != this)
        return false;
    worn = outfit.ids;
    const auto refill = [](Node& holder, const std::vector<NodePtr>& items) {
        holder.removeAllChildren();
        for (const auto& item : items)
            holder.addChild(item);
    };
    refill(*bodyWear, outfit.body);
    refill(*headWearHold, outfit.head);
    wristRoot->removeAllChildren();
    if (outfit.arm)
        wristRoot->addChild(outfit.arm);
    wristWear->removeAllChildren();
    if (outfit.watch)
        wristWear->addChild(outfit.watch);
    wristRoot->hidden = true; // the pose shows it
    if (!wristRoot->parent())
        stance->addChild(wristRoot);
    headWear->setPosition(outfit.pivot);
    headWearHold->setPosition(-outfit.pivot);
    if (!headWearHold->parent())
        headWear->addChild(headWearHold);
    if (body) {
        const std::pair<const NodePtr*, const char*> bones[] = {
            {&bodyWear, "Spine"}, {&headWear, "Head"}, {&wristWear, "LeftForeArm"}};
        for (const auto& [holder, bone] : bones)
            if (!(*holder)->parent())
                body->attach(*holder, QLatin1String(bone));
    } else {
        for (const auto& holder : {bodyWear, headWear})
            if (!holder->parent())
                model->addChild(holder);
    }
    return true;
}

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
