#pragma once
// LoadedHuman: a human character's model and face as the wear operation sees them, read straight from
// the resources (the scene file's top nodes under a z-up model node, and the face map), without the
// rest of the character. Threads: the caller's.

#include "Platform/Paths/Paths.h"
#include "Platform/Scene/Usdz.h"
#include "PlimMac/Character/Wearing.h"

#include <QFile>
#include <optional>

namespace tavrin::testing {

struct LoadedHuman {
    std::shared_ptr<Platform::Scene::Node> model;
    Wearing::Face face;

    // The cast member `id`'s scene and face map; nothing when either is missing or unreadable.
    static std::optional<LoadedHuman> load(const QString& id) {
        const auto scene =
            Platform::Scene::loadScene(Platform::Paths::resource(id + QStringLiteral(".usdz")));
        QFile json(Platform::Paths::resource(id + QStringLiteral(".json")));
        if (!scene.scene || !json.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto map = HumanFace::Map::decode(json.readAll());
        if (!map)
            return std::nullopt;
        LoadedHuman human{Platform::Scene::Node::make(QStringLiteral("model")), Wearing::Face::from(*map)};
        const auto top = scene.scene->root->children();
        for (const auto& child : top)
            human.model->addChild(child);
        return human;
    }
};

} // namespace tavrin::testing
